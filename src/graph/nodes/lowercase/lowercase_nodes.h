#pragma once
// The ambient family ("Lowercase"): its processors and modulators, registered together.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::lowercase {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase
