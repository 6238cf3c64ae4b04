#pragma once
// The clock family: Clock, Clock Div, Clock Mult, Clock Quant and Counter.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::clock {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::clock
