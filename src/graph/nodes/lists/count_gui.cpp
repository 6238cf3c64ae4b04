// Canvas side of Count: 2 x 1, the list in on the left, the count out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/count.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::count {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListCount);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListCount, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::count
