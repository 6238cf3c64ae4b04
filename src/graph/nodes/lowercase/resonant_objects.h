#pragma once
// Resonant Objects: a struck voice. Three sine oscillators, C modulating B and B
// modulating A (A also itself), through a low-pass gate that opens in a few milliseconds
// and closes slowly, the slower the further it has closed. Each strike opens the gate
// for 3 ms and throws the sound to a new place; slow drifts wander pitch, ratio and
// depth. Strikes come from Trig, from a random rate (Auto) and from Random, which also
// draws new pitch, ratio, depth, tone and decay values into the knobs.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::resonant_objects {

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_pitch = 1;
inline constexpr uint8_t input_first_mod = 2;  // the eight knobs, then Random (gate) at 10
inline constexpr uint8_t input_random_mod = 10;
inline constexpr uint8_t output_out = 0;

// The ratios a re-roll may pick instead of drawing one.
inline constexpr float ratio_choices[] = {1.0f, 1.41f, 2.0f, 2.76f, 3.5f, 5.4f};

struct Data {
    ModParam pitch = ModParam::make(220.0f, 30.0f, 2400.0f, 3.0f);  // Hz
    ModParam ratio = ModParam::make(1.41f, 0.25f, 8.0f, 2.0f);
    ModParam fm = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam tone = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam decay = ModParam::make(0.4f, 0.02f, 4.0f, 2.5f);  // seconds
    ModParam drift = ModParam::make(0.2f, 0.0f, 1.0f);
    ModParam auto_rate = ModParam::make(0.0f, 0.0f, 1.0f);  // saved as "auto"
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
    ModToggle randomize = ModToggle::make(false);
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint32_t rng = 0;
    float phase_a = 0, phase_b = 0, phase_c = 0;  // turns
    float feedback = 0;                           // oscillator A's last output
    float vactrol = 0;                            // the gate's light, 0 to 1
    lc_dsp::SvfState gate_filter;
    int32_t pulse = 0;  // frames of gate opening still to come
    lc_dsp::Drift pitch_drift, ratio_drift, depth_drift;
    lc_dsp::DcBlocker dc;
    float pan_l = 0.707f, pan_r = 0.707f, pan_target_l = 0.707f, pan_target_r = 0.707f;
    float level_smooth = 0;
    uint8_t trig_flag = 0, random_flag = 0;
    // This block's wander: pitch and ratio factors, depth offset.
    float pitch_factor = 1, ratio_factor = 1, depth_offset = 0;
    uint32_t strikes = 0;  // strikes so far
};
static_assert(sizeof(State) <= node_arena_size);

// low x (high / low)^u for one uniform draw u: spread evenly on a logarithmic scale.
float logRand(float low, float high, uint32_t& rng);

// Opens the gate for 3 ms (a strike during a pulse restarts it) and picks a new pan.
void strike(State& s);

// The gate's output for light `v`, oscillator mix `mix`, tone `t` in [0, 1] and the
// gate filter's low-pass output `low`: v^3 mix at tone 0, the filtered gate at 1.
inline float gateOutput(float v, float mix, float t, float low) {
    const float c = lc_dsp::bound((1.0f - 0.35f * t) * v, 0.0f, 1.0f);
    const float plain = v * v * v * mix;
    return plain + t * (c * std::sqrt(c) * low - plain);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::resonant_objects
