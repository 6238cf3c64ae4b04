// Canvas side of the LFO: shape display, Sync and Uni toggles, Rate (sync knob), Amt,
// Skew, Phase and the waveform selector.
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/envelopes/lfo.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::envelopes::lfo {

namespace {

// Components, in order.
constexpr uint8_t component_rate = 2;
// These are slots in the component array filled by setupGUI, and the modulation ports refer to
// their widgets by the same numbers, so moving a widget means changing its constant.
constexpr uint8_t component_amount = 3;
constexpr uint8_t component_skew = 5;
constexpr uint8_t component_phase = 6;
// GUI ports: Reset, Out, then the four modulation ports.
constexpr uint8_t gui_port_rate_mod = 2;

// Ties a node input to the widget it modulates; the position and the Control kind are set over
// whatever modPort filled in.
gui::GUIPort modulationPort(std::string_view name, float position, uint8_t input, uint8_t component) {
    gui::GUIPort port = gui::modPort(name, input, component);
    port.position = position;
    port.kind = kindByte(SignalKind::Control);
    return port;
}

// Takes the range, default and skew from the parameter itself, so the field cannot drift from the
// limits in Data; only the drag speed and the two decimals are fixed here.
graph::ParamPayload dragFloat(const ModParam& param) {
    return {.min = param.min,
            .max = param.max,
            .default_value = param.default_value,
            .drag_scale = 4.0f,
            .skew = param.skew,
            .decimals = 2};
}

// The widgets and bindings keep pointers into the node's Data, so that record must stay at its
// address for as long as the canvas uses them.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    Data& data = node.data<Data>();
    bindModInput(data.frequency, input_rate_mod);
    bindModInput(data.amplitude, input_amount_mod);
    bindModInput(data.skew, input_skew_mod);
    bindModInput(data.phase_offset, input_phase_mod);
    // shown_division holds NaN unless Sync is on and a cable moves the rate; then process stores
    // the division in effect there, while data.division keeps the set one.
    data.sync_knob_binding = {&data.frequency, &data.division, &data.sync, division_options, &data.shown_division};
    data.shape_binding = {&data, previewEval, &data.phase};

    // Room for 8 components, 6 ports and 4 parameters, exactly the slots filled below; adding one
    // means raising its count. On failure nothing in these arrays is touched.
    if (auto made = gui::allocateGUINode(memory, gui_node, 8, 6, 4); !made) return made;
    gui::NodeComponent* c = gui_node.components.data();
    c[0] = {.kind = gui::ComponentKind::waveform_shape_display,
            .binding = {gui::BindingTag::wave_shape, &data.shape_binding},
            .rect = {0, 0, 7, 2.5f}};
    c[1] = {.kind = gui::ComponentKind::toggle,
            .binding = {gui::BindingTag::bool_field, &data.sync},
            .label = "Sync",
            .rect = {0, 2.5f, 1.5f, 2.5f}};
    c[component_rate] = {.kind = gui::ComponentKind::sync_knob,
                         .binding = {gui::BindingTag::sync_knob, &data.sync_knob_binding},
                         .label = "Rate",
                         .rect = {1.5f, 2.5f, 2, 2.5f}};
    c[component_amount] = {.kind = gui::ComponentKind::knob,
                           .binding = {gui::BindingTag::float_param, &data.amplitude},
                           .label = "Amt",
                           .rect = {3.5f, 2.5f, 2, 2.5f}};
    c[4] = {.kind = gui::ComponentKind::toggle,
            .binding = {gui::BindingTag::bool_field, &data.unipolar},
            .label = "Uni",
            .rect = {5.5f, 2.5f, 1.5f, 2.5f}};
    c[component_skew] = {.kind = gui::ComponentKind::drag_float,
                         .binding = {gui::BindingTag::float_param, &data.skew},
                         .label = "Skew",
                         .rect = {0, 5, 3.5f, 1},
                         .config = dragFloat(data.skew)};
    c[component_phase] = {.kind = gui::ComponentKind::drag_float,
                          .binding = {gui::BindingTag::float_param, &data.phase_offset},
                          .label = "Phase",
                          .rect = {3.5f, 5, 3.5f, 1},
                          .config = dragFloat(data.phase_offset)};
    c[7] = {.kind = gui::ComponentKind::drag_select,
            .binding = {gui::BindingTag::u32_field, &data.waveform},
            .rect = {0, 6, 7, 1},
            .config = {.options = oscillators::waveform_options, .default_index = 0}};

    // The first two ports come from the node's definition, with their position moved from 1.25 to
    // 1.0.
    const NodeDef def = getNodeDef(NodeType::LFO);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_reset);
    gui_node.ports[0].position = 1.0f;
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    gui_node.ports[1].position = 1.0f;
    gui_node.ports[2] = modulationPort("Rate Mod", 3.0f, input_rate_mod, component_rate);
    gui_node.ports[3] = modulationPort("Amt Mod", 3.5f, input_amount_mod, component_amount);
    gui_node.ports[4] = modulationPort("Skew Mod", 4.0f, input_skew_mod, component_skew);
    gui_node.ports[5] = modulationPort("Phase Mod", 4.5f, input_phase_mod, component_phase);

    // The fourth value is an index into the ports above: Phase gets 2 + 3 = 5, its "Phase Mod"
    // port. The parameters must therefore keep the order of those ports.
    gui_node.params[0] = {"Rate", &data.frequency, gui::ParamKind::Float, gui_port_rate_mod, 1};
    gui_node.params[1] = {"Amt", &data.amplitude, gui::ParamKind::Float, gui_port_rate_mod + 1, 1};
    gui_node.params[2] = {"Skew", &data.skew, gui::ParamKind::Float, gui_port_rate_mod + 2, 1};
    gui_node.params[3] = {"Phase", &data.phase_offset, gui::ParamKind::Float, gui_port_rate_mod + 3, 1};
    // Same size as in the definition; the widget rows fill it, 2.5 + 2.5 + 1 + 1 = 7 high.
    gui_node.width = 7;
    gui_node.height = 7;
    return {};
}

}  // namespace

void registerGUI() { registerNodeGUI(NodeType::LFO, setupGUI, nullptr); }

}  // namespace graph::nodes::envelopes::lfo
