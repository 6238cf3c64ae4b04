#pragma once
// Canvas pieces the envelope generators share. User interface layer only.
#include <string_view>

#include "graph/mod_param.h"
#include "graph/node_def.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "gui/gui_node.h"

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

}  // namespace graph::nodes::envelopes
