// Canvas side of the rectifier: a mode selector, In and Out.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/utilities/rectifier.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::utilities::rectifier {

namespace {

// Fills the canvas node in place; a failed allocation is returned before any component or port is
// touched.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    gui_node.width = 4;
    gui_node.height = 1;
    // The counts must cover the indexes filled below: components[0], ports[0] and ports[1].
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 2, 0); !made) return made;

    // The selector is bound to the node's own mode field, the one process() loads for each block.
    gui_node.components[0] = {.kind = gui::ComponentKind::drag_select,
                              .binding = {gui::BindingTag::u32_field, &data.mode},
                              .rect = {0, 0, 4, 1},
                              .config = {.options = mode_options, .default_index = 0}};

    // def.ports keeps the order of the definition: In at 0, Out at 1.
    const NodeDef def = getNodeDef(NodeType::RectifierFW);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RectifierFW, setupGUI, nullptr); }

}  // namespace graph::nodes::utilities::rectifier
