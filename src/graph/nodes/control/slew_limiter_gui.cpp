// Canvas side of the Slew Limiter: the time knob over the curve selector, "In", "Out"
// and the two hidden ports " Mod" of the knob and of the selector.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/control/slew_limiter.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::control::slew_limiter {

namespace {

// Slot of the knob's modulation port in gui_node.ports; the selector's port takes the next slot,
// 3, which is why four ports are allocated.
constexpr uint8_t gui_port_knob_mod = 2;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    SlewLimiterState& data = node.data<SlewLimiterState>();
    // The same input constants go to modPort below, so each hidden port leads to the input that
    // its parameter is bound to.
    bindModInput(data.knob_value, input_knob_mod);
    bindModInput(data.curve, input_curve_mod);
    gui_node.width = 3;
    gui_node.height = 4;
    // Two components, four ports and two params: the counts must cover every index written below,
    // so a new entry means raising its count. A failure returns before any slot is touched.
    if (auto made = gui::allocateGUINode(memory, gui_node, 2, 4, 2); !made) return made;
    // Half a unit of margin on each side centres the knob on the width of 3. It ends at 2.5 and
    // the selector spans 2.75 to 3.75, inside the height of 4.
    gui_node.components[0] = {.kind = gui::ComponentKind::knob,
                              .binding = {gui::BindingTag::float_param, &data.knob_value},
                              .rect = {0.5f, 0, 2, 2.5f}};
    gui_node.components[1] = {.kind = gui::ComponentKind::drag_select,
                              .binding = {gui::BindingTag::int_param, &data.curve},
                              .rect = {0, 2.75f, 3, 1},
                              .config = {.options = curve_options, .default_index = 0}};
    const NodeDef def = getNodeDef(NodeType::SlewLimiter);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.ports[gui_port_knob_mod] = gui::modPort(" Mod", input_knob_mod, 0);
    gui_node.ports[gui_port_knob_mod].kind = kindByte(SignalKind::Control);
    gui_node.ports[gui_port_knob_mod + 1] = gui::modPort(" Mod", input_curve_mod, 1);
    gui_node.ports[gui_port_knob_mod + 1].kind = kindByte(SignalKind::Integer);
    // The fourth value is a slot in gui_node.ports (2 and 3), not the node's input index (1 and
    // 2).
    gui_node.params[0] = {"knob_value", &data.knob_value, gui::ParamKind::Float, gui_port_knob_mod, 1};
    gui_node.params[1] = {"curve", &data.curve, gui::ParamKind::Integer, gui_port_knob_mod + 1, 1};
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::SlewLimiter, setupGUI, nullptr); }

}  // namespace graph::nodes::control::slew_limiter
