// Canvas side of Pack: 16 channel inputs on the left, the list out on the right; the
// face shows `num_channels` inputs and is as high as it shows inputs.
#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/pack4.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::lists::pack4 {

namespace {

constexpr uint8_t gui_port_output = channel_port_count;  // after the 16 inputs

void layout(gui::GUINode& gui_node, uint32_t shown) {
    const uint32_t n = std::min<uint32_t>(shown, channel_port_count);
    for (uint8_t k = 0; k < channel_port_count && k < gui_node.ports.size(); ++k) {
        gui_node.ports[k].visible = k < n ? 1 : 0;
    }
    if (gui_node.ports.size() > gui_port_output) gui_node.ports[gui_port_output].position = float(n) / 2.0f;
    gui_node.height = float(n);
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    gui_node.width = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, channel_port_count + 1, 0); !made) return made;
    for (uint8_t k = 0; k < channel_port_count; ++k) {
        gui::GUIPort& port = gui_node.ports[k];
        port.position = float(k) + 0.5f;
        port.side = side_left;
        port.index = k;
        port.kind = k < node.inputs.size() ? node.inputs[k].kind : 0;
    }
    gui::GUIPort& out = gui_node.ports[gui_port_output];
    out.side = side_right;
    out.index = 0;
    out.is_output = 1;
    out.visible = 1;
    out.kind = node.outputs.empty() ? 0 : node.outputs[0].kind;
    layout(gui_node, node.data<ChannelCounts>().shown());
    return {};
}

// Main thread, once per frame.
void refreshGUI(gui::GUINode& gui_node, Node& node) {
    const uint32_t n = channelsWanted(node);
    node.data<ChannelCounts>().set(n);
    layout(gui_node, n);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Pack4, setupGUI, refreshGUI); }

}  // namespace graph::nodes::lists::pack4
