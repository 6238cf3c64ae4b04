// Canvas side of ADSR 2: the envelope display, four drag fields, the trigger-mode
// selector, the Gate and Env ports and the hidden modulation inputs.
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/envelope_gui.h"

namespace graph::nodes::envelopes::adsr2 {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    bindEnvelope(data.envelope_binding, EnvelopeBinding::adsr,
                 {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time, &data.attack_curve,
                  &data.decay_curve, &data.release_curve},
                 &data.display_position);
    gui_node.width = 8;
    gui_node.height = 3.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 6, 6, 7); !made) return made;

    gui_node.components[0] = envelopeDisplayComponent(data.envelope_binding);
    gui_node.components[1] = dragFloatComponent(data.attack_time, "A", 0, 8, false);
    gui_node.components[2] = dragFloatComponent(data.decay_time, "D", 1, 8, false);
    gui_node.components[3] = dragFloatComponent(data.sustain_level, "S", 2, 4, false);
    gui_node.components[4] = dragFloatComponent(data.release_time, "R", 3, 8, false);
    gui_node.components[5] = triggerModeComponent(&data.trigger_mode);

    const NodeDef def = getNodeDef(NodeType::ADSR2);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_gate);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_env);
    gui_node.ports[2] = hiddenInput("A Mod", 0, input_attack_mod);
    gui_node.ports[3] = hiddenInput("D Mod", 1, input_decay_mod);
    gui_node.ports[4] = hiddenInput("S Mod", 4, input_sustain_mod);
    gui_node.ports[5] = hiddenInput("R Mod", 5, input_release_mod);

    gui_node.params[0] = {"A", &data.attack_time, gui::ParamKind::Float, 2, 1};
    gui_node.params[1] = {"D", &data.decay_time, gui::ParamKind::Float, 3, 1};
    gui_node.params[2] = {"S", &data.sustain_level, gui::ParamKind::Float, 4, 1};
    gui_node.params[3] = {"R", &data.release_time, gui::ParamKind::Float, 5, 1};
    gui_node.params[4] = {"A Curve", &data.attack_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[5] = {"D Curve", &data.decay_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[6] = {"R Curve", &data.release_curve, gui::ParamKind::Float, 0, 0};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ADSR2, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::adsr2
