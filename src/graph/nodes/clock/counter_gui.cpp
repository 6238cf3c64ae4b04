// Canvas side of the Counter: the Limit knob with its "Limit Mod", the direction
// selector, Clock and Reset in, Count and Trig out.
#include "graph/nodes/clock/clock_faces_gui.h"
#include "graph/nodes/clock/counter.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::clock::counter {

namespace {

// The ports copied from the definition (Clock, Reset, Count, Trig) take places 0 to 3, so the
// modulation port comes fifth. Another port in the definition would move it.
constexpr uint8_t gui_port_limit_mod = 4;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.limit, input_limit_mod);
    // Room for two components, five ports and one parameter. The entries below must stay within
    // these sizes, and nothing is filled in if the allocation fails.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 5, 1); !made) return made;
    gui_node.width = 3;
    gui_node.height = 3.5f;
    gui_node.components[0] = {.kind = gui::ComponentKind::knob_int,
                              .binding = {gui::BindingTag::int_param, &data.limit},
                              .label = "Limit",
                              .rect = {0.5f, 0, 2, 2.5f}};
    // The selector is bound to the field as a plain 32-bit number. That fits because Direction is
    // a uint32_t enum whose values 0, 1 and 2 follow the order of direction_options.
    gui_node.components[1] = {.kind = gui::ComponentKind::drag_select,
                              .binding = {gui::BindingTag::u32_field, &data.direction},
                              .rect = {0, 2.5f, 3, 1},
                              .config = {.options = direction_options, .default_index = 0}};
    faces::copyDefPorts(gui_node, NodeType::Counter);
    gui_node.ports[gui_port_limit_mod] =
        faces::modulationPort("Limit Mod", input_limit_mod, 0, SignalKind::Integer, 3.0f);
    gui_node.params[0] = {"Limit", &data.limit, gui::ParamKind::Integer, gui_port_limit_mod, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::Counter, setupGUI, nullptr); }

}  // namespace graph::nodes::clock::counter
