#pragma once
// The math family: Add, Subtract, Multiply, Divide, Min / Max, Mod, Accumulator, Slope.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::math {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::math
