#pragma once
// The sample players: Sampler and Drum Rack.

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers
