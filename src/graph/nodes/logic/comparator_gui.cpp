// Canvas side of the Comparator: the relation menu above the threshold knob.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/logic/comparator.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::logic::comparator {

namespace {

// This differs from input_threshold_mod, which is 2, because the canvas keeps inputs and outputs
// in one array while the node numbers them apart.
constexpr uint8_t gui_port_threshold_mod = 3;  // after "A", "B" and the output

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    ComparatorData& data = node.data<ComparatorData>();
    bindModInput(data.threshold, input_threshold_mod);
    gui_node.width = 3;
    gui_node.height = 4;
    // The sizes, two components, four ports and one parameter, must match the entries filled in
    // below, and the arrays have to exist before those writes.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 4, 1); !made) return made;

    // The bindings hold addresses inside the node's own data, which must therefore outlive the
    // face. mode_labels is in enum order, so a menu position equals the mode's value.
    gui_node.components[0] = {.kind = gui::ComponentKind::dropdown_menu,
                              .binding = {gui::BindingTag::u32_field, &data.mode},
                              .rect = {0, 0, 3, 1.5f},
                              .config = {.options = mode_labels}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.threshold},
                              .label = "Thresh",
                              .rect = {0.5f, 1.5f, 2, 2.5f}};

    const NodeDef def = getNodeDef(NodeType::Comparator);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_a);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], input_b);
    // Index 0 is right here because outputs are counted separately from inputs.
    gui_node.ports[2] = gui::portFromDef(def.ports[2], 0);
    gui_node.ports[gui_port_threshold_mod] = gui::modPort("Thresh Mod", input_threshold_mod, 1);

    gui_node.params[0] = {"Thresh", &data.threshold, gui::ParamKind::Float, gui_port_threshold_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Comparator, setupGUI, nullptr); }

}  // namespace graph::nodes::logic::comparator
