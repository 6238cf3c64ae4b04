// Canvas side of the Shift Register: 3 x 8, the five gates and the list input on the
// left, eight list outputs on the right, the Steps knob with its hidden modulation port.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/shift_reg.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::lists::shift_reg {

namespace {

// GUI ports: the six inputs, the eight outputs, then the Steps modulation port.
constexpr uint8_t defined_ports = 14;
constexpr uint8_t gui_port_steps_mod = defined_ports;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    ShiftRegData& data = node.data<ShiftRegData>();
    bindModInput(data.num_steps, input_steps_mod);
    gui_node.width = 3.5f;
    gui_node.height = 8;
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, defined_ports + 1, 1); !made) return made;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.num_steps},
                              .label = "Steps",
                              .rect = {0.75f, 2.75f, 2, 2.5f}};
    const NodeDef def = getNodeDef(NodeType::ShiftReg);
    uint8_t inputs = 0, outputs = 0;
    for (uint8_t i = 0; i < defined_ports; ++i) {
        const PortDef& port = def.ports[i];
        gui_node.ports[i] = gui::portFromDef(port, port.isOutput() ? outputs++ : inputs++);
    }
    gui_node.ports[gui_port_steps_mod] = gui::modPort("Steps Mod", input_steps_mod, 0);
    gui_node.params[0] = {"Steps", &data.num_steps, gui::ParamKind::Integer, gui_port_steps_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::ShiftReg, setupGUI, nullptr); }

}  // namespace graph::nodes::lists::shift_reg
