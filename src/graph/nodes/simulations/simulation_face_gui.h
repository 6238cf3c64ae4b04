#pragma once
// The faces of the simulations whose inputs are all their knobs' modulation inputs
// (user interface layer only: included from *_gui.cpp files).
#include <span>

#include "base/allocators.h"
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::simulations {

// The type's size; `leading` components (its display, a menu) and then one knob per
// entry of `knobs`, labelled and placed as the type's knob parameter definitions in
// order; the type's ports, input k hidden as the modulation port of knob k; and the
// inspector's entries from the components.
inline Status simulationFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type,
                             std::span<const gui::NodeComponent> leading, std::span<ModParam* const> knobs) {
    const NodeDef def = getNodeDef(type);
    gui_node.width = def.width;
    gui_node.height = def.height;
    if (auto made = gui::allocateGUINode(memory, gui_node, leading.size() + knobs.size(), def.ports.size(), 0); !made)
        return made;
    for (size_t c = 0; c < leading.size(); ++c) gui_node.components[c] = leading[c];
    size_t knob = 0;
    for (const ParamDef& param : def.params) {
        if (param.kind != ParamDefKind::Knob || !param.rect || knob >= knobs.size()) continue;
        gui_node.components[leading.size() + knob] = {
            .kind = gui::ComponentKind::knob,
            .binding = {gui::BindingTag::float_param, knobs[knob]},
            .label = param.label,
            .rect = {param.rect->x, param.rect->y, param.rect->width, param.rect->height}};
        ++knob;
    }
    uint8_t inputs = 0, outputs = 0;
    for (size_t p = 0; p < def.ports.size(); ++p) {
        const PortDef& port = def.ports[p];
        gui::GUIPort& face = gui_node.ports[p];
        if (port.isOutput()) {
            face = gui::portFromDef(port, outputs++);
            continue;
        }
        const uint8_t input = inputs++;
        face = gui::portFromDef(port, input);
        face.is_mod_port = 1;
        face.component = uint8_t(leading.size() + input);
    }
    return gui::buildParamDescriptorsFromComponents(memory, gui_node);
}

}  // namespace graph::nodes::simulations
