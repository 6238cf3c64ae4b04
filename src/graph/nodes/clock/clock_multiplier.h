#pragma once
// Clock Mult: measures the period between input edges and fills each period with N
// evenly spaced pulses (N 1 to 16), restarted in phase at every input edge. Output
// starts at the second input edge and stops when the input has been silent for more
// than 1.5 periods.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::clock::clock_multiplier {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t input_multiplier_mod = 1;  // integer, read every frame
inline constexpr uint8_t output_clock = 0;

struct Data {
    ModIntParam multiplier = ModIntParam::make(1, 1, 16);
    float output_phase = 0;      // frames since the current output pulse started
    float interval_counter = 0;  // frames since the last input edge
    float measured_period = 0;   // frames between the last two input edges; 0 until measured
    uint8_t previous_input = 0;
    uint8_t seen_edge = 0;       // an input edge since the last stop
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::clock::clock_multiplier
