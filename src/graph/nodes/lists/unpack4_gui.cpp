// Canvas side of Unpack: the list in on the left, 16 channel outputs on the right; the
// face shows as many outputs as the list had elements (at least two).
#include <algorithm>
#include <atomic>

#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/unpack4.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::lists::unpack4 {

namespace {

constexpr uint8_t gui_port_input = 0;  // then the 16 outputs

uint32_t outputsShown(ChannelCounts& counts) {
    return std::clamp<uint32_t>(counts.shown(), 2, channel_port_count);
}

void layout(gui::GUINode& gui_node, uint32_t n) {
    for (uint8_t k = 0; k < channel_port_count && k + 1u < gui_node.ports.size(); ++k) {
        gui_node.ports[k + 1].visible = k < n ? 1 : 0;
    }
    if (!gui_node.ports.empty()) gui_node.ports[gui_port_input].position = float(n) / 2.0f;
    gui_node.height = float(n);
}

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    gui_node.width = 2;
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, channel_port_count + 1, 0); !made) return made;
    gui::GUIPort& in = gui_node.ports[gui_port_input];
    in.side = side_left;
    in.index = 0;
    in.visible = 1;
    in.kind = node.inputs.empty() ? 0 : node.inputs[0].kind;
    for (uint8_t k = 0; k < channel_port_count; ++k) {
        gui::GUIPort& port = gui_node.ports[k + 1];
        port.position = float(k) + 0.5f;
        port.side = side_right;
        port.index = k;
        port.is_output = 1;
        port.kind = k < node.outputs.size() ? node.outputs[k].kind : 0;
    }
    layout(gui_node, outputsShown(node.data<ChannelCounts>()));
    return {};
}

// Main thread, once per frame; the element count itself comes from the audio thread.
void refreshGUI(gui::GUINode& gui_node, Node& node) {
    ChannelCounts& counts = node.data<ChannelCounts>();
    const uint32_t n = outputsShown(counts);
    std::atomic_ref(counts.max_channels).store(n, std::memory_order_relaxed);
    layout(gui_node, n);
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Unpack4, setupGUI, refreshGUI); }

}  // namespace graph::nodes::lists::unpack4
