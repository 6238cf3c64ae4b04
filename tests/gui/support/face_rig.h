#pragma once
// A real node of one type in a small Graph and the face its GUI set-up builds, without
// a window: for tests of node faces (components, ports, inspector descriptors).
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

#include "base/allocators.h"
#include "base/error.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/graph_fixture.h"

namespace test_support {

struct FaceRig {
    GraphFixture fx;
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    uint16_t id = 0;

    // Makes a node of `type` and runs its GUI set-up into gui_node.
    Status setup(graph::NodeType type) {
        id = fx.addReal(type);
        return build();
    }
    // Runs the GUI set-up of the node made last (a test may change its state first).
    Status build() {
        gui::registerAllNodeGUIs();
        return graph::nodeSetupGUI(node().nodeType())(memory, gui_node, node());
    }
    graph::Node& node() { return fx.node(id); }
};

// One component as a face should build it: kind, label, bound record and rectangle.
struct ComponentRow {
    gui::ComponentKind kind;
    std::string_view label;
    const void* target;
    gui::ComponentRect rect;
};

// Checks one component against its row.
inline void expectComponent(const gui::NodeComponent& c, const ComponentRow& row) {
    EXPECT_EQ(c.kind, row.kind);
    EXPECT_EQ(c.label, row.label);
    EXPECT_EQ(c.binding.target, row.target);
    EXPECT_EQ(c.rect.x, row.rect.x);
    EXPECT_EQ(c.rect.y, row.rect.y);
    EXPECT_EQ(c.rect.width, row.rect.width);
    EXPECT_EQ(c.rect.height, row.rect.height);
}

// Checks the face's components against `rows`, one row per component in order.
inline void expectComponents(const gui::GUINode& gui_node, std::span<const ComponentRow> rows) {
    ASSERT_EQ(gui_node.components.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        expectComponent(gui_node.components[i], rows[i]);
    }
}

// A component at its place in a face checked by a sample of its components.
struct IndexedComponentRow {
    size_t index;
    ComponentRow row;
};

inline void expectComponentsAt(const gui::GUINode& gui_node, std::span<const IndexedComponentRow> rows) {
    for (const IndexedComponentRow& r : rows) {
        SCOPED_TRACE(r.index);
        ASSERT_LT(r.index, gui_node.components.size());
        expectComponent(gui_node.components[r.index], r.row);
    }
}

}  // namespace test_support
