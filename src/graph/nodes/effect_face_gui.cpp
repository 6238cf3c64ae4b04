// Canvas side shared by the effect families: the face builder and its components.
#include "graph/nodes/effect_face_gui.h"

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::effect_face {

namespace {
// Gives the signal kind a parameter's modulation port carries; kinds without a case, Float among
// them, fall to Control. The split matches the record types buildFace casts to, so a new kind with
// its own record needs a case in both places.
SignalKind modulationKind(gui::ParamKind kind) {
    switch (kind) {
        case gui::ParamKind::Integer: return SignalKind::Integer;
        case gui::ParamKind::Bool: return SignalKind::Gate;
        default: return SignalKind::Control;
    }
}
}  // namespace

// Works in passes: binds inputs and counts modulation ports, allocates, copies the components,
// then writes ports and descriptors. The count has to come first because the port array is sized
// from it. When the allocation fails its error is returned as it is, with the node's size already
// set and the inputs already bound.
Status buildFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, float width, float height,
                 std::span<const gui::NodeComponent> components, std::span<const ModulatedParam> params) {
    size_t mod_ports = 0;
    for (const ModulatedParam& p : params) {
        if (!p.has_mod_port) continue;
        ++mod_ports;
        // `kind` alone tells what the untyped `param` points to. A descriptor whose kind and
        // record disagree would be cast to the wrong type here, which the compiler cannot catch.
        switch (p.kind) {
            case gui::ParamKind::Integer: bindModInput(*static_cast<ModIntParam*>(p.param), p.input); break;
            case gui::ParamKind::Bool: bindModInput(*static_cast<ModToggle*>(p.param), p.input); break;
            default: bindModInput(*static_cast<ModParam*>(p.param), p.input); break;
        }
    }
    const NodeDef def = getNodeDef(type);
    gui_node.width = width;
    gui_node.height = height;
    // A type with 3 static ports and 4 parameters, 2 of them with modulation ports, gets 5 ports
    // and 4 descriptors.
    if (auto made = gui::allocateGUINode(memory, gui_node, components.size(), def.ports.size() + mod_ports,
                                         params.size());
        !made) {
        return made;
    }
    // The order must stay as given, since each parameter names the component it drives by its
    // index in this list.
    for (size_t i = 0; i < components.size(); ++i) gui_node.components[i] = components[i];

    // Inputs and outputs are numbered apart, each from 0 in definition order: in, out, in become
    // input 0, output 0, input 1.
    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < def.ports.size(); ++i) {
        const PortDef& port = def.ports[i];
        gui_node.ports[i] = gui::portFromDef(port, port.isOutput() ? outputs++ : inputs++);
    }
    // Advances only for parameters that have a port, so port and parameter indices drift apart:
    // with 2 static ports and a portless first parameter, descriptor 1 owns port 2.
    size_t next_port = def.ports.size();
    for (size_t i = 0; i < params.size(); ++i) {
        const ModulatedParam& p = params[i];
        if (!p.has_mod_port) {
            // The last 0 says there is no modulation port, so the port index 0 before it does not
            // refer to the first static port.
            gui_node.params[i] = {p.label, p.param, p.kind, 0, 0};
            continue;
        }
        // The index is kept in 8 bits, so static and modulation ports together must not exceed
        // 256.
        const uint8_t gui_port = uint8_t(next_port++);
        gui::GUIPort& port = gui_node.ports[gui_port];
        // Assigns the whole port, so the position and the signal kind have to be set after it or
        // they would be overwritten.
        port = gui::modPort(p.port_name, p.input, p.component);
        port.position = p.position;
        port.kind = kindByte(modulationKind(p.kind));
        gui_node.params[i] = {p.label, p.param, p.kind, gui_port, 1};
    }
    return {};
}

// The binding holds the parameter's address, so the record must stay in place for as long as the
// component is used. The same goes for the other bound components below.
gui::NodeComponent knob(std::string_view label, ModParam& param, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::knob,
            .binding = {gui::BindingTag::float_param, &param},
            .label = label,
            .rect = rect};
}

gui::NodeComponent knob(std::string_view label, ModParam& param, gui::ComponentRect rect, KnobLook look) {
    gui::NodeComponent c = knob(label, param, rect);
    c.config.show_value = look.show_value;
    c.config.centered = look.centered;
    return c;
}

