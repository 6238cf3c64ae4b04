// Canvas side of Select: 2 x 2, the list and "i" on the left, the element out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/select.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::select {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListSelect);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListSelect, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::select
