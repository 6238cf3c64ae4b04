#pragma once
// SoundFont Player: plays its notes through one SoundFont 2 bank file on one preset of
// the file, all on the synthesizer's channel 0. The file is loaded on the main thread
// and handed to the audio thread without locks: a handle goes pending (main thread) ->
// current (audio thread) -> retired (given back) and is closed on the main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/registry/widget_bindings.h"
#include "graph/nodes/samplers/soundfont_synth.h"
#include "graph/nodes/samplers/upsampler.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers::soundfont_player {

using soundfont_synth::Synth;

inline constexpr size_t path_capacity = 256;
inline constexpr size_t name_capacity = 64;
inline constexpr size_t max_name_length = 63;
inline constexpr size_t render_frames = 1024;  // the largest engine block
inline constexpr std::string_view no_font_name = "No SoundFont";
inline constexpr std::string_view no_presets_option = "(none)";

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_out = 0;

// The saved record.
struct Data {
    char sf2_path[path_capacity] = {};
    uint64_t sf2_path_len = 0;
    char display_name[name_capacity] = {};
    uint64_t display_name_len = 0;
    ModIntParam preset_index = ModIntParam::make(0, 0, 127);
};

// The synthesizer runs at the engine rate up to this, above it at a whole fraction of
// the engine rate, upsampled.
inline constexpr float highest_synth_rate = 96000.0f;
inline constexpr float lowest_synth_rate = 8000.0f;

// One loaded bank ready to play at one engine rate: its synthesizer and how its output
// reaches that rate. Made on the main thread (the process-wide heap), read-only once
// published, closed on the main thread.
struct Handle {
    Synth* synth = nullptr;
    float engine_rate = 0;       // the rate Out runs at for this handle
    upsampler::Filter upsample;  // factor 1: the synthesizer runs at the engine rate
};

// The drop-down's options, "i: name", in one block from the process-wide heap: the
// texts (each with a terminating zero), their slices and the slices' addresses.
struct PresetNames {
    size_t count = 0;
    std::string_view* slices = nullptr;
    const std::string_view** options = nullptr;  // what the drop-down reads
};

struct State {
    Data data;
    std::atomic<Handle*> pending{nullptr};  // main thread publishes, audio thread takes
    std::atomic<Handle*> retired{nullptr};  // audio thread gives back, main thread closes
    Handle* current = nullptr;              // audio thread only
    upsampler::State upsampling;            // audio thread only: the current handle's
    PresetNames* names = nullptr;           // main thread only
    float published_rate = 0;  // main thread: the engine rate of the last handle published
    int32_t preset_count = 0;
    int32_t applied_preset = -1;  // audio thread: -1 none applied to the current handle
    bool notes_were_connected = false;  // audio thread
    NameBufferBinding name_label;       // what the name label shows: the display name
    alignas(64) float render[render_frames * 2] = {};
};

// Opens and prepares one handle for the engine rate; null (with a message, except for an
// empty path) when the file cannot be loaded. Main thread.
Handle* loadSoundFont(const char* path, size_t length);
// Closes a handle and frees it. Main thread.
void closeHandle(Handle* handle);
// Takes a new file: the path and display name, then its handle through the pending slot.
// A failed load empties the preset list and leaves the current handle playing. Main thread.
void setSoundFontPath(State& state, const char* path, size_t length);
// Rebuilds the option list from `synth` ("i: name", "???" for a preset without a name).
void populatePresetNames(State& state, const Synth* synth);
// Main thread, every frame (the face's refresh runs it): when the engine rate has
// changed since the playing handle was made, the file is loaded again for the new rate
// and handed over the same way (the preset is applied again; notes held on the old
// handle end with it).
void refreshGUI(gui::GUINode& gui_node, Node& node);
// The options the drop-down offers; empty while no file is loaded.
std::span<const std::string_view* const> presetOptions(const State& state);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
void deinit(Node& node);
void onDeserialize(Node& node);
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers::soundfont_player
