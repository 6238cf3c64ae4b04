// Canvas side of the Env Follower: Atk and Rel knobs, "In", "Env" and the hidden ports
// "Atk Mod" and "Rel Mod".
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/control/envelope_follower.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::control::envelope_follower {

namespace {

// GUI ports count inputs and outputs together: "In" is 0 and "Env" is 1, so the modulation ports
// take 2 and 3.
constexpr uint8_t gui_port_attack_mod = 2;

// The knobs and params store pointers into the node's state, so that state has to outlive
// gui_node.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    EnvFollowerState& data = node.data<EnvFollowerState>();
    bindModInput(data.attack, input_attack_mod);
    bindModInput(data.release, input_release_mod);
    gui_node.width = 4;
    gui_node.height = 2.5f;
    // The counts are two components, four ports and two params. They have to cover the indices
    // filled below, and nothing may be written to those arrays if the allocation fails.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 4, 2); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.attack},
                              .label = "Atk",
                              .rect = {0, 0, 2, 2.5f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.release},
                              .label = "Rel",
                              .rect = {2, 0, 2, 2.5f}};
    const NodeDef def = getNodeDef(NodeType::EnvFollower);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_env);
    // The node input index differs from the GUI port index: attack modulation is input 1 but GUI
    // port 2, because "Env" sits between. The last argument, 0 or 1, matches the knob's place in
    // components and params.
    gui_node.ports[gui_port_attack_mod] = gui::modPort("Atk Mod", input_attack_mod, 0);
    gui_node.ports[gui_port_attack_mod + 1] = gui::modPort("Rel Mod", input_release_mod, 1);
    // Sets both modulation ports to the control kind, the same kind their definitions declare.
    for (uint8_t p = gui_port_attack_mod; p < gui_port_attack_mod + 2; ++p) gui_node.ports[p].kind = kindByte(SignalKind::Control);
    gui_node.params[0] = {"Atk", &data.attack, gui::ParamKind::Float, gui_port_attack_mod, 1};
    gui_node.params[1] = {"Rel", &data.release, gui::ParamKind::Float, gui_port_attack_mod + 1, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::EnvFollower, setupGUI, nullptr); }

}  // namespace graph::nodes::control::envelope_follower
