#pragma once
// Mod: the integer remainder of A by B, with the sign of A; 0 when B is 0.
#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::math::modulus {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::math::modulus
