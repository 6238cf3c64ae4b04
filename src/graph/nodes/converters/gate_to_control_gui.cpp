// Canvas side of the GateToControl node: a plain 4 x 1 face.
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/gate_to_control.h"
#include "graph/nodes/converters/converters.h"

namespace graph::nodes::converters::gate_to_control {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    return setupPlainFace(memory, gui_node, NodeType::GateToControl);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::GateToControl, setupGUI, nullptr); }

}  // namespace graph::nodes::converters::gate_to_control
