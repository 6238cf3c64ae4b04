// Canvas side of AR: the envelope display (AR shape), two drag fields, the
// trigger-mode selector, the Gate and Env ports and the hidden modulation inputs.
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/envelope_gui.h"

namespace graph::nodes::envelopes::ar {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInputs(data);
    bindEnvelope(data.envelope_binding, EnvelopeBinding::ar,
                 {&data.attack_time, &data.display_decay, &data.display_sustain, &data.release_time,
                  &data.attack_curve, &data.display_decay_curve, &data.release_curve},
                 &data.display_position);
    gui_node.width = 8;
    gui_node.height = 3.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 4, 4, 4); !made) return made;

    gui_node.components[0] = envelopeDisplayComponent(data.envelope_binding);
    gui_node.components[1] = dragFloatComponent(data.attack_time, "A", 0, 8, false);
    gui_node.components[2] = dragFloatComponent(data.release_time, "R", 1, 8, false);
    gui_node.components[3] = triggerModeComponent(&data.trigger_mode);

    const NodeDef def = getNodeDef(NodeType::AR);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_gate);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_env);
    gui_node.ports[2] = hiddenInput("A Mod", 0, input_attack_mod);
    gui_node.ports[3] = hiddenInput("R Mod", 4, input_release_mod);

    gui_node.params[0] = {"A", &data.attack_time, gui::ParamKind::Float, 2, 1};
    gui_node.params[1] = {"R", &data.release_time, gui::ParamKind::Float, 3, 1};
    gui_node.params[2] = {"A Curve", &data.attack_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[3] = {"R Curve", &data.release_curve, gui::ParamKind::Float, 0, 0};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::AR, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::ar
