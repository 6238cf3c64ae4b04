// Canvas side of AD: two knobs, the Trig and Env ports and the knobs' modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/ad.h"
#include "graph/nodes/envelopes/envelope_gui.h"

namespace graph::nodes::envelopes::ad {

namespace {

// Fills the node's widgets from its live Data. The params entries keep pointers into that Data, so
// it must outlive them.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    gui_node.width = 4;
    gui_node.height = 2.5f;
    // The counts match what is filled below: two knobs, four ports, two params. The arrays must
    // exist before the first assignment, so a failure returns at once.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 4, 2); !made) return made;

    gui_node.components[0] = knobComponent(data.attack_time, "A", 0);
    gui_node.components[1] = knobComponent(data.decay_time, "D", 2);
    const NodeDef def = getNodeDef(NodeType::AD);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_trig);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_env);
    gui_node.ports[2] = gui::modPort("A Mod", input_attack_mod, 0);
    gui_node.ports[3] = gui::modPort("D Mod", input_decay_mod, 1);
    // The 2 is the index of the A Mod port in gui_node.ports, and D uses 3; reordering the ports
    // means changing these too.
    gui_node.params[0] = {"A", &data.attack_time, gui::ParamKind::Float, 2, 1};
    gui_node.params[1] = {"D", &data.decay_time, gui::ParamKind::Float, 3, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::AD, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::ad
