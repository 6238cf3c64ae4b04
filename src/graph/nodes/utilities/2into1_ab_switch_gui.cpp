// Canvas side of the 2->1 Switch: its four ports, no components.
#include "graph/nodes/utilities/2into1_ab_switch.h"
#include "graph/nodes/utilities/ab_routing_gui.h"

namespace graph::nodes::utilities::two_into_one_ab_switch {

void registerGUI() {
    registerNodeGUI(NodeType::TwoIntoOneABswitch, [](allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
        return ab_routing::setupGUI(memory, gui_node, NodeType::TwoIntoOneABswitch);
    }, nullptr);
}

}  // namespace graph::nodes::utilities::two_into_one_ab_switch
