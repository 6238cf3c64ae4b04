// Canvas side of Mute: one toggle, In, Out and the toggle's gate port " Mod".
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/utilities/mute.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::utilities::mute {

namespace {

// Canvas port index, after In at 0 and Out at 1; the node itself knows this port as input 1.
constexpr uint8_t gui_port_state_mod = 2;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.state, input_state_mod);
    gui_node.width = 3;
    gui_node.height = 1.5f;
    // Must succeed before the arrays below are filled. Its counts are one toggle, three ports and
    // one parameter.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 3, 1); !made) return made;

    // Bound to the same ModToggle that process reads, so the node's Data has to stay in place
    // while the canvas node is in use.
    gui_node.components[0] = {.kind = gui::ComponentKind::toggle,
                              .binding = {gui::BindingTag::bool_param, &data.state},
                              .rect = {0, 0, 3, 1.5f}};

    const NodeDef def = getNodeDef(NodeType::Mute);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.ports[gui_port_state_mod] = gui::modPort(" Mod", input_state_mod, 0);
    // modPort is not told a kind, so it is set here, matching the Gate kind in the parameter's
    // definition.
    gui_node.ports[gui_port_state_mod].kind = kindByte(SignalKind::Gate);

    gui_node.params[0] = {"state", &data.state, gui::ParamKind::Bool, gui_port_state_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Mute, setupGUI, nullptr); }

}  // namespace graph::nodes::utilities::mute
