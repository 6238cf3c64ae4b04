// Canvas side of Min / Max: the mode selector, A and B, Out and the mode's hidden
// modulation port.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/math/min_max.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::math::min_max {

namespace {

// GUI ports: "A", "B", "Out", then the mode's modulation port.
constexpr uint8_t gui_port_mode_mod = 3;

Status setupMinMax(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    MinMaxData& data = node.data<MinMaxData>();
    bindModInput(data.mode, input_mode_mod);
    gui_node.width = 3;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 4, 1); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::drag_select,
                              .binding = {gui::BindingTag::int_param, &data.mode},
                              .rect = {0, 0.5f, 3, 1},
                              .config = {.options = mode_options, .default_index = 0}};
    const NodeDef def = getNodeDef(NodeType::MinMax);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_a);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], input_b);
    gui_node.ports[2] = gui::portFromDef(def.ports[2], 0);
    gui_node.ports[gui_port_mode_mod] = gui::modPort(" Mod", input_mode_mod, 0);
    gui_node.params[0] = {"mode", &data.mode, gui::ParamKind::Integer, gui_port_mode_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::MinMax, setupMinMax, nullptr); }

}  // namespace graph::nodes::math::min_max
