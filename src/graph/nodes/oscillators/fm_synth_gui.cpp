// Canvas side of the FM Synth: the algorithm selector, glide, depth and volume fields,
// and per operator its ratio, level and fine knobs, phase and feedback fields, envelope
// display and A, D, S, R fields; the preset browser along the bottom.
#include "graph/nodes/oscillators/fm_synth.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/canvas/node_components/preset_browser.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::fm_synth {

namespace {

// Slots 0 to 3 hold the leading controls, 4 to 18 the knobs and fields of the three operators, 19
// to 33 their envelope displays with the A, D, S, R fields, and 34 the preset browser. setupGUI
// writes by these fixed indices, so a new control means changing this count and the offsets
// together.
constexpr size_t component_count = 35;
// Notes and Out, then the 18 modulation inputs.
constexpr size_t port_count = 20;
// Four leading parameters and twelve per operator: 4 + 3 * 12.
constexpr size_t descriptor_count = 40;
// Top edge of each operator's block. A block is 3.5 high, 2.5 for the knobs and 1 for the fields
// below, so the third ends at 8 + 3.5 = 11.5, where the preset browser begins.
constexpr float operator_top[operator_count] = {1.0f, 4.5f, 8.0f};
constexpr uint8_t no_component = 0xFF;  // a modulation port shown from the inspector only

// An operator's twelve parameters in record order.
constexpr ModParam OperatorParams::*operator_fields[] = {
    &OperatorParams::ratio,  &OperatorParams::level,   &OperatorParams::fine,      &OperatorParams::phase,
    &OperatorParams::feedback, &OperatorParams::attack, &OperatorParams::decay,    &OperatorParams::sustain,
    &OperatorParams::release, &OperatorParams::atk_curve, &OperatorParams::dec_curve, &OperatorParams::rel_curve,
};

// GUI port of each modulation input: 2 + (input - 1).
constexpr uint8_t modGUIPort(uint8_t input) { return uint8_t(input + 1); }

// Range, default and skew are copied from the parameter, but the value is reached through the
// pointer in the binding, so `param` has to outlive the component.
gui::NodeComponent floatField(ModParam& param, std::string_view label, gui::ComponentRect rect, float drag_scale,
                              bool compact) {
    gui::NodeComponent c;
    c.kind = gui::ComponentKind::drag_float;
    c.binding = {gui::BindingTag::float_param, &param};
    c.label = label;
    c.rect = rect;
    c.config = {.compact = compact, .min = param.min, .max = param.max, .default_value = param.default_value,
                .drag_scale = drag_scale, .skew = param.skew, .decimals = 2};
    return c;
}

// Leaves the config at its defaults; the caller sets snapping, value display or centring on the
// returned component.
gui::NodeComponent knob(ModParam& param, std::string_view label, gui::ComponentRect rect) {
    gui::NodeComponent c;
    c.kind = gui::ComponentKind::knob;
    c.binding = {gui::BindingTag::float_param, &param};
    c.label = label;
    c.rect = rect;
    return c;
}

}  // namespace

