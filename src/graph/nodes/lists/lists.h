#pragma once
// The list family: Pack, Unpack, Count and Sum; the reordering nodes (Reverse, Rotate,
// Swap, Shuffle, Swap2); the combining and splitting nodes (Merge, Zip, Split, Step
// Select); the selecting and placing nodes (Select, Repeat, Insert, Distribute); the
// Shift Register and the Seq Switch; and the resolved-kind rules of every list node type.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists
