// Canvas side of the Clock: one knob for the tempo, Gate and BPM, the knob's " Mod".
#include "graph/nodes/clock/clock.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::clock::clock {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.bpm, input_bpm_mod);
    return faces::knobFace(memory, gui_node, NodeType::Clock,
                           {.kind = gui::ComponentKind::knob,
                            .binding = {gui::BindingTag::float_param, &data.bpm},
                            .descriptor_label = "bpm",
                            .param_kind = gui::ParamKind::Float,
                            .mod_input = input_bpm_mod,
                            .mod_kind = SignalKind::Control});
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Clock, setupGUI, nullptr); }

}  // namespace graph::nodes::clock::clock
