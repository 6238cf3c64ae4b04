#pragma once
// The list family: Pack, Unpack, Count and Sum, and the resolved-kind rules of every
// list node type.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists
