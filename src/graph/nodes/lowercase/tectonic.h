#pragma once
// Tectonic: a sub-bass drone. Sixteen sine partials of a low fundamental with drawn
// amplitudes, each wandering in loudness and tuning on its own slow Drift, alternate
// partials leaning left and right; then a sine waveshaper, a dark low-pass, a sine an
// octave down and a slow swell that a gate opens and closes.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/oscillators/osc_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::tectonic {

inline constexpr uint8_t input_pitch = 0;
inline constexpr uint8_t input_gate = 1;
inline constexpr uint8_t input_first_mod = 2;  // Freq, Motion, Shape, Dark, Sub, Level (Swell has none)
inline constexpr uint8_t output_out = 0;

inline constexpr size_t harmonic_count = 16;

struct Data {
    float harmonics[harmonic_count] = {1.0f, 0.7f, 0.45f, 0.5f,  0.2f,  0.3f,  0.1f,  0.15f,
                                       0.05f, 0.1f, 0.04f, 0.06f, 0.02f, 0.03f, 0.01f, 0.02f};
    ModParam freq = ModParam::make(36.0f, 16.0f, 220.0f, 2.0f);  // Hz
    ModParam motion = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam shape = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam dark = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam sub = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam swell = ModParam::make(8.0f, 0.5f, 60.0f, 2.0f);  // seconds
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
};

struct State {
    Data data;                                   // first: the saved record sits at offset 0
    oscillators::BarEditorBinding harmonic_bars;  // the face's view of the harmonics
    uint32_t rng = 0;
    float phases[harmonic_count] = {};  // turns
    float sub_phase = 0;
    lc_dsp::Drift amplitude_drifts[harmonic_count], tuning_drifts[harmonic_count];
    lc_dsp::Drift shape_drift, cutoff_drift;
    lc_dsp::SvfCoefficients dark_filter{};  // this block's
    lc_dsp::SvfState dark_l, dark_r;
    lc_dsp::DcBlocker dc_l, dc_r;
    double envelope = 0;  // the swell, 0 to 1
    float level_smooth = 0;
    float amplitudes[harmonic_count] = {};  // the partials' smoothed amplitudes
};
static_assert(sizeof(State) <= node_arena_size);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::tectonic
