// Canvas side of VCA ADSR: the envelope display, four drag fields, the trigger-mode
// selector and ten ports (RelTrig and the modulation inputs start hidden).
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/envelopes/envelope_gui.h"
#include "graph/nodes/envelopes/vca_adsr.h"

namespace graph::nodes::envelopes::vca_adsr {

namespace {

// The canvas places the ports a little differently from their definitions.
gui::GUIPort shownPort(const PortDef& def, uint8_t index, float position, bool shown) {
    gui::GUIPort port = gui::portFromDef(def, index);
    port.position = position;
    port.default_eligible = shown;
    port.preferred = 0;
    return port;
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    bindEnvelope(data.envelope_binding, EnvelopeBinding::adsr,
                 {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time, &data.attack_curve,
                  &data.decay_curve, &data.release_curve},
                 &data.display_position);
    gui_node.width = 8;
    gui_node.height = 3.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 6, 10, 7); !made) return made;

    gui_node.components[0] = envelopeDisplayComponent(data.envelope_binding);
    gui_node.components[1] = dragFloatComponent(data.attack_time, "A", 0, 8, true);
    gui_node.components[2] = dragFloatComponent(data.decay_time, "D", 1, 8, true);
    gui_node.components[3] = dragFloatComponent(data.sustain_level, "S", 2, 4, true);
    gui_node.components[4] = dragFloatComponent(data.release_time, "R", 3, 8, true);
    gui_node.components[5] = triggerModeComponent(&data.trigger_mode);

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

    gui_node.params[0] = {"A", &data.attack_time, gui::ParamKind::Float, 6, 1};
    gui_node.params[1] = {"D", &data.decay_time, gui::ParamKind::Float, 7, 1};
    gui_node.params[2] = {"S", &data.sustain_level, gui::ParamKind::Float, 8, 1};
    gui_node.params[3] = {"R", &data.release_time, gui::ParamKind::Float, 9, 1};
    gui_node.params[4] = {"A Curve", &data.attack_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[5] = {"D Curve", &data.decay_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[6] = {"R Curve", &data.release_curve, gui::ParamKind::Float, 0, 0};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::VCAADSR, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::vca_adsr
