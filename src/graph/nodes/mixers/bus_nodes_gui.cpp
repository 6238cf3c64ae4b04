// Canvas side of the mixer bus nodes: the channel and return are edited in the mixer
// panel; the tap has a bus drop-down.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::mixers::bus_nodes {

namespace {

Status setupSend(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    gui_node.width = getNodeDef(node.nodeType()).width;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, 1, 0); !made) return made;
    gui_node.ports[0] = gui::portFromDef(getNodeDef(node.nodeType()).ports[0], 0);
    return {};
}

Status setupTap(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    gui_node.width = 5;
    gui_node.height = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 1, 0); !made) return made;
    gui::NodeComponent& menu = gui_node.components[0];
    menu.kind = gui::ComponentKind::dropdown_menu;
    // The menu edits bus_id in place. The options are listed in bus order, so the chosen row is
    // the bus number: row 0 is the master, row 3 is Bus 3.
    menu.binding = {gui::BindingTag::u32_field, &node.data<TapData>().bus_id};
    menu.rect = {0, 0, 5, 2};
    menu.config.options = mixer_bus_names;
    gui_node.ports[0] = gui::portFromDef(getNodeDef(NodeType::BusTap).ports[0], 0);
    return {};
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::BusSend, setupSend, nullptr);
    // A return reuses the channel's setup.
    registerNodeGUI(NodeType::BusReturn, setupSend, nullptr);
    registerNodeGUI(NodeType::BusTap, setupTap, nullptr);
}

}  // namespace graph::nodes::mixers::bus_nodes
