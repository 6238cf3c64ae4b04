#pragma once
// Canvas side shared by effect nodes whose face is a set of knobs and drag fields, one
// per parameter: components from a table, the static ports followed by the parameters'
// hidden modulation ports, and one inspector descriptor per parameter. User interface
// layer only.
#include <cstdint>
#include <span>
#include <string_view>

#include "allocators.h"
#include "error.h"
#include "graph/mod_param.h"
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "gui/gui_node.h"

namespace graph::nodes::effect_gui {

inline constexpr int16_t no_mod_input = -1;

// One widget bound to one parameter.
struct Widget {
    gui::ComponentKind kind = gui::ComponentKind::knob;  // knob, drag_float or drag_select
    std::string_view label;                              // may be empty: the inspector then shows `key`
    std::string_view key;                                // the parameter's saved key
    void* param = nullptr;                               // ModParam, or ModIntParam for a drag_select
    gui::ComponentRect rect{};
    float drag_span = 0;                          // drag_float: the vertical drag that sweeps the whole range
    uint8_t decimals = 2;                         // drag_float
    std::span<const std::string_view> options{};  // drag_select
    int16_t mod_input = no_mod_input;             // the node input of its modulation port
    std::string_view mod_name{};                  // that port's name, the label followed by " Mod"
};

inline gui::ParamKind paramKindOf(const Widget& w) {
    return w.kind == gui::ComponentKind::drag_select ? gui::ParamKind::Integer : gui::ParamKind::Float;
}

inline gui::NodeComponent componentOf(const Widget& w) {
    gui::NodeComponent c;
    c.kind = w.kind;
    c.label = w.label;
    c.rect = w.rect;
    if (w.kind == gui::ComponentKind::drag_select) {
        c.binding = {gui::BindingTag::int_param, w.param};
        c.config.options = w.options;
        c.config.default_index = uint32_t(static_cast<const ModIntParam*>(w.param)->default_value);
        return c;
    }
    c.binding = {gui::BindingTag::float_param, w.param};
    if (w.kind == gui::ComponentKind::drag_float) {
        const ModParam& p = *static_cast<const ModParam*>(w.param);
        c.config = {.min = p.min,
                    .max = p.max,
                    .default_value = p.default_value,
                    .drag_scale = w.drag_span,
                    .skew = 1.0f,
                    .decimals = w.decimals};
    }
    return c;
}

// Fills `gui_node` for `type`: the widgets as components 0.. in table order, then
// `extra_components` left for the caller; GUI ports are the type's static ports in
// definition order followed by one hidden modulation port per widget that has one, in
// input order, each tied to its widget's component; descriptors follow the widget
// order. Binds each parameter to its modulation input. Main thread.
inline Status setupWidgets(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, float width,
                           float height, std::span<const Widget> widgets, size_t extra_components = 0) {
    const NodeDef def = getNodeDef(type);
    size_t mod_ports = 0;
    int16_t first_mod_input = INT16_MAX;
    for (const Widget& w : widgets) {
        if (w.mod_input == no_mod_input) continue;
        ++mod_ports;
        if (w.mod_input < first_mod_input) first_mod_input = w.mod_input;
    }
    gui_node.width = width;
    gui_node.height = height;
    const size_t static_ports = def.ports.size();
    if (auto made = gui::allocateGUINode(memory, gui_node, widgets.size() + extra_components, static_ports + mod_ports,
                                         widgets.size());
        !made) {
        return made;
    }

    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < static_ports; ++i) {
        const PortDef& port = def.ports[i];
        gui_node.ports[i] = gui::portFromDef(port, port.isOutput() ? outputs++ : inputs++);
    }
    for (size_t k = 0; k < widgets.size(); ++k) {
        const Widget& w = widgets[k];
        gui_node.components[k] = componentOf(w);
        gui::ParamDescriptor& d = gui_node.params[k];
        d.label = w.label.empty() ? w.key : w.label;
        d.param = w.param;
        d.kind = paramKindOf(w);
        if (w.mod_input == no_mod_input) continue;
        // Modulation inputs are numbered in parameter order right after the static ones.
        const size_t gui_port = static_ports + size_t(w.mod_input - first_mod_input);
        if (gui_port >= gui_node.ports.size()) return std::unexpected(Error::PortOutOfRange);
        gui_node.ports[gui_port] = gui::modPort(w.mod_name, uint8_t(w.mod_input), uint8_t(k));
        gui_node.ports[gui_port].kind = kindByte(SignalKind::Control);
        d.mod_port = uint8_t(gui_port);
        d.has_mod_port = 1;
        bindModInput(*static_cast<ModParam*>(w.param), size_t(w.mod_input));
    }
    return {};
}

}  // namespace graph::nodes::effect_gui
