#pragma once
// A sample file dragged from the sidebar or a waveform display towards the canvas or
// the timeline: pending from the press, active once the mouse has moved more than 5 UI
// units, ended by the drop (which the shell handles) or by a release while pending.
// Main thread only.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace gui {
struct CanvasState;
}

namespace gui::sample_drag {

inline constexpr size_t path_capacity = 512;
inline constexpr size_t name_capacity = 128;
inline constexpr float start_distance_squared = 25;  // more than 5 UI units

struct SampleDrag {
    uint64_t path_len = 0;
    uint64_t name_len = 0;
    std::array<float, 2> press{};  // UI units, where the drag began
    bool pending = false;
    bool active = false;
    std::array<char, path_capacity> path{};
    std::array<char, name_capacity> name{};

    std::string_view pathView() const { return {path.data(), size_t(path_len)}; }
    std::string_view nameView() const { return {name.data(), size_t(name_len)}; }

    // Starts a pending drag. A path that does not fit is refused (a shortened path names
    // another file): the drag stays idle, the status line says why, and NoSpaceLeft is
    // returned. A longer display name is cut on a whole UTF-8 character.
    Status start(std::string_view file_path, std::string_view display_name, std::array<float, 2> press_at);
    // Once per frame, before the drop is handled: a release while pending cancels; a held
    // button that has moved far enough from the press makes the drag active.
    void update(std::array<float, 2> mouse, bool held, bool released);
    void cancel();
};

inline constexpr std::string_view path_too_long_text = "Sample path too long to drag";

// The drop, on the frame an active drag's button is released: the preview stops; the
// file goes to the first node of the shown view whose body holds the mouse and that
// takes samples (its hook, with the slot under the mouse when its face has slots), or
// else, over a canvas panel, to a new node at the nearest half-grid point: a
// SoundFontPlayer for a name ending in ".sf2" (exactly so), a Sampler otherwise, which
// takes the file once the engine has made it. The drag ends either way. A new node the
// engine's ring does not take leaves nothing waiting and gives its reserved buffers back.
// A drop `elsewhere` takes (a panel under the mouse that is not a canvas) goes nowhere else.
using DropHook = bool (*)(CanvasState& gui, std::string_view path);
void handleDrop(CanvasState& gui, DropHook elsewhere = nullptr);

}  // namespace gui::sample_drag
