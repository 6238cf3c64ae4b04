#pragma once
// The sequencing family: Euclidean, Rhythm Mutator, the step sequencers, Orca and the
// Piano Roll.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::sequencing {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::sequencing
