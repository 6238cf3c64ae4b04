#include "graph/nodes/filters/filter_gui.h"

#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/filters/filter_common.h"
#include "gui/gui_node.h"

namespace graph::nodes::filters::filter_gui {

namespace {

// GUI ports: "In", "Out", then the two modulation ports.
constexpr uint8_t gui_port_first_mod = 2;
constexpr uint8_t gui_port_second_mod = 3;

void placeKnob(gui::NodeComponent& knob, ModParam& param, std::string_view label, float x) {
    knob.kind = gui::ComponentKind::knob;
    knob.binding = {gui::BindingTag::float_param, &param};
    knob.label = label;
    knob.rect = {x, 0, 2, 2.5f};
}

}  // namespace

Status setupTwoKnobGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, const KnobPair& knobs) {
    using namespace filter_common;
    bindModInput(knobs.first, input_first_mod);
    bindModInput(knobs.second, input_second_mod);
    gui_node.width = node_width;
    gui_node.height = node_height;
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 4, 2); !made) return made;

    placeKnob(gui_node.components[0], knobs.first, knobs.first_label, 0);
    placeKnob(gui_node.components[1], knobs.second, knobs.second_label, 2);

    const NodeDef def = getNodeDef(type);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.ports[gui_port_first_mod] = gui::modPort(knobs.first_mod_name, input_first_mod, 0);
    gui_node.ports[gui_port_second_mod] = gui::modPort(knobs.second_mod_name, input_second_mod, 1);

    gui_node.params[0] = {knobs.first_label, &knobs.first, gui::ParamKind::Float, gui_port_first_mod, 1};
    gui_node.params[1] = {knobs.second_label, &knobs.second, gui::ParamKind::Float, gui_port_second_mod, 1};
    return {};
}

}  // namespace graph::nodes::filters::filter_gui
