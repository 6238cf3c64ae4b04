// Canvas side of Clock Mult: one integer knob for the multiplier and its " Mod".
#include "graph/nodes/clock/clock_multiplier.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::clock::clock_multiplier {

namespace {

// The knob edits the node's own multiplier through the pointer taken here, so the node's state
// must keep its address while the canvas uses this face. bindModInput and the descriptor must be
// given the same input index, or the knob and the modulation input would disagree.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.multiplier, input_multiplier_mod);
    return faces::knobFace(memory, gui_node, NodeType::ClockMultiplier,
                           {.kind = gui::ComponentKind::knob_int,
                            .binding = {gui::BindingTag::int_param, &data.multiplier},
                            .descriptor_label = "multiplier",
                            .param_kind = gui::ParamKind::Integer,
                            .mod_input = input_multiplier_mod,
                            .mod_kind = SignalKind::Integer});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ClockMultiplier, setupGUI, nullptr); }

}  // namespace graph::nodes::clock::clock_multiplier
