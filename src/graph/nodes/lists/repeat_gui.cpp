// Canvas side of Repeat: 2 x 2, the signal and "n" on the left, the list out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/repeat.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::repeat {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListRepeat);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListRepeat, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::repeat
