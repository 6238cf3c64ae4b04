// Canvas side of the Humanizer: the amount knob with its " Mod", In and Out.
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/gate/humanizer.h"

namespace graph::nodes::gate::humanizer {

namespace {

// The knob is bound to the address of the amount inside the node's own state, so that state must
// outlive the face.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    // Binds the same input index as init does; the knob's mod_input below has to name that index
    // too, or the face and the parameter would refer to different ports.
    bindModInput(data.amount, input_amount_mod);
    return clock::faces::knobFace(memory, gui_node, NodeType::Humanizer,
                                  {.kind = gui::ComponentKind::knob,
                                   .binding = {gui::BindingTag::float_param, &data.amount},
                                   .descriptor_label = "amount",
                                   .param_kind = gui::ParamKind::Float,
                                   .mod_input = input_amount_mod,
                                   .mod_kind = SignalKind::Control});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Humanizer, setupGUI, nullptr); }

}  // namespace graph::nodes::gate::humanizer
