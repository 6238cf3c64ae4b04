#pragma once
// Discrete Random: on each rising clock edge draws a control value in [-1, 1) and holds
// it until the next. Follows the global clock while "Clock" has no cable.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::random::discrete_random {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t output_out = 0;

struct DiscreteRandomState {
    float held = 0;              // the current output
    uint8_t previous_clock = 0;  // the last clock byte of the previous block
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::random::discrete_random
