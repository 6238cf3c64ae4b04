// Canvas side of the user controls: each one widget filling the node, the output on the
// right at 1.5, and for Toggle and Trigger the widget's hidden gate port " Mod".
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/user_controls/user_controls.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::user_controls {

namespace {

// Takes the first defined port, which is the output for all four types.
gui::GUIPort outputFor(NodeType type) { return gui::portFromDef(getNodeDef(type).ports[0], output_out); }

// The knob and the parameter entry both hold the address of the value inside the node's state, so
// that state must outlive the canvas node. Although the Node is const, its state can still be
// edited through these pointers.
Status setupConstant(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& data = node.data<ControlConstantState>();
    gui_node.width = 2;
    gui_node.height = 2.5f;
    // The counts are components, ports and parameters. They must cover every index written below,
    // and a failure returns before any of those writes.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 1, 1); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.value},
                              .rect = {0, 0, 2, 2.5f}};
    gui_node.ports[0] = outputFor(NodeType::ControlConstant);
    gui_node.params[0] = {"value", &data.value, gui::ParamKind::Float, 0, 0};
    return {};
}

// Same layout as the Constant, but with an integer knob and integer bindings, because the value is
// a ModIntParam.
Status setupInteger(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    auto& data = node.data<IntegerState>();
    gui_node.width = 2;
    gui_node.height = 2.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 1, 1); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.value},
                              .rect = {0, 0, 2, 2.5f}};
    gui_node.ports[0] = outputFor(NodeType::Integer);
    gui_node.params[0] = {"value", &data.value, gui::ParamKind::Integer, 0, 0};
    return {};
}

// Toggle and Trigger: one widget bound to `state`, the output, then the gate port.
Status setupSwitch(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, ModToggle& state,
                   gui::ComponentKind kind) {
    // Uses the same input index as init and as the " Mod" port below; the three must agree.
    bindModInput(state, input_state_mod);
    gui_node.width = 2;
    gui_node.height = 2;
    // Two ports here, not one: the output and the gate input.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 2, 1); !made) return made;
    gui_node.components[0] = {.kind = kind, .binding = {gui::BindingTag::bool_param, &state}, .rect = {0, 0, 2, 2}};
    // Only the button gets a pulse length; a toggle keeps the default config.
    if (kind == gui::ComponentKind::button) gui_node.components[0].config.pulse_seconds = 0.175f;
    gui_node.ports[0] = outputFor(type);
    gui_node.ports[1] = gui::modPort(" Mod", input_state_mod, 0);
    // Sets the kind explicitly, so that the port matches the Gate kind declared in the parameter's
    // mod_input.
    gui_node.ports[1].kind = kindByte(SignalKind::Gate);
    gui_node.params[0] = {"state", &state, gui::ParamKind::Bool, 1, 1};
    return {};
}

// Toggle and Trigger have different State types, so each wrapper fetches its own ModToggle and
// passes on the matching node type and widget kind.
Status setupToggle(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupSwitch(memory, gui_node, NodeType::ToggleSwitch, node.data<ToggleSwitchState>().state,
                       gui::ComponentKind::toggle);
}

Status setupTrigger(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    return setupSwitch(memory, gui_node, NodeType::Trigger, node.data<TriggerState>().state,
                       gui::ComponentKind::button);
}

}  // namespace

// The node types must match the State each setup function reads, as the setup functions do not
// check the type themselves.
void registerGUI() {
    registerNodeGUI(NodeType::ControlConstant, setupConstant, nullptr);
    registerNodeGUI(NodeType::Integer, setupInteger, nullptr);
    registerNodeGUI(NodeType::ToggleSwitch, setupToggle, nullptr);
    registerNodeGUI(NodeType::Trigger, setupTrigger, nullptr);
}

}  // namespace graph::nodes::user_controls
