// Canvas side of the global context nodes: no controls; 4 x 1 faces for the readers,
// 4 x 3 for Global Set.
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/global_context/global_context_nodes.h"

namespace graph::nodes::global_context {

namespace {

template <NodeType Type>
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    const size_t ports = getNodeDef(Type).ports.size();
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, ports, 0); !made) return made;
    gui_node.width = 4;
    gui_node.height = Type == NodeType::GlobalContext ? 3.0f : 1.0f;
    clock::faces::copyDefPorts(gui_node, Type);
    return {};
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::GlobalClock, setupGUI<NodeType::GlobalClock>, nullptr);
    registerNodeGUI(NodeType::GlobalClockReset, setupGUI<NodeType::GlobalClockReset>, nullptr);
    registerNodeGUI(NodeType::GlobalPitch, setupGUI<NodeType::GlobalPitch>, nullptr);
    registerNodeGUI(NodeType::GlobalContext, setupGUI<NodeType::GlobalContext>, nullptr);
}

}  // namespace graph::nodes::global_context
