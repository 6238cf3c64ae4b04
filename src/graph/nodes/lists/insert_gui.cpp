// Canvas side of Insert (and the face Distribute shares): the channel-count knob with
// its hidden modulation port.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/insert.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::lists::insert {

namespace {

// GUI ports: the three defined ports, then the knob's modulation port.
constexpr uint8_t gui_port_channels_mod = 3;

// The knob edits the node's own state, so the face gets a reference to it and not a copy.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupChannelKnobFace(memory, gui_node, NodeType::ListInsert, node.data<InsertData>().num_channels);
}

}  // namespace

Status setupChannelKnobFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type,
                            ModIntParam& num_channels) {
    // init binds the same input number; both go through input_channels_mod.
    bindModInput(num_channels, input_channels_mod);
    const NodeDef def = getNodeDef(type);
    gui_node.width = def.width;
    gui_node.height = def.height;
    // The sizes must cover what is filled in below: one knob, four ports and one parameter.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 4, 1); !made) return made;
    // The face keeps a pointer to `num_channels`, so the node's state has to stay in place while
    // the face uses it.
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &num_channels},
                              .rect = {0.25f, 0, 2, 2.5f}};
    // The second argument counts inputs and outputs apart: inputs 0 and 1, then output 0.
    gui_node.ports[0] = gui::portFromDef(def.ports[0], 0);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], 1);
    gui_node.ports[2] = gui::portFromDef(def.ports[2], 0);
    gui_node.ports[gui_port_channels_mod] = gui::modPort(" Mod", input_channels_mod, 0);
    // Links the parameter to GUI port 3, which is not the node's input number, 2.
    gui_node.params[0] = {"num_channels", &num_channels, gui::ParamKind::Integer, gui_port_channels_mod, 1};
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::ListInsert, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::insert
