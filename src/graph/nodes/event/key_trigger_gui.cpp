// Canvas side of Key Trigger: the key menu, the gate output and the menu's hidden
// integer port " Mod".
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/event/key_trigger.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::event::key_trigger {

namespace {

// Canvas ports share one list, with the gate output at 0, while input_key_mod counts the node's
// inputs alone and is 0 there.
constexpr uint8_t gui_port_key_mod = 1;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    KeyTriggerData& data = node.data<KeyTriggerState>().data;
    bindModInput(data.key_index, input_key_mod);
    gui_node.width = 5;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 2, 1); !made) return made;
    // The menu writes the chosen position into key_index, and keyCode later reads it as an index
    // into the same key_options list.
    gui_node.components[0] = {.kind = gui::ComponentKind::dropdown_menu,
                              .binding = {gui::BindingTag::int_param, &data.key_index},
                              .rect = {0, 0, 5, 2},
                              .config = {.options = key_options}};
    gui_node.ports[0] = gui::portFromDef(getNodeDef(NodeType::key_trigger).ports[0], output_gate);
    gui_node.ports[gui_port_key_mod] = gui::modPort(" Mod", input_key_mod, 0);
    // Set after modPort has filled the entry, so that the port shows the Integer kind the node's
    // definition gives this input.
    gui_node.ports[gui_port_key_mod].kind = kindByte(SignalKind::Integer);
    // Ties the parameter to canvas port 1, its modulation port, rather than to the gate output.
    gui_node.params[0] = {"key_index", &data.key_index, gui::ParamKind::Integer, gui_port_key_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::key_trigger, setupGUI, nullptr); }

}  // namespace graph::nodes::event::key_trigger
