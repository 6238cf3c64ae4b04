#include "graph/nodes/plugin/plugin_placeholder_gui.h"

#include <algorithm>

#include "gui/nodes/gui_node.h"

namespace graph::nodes::plugin_placeholder {

// `plugin_id` is shown as it stands: it must live as long as the node (its saved record).
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node, std::string_view plugin_id) {
    const size_t inputs = node.inputs.size(), outputs = node.outputs.size();
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, inputs + outputs, 0); !made) return made;
    const float rows = float(std::max<size_t>({inputs, outputs, 2}));
    gui_node.width = 6;
    gui_node.height = rows;
    const std::string_view texts[] = {"missing", plugin_id};
    for (size_t i = 0; i < 2; ++i) {
        gui::NodeComponent& c = gui_node.components[i];
        c.rect = {0.5f, 0.25f + float(i) * rows / 2, gui_node.width - 1, 1};
        c.label = texts[i];
        c.kind = gui::ComponentKind::label;
        c.binding = {gui::BindingTag::none, nullptr};
    }
    for (size_t i = 0; i < inputs + outputs; ++i) {
        gui::GUIPort& port = gui_node.ports[i];
        const bool is_output = i >= inputs;
        port.name = is_output ? "Out" : "In";
        port.index = uint8_t(is_output ? i - inputs : i);
        port.position = float(port.index) + 0.5f;
        port.side = is_output ? side_right : side_left;
        port.is_output = is_output;
        port.visible = 1;
    }
    return {};
}

}  // namespace graph::nodes::plugin_placeholder
