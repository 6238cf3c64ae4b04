#pragma once
// The logic family: the gates, the flip flop and the comparator.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::logic {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::logic
