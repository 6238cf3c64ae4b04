// Canvas side of the portal nodes: a text field on Portal In, a channel menu on Portal Out.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "gui/canvas/node_components/text_fields.h"
#include "gui/nodes/gui_node.h"
#include "gui/widgets/theme.h"

namespace graph::nodes::portal {

namespace {

// The Portal In field holds at most 31 typed characters; the Portal Out menu takes any
// Portal In name whole (a loaded one may have 32 bytes).
constexpr uint64_t field_capacity = 32;
constexpr uint64_t menu_capacity = Data::max_name_length + 1;

Status setup(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node, gui::ComponentKind kind,
             uint64_t capacity) {
    gui_node.width = 5;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 1, 0); !made) return made;
    Data& data = node.data<Data>();
    data.name_binding = {data.channel_name, &data.channel_name_len, capacity};
    gui::NodeComponent& name = gui_node.components[0];
    name.kind = kind;
    name.binding = {gui::BindingTag::name_buffer, &data.name_binding};
    name.rect = {0, 0, 5, 2};
    gui_node.ports[0] = gui::portFromDef(getNodeDef(node.nodeType()).ports[0], 0);
    return {};
}

Status setupIn(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    if (auto made = setup(memory, gui_node, node, gui::ComponentKind::text_input, field_capacity); !made) return made;
    const uint8_t fill[4] = {gui::theme::bg.r, gui::theme::bg.g, gui::theme::bg.b, gui::theme::bg.a};
    gui::canvas::node_components::text_fields::configureTextInput(gui_node.components[0], true, true, fill);
    return {};
}
Status setupOut(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setup(memory, gui_node, node, gui::ComponentKind::portal_dropdown_menu, menu_capacity);
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::PortalIn, setupIn, nullptr);
    registerNodeGUI(NodeType::PortalOut, setupOut, nullptr);
}

}  // namespace graph::nodes::portal
