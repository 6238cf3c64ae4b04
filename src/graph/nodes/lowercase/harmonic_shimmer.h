#pragma once
// Harmonic Shimmer: 99 two-pole resonators tuned to the partials of one fundamental and
// rung by the node's own white noise, or by audio on Excite. Density sets how many
// partials sound and how fast they fade with partial number; Shimmer re-aims a dozen
// random partials' pitch and level several times a second; Decay sets the ring time.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/lc_dsp.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::harmonic_shimmer {

inline constexpr uint8_t input_pitch = 0;
inline constexpr uint8_t input_excite = 1;
inline constexpr uint8_t input_first_mod = 2;  // Freq, Density, Shimmer, Decay, Level
inline constexpr uint8_t output_out = 0;

inline constexpr size_t partial_count = 99;
inline constexpr size_t group_count = (partial_count + lc_dsp::bank_lanes - 1) / lc_dsp::bank_lanes;

// Any other stored value plays as Harm.
enum Series : uint32_t { series_harm = 0, series_odd = 1, series_stretch = 2, series_bell = 3 };
inline constexpr std::string_view series_options[] = {"Harm", "Odd", "Stretch", "Bell"};

struct Data {
    ModParam freq = ModParam::make(55.0f, 20.0f, 880.0f, 3.0f);  // Hz
    ModParam density = ModParam::make(0.5f, 0.0f, 1.0f);
    ModParam shimmer = ModParam::make(0.4f, 0.0f, 1.0f);
    ModParam decay = ModParam::make(6.0f, 0.2f, 40.0f, 2.0f);  // seconds
    ModParam level = ModParam::make(0.5f, 0.0f, 1.0f);
    uint32_t series = series_harm;
};

// What each partial keeps besides its resonators.
struct ShimmerPartial {
    float decay_scale = 1;  // ring-time multiplier, drawn on the first block
    float gain_l = 0.707f, gain_r = 0.707f;
    float detune_target = 0, detune = 0;  // pitch drift, in [-1, 1)
    float shine_target = 0, shine = 0;    // level drift, in [0, 1)
    float amp = 0;                        // this block's amplitude; 0 while silent
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    uint32_t rng = 0;
    ShimmerPartial partials[partial_count];
    // Partial k is lane k % 4 of group k / 4; both channels share the coefficients.
    lc_dsp::ResonatorGroup resonators[group_count];
    lc_dsp::ResonatorGroupState left[group_count], right[group_count];
    uint32_t event_countdown = 0;  // frames until the next shimmer event
    float level_smooth = 0;
    float excite_lag_l = 0, excite_lag_r = 0;  // the 30 Hz lag of Excite
    bool started = false;                      // the partials have their random constants
};
static_assert(sizeof(State) <= node_arena_size);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::harmonic_shimmer
