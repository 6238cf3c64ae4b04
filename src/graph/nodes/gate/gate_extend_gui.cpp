// Canvas side of Gate Hold and Gate Len (one face): the duration knob, Trigger, Mod
// and Gate. "Mod" is an ordinary input, so the knob has no modulation port.
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/gate/gate_extend.h"

namespace graph::nodes::gate::gate_extend {

namespace {

// Both records start with the duration.
static_assert(offsetof(Data, duration_ms) == 0 && offsetof(gate_length::Data, duration_ms) == 0);

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    ModParam& duration = *static_cast<ModParam*>(node.state);
    return clock::faces::knobFace(memory, gui_node, node.nodeType(),
                                  {.kind = gui::ComponentKind::knob,
                                   .binding = {gui::BindingTag::float_param, &duration},
                                   .descriptor_label = "duration_ms",
                                   .param_kind = gui::ParamKind::Float});
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::GateExtend, setupGUI, nullptr);
    registerNodeGUI(NodeType::GateLength, setupGUI, nullptr);
}

}  // namespace graph::nodes::gate::gate_extend
