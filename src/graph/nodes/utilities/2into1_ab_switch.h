#pragma once
// The 2->1 Switch: passes A or B to Out and flips between them on each rising edge of Ctrl.
// Its signal ports are generic: audio, control, gate, integer or lists of those.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/utilities/ab_routing.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::utilities::two_into_one_ab_switch {

inline constexpr uint8_t input_ctrl = 0;
inline constexpr uint8_t input_a = 1;
inline constexpr uint8_t input_b = 2;
inline constexpr uint8_t output_out = 0;

using Data = ab_routing::SwitchData;

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::utilities::two_into_one_ab_switch
