// Canvas side of nodes whose face is only their ports.
#include "graph/nodes/plain_face.h"

#include "graph/registry/node_registry.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes {

Status setupPlainFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type) {
    const NodeDef def = getNodeDef(type);
    gui_node.width = def.width;
    gui_node.height = def.height;
    // The port array must exist before the loop fills it. The two zeros match a face that has no
    // components.
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, def.ports.size(), 0); !made) return made;
    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < def.ports.size(); ++i) {
        const PortDef& port = def.ports[i];
        // Inputs and outputs count separately, so ports defined as input, output, input get the
        // numbers 0, 0 and 1.
        gui_node.ports[i] = gui::portFromDef(port, port.isOutput() ? outputs++ : inputs++);
    }
    return {};
}

}  // namespace graph::nodes
