// Canvas side of the Attenuverter, the Attenuator and the Attenuverter Poly: one knob per
// parameter ("Offset" drawn from the middle of its travel), In and Out at 1.5, and on the
// mono types a hidden modulation port per knob.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/control/attenuverter.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::control::attenuverter {

namespace {

// GUI ports: "In", "Out", then the modulation ports in parameter order.
constexpr uint8_t gui_port_first_mod = 2;

void addInOut(gui::GUINode& gui_node, NodeType type) {
    const NodeDef def = getNodeDef(type);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], 0);
}

// The two knobs of the attenuverter types; with `mod_ports` each gets its hidden port.
Status setupTwoKnobs(allocators::MemorySource& memory, gui::GUINode& gui_node, AttenuverterData& data, NodeType type,
                     bool mod_ports) {
    // The knobs in the middle of the type's width (the poly title needs more).
    gui_node.width = getNodeDef(type).width;
    gui_node.height = 2.5f;
    const float left = (gui_node.width - 4) / 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, mod_ports ? 4 : 2, 2); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.amount},
                              .label = "Amt",
                              .rect = {left, 0, 2, 2.5f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.offset},
                              .label = "Offset",
                              .rect = {left + 2, 0, 2, 2.5f},
                              .config = {.centered = true}};
    addInOut(gui_node, type);
    if (mod_ports) {
        gui_node.ports[gui_port_first_mod] = gui::modPort("Amt Mod", input_amount_mod, 0);
        gui_node.ports[gui_port_first_mod + 1] = gui::modPort("Offset Mod", input_offset_mod, 1);
    }
    gui_node.params[0] = {"Amt", &data.amount, gui::ParamKind::Float, uint8_t(mod_ports ? gui_port_first_mod : 0),
                          uint8_t(mod_ports)};
    gui_node.params[1] = {"Offset", &data.offset, gui::ParamKind::Float,
                          uint8_t(mod_ports ? gui_port_first_mod + 1 : 0), uint8_t(mod_ports)};
    return {};
}

Status setupAttenuverter(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    AttenuverterData& data = node.data<AttenuverterData>();
    bindModInput(data.amount, input_amount_mod);
    bindModInput(data.offset, input_offset_mod);
    return setupTwoKnobs(memory, gui_node, data, NodeType::Attenuverter, true);
}

Status setupPoly(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupTwoKnobs(memory, gui_node, node.data<AttenuverterPolyState>().params, NodeType::AttenuverterPoly,
                         false);
}

Status setupAttenuator(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    AttenuatorData& data = node.data<AttenuatorData>();
    bindModInput(data.amount, input_amount_mod);
    gui_node.width = getNodeDef(NodeType::Attenuator).width;
    gui_node.height = 2.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 3, 1); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.amount},
                              .rect = {(gui_node.width - 2) / 2, 0, 2, 2.5f}};
    addInOut(gui_node, NodeType::Attenuator);
    gui_node.ports[gui_port_first_mod] = gui::modPort(" Mod", input_amount_mod, 0);
    gui_node.params[0] = {"amount", &data.amount, gui::ParamKind::Float, gui_port_first_mod, 1};
    return {};
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::Attenuverter, setupAttenuverter, nullptr);
    registerNodeGUI(NodeType::Attenuator, setupAttenuator, nullptr);
    registerNodeGUI(NodeType::AttenuverterPoly, setupPoly, nullptr);
}

}  // namespace graph::nodes::control::attenuverter
