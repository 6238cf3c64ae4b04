#include "graph/nodes/plugin/plugin_placeholder_gui.h"

#include <algorithm>

#include "gui/nodes/gui_node.h"

namespace graph::nodes::plugin_placeholder {

// `plugin_id` (the plugin's name when the catalogue still knows it) is shown as it stands:
// it must live as long as the node.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node, std::string_view plugin_id) {
    const size_t inputs = node.inputs.size(), outputs = node.outputs.size();
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, inputs + outputs, 0); !made) return made;
    const float rows = float(std::max<size_t>({inputs, outputs, 2}));
    // Wide enough for the plugin's name or id (a VST3 id is 32 digits) at the label's size.
    constexpr float units_per_byte = 0.27f, most_width = 24;
    gui_node.width = std::clamp(units_per_byte * float(plugin_id.size()) + 1.5f, 6.0f, most_width);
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
