// Canvas side of the 1->2 Gate: its four ports, no components.
#include "graph/nodes/utilities/1into2_gate.h"
#include "graph/nodes/utilities/ab_routing_gui.h"

namespace graph::nodes::utilities::one_into_two_gate {

void registerGUI() {
    registerNodeGUI(NodeType::OneIntoTwoGate, [](allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
        return ab_routing::setupGUI(memory, gui_node, NodeType::OneIntoTwoGate);
    }, nullptr);
}

}  // namespace graph::nodes::utilities::one_into_two_gate
