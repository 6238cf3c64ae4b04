#pragma once
// The wavetable morph oscillator: four drawn frames of 16 points, blended by the
// wavetable position, up to 8 detuned unison voices, a semitone shift and four preset
// frame sets. Its tables (4 frames x 8 levels x 512 samples) live in the node's one
// long buffer, so a rebuild on the audio thread allocates nothing.
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/nodes/oscillators/wavetable_oscillator.h"
#include "graph/core/pools.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::wavetable_morph_osc {

inline constexpr uint8_t input_freq = 0;
inline constexpr uint8_t input_position_mod = 1;
inline constexpr uint8_t input_detune_mod = 2;
inline constexpr uint8_t input_smoothing_mod = 3;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t frame_count = 4;
inline constexpr size_t point_count = wavetable_oscillator::point_count;
inline constexpr size_t table_size = wavetable_oscillator::table_size;
inline constexpr size_t level_count = wavetable_oscillator::level_count;
inline constexpr size_t max_voices = 8;
inline constexpr uint64_t table_samples = frame_count * level_count * table_size;  // 16,384

inline constexpr uint64_t long_buffer_sizes[] = {table_samples};

inline constexpr std::string_view frame_options[] = {"Frame 1", "Frame 2", "Frame 3", "Frame 4"};
inline constexpr std::string_view preset_options[] = {"Custom", "Basic Shapes", "PWM", "Formant", "Harmonics"};
inline constexpr size_t preset_count = 5;

using Frames = float[frame_count][point_count];

struct Data {
    Frames frames = {};  // set by init to the "Basic Shapes" frames
    ModParam wt_position = ModParam::make(0.0f, 0.0f, 1.0f);
    ModIntParam unison = ModIntParam::make(1, 1, 8);
    ModParam detune = ModParam::make(10.0f, 0.0f, 100.0f);
    ModIntParam semi = ModIntParam::make(0, -24, 24);
    ModParam smoothing = ModParam::make(0.15f, 0.0f, wavetable_oscillator::max_smoothing);
    ModIntParam edit_frame = ModIntParam::make(0, 0, 3);
    ModIntParam preset = ModIntParam::make(0, 0, 4);
    LongBuffer table_memory{};  // frame f, level L at samples (8f + L) x 512
    BarEditorBinding edit_points{};
    float built_points[frame_count * point_count] = {};
    float built_smoothing = -1;  // no build recorded yet
    float voice_phases[max_voices] = {};  // cycles
    int32_t shown_frame = 0;
    // The preset the frames last followed. Starts unknown, so the first refresh adopts the
    // preset of a loaded record instead of writing its frames over the loaded ones.
    int32_t applied_preset = -1;

    float* frameTable(size_t frame, size_t level) const {
        return table_memory.samples + (frame * level_count + level) * table_size;
    }
};

// The 64 points of preset 1 to 4 ("Basic Shapes", "PWM", "Formant", "Harmonics").
void presetFrames(int32_t preset, Frames& out);

// The table build for all four frames from `frames` and `smoothing`.
void rebuildAllFrames(Data& data, float smoothing);
// The raw table of a monotone cubic Hermite curve through 16 points.
void hermiteRawTable(const float points[point_count], float raw[table_size]);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
// Follows `edit_frame` and `preset`. Main thread, once per GUI frame.
void refreshGUI(gui::GUINode& gui_node, Node& node);
// After saved data was applied: the frames came with the record, so its preset counts
// as already applied. Main thread.
void onDeserialize(Node& node);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::wavetable_morph_osc
