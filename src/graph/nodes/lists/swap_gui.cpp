// Canvas side of Swap: 2 x 3, the list, "a" and "b" on the left, the list out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/swap.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::swap {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListSwap);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListSwap, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::swap
