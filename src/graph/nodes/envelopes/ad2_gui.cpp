// Canvas side of AD 2: the envelope display (AD shape), two drag fields, the
// trigger-mode selector, the Trig and Env ports and the hidden modulation inputs.
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/envelopes/ad2.h"
#include "graph/nodes/envelopes/envelope_gui.h"

namespace graph::nodes::envelopes::ad2 {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    bindEnvelope(data.envelope_binding, EnvelopeBinding::ad,
                 {&data.attack_time, &data.decay_time, &data.display_sustain, &data.display_release,
                  &data.attack_curve, &data.decay_curve, &data.display_release_curve},
                 &data.display_position);
    gui_node.width = 8;
    gui_node.height = 3.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 4, 4, 4); !made) return made;

    gui_node.components[0] = envelopeDisplayComponent(data.envelope_binding);
    gui_node.components[1] = dragFloatComponent(data.attack_time, "A", 0, 8, false);
    gui_node.components[2] = dragFloatComponent(data.decay_time, "D", 1, 8, false);
    gui_node.components[3] = triggerModeComponent(&data.trigger_mode);

    const NodeDef def = getNodeDef(NodeType::AD2);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_trig);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_env);
    gui_node.ports[2] = hiddenInput("A Mod", 0, input_attack_mod);
    gui_node.ports[3] = hiddenInput("D Mod", 4, input_decay_mod);

    gui_node.params[0] = {"A", &data.attack_time, gui::ParamKind::Float, 2, 1};
    gui_node.params[1] = {"D", &data.decay_time, gui::ParamKind::Float, 3, 1};
    gui_node.params[2] = {"A Curve", &data.attack_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[3] = {"D Curve", &data.decay_curve, gui::ParamKind::Float, 0, 0};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::AD2, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::ad2
