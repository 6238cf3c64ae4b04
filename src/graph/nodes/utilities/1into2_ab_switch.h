#pragma once
// The 1->2 Switch: sends In to A or B and flips between them on each rising edge of Ctrl;
// the other output is silent.
// Its signal ports are generic: audio, control, gate, integer or lists of those.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/utilities/ab_routing.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::utilities::one_into_two_ab_switch {

inline constexpr uint8_t input_ctrl = 0;
inline constexpr uint8_t input_in = 1;
inline constexpr uint8_t output_a = 0;
inline constexpr uint8_t output_b = 1;

using Data = ab_routing::SwitchData;

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::utilities::one_into_two_ab_switch
