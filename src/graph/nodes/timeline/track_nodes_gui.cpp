// Canvas side of the three track nodes: one drop-down of the project's tracks of the
// node's kind, filled by the timeline tab every frame.
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/timeline/track_nodes.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::timeline {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    const NodeType type = node.nodeType();
    const size_t port_count = getNodeDef(type).ports.size();
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, port_count, 0); !made) return made;
    gui_node.width = 7;
    gui_node.height = 2;
    TrackMenu& menu = menuOf(const_cast<Node&>(node));
    gui_node.components[0] = {.kind = gui::ComponentKind::dropdown_menu,
                              .binding = {gui::BindingTag::u32_field, &menu.menu_index},
                              .rect = {0, 0, 7, 2}};
    gui_node.components[0].option_labels = menu.labels.data();
    gui_node.components[0].option_count = menu.option_count;
    clock::faces::copyDefPorts(gui_node, type);
    return {};
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::MidiTrack, setupGUI, nullptr);
    registerNodeGUI(NodeType::AudioTrack, setupGUI, nullptr);
    registerNodeGUI(NodeType::AutomationTrack, setupGUI, nullptr);
}

}  // namespace graph::nodes::timeline
