// Canvas side of the delay line: one Time knob, In, Out and the knob's modulation port.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/utilities/delay_line.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::utilities::delay_line {

namespace {

// A place in gui_node.ports, not a node input number: canvas port 2 stands for node input 1.
constexpr uint8_t gui_port_time_mod = 2;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.delay_time, input_time_mod);
    gui_node.width = 2.5f;
    gui_node.height = 2.5f;
    // One component, three ports and one parameter; the indices used below must stay within these
    // counts.
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, 3, 1); !made) return made;

    // The knob points straight into the node's Data, which must therefore outlive the canvas node.
    gui_node.components[0] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.delay_time},
                              .label = "Time",
                              .rect = {0.25f, 0, 2, 2.5f}};

    const NodeDef def = getNodeDef(NodeType::DelayLine);
    // The second argument counts inputs and outputs apart, so In and Out are both number 0.
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.ports[gui_port_time_mod] = gui::modPort("Time Mod", input_time_mod, 0);
    gui_node.ports[gui_port_time_mod].kind = kindByte(SignalKind::Control);

    // Ties the Time parameter to its modulation port by canvas index.
    gui_node.params[0] = {"Time", &data.delay_time, gui::ParamKind::Float, gui_port_time_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::DelayLine, setupGUI, nullptr); }

}  // namespace graph::nodes::utilities::delay_line
