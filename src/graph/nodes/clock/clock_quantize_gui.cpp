// Canvas side of Clock Quant: no controls, Trigger In, Clock In and Quantized.
#include "graph/nodes/clock/clock_quantize.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::clock::clock_quantize {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, 3, 0); !made) return made;
    gui_node.width = 3.5f;
    gui_node.height = 2;
    faces::copyDefPorts(gui_node, NodeType::ClockQuantize);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ClockQuantize, setupGUI, nullptr); }

}  // namespace graph::nodes::clock::clock_quantize
