// Canvas side of ADSR 2: the envelope display, four drag fields, the trigger-mode
// selector, the Gate and Env ports and the hidden modulation inputs.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/envelope_gui.h"

namespace graph::nodes::envelopes::adsr2 {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    if (auto made = setupCurvedAdsrGUI(memory, gui_node, data, 6, false, 2); !made) return made;

    const NodeDef def = getNodeDef(NodeType::ADSR2);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_gate);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_env);
    gui_node.ports[2] = hiddenInput("A Mod", 0, input_attack_mod);
    gui_node.ports[3] = hiddenInput("D Mod", 1, input_decay_mod);
    gui_node.ports[4] = hiddenInput("S Mod", 4, input_sustain_mod);
    gui_node.ports[5] = hiddenInput("R Mod", 5, input_release_mod);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ADSR2, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::adsr2
