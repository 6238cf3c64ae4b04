// The CLAP node's face: the "GUI" button when the plugin has an editor, its ports, the
// hidden modulation ports named after the parameters, and the height that fits them.
#include <gtest/gtest.h>

#include "base/allocators.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"
#include "support/clap_plugins.h"
#include "support/graph_fixture.h"

namespace {

namespace cn = graph::nodes::clap_node;
using gui::GUINode;

// Puts one CLAP node, made from the named test plugin, into a graph fixture and builds its face
// through the setup registered for the node type. A test must check id before calling made(), as
// it stays 0 when the node could not be added. The setup is given the arena held here, so a test
// keeps its Face alive longer than the faces it makes.
struct Face {
    explicit Face(std::string_view variant) : plugin(variant) {
        cn::registerGUI();
        const uint16_t reserved = fixture.graph.reserveNodeId(graph::NodeType::CLAPNode);
        if (graph::addClapNodeMainThread(fixture.graph, plugin.gain, reserved)) id = reserved;
    }
    GUINode made() {
        GUINode face;
        EXPECT_TRUE(graph::nodeSetupGUI(graph::NodeType::CLAPNode)(memory, face, fixture.node(id)));
        return face;
    }
    // Declared first, so the plugin is in place before the graph is built and goes only after the
    // graph is destroyed.
    test_support::ClapPluginLoaded plugin;
    test_support::GraphFixture fixture;
    allocators::ArenaMemorySource memory;
    uint16_t id = 0;
};

TEST(ClapNodeFace, AButtonOpensTheEditorAndModulationPortsAreNamedAfterTheParameters) {
    Face f("test_clap");
    ASSERT_NE(f.id, 0);
    GUINode face = f.made();
    EXPECT_EQ(face.width, 6);
    EXPECT_EQ(face.height, 3);
    ASSERT_EQ(face.components.size(), 1u);  // Test Gain has an X11 editor
    EXPECT_EQ(face.components[0].kind, gui::ComponentKind::button);
    EXPECT_EQ(face.components[0].label, "GUI");
    EXPECT_EQ(face.components[0].rect.x, 0.5f);
    EXPECT_EQ(face.components[0].rect.width, 5.0f);
    EXPECT_EQ(face.components[0].rect.height, 2.0f);
    ASSERT_EQ(face.ports.size(), 3u);
    EXPECT_EQ(face.ports[0].name, "in");
    EXPECT_EQ(face.ports[0].position, 1.0f);
    EXPECT_EQ(face.ports[1].name, "out");
    EXPECT_TRUE(face.ports[1].is_output);
    EXPECT_EQ(face.ports[2].name, "Gain");
    EXPECT_TRUE(face.ports[2].is_mod_port);
    EXPECT_FALSE(face.ports[2].visible);
    // This index counts inputs, with the audio in as 0, while mod_port below is the place in
    // face.ports, after in and out: the same port is 1 here and 2 there.
    EXPECT_EQ(face.ports[2].index, 1);
    EXPECT_EQ(face.ports[2].position, 2.0f);
    ASSERT_EQ(face.params.size(), 1u);
    EXPECT_EQ(face.params[0].label, "Gain");
    EXPECT_EQ(face.params[0].mod_port, 2);

    // A press is taken once by the refresh.
    graph::Node& node = f.fixture.node(f.id);
    cn::State& s = node.data<cn::State>();
    s.open_editor_request = true;
    graph::nodeRefreshGUI(graph::NodeType::CLAPNode)(face, node);
    graph::nodeRefreshGUI(graph::NodeType::CLAPNode)(face, node);
    EXPECT_FALSE(s.open_editor_request);
    EXPECT_EQ(s.editor_requests, 1);
}

TEST(ClapNodeFace, TheBodyGrowsToFitAShownModulationPort) {
    Face f("tc_params256");
    ASSERT_NE(f.id, 0);
    GUINode face = f.made();
    graph::Node& node = f.fixture.node(f.id);
    const auto refresh = graph::nodeRefreshGUI(graph::NodeType::CLAPNode);
    refresh(face, node);
    EXPECT_EQ(face.height, 3.0f);
    // The reference is used across refreshes, so a refresh must not move the ports in memory.
    gui::GUIPort& p10 = face.ports[2 + 10];  // in, out, then the parameters in order
    ASSERT_EQ(p10.name, "P10");
    p10.visible = 1;
    refresh(face, node);
    // P10 is input 11, as the audio in is input 0. An input stands at its index + 1 and the body
    // ends 0.5 below it: 11 + 1 + 0.5.
    EXPECT_EQ(face.height, 12.5f);  // input 11 sits at 12
    p10.visible = 0;
    refresh(face, node);
    EXPECT_EQ(face.height, 3.0f);
}

}  // namespace
