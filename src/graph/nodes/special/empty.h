#pragma once
// The placeholder node type: no ports, no parameters, does nothing.
namespace graph {
struct NodeTables;
void registerEmptyNode(NodeTables& tables);
}  // namespace graph
