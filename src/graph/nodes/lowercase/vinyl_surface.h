#pragma once
// Vinyl Surface: the noise of a playing record, with no audio input. Sparse bright pops,
// a fine stereo dust of single-sample ticks, thumping crackle, a band of pink "mid" noise,
// high hiss and a low rumble that swells once per turn of the platter at 33, 45 or 78
// rpm. Every layer but the pops drifts slowly in the stereo field; each pop has a place
// of its own.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::vinyl_surface {

inline constexpr uint8_t input_first_mod = 0;  // Pops, Dust, Crackle, Mid, Hiss, Rumble, Level
inline constexpr uint8_t output_out = 0;

inline constexpr size_t pop_voices = 8;

// Any other stored value plays as "33".
enum Rpm : int32_t { rpm_33 = 0, rpm_45 = 1, rpm_78 = 2 };
inline constexpr std::string_view rpm_options[] = {"33", "45", "78"};

struct Data {
    ModParam pops = ModParam::make(0.35f, 0.0f, 1.0f);
    ModParam dust = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam crackle = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam mid = ModParam::make(0.15f, 0.0f, 1.0f);
    ModParam hiss = ModParam::make(0.2f, 0.0f, 1.0f);
    ModParam rumble = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
    int32_t rpm = rpm_33;
};

struct Pop {
    lc_dsp::ResonatorCoefficients resonator;  // struck through sin w
    lc_dsp::ResonatorState ring;
    float amplitude = 0;  // 0: idle
    float left = 0, right = 0;
    uint8_t pending = 0;  // the strike still to come
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint32_t rng = 0;  // the node generator; 0 until seeded
    uint32_t pop_cursor = 0;
    Pop pops[pop_voices];
    lc_dsp::SvfState dust[2];
    lc_dsp::ResonatorCoefficients crackle;
    lc_dsp::ResonatorState crackle_ring;
    lc_dsp::SvfState crackle_high;
    lc_dsp::PinkFilter pink;
    lc_dsp::SvfState mid;
    lc_dsp::SvfState hiss_high[2], hiss_low[2];
    float rumble_walk = 0;
    lc_dsp::SvfState rumble_low;
    double platter = 0;  // turns, 0 to 1
    // The pans of dust, crackle, mid, hiss and rumble; the crackle's intensity; the mid
    // band's centre.
    lc_dsp::Drift drifts[7];
    lc_dsp::SvfState out_high[2], out_low[2];
    float level = 0;  // the smoothed level: a new node fades in
};
static_assert(sizeof(State) <= node_arena_size);

// Turns of the platter per second for a stored "rpm".
float platterSpeed(int32_t rpm);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::vinyl_surface
