#pragma once
// The gate shapers: Gate Hold, Gate Len and Humanizer.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::gate {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::gate
