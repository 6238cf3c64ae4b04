// Canvas side of Detune and Detune Poly: one centre-origin knob for the cents, In and
// Out at 1.5 and the knob's hidden modulation port.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/control/detune.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::control::detune {

namespace {

constexpr uint8_t gui_port_cents_mod = 2;  // after "In" and "Out"

Status setupFace(allocators::MemorySource& memory, gui::GUINode& gui_node, ModParam& cents, NodeType type) {
    bindModInput(cents, input_cents_mod);
    // The knob in the middle of the type's width (the poly title needs more).
    gui_node.width = getNodeDef(type).width;
    gui_node.height = 2.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 3, 1); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &cents},
                              .rect = {(gui_node.width - 2) / 2, 0, 2, 2.5f},
                              .config = {.centered = true}};
    const NodeDef def = getNodeDef(type);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], 0);
    gui_node.ports[gui_port_cents_mod] = gui::modPort(" Mod", input_cents_mod, 0);
    gui_node.params[0] = {"cents", &cents, gui::ParamKind::Float, gui_port_cents_mod, 1};
    return {};
}

Status setupMono(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupFace(memory, gui_node, node.data<DetuneData>().cents, NodeType::Detune);
}

Status setupPoly(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupFace(memory, gui_node, node.data<DetunePolyState>().params.cents, NodeType::DetunePoly);
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::Detune, setupMono, nullptr);
    registerNodeGUI(NodeType::DetunePoly, setupPoly, nullptr);
}

}  // namespace graph::nodes::control::detune
