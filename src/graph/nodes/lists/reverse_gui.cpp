// Canvas side of Reverse: 2 x 1, the list in on the left, the list out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/reverse.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::reverse {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListReverse);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListReverse, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::reverse
