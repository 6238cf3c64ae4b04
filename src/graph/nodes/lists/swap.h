#pragma once
// Swap: a list with the elements at indices "a" and "b" exchanged.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::swap {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::swap
