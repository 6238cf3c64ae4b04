#pragma once
// Sum: all elements of a list folded into one signal of the element kind, frame by
// frame (audio and control added, gates OR'ed, integers added with saturation). The
// engine inserts it where a list output is cabled to a single input of its element kind.
#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::sum {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::sum
