/*
 * Builds a fixed face for a placeholder: one label and a flat port list with the inputs first and
 * the outputs after them. A port takes one unit of height, so the face grows to the larger of the
 * two port counts.
 */
#include "graph/nodes/plugin/plugin_placeholder_gui.h"

#include <algorithm>

#include "gui/nodes/gui_node.h"

namespace graph::nodes::plugin_placeholder {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node, float width, float height) {
    const size_t inputs = node.inputs.size(), outputs = node.outputs.size();
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, inputs + outputs, 0); !made) return made;
    gui_node.width = width;
    gui_node.height = std::max({height, float(inputs), float(outputs)});
    gui::NodeComponent& label = gui_node.components[0];
    // Centred vertically: a height of 3 puts the label at 1, a height of 5 at 2.
    label.rect = {0.5f, (gui_node.height - 1) / 2, gui_node.width - 1, 1};
    label.label = "missing";
    label.kind = gui::ComponentKind::label;
    label.binding = {gui::BindingTag::none, nullptr};
    for (size_t i = 0; i < inputs + outputs; ++i) {
        gui::GUIPort& port = gui_node.ports[i];
        const bool is_output = i >= inputs;
        port.name = is_output ? "Out" : "In";
        // Numbering starts again at the outputs: with 2 inputs, entry 3 is output 1.
        port.index = uint8_t(is_output ? i - inputs : i);
        port.position = float(port.index) + 0.5f;
        port.side = is_output ? side_right : side_left;
        port.is_output = is_output;
        port.visible = 1;
    }
    return {};
}

}  // namespace graph::nodes::plugin_placeholder