// The components and descriptors made here point straight into the node's State, so that State
// must stay at its address while the panel exists.
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    bindModInputs(d);
    bindEnvelopes(s);
    // The three counts size the arrays that the fixed indices below write into, so nothing may be
    // filled in before this succeeds.
    if (auto made = gui::allocateGUINode(memory, gui_node, component_count, port_count, descriptor_count); !made)
        return made;
    gui_node.width = 12;
    gui_node.height = 14;

    gui::NodeComponent* c = gui_node.components.data();
    c[0].kind = gui::ComponentKind::drag_select;
    c[0].binding = {gui::BindingTag::int_param, &d.algorithm};
    c[0].rect = {0, 0, 4, 1};
    c[0].config = {.options = algorithm_options, .default_index = 0};
    c[1] = floatField(d.glide, "Glide", {4, 0, 3, 1}, 10, false);
    c[2] = floatField(d.fm_depth, "FM", {7, 0, 2.5f, 1}, 10, false);
    c[3] = floatField(d.master_vol, "Vol", {9.5f, 0, 2.5f, 1}, 10, false);
    for (size_t k = 0; k < operator_count; ++k) {
        OperatorParams& op = d.ops[k];
        const float y0 = operator_top[k];
        // Slots 4 to 8 for the first operator, 9 to 13 for the second, 14 to 18 for the third.
        gui::NodeComponent* row = c + 4 + 5 * k;
        row[0] = knob(op.ratio, "Ratio", {6, y0, 2, 2.5f});
        // The ratio's minimum is 0.25 too, so whole-number ratios fall on the steps.
        row[0].config.snap_step = 0.25f;
        row[0].config.show_value = true;
        row[1] = knob(op.level, "Level", {8, y0, 2, 2.5f});
        row[2] = knob(op.fine, "Fine", {10, y0, 2, 2.5f});
        row[2].config.centered = true;
        row[3] = floatField(op.phase, "Phase", {6, y0 + 2.5f, 3, 1}, 10, true);
        row[4] = floatField(op.feedback, "Feedback", {9, y0 + 2.5f, 3, 1}, 10, true);
        // The envelope slots follow the last knob row: 19, 24 and 29 are the displays, each with
        // its four fields after it.
        gui::NodeComponent* envelope = c + 19 + 5 * k;
        envelope[0].kind = gui::ComponentKind::envelope_display;
        envelope[0].binding = {gui::BindingTag::envelope, &s.envelope_bindings[k]};
        envelope[0].rect = {0, y0, 6, 2.5f};
        envelope[1] = floatField(op.attack, "A", {0, y0 + 2.5f, 1.5f, 1}, 8, true);
        envelope[2] = floatField(op.decay, "D", {1.5f, y0 + 2.5f, 1.5f, 1}, 8, true);
        envelope[3] = floatField(op.sustain, "S", {3, y0 + 2.5f, 1.5f, 1}, 4, true);
        envelope[4] = floatField(op.release, "R", {4.5f, y0 + 2.5f, 1.5f, 1}, 8, true);
    }
    c[34] = gui::canvas::node_components::preset_browser::component(s.preset_browser, {0, 11.5f, 12, 2});

    const NodeDef def = getNodeDef(NodeType::FMSynth);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], input_notes);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], output_out);
    // The last argument is the slot of the control the port belongs to. Glide, in slot 1, has no
    // modulation input and so is passed over here.
    gui_node.ports[modGUIPort(input_algorithm_mod)] = gui::modPort(" Mod", input_algorithm_mod, 0);
    gui_node.ports[modGUIPort(input_fm_depth_mod)] = gui::modPort("FM Mod", input_fm_depth_mod, 2);
    gui_node.ports[modGUIPort(input_master_vol_mod)] = gui::modPort("Vol Mod", input_master_vol_mod, 3);
    constexpr std::string_view operator_mod_names[] = {"Level Mod", "A Mod", "D Mod", "S Mod", "R Mod"};
    for (size_t k = 0; k < operator_count; ++k) {
        for (size_t m = 0; m < std::size(operator_mod_names); ++m) {
            // For the third operator's release, k = 2 and m = 4 give input 4 + 10 + 4 = 18 and GUI
            // port 19, the last of the 20.
            const uint8_t input = uint8_t(input_first_operator_mod + 5 * k + m);
            // Slot 5 + 5k is the operator's Level knob: 5, 10 or 15.
            const uint8_t component = m == 0 ? uint8_t(5 + 5 * k) : no_component;
            gui_node.ports[modGUIPort(input)] = gui::modPort(operator_mod_names[m], input, component);
        }
    }

    // One descriptor per parameter in record order, curves included (they have no control
    // of their own on the panel: the envelope displays edit them).
    size_t next = 0;
    // Modulation inputs are handed out by counting: a row with mod_input takes the next one, a row
    // without leaves the counter alone. The calls must therefore follow the order of the input
    // constants, or a descriptor would point at another parameter's port.
    const auto add = [&](void* param, std::string_view label, gui::ParamKind kind, const ParamDef& row,
                         uint8_t& next_input) {
        gui::ParamDescriptor& p = gui_node.params[next++];
        p = {label, param, kind, 0, 0};
        if (row.mod_input) {
            p.mod_port = modGUIPort(next_input++);
            p.has_mod_port = 1;
        }
    };
    uint8_t next_input = input_algorithm_mod;
    add(&d.algorithm, "algorithm", gui::ParamKind::Integer, def.params[0], next_input);
    ModParam* leading[] = {&d.glide, &d.fm_depth, &d.master_vol};
    for (size_t r = 0; r < 3; ++r) add(leading[r], def.params[1 + r].label, gui::ParamKind::Float, def.params[1 + r], next_input);
    for (size_t k = 0; k < operator_count; ++k) {
        for (size_t m = 0; m < std::size(operator_fields); ++m) {
            // Four leading rows, then twelve per operator: the second operator's level (k = 1, m =
            // 1) is row 17.
            const ParamDef& row = def.params[4 + 12 * k + m];
            add(&(d.ops[k].*operator_fields[m]), row.label, gui::ParamKind::Float, row, next_input);
        }
    }
    return {};
}

void registerGUI() { registerNodeGUI(NodeType::FMSynth, setupGUI, nullptr); }

}  // namespace graph::nodes::oscillators::fm_synth
