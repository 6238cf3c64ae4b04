#pragma once
// Compander: upward and downward compression at once. Material below Thresh is lifted by
// 60 % of its distance to it (at most Lift, fading out between -65 and -80 dB), material
// above Ceiling is pulled down 4:1, and a peak guard keeps a lifted peak within 3 dB of
// the ceiling. Gain reports the applied gain in dB over 40.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase::compander {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_first_mod = 1;  // Lift, Thresh, Ceiling, Speed, Output, Mix
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t output_gain = 1;

struct Data {
    ModParam lift = ModParam::make(12.0f, 0.0f, 30.0f);        // dB, the largest lift
    ModParam thresh = ModParam::make(-40.0f, -70.0f, -10.0f);  // dB
    ModParam ceiling = ModParam::make(-12.0f, -40.0f, 0.0f);   // dB
    ModParam speed = ModParam::make(0.5f, 0.0f, 1.0f);         // 0 slow, 1 fast
    ModParam output = ModParam::make(0.0f, -18.0f, 18.0f);     // dB make-up
    ModParam mix = ModParam::make(1.0f, 0.0f, 1.0f);
};

struct State {
    Data data;           // first: the saved record sits at offset 0
    float detector = 0;  // mean square
    // The smoothed, guarded gain. In double: in single precision its slowest glide stops
    // up to 0.02 dB short of its target (steps below half a float's spacing).
    double gain_db = 0;
};
static_assert(sizeof(State) <= node_arena_size);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::compander
