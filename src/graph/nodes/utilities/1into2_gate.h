#pragma once
// The 1->2 Gate: sends In to A while Gate is low and to B while it is high; the other
// output is silent.
// Its signal ports are generic: audio, control, gate, integer or lists of those.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/utilities/ab_routing.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::utilities::one_into_two_gate {

inline constexpr uint8_t input_gate = 0;
inline constexpr uint8_t input_in = 1;
inline constexpr uint8_t output_a = 0;
inline constexpr uint8_t output_b = 1;

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::utilities::one_into_two_gate
