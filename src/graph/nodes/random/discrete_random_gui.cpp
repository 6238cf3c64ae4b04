// Canvas side of Discrete Random: no components, "Clock" and "Out".
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/random/discrete_random.h"
#include "gui/gui_node.h"

namespace graph::nodes::random::discrete_random {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    gui_node.width = 2;
    gui_node.height = 1;
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, 2, 0); !made) return made;
    const NodeDef def = getNodeDef(NodeType::DiscreteRandom);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_clock);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::DiscreteRandom, setupGUI, nullptr); }

}  // namespace graph::nodes::random::discrete_random
