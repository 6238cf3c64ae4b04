// Canvas side of Random Clock: Min, Max and Gate knobs, "Out" and their hidden
// modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/random_clock.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::random::random_clock {

namespace {

// GUI port 0 is the output "Out", so the three modulation ports begin at 1; adding the knob index
// gives ports 1, 2 and 3.
constexpr uint8_t gui_port_min_mod = 1;

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    RandomClockData& data = node.data<RandomClockData>();
    bindModInput(data.min_time, input_min_mod);
    bindModInput(data.max_time, input_max_mod);
    bindModInput(data.gate_length, input_gate_mod);
    gui_node.width = 6;
    gui_node.height = 2.5f;
    // The counts must cover the indexes used below: three components, four ports (one output and
    // three modulation ports) and three parameters. A failure returns before any of these arrays
    // is written.
    if (auto made = gui::allocateGUINode(memory, gui_node, 3, 4, 3); !made) return made;
    ModParam* knobs[] = {&data.min_time, &data.max_time, &data.gate_length};
    constexpr std::string_view labels[] = {"Min", "Max", "Gate"};
    constexpr std::string_view port_names[] = {"Min Mod", "Max Mod", "Gate Mod"};
    const NodeDef def = getNodeDef(NodeType::RandomClock);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], output_out);
    for (uint8_t k = 0; k < 3; ++k) {
        // The left edge is 2 x k, so the knobs sit at 0, 2 and 4 and fill the node's width of 6.
        gui_node.components[k] = {.kind = gui::ComponentKind::knob,
                                  .binding = {gui::BindingTag::float_param, knobs[k]},
                                  .label = labels[k],
                                  .rect = {2.0f * float(k), 0, 2, 2.5f}};
        // Adding k to input_min_mod relies on the Min, Max and Gate modulation inputs having
        // consecutive indexes in the order of knobs[].
        gui_node.ports[gui_port_min_mod + k] = gui::modPort(port_names[k], input_min_mod + k, k);
        gui_node.ports[gui_port_min_mod + k].kind = kindByte(SignalKind::Control);
        gui_node.params[k] = {labels[k], knobs[k], gui::ParamKind::Float, uint8_t(gui_port_min_mod + k), 1};
    }
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::RandomClock, setupGUI, nullptr); }

}  // namespace graph::nodes::random::random_clock
