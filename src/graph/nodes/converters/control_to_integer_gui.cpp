// Canvas side of the Control to Int node: one integer field for the range.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/control_to_integer.h"
#include "graph/nodes/converters/converters.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::converters::control_to_integer {

namespace {

constexpr uint8_t gui_port_range_mod = 2;  // after "In" and "Out"

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    ControlToIntegerData& data = node.data<ControlToIntegerData>();
    // Uses the same parameter and input index as the node's init, so the two bindings must stay in
    // step.
    bindModInput(data.range, input_range_mod);
    gui_node.width = face_width;
    gui_node.height = face_height;
    // One component, three ports and one param, matching the slots filled below. The reference to
    // components[0] can only be taken once this has succeeded.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 3, 1); !made) return made;

    gui::NodeComponent& range = gui_node.components[0];
    range.kind = gui::ComponentKind::drag_int;
    range.binding = {gui::BindingTag::int_param, &data.range};
    range.label = "Range";
    range.rect = {0, 0, face_width, face_height};
    range.config = {.int_min = 1, .int_max = 127, .int_default = 5};

    const NodeDef def = getNodeDef(NodeType::ControlToInteger);
    // Inputs and outputs are numbered separately, so "In" and "Out" both have index 0.
    gui_node.ports[0] = gui::portFromDef(def.ports[0], 0);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], 0);
    gui_node.ports[gui_port_range_mod] = gui::modPort("Range Mod", input_range_mod, 0);

    // Two numberings meet here: the param names canvas slot 2, while modPort above was given node
    // input 1.
    gui_node.params[0] = {"Range", &data.range, gui::ParamKind::Integer, gui_port_range_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ControlToInteger, setupGUI, nullptr); }

}  // namespace graph::nodes::converters::control_to_integer
