#pragma once
// The control shapers with memory: Slew Limiter, Sample & Hold and Env Follower.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::control {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::control
