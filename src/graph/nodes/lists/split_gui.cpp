// Canvas side of Split: 2 x 2, the list and "n" on the left, the two parts on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/split.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::split {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListSplit);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListSplit, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::split
