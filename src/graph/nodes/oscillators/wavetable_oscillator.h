#pragma once
// The wavetable oscillator: one drawn waveform of 16 points, turned into a 512-sample
// table and seven progressively blurred copies; playback reads the pair of copies that
// suits the frequency, so high notes carry fewer harmonics. The table build is shared
// with the wavetable morph oscillator.
#include <algorithm>
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/oscillators/osc_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::wavetable_oscillator {

inline constexpr uint8_t input_freq = 0;
inline constexpr uint8_t input_smoothing_mod = 1;
// The smoothing of the table build is at most this, whatever is stored (both oscillators).
inline constexpr float max_smoothing = 0.99f;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t point_count = 16;
inline constexpr size_t table_size = 512;
inline constexpr size_t level_count = 8;

// Fills levels 0 to 7 from the raw table in `levels[0]`: level 0 is the raw table
// smoothed by `smoothing` (forward and backward one-pole passes, averaged; not when
// smoothing is at or below 0.001), level L is level L - 1 passed 2^L times through a
// circular [1/4, 1/2, 1/4] blur. `level(L)` gives level L's 512 samples. No allocation.
template <typename LevelFn>
void buildLevels(LevelFn level, float smoothing);

// The raw table of straight lines between 16 points (0 to 1, 0.5 the zero line);
// point k sits at sample 32k and the shape wraps from point 15 to point 0.
void linearRawTable(const float points[point_count], float raw[table_size]);

// Level position for frequency `f`: 0 up to 86 Hz, one level per octave above,
// at most 6.
float levelPosition(float f);

struct Data {
    float control_points[point_count] = {0.5f,      0.691342f, 0.853553f, 0.961940f, 1.0f,      0.961940f,
                                         0.853553f, 0.691342f, 0.5f,      0.308658f, 0.146447f, 0.038060f,
                                         0.0f,      0.038060f, 0.146447f, 0.308658f};
    ModParam smoothing = ModParam::make(0.5f, 0.0f, max_smoothing);
    BarEditorBinding point_bars{};
    float phase = 0;  // cycles
    float built_points[point_count] = {};
    float built_smoothing = -1;  // no build recorded yet
};

// The node's state: the saved record first, then the tables built from it.
struct State {
    Data data;
    float tables[level_count][table_size] = {};
};
static_assert(sizeof(State) <= node_arena_size);

// The table build from the points and the smoothing value the tables are built from.
void rebuildAllTables(State& state, float smoothing);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

// --- template definition --------------------------------------------------------------

template <typename LevelFn>
void buildLevels(LevelFn level, float smoothing) {
    float* base = level(0);
    // A stored value past the knob's end would make both passes grow without bound.
    smoothing = std::min(smoothing, max_smoothing);
    if (smoothing > 0.001f) {
        // Neither pass wraps around: the ends keep their raw values as start points.
        float backward[table_size];
        backward[table_size - 1] = base[table_size - 1];
        for (size_t i = table_size - 1; i-- > 0;)
            backward[i] = smoothing * backward[i + 1] + (1.0f - smoothing) * base[i];
        float forward = base[0];
        base[0] = (forward + backward[0]) / 2.0f;
        for (size_t i = 1; i < table_size; ++i) {
            forward = smoothing * forward + (1.0f - smoothing) * base[i];
            base[i] = (forward + backward[i]) / 2.0f;
        }
    }
    for (size_t L = 1; L < level_count; ++L) {
        const float* previous = level(L - 1);
        float* current = level(L);
        for (size_t i = 0; i < table_size; ++i) current[i] = previous[i];
        const size_t passes = size_t(1) << L;
        for (size_t pass = 0; pass < passes; ++pass) {
            const float first = current[0];
            float before = current[table_size - 1];
            for (size_t i = 0; i < table_size; ++i) {
                const float here = current[i];
                const float after = i + 1 < table_size ? current[i + 1] : first;
                current[i] = 0.25f * before + 0.5f * here + 0.25f * after;
                before = here;
            }
        }
    }
}

}  // namespace graph::nodes::oscillators::wavetable_oscillator
