// Canvas side shared by the resonator instruments whose panels are their placed
// parameter definitions.
#include "graph/nodes/oscillators/modal_voices.h"
#include "graph/registry/node_registry.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::oscillators::modal_voices {

Status setupPlacedPanel(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type,
                        std::span<void* const> fields, std::span<const std::string_view> mod_port_names) {
    // The type's definition must hold at least as many parameters as there are fields, in the same
    // order, since both are read with one index.
    const NodeDef def = getNodeDef(type);
    if (auto made = gui::allocateGUINode(memory, gui_node, fields.size(), 2 + mod_port_names.size(), 0); !made)
        return made;
    gui_node.width = def.width;
    gui_node.height = def.height;
    for (size_t i = 0; i < fields.size(); ++i) {
        const ParamDef& param = def.params[i];
        gui::NodeComponent& c = gui_node.components[i];
        // Any kind but a drop-down becomes a knob bound as a float parameter, so the field's real
        // type must match its definition.
        const bool menu = param.kind == ParamDefKind::Dropdown;
        c.kind = menu ? gui::ComponentKind::dropdown_menu : gui::ComponentKind::knob;
        c.binding = {menu ? gui::BindingTag::int_param : gui::BindingTag::float_param, fields[i]};
        c.label = param.label;
        // Each of these parameters must carry a rectangle, as it is read without a test.
        c.rect = {param.rect->x, param.rect->y, param.rect->width, param.rect->height};
        if (menu) c.config = {.options = param.payload.options, .default_index = 0};
    }
    gui_node.ports[0] = gui::portFromDef(def.ports[0], 0);
    gui_node.ports[1] = gui::portFromDef(def.ports[1], 0);
    // Five names fill ports 2 to 6, for inputs 1 to 5 and controls 0 to 4.
    for (size_t m = 0; m < mod_port_names.size(); ++m)
        gui_node.ports[2 + m] = gui::modPort(mod_port_names[m], uint8_t(1 + m), uint8_t(m));

    // Works from the components, so they must be filled in first.
    if (auto built = gui::buildParamDescriptorsFromComponents(memory, gui_node); !built) return built;
    // Relies on descriptors coming in the same order as the definition's parameters.
    for (size_t i = 0; i < gui_node.params.size(); ++i)
        if (gui_node.params[i].kind == gui::ParamKind::Integer) gui_node.params[i].label = def.params[i].key;
    return {};
}

}  // namespace graph::nodes::oscillators::modal_voices