// The limits and the default are copied when the component is built; a later change to the
// record's range does not reach it.
gui::NodeComponent intKnob(std::string_view label, ModIntParam& param, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::knob_int,
            .binding = {gui::BindingTag::int_param, &param},
            .label = label,
            .rect = rect,
            .config = {.int_min = param.min, .int_max = param.max, .int_default = param.default_value}};
}

gui::NodeComponent dragFloat(std::string_view label, ModParam& param, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::drag_float,
            .binding = {gui::BindingTag::float_param, &param},
            .label = label,
            .rect = rect,
            .config = {.min = param.min,
                       .max = param.max,
                       .default_value = param.default_value,
                       .drag_scale = 4.0f,
                       .skew = param.skew,
                       .decimals = 2}};
}

// Replaces all three drag settings together, while range and default still come from the
// parameter. A caller who sets only the span therefore also gets DragField's curve of 1 in place
// of the parameter's own skew.
gui::NodeComponent dragFloat(std::string_view label, ModParam& param, gui::ComponentRect rect, DragField field) {
    gui::NodeComponent c = dragFloat(label, param, rect);
    c.config.drag_scale = field.span;
    c.config.skew = field.curve;
    c.config.decimals = field.decimals;
    return c;
}

// Binds a plain bool, hence the bool_field tag; the overload for a ModToggle uses bool_param. Tag
// and pointed-to type have to agree.
gui::NodeComponent toggle(std::string_view label, bool& flag, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::toggle,
            .binding = {gui::BindingTag::bool_field, &flag},
            .label = label,
            .rect = rect};
}

gui::NodeComponent toggle(std::string_view label, ModToggle& param, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::toggle,
            .binding = {gui::BindingTag::bool_param, &param},
            .label = label,
            .rect = rect};
}

gui::NodeComponent button(std::string_view label, ModToggle& param, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::button,
            .binding = {gui::BindingTag::bool_param, &param},
            .label = label,
            .rect = rect,
            .config = {.pulse_seconds = 0.175f}};
}

gui::NodeComponent slider(std::string_view label, ModParam& param, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::slider,
            .binding = {gui::BindingTag::float_param, &param},
            .label = label,
            .rect = rect,
            .config = {.show_value = true, .vertical = true}};
}

// The default value doubles as an option index, so it must lie from 0 to options.size() - 1; a
// negative one would turn into a huge index in the unsigned cast.
gui::NodeComponent modeSelect(ModIntParam& param, std::span<const std::string_view> options,
                              gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::drag_select,
            .binding = {gui::BindingTag::int_param, &param},
            .rect = rect,
            .config = {.options = options, .default_index = uint32_t(param.default_value)}};
}

gui::NodeComponent segmentSelector(uint32_t& field, std::span<const std::string_view> options,
                                   gui::ComponentRect rect, std::string_view label) {
    return {.kind = gui::ComponentKind::segment_selector,
            .binding = {gui::BindingTag::u32_field, &field},
            .label = label,
            .rect = rect,
            .config = {.options = options}};
}

gui::NodeComponent dragSelect(uint32_t& field, std::span<const std::string_view> options, uint32_t default_index,
                              gui::ComponentRect rect, std::string_view label) {
    return {.kind = gui::ComponentKind::drag_select,
            .binding = {gui::BindingTag::u32_field, &field},
            .label = label,
            .rect = rect,
            .config = {.options = options, .default_index = default_index}};
}

// The signed field shares the 32-bit tag of the index selectors; its signed limits travel in
// int_min and int_max.
gui::NodeComponent dragInt(std::string_view label, int32_t& field, int32_t min, int32_t max, int32_t default_value,
                           gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::drag_int,
            .binding = {gui::BindingTag::u32_field, &field},
            .label = label,
            .rect = rect,
            .config = {.int_min = min, .int_max = max, .int_default = default_value}};
}

gui::NodeComponent label(std::string_view text, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::label, .label = text, .rect = rect};
}

// Sets no label text, only the binding, so the words come from the node's buffer.
gui::NodeComponent label(NameBufferBinding& text, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::label, .binding = {gui::BindingTag::name_buffer, &text}, .rect = rect};
}

gui::NodeComponent barEditor(oscillators::BarEditorBinding& bars, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::bar_editor, .binding = {gui::BindingTag::bar_editor, &bars}, .rect = rect};
}

}  // namespace graph::nodes::effect_face
