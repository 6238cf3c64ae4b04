#pragma once
// What the fuzz targets share: the program's start-up in a private home folder, files
// put where the program reads them, the engine and GUI root a project is opened into,
// and the one way a target reports a fault (an abort libFuzzer keeps the input of).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/core.h>

namespace gui {
struct GUI;
}

namespace fuzz {

// The input as text.
inline std::string_view text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Prints the fault and aborts: libFuzzer saves the input as a reproducer.
[[noreturn]] void fail(std::string_view what);
template <typename... Args>
void check(bool holds, fmt::format_string<Args...> format, Args&&... args) {
    if (!holds) fail(fmt::format(format, std::forward<Args>(args)...));
}

// Once per process: HOME (and the XDG folders) pointed at a fresh private folder, the
// data folder opened from the environment and its standard folders made, as the program
// starts; console lines and the session log dropped.
void startProgram();
// Removes that private folder now, for a process that ends without running the exit
// handlers (which remove it otherwise).
void removeProgramFolder();

// The absolute path of a file under the data folder.
std::string dataPath(std::string_view relative);
// Writes `bytes` to the file under the data folder (folders made as needed), replacing it.
void putDataFile(std::string_view relative, std::string_view bytes);
// Writes `bytes` to a file named `name` in a scratch folder outside the data folder and
// returns its path.
std::string putScratchFile(std::string_view name, std::string_view bytes);
// Removes a file under the data folder, if it is there.
void removeDataFile(std::string_view relative);

// The engine and the GUI root as the program makes them, headless (no window, no audio
// device, no MIDI): the sample store and its worker, the global buffers, a Graph with
// room for `max_nodes` nodes, every node face registered, the default patch on the
// canvas. Once per process; later calls return the same root.
gui::GUI& startEditor(uint32_t max_nodes = 320);

// What the program's frame loop does after each frame for the engine: the long buffers
// that removed nodes gave back freed, the audio thread's messages drained. Targets that
// use the editor call it once per input.
void endFrame();
// Calls endFrame when the input's run ends, however it returns.
struct FrameEnd {
    FrameEnd() = default;
    FrameEnd(const FrameEnd&) = delete;
    FrameEnd& operator=(const FrameEnd&) = delete;
    ~FrameEnd() { endFrame(); }
};

// Runs `blocks` engine blocks through the audio callback, as the device would take
// them, and checks every sample the device receives is finite. Returns false when a
// fault was seen and `where` (when given) says where.
bool playBlocks(int blocks, std::string* where = nullptr);

// Saves the editor's project, opens the save and saves again: the second save must hold
// the same project as the first (`sameSavedProject`). `what` names the project in the
// fault's message.
void checkSavedAndReopened(gui::GUI& root, std::string_view what);

// Whether two saves of a project, the second made after opening the first, hold the
// same project. One difference is the format's own: a project whose ORCA patches are all
// empty is saved without them, and opening it puts the demo into patch 0.
bool sameSavedProject(std::string_view first, std::string_view second);

// Where two texts part: the byte and a stretch of each around it.
std::string firstDifference(std::string_view a, std::string_view b);

// Checks the audio and control outputs of node `id` of the editor's Graph hold only
// finite samples after the last block.
bool outputsFinite(uint16_t id, std::string* where = nullptr);

}  // namespace fuzz
