// Canvas side of Swap2: 2 x 2, the list and "clk" on the left, the list out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/swap2.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::swap2 {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListSwap2);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListSwap2, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::swap2
