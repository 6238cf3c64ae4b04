/*
 * Lays out the canvas record of a filter with two knobs. setupTwoKnobGUI binds both parameters to
 * their modulation inputs, sizes the node, allocates its arrays, then fills components, ports and
 * params. The record keeps pointers to the caller's parameters, so those must outlive it.
 */
#include "graph/nodes/filters/filter_gui.h"

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/filter_common.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::filters::filter_gui {

namespace {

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
    // GUI ports: those of the definition, then the two modulation ports.
    const NodeDef def = getNodeDef(type);
    // The modulation ports follow the definition's own: after In and Out at 0 and 1 they take 2
    // and 3, the numbers the params below refer to.
    const uint8_t gui_port_first_mod = uint8_t(def.ports.size());
    const uint8_t gui_port_second_mod = uint8_t(gui_port_first_mod + 1);
    // Must succeed before the arrays are filled; on failure only the bindings and the node's size
    // have been set.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, def.ports.size() + 2, 2); !made) return made;

    placeKnob(gui_node.components[0], knobs.first, knobs.first_label, 0);
    placeKnob(gui_node.components[1], knobs.second, knobs.second_label, 2);

    uint8_t inputs = 0, outputs = 0;
    // Inputs and outputs are counted separately, so In and Out both get 0.
    for (size_t p = 0; p < def.ports.size(); ++p) {
        gui_node.ports[p] = gui::portFromDef(def.ports[p], def.ports[p].isOutput() ? outputs++ : inputs++);
    }
    gui_node.ports[gui_port_first_mod] = gui::modPort(knobs.first_mod_name, input_first_mod, 0);
    gui_node.ports[gui_port_second_mod] = gui::modPort(knobs.second_mod_name, input_second_mod, 1);

    gui_node.params[0] = {knobs.first_label, &knobs.first, gui::ParamKind::Float, gui_port_first_mod, 1};
    gui_node.params[1] = {knobs.second_label, &knobs.second, gui::ParamKind::Float, gui_port_second_mod, 1};
    return {};
}

}  // namespace graph::nodes::filters::filter_gui
