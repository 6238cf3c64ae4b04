// Canvas side of the Delay: Sync toggle, Time (free seconds or a note value), Fdbk and
// Mix knobs, and the three modulation ports.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/delay.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::audio_effects_general::delay {

namespace {

// These positions serve twice: as slots in the component array and as the component number given
// to each modulation port, so a knob and its port move together. Slot 0 is the Sync toggle, which
// has no port.
constexpr uint8_t component_time = 1;
constexpr uint8_t component_feedback = 2;
constexpr uint8_t component_mix = 3;
// GUI ports: "In", "Out", then Time, Fdbk and Mix Mod.
constexpr uint8_t gui_port_time_mod = 2;

// Position and kind are set after gui::modPort has filled the port, so these two values win.
gui::GUIPort modulationPort(std::string_view name, float position, uint8_t input, uint8_t component) {
    gui::GUIPort port = gui::modPort(name, input, component);
    port.position = position;
    port.kind = kindByte(SignalKind::Control);
    return port;
}

}  // namespace

Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    // The node is const, yet its data comes back mutable. The widgets and parameters below keep
    // pointers into it, so it must stay at its address while the GUI node is in use.
    Data& data = node.data<Data>();
    bindModInput(data.delay_time, input_time_mod);
    bindModInput(data.feedback, input_feedback_mod);
    bindModInput(data.mix, input_mix_mod);
    // The binding lives in Data because the Time knob stores its address; a local one would dangle
    // once this function returns.
    data.sync_knob_binding = {&data.delay_time, &data.division, &data.sync, division_options, &data.shown_division};
    gui_node.width = 7.5f;
    gui_node.height = 2.5f;
    // Room for 4 components, 5 ports and 3 parameters, matching the indices written below; adding
    // one means raising its count. A failure returns before any slot is touched.
    if (auto made = gui::allocateGUINode(memory, gui_node, 4, 5, 3); !made) return made;

    gui::NodeComponent* c = gui_node.components.data();
    c[0] = {.kind = gui::ComponentKind::toggle,
            .binding = {gui::BindingTag::bool_field, &data.sync},
            .label = "Sync",
            .rect = {0, 0, 1.5f, 2.5f}};
    c[component_time] = {.kind = gui::ComponentKind::sync_knob,
                         .binding = {gui::BindingTag::sync_knob, &data.sync_knob_binding},
                         .label = "Time",
                         .rect = {1.5f, 0, 2, 2.5f}};
    c[component_feedback] = {.kind = gui::ComponentKind::knob,
                             .binding = {gui::BindingTag::float_param, &data.feedback},
                             .label = "Fdbk",
                             .rect = {3.5f, 0, 2, 2.5f}};
    // The four widths, 1.5 + 2 + 2 + 2, add up to the node's 7.5.
    c[component_mix] = {.kind = gui::ComponentKind::knob,
                        .binding = {gui::BindingTag::float_param, &data.mix},
                        .label = "Mix",
                        .rect = {5.5f, 0, 2, 2.5f}};

    const NodeDef def = getNodeDef(NodeType::Delay);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_in);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.ports[2] = modulationPort("Time Mod", 0.5f, input_time_mod, component_time);
    gui_node.ports[3] = modulationPort("Fdbk Mod", 2.5f, input_feedback_mod, component_feedback);
    gui_node.ports[4] = modulationPort("Mix Mod", 0, input_mix_mod, component_mix);

    // The fourth value is the index of the parameter's port in gui_node.ports: 2, 3 and 4 for
    // Time, Fdbk and Mix.
    gui_node.params[0] = {"Time", &data.delay_time, gui::ParamKind::Float, gui_port_time_mod, 1};
    gui_node.params[1] = {"Fdbk", &data.feedback, gui::ParamKind::Float, gui_port_time_mod + 1, 1};
    gui_node.params[2] = {"Mix", &data.mix, gui::ParamKind::Float, gui_port_time_mod + 2, 1};
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::Delay, setupGUI, nullptr); }

}  // namespace graph::nodes::audio_effects_general::delay
