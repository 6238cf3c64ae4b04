// Canvas side of the ControlToGate node: a plain 4 x 1 face.
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/control_to_gate.h"
#include "graph/nodes/converters/converters.h"

namespace graph::nodes::converters::control_to_gate {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::ControlToGate);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ControlToGate, setupGUI, nullptr); }

}  // namespace graph::nodes::converters::control_to_gate
