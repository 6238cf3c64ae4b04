// Canvas side of Rotate: 2 x 2, the list and "n" on the left, the list out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/rotate.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::rotate {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListRotate);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListRotate, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::rotate
