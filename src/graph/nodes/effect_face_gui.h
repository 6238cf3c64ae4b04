#pragma once
// Canvas side shared by the effect families: a node face built from its components and
// the parameters whose hidden modulation ports they own. User interface layer only
// (effect_face_gui.cpp).
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/registry/node_type.h"
#include "graph/registry/widget_bindings.h"
#include "gui/nodes/gui_node.h"

namespace allocators {
class MemorySource;
}

namespace graph::nodes::effect_face {

// A parameter as the canvas and the inspector see it, with its modulation input unless
// `has_mod_port` is clear (then it has an inspector descriptor only).
struct ModulatedParam {
    std::string_view label;      // in the inspector
    std::string_view port_name;  // its modulation port
    void* param = nullptr;       // ModParam (Float), ModIntParam (Integer) or ModToggle (Bool)
    gui::ParamKind kind = gui::ParamKind::Float;
    uint8_t input = 0;           // its node input
    uint8_t component = 0;       // the component it drives
    float position = 0;          // along the left side
    bool has_mod_port = true;
};

inline ModulatedParam floatParam(std::string_view label, std::string_view port_name, ModParam& param, uint8_t input,
                                 uint8_t component, float position = 0) {
    return {label, port_name, &param, gui::ParamKind::Float, input, component, position};
}
inline ModulatedParam intParam(std::string_view label, std::string_view port_name, ModIntParam& param, uint8_t input,
                               uint8_t component, float position = 0) {
    return {label, port_name, &param, gui::ParamKind::Integer, input, component, position};
}
// A switch with a gate modulation input.
inline ModulatedParam toggleParam(std::string_view label, std::string_view port_name, ModToggle& param, uint8_t input,
                                  uint8_t component, float position = 0) {
    return {label, port_name, &param, gui::ParamKind::Bool, input, component, position};
}
// Parameters without a modulation port: an inspector descriptor only.
inline ModulatedParam floatParamWithoutPort(std::string_view label, ModParam& param) {
    return {.label = label, .param = &param, .kind = gui::ParamKind::Float, .has_mod_port = false};
}
inline ModulatedParam intParamWithoutPort(std::string_view label, ModIntParam& param) {
    return {.label = label, .param = &param, .kind = gui::ParamKind::Integer, .has_mod_port = false};
}

// Sizes the node and fills it: the components as given, the GUI ports of the type's
// static ports followed by one hidden modulation port per parameter that has one, one
// inspector descriptor per parameter. Marks each such parameter's modulation input in
// the live record first. Main thread.
Status buildFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, float width, float height,
                 std::span<const gui::NodeComponent> components, std::span<const ModulatedParam> params);

// Components.
gui::NodeComponent knob(std::string_view label, ModParam& param, gui::ComponentRect rect);
// The knob's looks: its value in place of its label, its arc drawn from the centre.
struct KnobLook {
    bool show_value = false;
    bool centered = false;
};
gui::NodeComponent knob(std::string_view label, ModParam& param, gui::ComponentRect rect, KnobLook look);
gui::NodeComponent intKnob(std::string_view label, ModIntParam& param, gui::ComponentRect rect);
// A drag field carrying its parameter's range and default (span 4, the parameter's
// curve, 2 decimals).
gui::NodeComponent dragFloat(std::string_view label, ModParam& param, gui::ComponentRect rect);
// The same with its own drag span (the vertical drag that sweeps the whole range),
// curve exponent and decimals shown.
struct DragField {
    float span = 4;
    float curve = 1;
    uint8_t decimals = 2;
};
gui::NodeComponent dragFloat(std::string_view label, ModParam& param, gui::ComponentRect rect, DragField field);
gui::NodeComponent toggle(std::string_view label, bool& flag, gui::ComponentRect rect);
// A switch over a modulatable bool (its gate input, when it has one, drives it).
gui::NodeComponent toggle(std::string_view label, ModToggle& param, gui::ComponentRect rect);
// A button: a press sets the bool for a pulse of 0.175 s.
gui::NodeComponent button(std::string_view label, ModToggle& param, gui::ComponentRect rect);
// A vertical fader showing its value.
gui::NodeComponent slider(std::string_view label, ModParam& param, gui::ComponentRect rect);
// An unlabelled option selector bound to an integer parameter.
gui::NodeComponent modeSelect(ModIntParam& param, std::span<const std::string_view> options, gui::ComponentRect rect);
// A row of labelled segments over a 32-bit index field; a click writes the segment's index.
gui::NodeComponent segmentSelector(uint32_t& field, std::span<const std::string_view> options,
                                   gui::ComponentRect rect, std::string_view label = {});
// An option selector changed by dragging, over a 32-bit index field.
gui::NodeComponent dragSelect(uint32_t& field, std::span<const std::string_view> options, uint32_t default_index,
                              gui::ComponentRect rect, std::string_view label = {});
// A numeric field over a 32-bit integer, changed by dragging within [min, max].
gui::NodeComponent dragInt(std::string_view label, int32_t& field, int32_t min, int32_t max, int32_t default_value,
                           gui::ComponentRect rect);
// Static text centred in its rectangle.
gui::NodeComponent label(std::string_view text, gui::ComponentRect rect);
// A label showing a text the node keeps (and may change) itself.
gui::NodeComponent label(NameBufferBinding& text, gui::ComponentRect rect);
// Bars from 0 to 1 edited in place.
gui::NodeComponent barEditor(oscillators::BarEditorBinding& bars, gui::ComponentRect rect);
// The views the node keeps for its map and field displays.
template <typename View>
gui::NodeComponent corpusMap(View& view, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::corpus_map, .binding = {gui::BindingTag::corpus_map, &view}, .rect = rect};
}
template <typename View>
gui::NodeComponent cricketField(View& view, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::cricket_field_display,
            .binding = {gui::BindingTag::cricket_field, &view},
            .rect = rect};
}

}  // namespace graph::nodes::effect_face
