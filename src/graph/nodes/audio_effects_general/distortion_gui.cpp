// Canvas side of the glitch, distortion and colour effects: the shared face builder and
// the registration of every type's set-up.
#include "graph/nodes/audio_effects_general/distortion_gui.h"

#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/audio_effects_general/bitcrusher.h"
#include "graph/nodes/audio_effects_general/buffer_scrambler.h"
#include "graph/nodes/audio_effects_general/buss_colors.h"
#include "graph/nodes/audio_effects_general/clipper.h"
#include "graph/nodes/audio_effects_general/density.h"
#include "graph/nodes/audio_effects_general/distortion.h"
#include "graph/nodes/audio_effects_general/iron_oxide.h"
#include "graph/nodes/audio_effects_general/ring_modulator.h"
#include "graph/nodes/audio_effects_general/sizzle.h"
#include "graph/nodes/audio_effects_general/stutter.h"
#include "graph/nodes/audio_effects_general/to_vinyl.h"
#include "graph/nodes/audio_effects_general/wavefolder.h"
#include "graph/nodes/audio_effects_general/waveshaper.h"

namespace graph::nodes::audio_effects_general {

namespace distortion_gui {

Status buildFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, float width, float height,
                 std::span<const gui::NodeComponent> components, std::span<const ModulatedParam> params) {
    for (const ModulatedParam& p : params) {
        if (p.kind == gui::ParamKind::Integer) {
            bindModInput(*static_cast<ModIntParam*>(p.param), p.input);
        } else {
            bindModInput(*static_cast<ModParam*>(p.param), p.input);
        }
    }
    const NodeDef def = getNodeDef(type);
    gui_node.width = width;
    gui_node.height = height;
    if (auto made = gui::allocateGUINode(memory, gui_node, components.size(), def.ports.size() + params.size(),
                                         params.size());
        !made) {
        return made;
    }
    for (size_t i = 0; i < components.size(); ++i) gui_node.components[i] = components[i];

    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < def.ports.size(); ++i) {
        const PortDef& port = def.ports[i];
        gui_node.ports[i] = gui::portFromDef(port, port.isOutput() ? outputs++ : inputs++);
    }
    for (size_t i = 0; i < params.size(); ++i) {
        const ModulatedParam& p = params[i];
        const uint8_t gui_port = uint8_t(def.ports.size() + i);
        gui::GUIPort& port = gui_node.ports[gui_port];
        port = gui::modPort(p.port_name, p.input, p.component);
        port.position = p.position;
        port.kind = kindByte(p.kind == gui::ParamKind::Integer ? SignalKind::Integer : SignalKind::Control);
        gui_node.params[i] = {p.label, p.param, p.kind, gui_port, 1};
    }
    return {};
}

gui::NodeComponent knob(std::string_view label, ModParam& param, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::knob,
            .binding = {gui::BindingTag::float_param, &param},
            .label = label,
            .rect = rect};
}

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

gui::NodeComponent toggle(std::string_view label, bool& flag, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::toggle,
            .binding = {gui::BindingTag::bool_field, &flag},
            .label = label,
            .rect = rect};
}

gui::NodeComponent slider(std::string_view label, ModParam& param, gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::slider,
            .binding = {gui::BindingTag::float_param, &param},
            .label = label,
            .rect = rect,
            .config = {.show_value = true, .vertical = true}};
}

gui::NodeComponent modeSelect(ModIntParam& param, std::span<const std::string_view> options,
                              gui::ComponentRect rect) {
    return {.kind = gui::ComponentKind::drag_select,
            .binding = {gui::BindingTag::int_param, &param},
            .rect = rect,
            .config = {.options = options, .default_index = uint32_t(param.default_value)}};
}

}  // namespace distortion_gui

namespace distortion {

void registerGUI() {
    stutter::registerGUI();
    buffer_scrambler::registerGUI();
    waveshaper::registerGUI();
    wavefolder::registerGUI();
    clipper::registerGUI();
    sizzle::registerGUI();
    bitcrusher::registerGUI();
    ring_modulator::registerGUI();
    density::registerGUI();
    iron_oxide::registerGUI();
    to_vinyl::registerGUI();
    buss_colors::registerGUI();
}

}  // namespace distortion

}  // namespace graph::nodes::audio_effects_general
