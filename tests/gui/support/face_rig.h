#pragma once
// A real node of one type in a small Graph and the face its GUI set-up builds, without
// a window: for tests of node faces (components, ports, inspector descriptors).
#include <cstdint>

#include "allocators.h"
#include "error.h"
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

}  // namespace test_support
