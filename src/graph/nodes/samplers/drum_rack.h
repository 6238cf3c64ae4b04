#pragma once
// Drum Rack: 16 pads, each a WAV file with its own region, pitch and volume, fired by
// note-ons on the 16 notes from the base note up. Every hit takes one of 16 one-shot
// voices and plays its pad's region through; note-offs never stop it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "assets/sample.h"
#include "assets/sample_slot.h"
#include "assets/waveform_view.h"
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers::drum_rack {

inline constexpr size_t pad_count = 16;
inline constexpr size_t voice_count = 16;
inline constexpr size_t path_capacity = 256;
inline constexpr size_t pad_name_capacity = 32;
inline constexpr size_t shown_name_capacity = 64;
inline constexpr int32_t highest_base_note = 127 - int32_t(pad_count) + 1;  // 112
inline constexpr std::string_view empty_pad_name = "Empty";

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_out = 0;

// Where the pad grid lies in the node body, in grid units (4 x 4 cells of 2 x 1.5).
inline constexpr float grid_top = 5.5f;
inline constexpr float grid_width = 8.0f;
inline constexpr float grid_height = 6.0f;

// One pad of the saved record. Start, end, pitch and volume are kept as saved and held
// in their ranges where used (0..1, 0..1, 0.25..4, 0..2).
struct Pad {
    uint64_t sample_path_len = 0;
    uint64_t display_name_len = 0;
    float start_point = 0.0f;
    float end_point = 1.0f;
    float pitch = 1.0f;
    float volume = 1.0f;
    char sample_path[path_capacity] = {};
    char display_name[pad_name_capacity] = {};  // not zero-terminated
};

// The saved record.
struct Data {
    ModIntParam base_note = ModIntParam::make(60, 0, highest_base_note);
    Pad pads[pad_count];
};

struct Voice {
    double position = 0;  // source frames
    double end = 0;
    float gain = 0;       // velocity / 127
    bool active = false;
    uint8_t pad = 0;
};

struct State {
    Data data;
    assets::SampleSlot slots[pad_count];
    // The pad grid's view (its pointers into this record) and what it shows; main thread.
    DrumPadsBinding pads_binding;
    char pad_labels[pad_count][pad_name_capacity] = {};  // copies of the pads' names
    uint64_t pad_label_lengths[pad_count] = {};
    uint8_t pad_failed[pad_count] = {};  // the pad's file did not load
    const void* pad_samples[pad_count] = {};  // the sample last published to each pad
    float pad_peaks[pad_count][assets::overview_peaks] = {};
    uint64_t pad_peak_counts[pad_count] = {};
    // The waveform of the shown pad.
    assets::WaveformView waveform_view;
    char shown_name[shown_name_capacity] = {};
    uint64_t shown_name_len = 0;
    // Audio thread.
    Voice voices[voice_count];
    float activity[pad_count] = {};  // 1 at a hit, fading; read by the pad grid
    int32_t selected_pad = 0;        // written by the pad grid
    int32_t shown_pad = -1;          // the pad the waveform and knobs show; -1 forces a refresh
};

// Points the pad grid's view and the waveform view at this record (markers on pad 0,
// nothing shown until the next refresh). Main thread, or the init.
void bindDisplays(State& state);
// Copies every pad's name into the pad grid's labels. Main thread.
void copyPadLabels(State& state);

// The pad a note fires under base note `base` (held in 0..112), or none.
std::optional<uint8_t> padForNote(int32_t base, uint8_t pitch);
// The voice a hit on `pad` takes: the first inactive one, else the first playing that
// pad, else voice 0.
size_t chooseVoice(const Voice (&voices)[voice_count], uint8_t pad);

// Loads a file into pad `pad` (0..15): path, name, region reset, loading started. A path
// longer than the pad holds is refused with a warning. Main thread.
void loadPad(State& state, size_t pad, std::string_view path);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
void deinit(Node& node);
void refreshGUI(gui::GUINode& gui_node, Node& node);
// What refreshGUI does: takes each pad's finished load, and shows the selected pad.
// Main thread.
void refresh(State& state);
void onDeserialize(Node& node);
// The pad dropped on is the drop's slot when it has one, else pad 0.
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);
// The pad under world point (mouse_x, mouse_y) of a rack whose body starts at grid
// (node_x, node_y), or none outside the grid. Main thread.
std::optional<uint32_t> getDropPad(float node_x, float node_y, float mouse_x, float mouse_y);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers::drum_rack
