// Canvas side of Seq Switch: 3 x 5, the list and four gates on the left, the element out
// on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/seq_switch.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::lists::seq_switch {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ListSeqSwitch);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ListSeqSwitch, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::seq_switch
