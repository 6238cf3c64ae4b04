#pragma once
// Canvas helpers the clock, gate, global and sequencing faces share (user interface
// layer only: included from *_gui.cpp files).
#include <optional>
#include <string_view>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::clock::faces {

// Face ports [first, first + count of the type's static ports) copied from the type's
// port definitions in order, numbered apart for inputs and outputs. Every one is shown:
// being the type's default port is a separate matter.
inline void copyDefPorts(gui::GUINode& gui_node, NodeType type, size_t first = 0) {
    const NodeDef def = getNodeDef(type);
    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < def.ports.size(); ++i) {
        const PortDef& port = def.ports[i];
        gui::GUIPort& face = gui_node.ports[first + i];
        face = gui::portFromDef(port, port.isOutput() ? outputs++ : inputs++);
        face.visible = 1;
    }
}

// A hidden modulation face port of `kind` for input `input`, tied to `component`.
inline gui::GUIPort modulationPort(std::string_view name, uint8_t input, uint8_t component, SignalKind kind,
                                   float position) {
    gui::GUIPort port = gui::modPort(name, input, component);
    port.kind = kindByte(kind);
    port.position = position;
    return port;
}

// One knob filling a 2.5 x 2.5 face at (0.25, 0, 2, 2.5), the type's ports, and, when
// `mod_input` is given, the knob's hidden modulation port " Mod" after them.
struct KnobFace {
    gui::ComponentKind kind = gui::ComponentKind::knob;
    gui::Binding binding{};
    std::string_view descriptor_label;
    gui::ParamKind param_kind = gui::ParamKind::Float;
    std::optional<uint8_t> mod_input;
    SignalKind mod_kind = SignalKind::Control;
};

inline Status knobFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type, const KnobFace& face) {
    const size_t static_ports = getNodeDef(type).ports.size();
    const size_t ports = static_ports + (face.mod_input ? 1 : 0);
    if (auto made = gui::allocateGUINode(memory, gui_node, 1, ports, 1); !made) return made;
    gui_node.width = 2.5f;
    gui_node.height = 2.5f;
    gui_node.components[0] = {.kind = face.kind, .binding = face.binding, .rect = {0.25f, 0, 2, 2.5f}};
    copyDefPorts(gui_node, type);
    gui_node.params[0] = {face.descriptor_label, face.binding.target, face.param_kind, 0, 0};
    if (face.mod_input) {
        gui_node.ports[static_ports] = modulationPort(" Mod", *face.mod_input, 0, face.mod_kind, 1.0f);
        gui_node.params[0].mod_port = uint8_t(static_ports);
        gui_node.params[0].has_mod_port = 1;
    }
    return {};
}

}  // namespace graph::nodes::clock::faces
