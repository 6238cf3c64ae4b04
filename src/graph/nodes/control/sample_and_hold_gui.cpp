// Canvas side of Sample & Hold: no components, "Trigger" and "Signal" on the left,
// "Out" on the right.
#include "graph/registry/node_tables.h"
#include "graph/nodes/control/sample_and_hold.h"
#include "graph/nodes/plain_face.h"

namespace graph::nodes::control::sample_and_hold {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::SampleAndHold);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::SampleAndHold, setupGUI, nullptr); }

}  // namespace graph::nodes::control::sample_and_hold
