// Canvas side of Random Trigger: the probability knob between the labels A and B,
// "Trigger", "A", "B" and the hidden "Probability Mod".
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/random_trigger.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::random::random_trigger {

namespace {

constexpr uint8_t gui_port_probability_mod = 3;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    RandomTriggerData& data = node.data<RandomTriggerData>();
    bindModInput(data.probability, input_probability_mod);
    gui_node.width = 4.5f;
    gui_node.height = 2.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 3, 4, 1); !made) return made;
    // Higher values send more gates to B, the label on the knob's right.
    gui_node.components[0] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.probability},
                              .rect = {1.25f, 0, 2, 2.5f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::label, .label = "A", .rect = {0.25f, 0.75f, 0.5f, 1}};
    gui_node.components[2] = {.kind = gui::ComponentKind::label, .label = "B", .rect = {3.75f, 0.75f, 0.5f, 1}};

    const NodeDef def = getNodeDef(NodeType::RandomTrigger);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_trigger);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_a);
    gui_node.ports[2] = gui::portFromDef(def.ports[2], output_b);
    gui_node.ports[gui_port_probability_mod] = gui::modPort("Probability Mod", input_probability_mod, 0);
    gui_node.ports[gui_port_probability_mod].kind = kindByte(SignalKind::Control);
    gui_node.ports[gui_port_probability_mod].position = 2.0f;

    gui_node.params[0] = {"probability", &data.probability, gui::ParamKind::Float, gui_port_probability_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RandomTrigger, setupGUI, nullptr); }

}  // namespace graph::nodes::random::random_trigger
