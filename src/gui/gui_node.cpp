/*
 * Allocates a GUI node's three arrays from the caller's memory source and builds the ports that go
 * in them, either copied from a node type's definition or made for a component's modulation.
 */
#include "gui/gui_node.h"

#include "allocators.h"

namespace gui {

Status allocateGUINode(allocators::MemorySource& memory, GUINode& gui_node, size_t components, size_t ports,
                       size_t params) {
    auto take = [&memory]<typename T>(std::span<T>& out, size_t count) -> bool {
        if (count == 0) {
            out = {};
            return true;
        }
        T* items = memory.allocateArray<T>(count);
        if (!items) return false;
        // Placement new gives each element its default member values before the span exposes it.
        for (size_t i = 0; i < count; ++i) new (&items[i]) T{};
        out = std::span<T>(items, count);
        return true;
    };
    // The checks short-circuit, so a failure leaves the spans already taken set and the later ones
    // untouched.
    if (!take(gui_node.components, components) || !take(gui_node.ports, ports) || !take(gui_node.params, params)) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

GUIPort portFromDef(const graph::PortDef& def, uint8_t index) {
    GUIPort port;
    port.name = def.name;
    port.position = def.position;
    port.side = def.side;
    port.index = index;
    port.is_output = def.isOutput() ? 1 : 0;
    port.default_eligible = def.default_eligible & 1;
    port.preferred = def.preferred & 1;
    port.kind = def.kind;
    return port;
}

GUIPort modPort(std::string_view name, uint8_t input_index, uint8_t component) {
    GUIPort port;
    port.name = name;
    port.position = 0;
    port.side = graph::side_left;
    port.index = input_index;
    port.component = component;
    port.is_mod_port = 1;
    return port;
}

}  // namespace gui
