// Canvas side of VCA ADSR: the envelope display, four drag fields, the trigger-mode
// selector and ten ports (RelTrig and the modulation inputs start hidden).
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/envelope_gui.h"
#include "graph/nodes/envelopes/vca_adsr.h"

namespace graph::nodes::envelopes::vca_adsr {

namespace {

// The canvas places the ports a little differently from their definitions.
gui::GUIPort shownPort(const PortDef& def, uint8_t index, float position, bool shown) {
    gui::GUIPort port = gui::portFromDef(def, index);
    port.position = position;
    port.visible = shown;
    port.is_default = 0;
    return port;
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    if (auto made = setupCurvedAdsrGUI(memory, gui_node, data, 10, true, 6); !made) return made;

    const NodeDef def = getNodeDef(NodeType::VCAADSR);  // In, Gate, Vel, Out, Env, RelTrig
    gui_node.ports[0] = shownPort(def.ports[0], input_in, 1.25f, true);
    gui_node.ports[1] = shownPort(def.ports[1], input_gate, 2.0f, true);
    gui_node.ports[2] = shownPort(def.ports[2], input_vel, 0.5f, true);
    gui_node.ports[3] = shownPort(def.ports[3], output_out, 1.25f, true);
    gui_node.ports[4] = shownPort(def.ports[4], output_env, 0.5f, true);
    gui_node.ports[5] = shownPort(def.ports[5], output_rel_trig, 2.0f, false);
    gui_node.ports[6] = hiddenInput("A Mod", 3, input_attack_mod);
    gui_node.ports[7] = hiddenInput("D Mod", 4, input_decay_mod);
    gui_node.ports[8] = hiddenInput("S Mod", 5, input_sustain_mod);
    gui_node.ports[9] = hiddenInput("R Mod", 6, input_release_mod);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::VCAADSR, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::vca_adsr
