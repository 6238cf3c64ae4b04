// Canvas side of Step Select: 3 x 2, the list and "n" on the left, the list out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/nth.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::nth {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListNth);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListNth, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::nth
