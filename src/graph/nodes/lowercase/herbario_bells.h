#pragma once
// Herbario Bells: six small bells, each six resonators whose partials lie between a
// harmonic series and an irregular series grown from Seed, struck by soft mallets (short
// bursts of low-passed noise) at a random rate set by Density or on Trig, over a dry
// rustle of sparse noise grains through band-pass filters that also brush the bells.
// The same seed always grows the same bells.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::herbario_bells {

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_first_mod = 1;  // Density, Pitch, Irregular, Decay, Rustle, Seed (integer), Level
inline constexpr uint8_t output_out = 0;

inline constexpr size_t bell_count = 6;
inline constexpr size_t partials_per_bell = 6;
inline constexpr int32_t highest_seed = 99;

struct Data {
    ModParam density = ModParam::make(0.3f, 0.0f, 1.0f);
    ModParam pitch = ModParam::make(520.0f, 80.0f, 3000.0f, 2.5f);  // Hz
    ModParam irregular = ModParam::make(0.6f, 0.0f, 1.0f);
    ModParam decay = ModParam::make(6.0f, 0.3f, 30.0f, 2.0f);  // seconds
    ModParam rustle = ModParam::make(0.25f, 0.0f, 1.0f);
    ModIntParam seed = ModIntParam::make(7, 0, highest_seed);
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
};

struct Bell {
    lc_dsp::ResonatorState partials[partials_per_bell];
    lc_dsp::ResonatorCoefficients tuning[partials_per_bell];  // fed through sin w
    float amplitudes[partials_per_bell] = {};
    float base = 0;                          // the bell's pitch relative to Pitch
    float ratios[partials_per_bell] = {};    // the grown series, 1 first
    float decays[partials_per_bell] = {};    // shares of the Decay time, 1 first
    float pan_l = 0, pan_r = 0;
    float mallet = 0;        // the burst's strength; it runs while above 0.0001
    float mallet_decay = 0;  // per frame
    float mallet_noise = 0;  // the burst's low-passed noise
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint32_t rng = 0;
    Bell bells[bell_count];
    int32_t grown_from = -1;  // the seed the bells were grown from
    float tuned_pitch = -1, tuned_irregular = -1, tuned_decay = -1;
    lc_dsp::Drift rustle_drift;
    lc_dsp::SvfState rustle_l, rustle_r;
    float level_smooth = 0;
    uint8_t trig_flag = 0;
    uint32_t strikes = 0;  // strikes so far
};
static_assert(sizeof(State) <= node_arena_size);

// The private generator's first state for `seed`: seed x 0x9E3779B1 + 12345, wrapping.
inline uint32_t growthState(int32_t seed) { return uint32_t(seed) * 0x9E3779B1u + 12345u; }

// Grows the six bells from `seed` (base factors, ratios, decay shares, pans, partial
// amplitudes) with a generator of their own; the node's is not touched.
void growBells(State& s, int32_t seed);

// Starts a mallet burst on a bell picked by the node generator.
void strike(State& s);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::herbario_bells
