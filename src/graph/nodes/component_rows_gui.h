#pragma once
// A face's components written from a table of rows, one row a component: its kind,
// label, binding, place and (for selectors) options. Faces only.
#include <span>
#include <string_view>

#include "gui/nodes/gui_node.h"

namespace graph::nodes {

struct ComponentRow {
    gui::ComponentKind kind;
    std::string_view label;
    gui::Binding binding;
    gui::ComponentRect rect;
    std::span<const std::string_view> options;
};

// Fills components 0, 1, ... of `gui_node` from `rows` (the node has room for them).
inline void fillComponents(gui::GUINode& gui_node, std::span<const ComponentRow> rows) {
    for (size_t k = 0; k < rows.size(); ++k) {
        gui::NodeComponent& c = gui_node.components[k];
        c.kind = rows[k].kind;
        c.label = rows[k].label;
        c.binding = rows[k].binding;
        c.rect = rows[k].rect;
        c.config.options = rows[k].options;
    }
}

}  // namespace graph::nodes
