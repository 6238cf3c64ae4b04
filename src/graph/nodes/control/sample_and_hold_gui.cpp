// Canvas side of Sample & Hold: no components, "Trigger" and "Signal" on the left,
// "Out" on the right.
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/control/sample_and_hold.h"
#include "gui/gui_node.h"

namespace graph::nodes::control::sample_and_hold {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    gui_node.width = 3.5f;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, 3, 0); !made) return made;
    const NodeDef def = getNodeDef(NodeType::SampleAndHold);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_trigger);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], input_signal);
    gui_node.ports[2] = gui::portFromDef(def.ports[2], output_out);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::SampleAndHold, setupGUI, nullptr); }

}  // namespace graph::nodes::control::sample_and_hold
