#pragma once
// Canvas set-up shared by the switches and gates (user interface layer): 3 x 3, no
// components, one canvas port per declared port, the preferred one marked default.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::utilities::ab_routing {

inline Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type) {
    const NodeDef def = getNodeDef(type);
    gui_node.width = 3;
    gui_node.height = 3;
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, def.ports.size(), 0); !made) return made;
    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < def.ports.size(); ++i) {
        const PortDef& port = def.ports[i];
        gui_node.ports[i] = gui::portFromDef(port, port.isOutput() ? outputs++ : inputs++);
    }
    return {};
}

}  // namespace graph::nodes::utilities::ab_routing
