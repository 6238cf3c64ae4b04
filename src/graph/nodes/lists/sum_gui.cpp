// Canvas side of Sum: 2 x 1, the list in on the left, the sum out on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/sum.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::sum {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListSum);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListSum, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::sum
