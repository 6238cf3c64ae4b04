#pragma once
// Canvas pieces the envelope generators share. User interface layer only.
#include <string_view>

#include "graph/core/mod_param.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::envelopes {

inline gui::NodeComponent knobComponent(ModParam& param, std::string_view label, float x) {
    gui::NodeComponent knob;
    knob.kind = gui::ComponentKind::knob;
    knob.binding = {gui::BindingTag::float_param, &param};
    knob.label = label;
    knob.rect = {x, 0, 2, 2.5f};
    return knob;
}

// A one-cell numeric field in the row under the envelope display; `drag_scale` is the
// drag length in grid units for the whole range.
inline gui::NodeComponent dragFloatComponent(ModParam& param, std::string_view label, float x, float drag_scale,
                                             bool compact) {
    gui::NodeComponent field;
    field.kind = gui::ComponentKind::drag_float;
    field.binding = {gui::BindingTag::float_param, &param};
    field.label = label;
    field.rect = {x, 2.5f, 1, 1};
    field.config = {.compact = compact,
                    .min = param.min,
                    .max = param.max,
                    .default_value = param.default_value,
                    .drag_scale = drag_scale,
                    .skew = param.skew,
                    .decimals = 2};
    return field;
}

inline gui::NodeComponent envelopeDisplayComponent(EnvelopeBinding& binding) {
    gui::NodeComponent display;
    display.kind = gui::ComponentKind::envelope_display;
    display.binding = {gui::BindingTag::envelope, &binding};
    display.rect = {0, 0, 8, 2.5f};
    return display;
}

inline gui::NodeComponent triggerModeComponent(void* trigger_mode) {
    gui::NodeComponent selector;
    selector.kind = gui::ComponentKind::segment_selector;
    selector.binding = {gui::BindingTag::u32_field, trigger_mode};
    selector.rect = {4.5f, 2.5f, 3.5f, 1};
    selector.config = {.options = ar::TRIGGER_MODE_OPTIONS, .gap = 0, .rows = 1};
    return selector;
}

// A left-side input shown only through its parameter descriptor: hidden, and tied to
// no component.
inline gui::GUIPort hiddenInput(std::string_view name, float position, uint8_t input_index) {
    gui::GUIPort port;
    port.name = name;
    port.position = position;
    port.side = side_left;
    port.index = input_index;
    return port;
}

inline void bindEnvelope(EnvelopeBinding& binding, EnvelopeBinding::Shape shape, std::array<ModParam*, 7> params,
                         float* display_position) {
    binding = EnvelopeBinding{};
    for (size_t i = 0; i < params.size(); ++i) binding.params[i] = params[i];
    binding.display_position = display_position;
    binding.shape = shape;
}

// What tells the canvases of the two-stage curved envelopes (AD 2, AR) apart.
struct TwoStageCanvas {
    NodeType type;
    EnvelopeBinding::Shape shape;
    std::string_view fall_label, fall_mod_label, fall_curve_label;
    uint8_t gate_input, env_output, attack_mod_input, fall_mod_input;
};

// The canvas of a two-stage curved envelope: the display (bound to `display_params`),
// the attack and fall fields, the trigger-mode selector, the gate and Env ports, the
// two hidden modulation inputs and the four parameters.
template <typename Data>
Status setupTwoStageGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, Data& data, ModParam& fall_time,
                        ModParam& fall_curve, std::array<ModParam*, 7> display_params, const TwoStageCanvas& canvas) {
    bindEnvelope(data.envelope_binding, canvas.shape, display_params, &data.display_position);
    gui_node.width = 8;
    gui_node.height = 3.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 4, 4, 4); !made) return made;

    gui_node.components[0] = envelopeDisplayComponent(data.envelope_binding);
    gui_node.components[1] = dragFloatComponent(data.attack_time, "A", 0, 8, false);
    gui_node.components[2] = dragFloatComponent(fall_time, canvas.fall_label, 1, 8, false);
    gui_node.components[3] = triggerModeComponent(&data.trigger_mode);

    const NodeDef def = getNodeDef(canvas.type);
    gui_node.ports[0] = gui::portFromDef(def.ports[0], canvas.gate_input);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], canvas.env_output);
    gui_node.ports[2] = hiddenInput("A Mod", 0, canvas.attack_mod_input);
    gui_node.ports[3] = hiddenInput(canvas.fall_mod_label, 4, canvas.fall_mod_input);

    gui_node.params[0] = {"A", &data.attack_time, gui::ParamKind::Float, 2, 1};
    gui_node.params[1] = {canvas.fall_label, &fall_time, gui::ParamKind::Float, 3, 1};
    gui_node.params[2] = {"A Curve", &data.attack_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[3] = {canvas.fall_curve_label, &fall_curve, gui::ParamKind::Float, 0, 0};
    return {};
}

// The canvas pieces the curved ADSRs (ADSR 2, VCA ADSR) share: binds the display,
// makes room for `port_count` ports and fills the display, the four drag fields, the
// trigger-mode selector and the seven parameters. The four modulation inputs stand at
// canvas ports `first_mod_port` on; the caller fills every port.
template <typename Data>
Status setupCurvedAdsrGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, Data& data, size_t port_count,
                          bool compact_fields, uint8_t first_mod_port) {
    bindEnvelope(data.envelope_binding, EnvelopeBinding::adsr,
                 {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time, &data.attack_curve,
                  &data.decay_curve, &data.release_curve},
                 &data.display_position);
    gui_node.width = 8;
    gui_node.height = 3.5f;
    if (auto made = gui::allocateGUINode(memory, gui_node, 6, port_count, 7); !made) return made;

    gui_node.components[0] = envelopeDisplayComponent(data.envelope_binding);
    gui_node.components[1] = dragFloatComponent(data.attack_time, "A", 0, 8, compact_fields);
    gui_node.components[2] = dragFloatComponent(data.decay_time, "D", 1, 8, compact_fields);
    gui_node.components[3] = dragFloatComponent(data.sustain_level, "S", 2, 4, compact_fields);
    gui_node.components[4] = dragFloatComponent(data.release_time, "R", 3, 8, compact_fields);
    gui_node.components[5] = triggerModeComponent(&data.trigger_mode);

    const uint8_t m = first_mod_port;
    gui_node.params[0] = {"A", &data.attack_time, gui::ParamKind::Float, m, 1};
    gui_node.params[1] = {"D", &data.decay_time, gui::ParamKind::Float, uint8_t(m + 1), 1};
    gui_node.params[2] = {"S", &data.sustain_level, gui::ParamKind::Float, uint8_t(m + 2), 1};
    gui_node.params[3] = {"R", &data.release_time, gui::ParamKind::Float, uint8_t(m + 3), 1};
    gui_node.params[4] = {"A Curve", &data.attack_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[5] = {"D Curve", &data.decay_curve, gui::ParamKind::Float, 0, 0};
    gui_node.params[6] = {"R Curve", &data.release_curve, gui::ParamKind::Float, 0, 0};
    return {};
}

}  // namespace graph::nodes::envelopes
