// Canvas side of the 1->2 Switch: its four ports, no components.
#include "graph/nodes/utilities/1into2_ab_switch.h"
#include "graph/nodes/utilities/ab_routing_gui.h"

namespace graph::nodes::utilities::one_into_two_ab_switch {

void registerGUI() {
    registerNodeGUI(NodeType::OneIntoTwoABswitch, [](allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
        return ab_routing::setupGUI(memory, gui_node, NodeType::OneIntoTwoABswitch);
    }, nullptr);
}

}  // namespace graph::nodes::utilities::one_into_two_ab_switch
