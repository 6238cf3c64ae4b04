// Canvas side of the portal nodes: a text field on Portal In, a channel menu on Portal Out.
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "gui/gui_node.h"

namespace graph::nodes::portal {

namespace {

Status setup(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node, gui::ComponentKind kind) {
    gui_node.width = 5;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 1, 0); !made) return made;
    gui::NodeComponent& name = gui_node.components[0];
    name.kind = kind;
    name.binding = {gui::BindingTag::name_buffer, &node.data<Data>()};
    name.rect = {0, 0, 5, 2};
    gui_node.ports[0] = gui::portFromDef(getNodeDef(node.nodeType()).ports[0], 0);
    return {};
}

Status setupIn(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setup(memory, gui_node, node, gui::ComponentKind::text_input);
}
Status setupOut(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setup(memory, gui_node, node, gui::ComponentKind::portal_dropdown_menu);
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::PortalIn, setupIn, nullptr);
    registerNodeGUI(NodeType::PortalOut, setupOut, nullptr);
}

}  // namespace graph::nodes::portal
