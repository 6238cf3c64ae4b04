// Canvas side of the Typing Keyboard: Oct and Vel knobs and the note output.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/event/typing_keyboard.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::event::typing_keyboard {

namespace {

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    TypingKeyboardData& data = node.data<TypingKeyboardState>().data;
    gui_node.width = 4.5f;
    gui_node.height = 2.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 1, 2); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.octave},
                              .label = "Oct",
                              .rect = {0.25f, 0, 2, 2.5f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.velocity},
                              .label = "Vel",
                              .rect = {2.25f, 0, 2, 2.5f}};
    gui_node.ports[0] = gui::portFromDef(getNodeDef(NodeType::TypingKeyboard).ports[0], output_notes);
    gui_node.params[0] = {"Oct", &data.octave, gui::ParamKind::Integer, 0, 0};
    gui_node.params[1] = {"Vel", &data.velocity, gui::ParamKind::Float, 0, 0};
    return {};
}

}  // namespace

// The refresh hook (reading the keys) is the node's own, set by its init.
void registerGUI() { registerNodeGUI(NodeType::TypingKeyboard, setupGUI, nullptr); }

}  // namespace graph::nodes::event::typing_keyboard
