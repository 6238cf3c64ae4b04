// Canvas side of the stereo utilities: no components, one GUI port per port definition.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio/stereo_utils.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio::stereo_utils {

namespace {

// The setup signature carries no node type, so the type is a template argument and each node gets
// its own function to register.
template <NodeType type>
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node&) {
    const NodeDef def = getNodeDef(type);
    gui_node.width = def.width;
    gui_node.height = def.height;
    // Allocation comes first because the loop below writes into gui_node.ports; on failure no port
    // is touched.
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, def.ports.size(), 0); !made) return made;
    // Inputs and outputs are numbered separately: for Stereo Split, "In" becomes input 0, "L"
    // output 0 and "R" output 1.
    uint8_t in = 0, out = 0;
    for (size_t p = 0; p < def.ports.size(); ++p) {
        const PortDef& port = def.ports[p];
        gui_node.ports[p] = gui::portFromDef(port, port.isOutput() ? out++ : in++);
    }
    return {};
}

}  // namespace

void registerGUI() {
    registerNodeGUI(NodeType::StereoMerge, setupGUI<NodeType::StereoMerge>, nullptr);
    registerNodeGUI(NodeType::StereoSplit, setupGUI<NodeType::StereoSplit>, nullptr);
    registerNodeGUI(NodeType::MSEncode, setupGUI<NodeType::MSEncode>, nullptr);
    registerNodeGUI(NodeType::MSDecode, setupGUI<NodeType::MSDecode>, nullptr);
}

}  // namespace graph::nodes::audio::stereo_utils
