// Canvas side of the 2->1 Gate: its four ports, no components.
#include "graph/nodes/utilities/2into1_gate.h"
#include "graph/nodes/utilities/ab_routing_gui.h"

namespace graph::nodes::utilities::two_into_one_gate {

void registerGUI() {
    registerNodeGUI(NodeType::TwoIntoOneGate, [](allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
        return ab_routing::setupGUI(memory, gui_node, NodeType::TwoIntoOneGate);
    }, nullptr);
}

}  // namespace graph::nodes::utilities::two_into_one_gate
