// Canvas side of Clock Div: one integer knob for the division and its " Mod".
#include "graph/nodes/clock/clock_divider.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::clock::clock_divider {

namespace {

// The knob is bound to the address of the division inside the node's own state, so that state has
// to outlive the face.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // The index is given again below as mod_input; the two must agree, or the port shown would not
    // be the one that moves the division.
    bindModInput(data.division, input_division_mod);
    return faces::knobFace(memory, gui_node, NodeType::ClockDivider,
                           {.kind = gui::ComponentKind::knob_int,
                            .binding = {gui::BindingTag::int_param, &data.division},
                            .descriptor_label = "division",
                            .param_kind = gui::ParamKind::Integer,
                            .mod_input = input_division_mod,
                            .mod_kind = SignalKind::Integer});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ClockDivider, setupGUI, nullptr); }

}  // namespace graph::nodes::clock::clock_divider
