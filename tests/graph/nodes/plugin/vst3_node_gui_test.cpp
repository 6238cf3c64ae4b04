// The VST3 node's face, without a window: its plugin's name as its title, the "GUI"
// button and its request, the fixed ports, one hidden port per parameter, and the height
// that follows the shown ports.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/registry/node_tables.h"
#include "graph/plugins/vst3_registry.h"
#include "gui/canvas/renderer.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/catalogue_plugins.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

namespace vn = nodes::vst3_node;

struct Vst3Face : testing::Test {
    test_support::CatalogueFolder catalogues;
    test_support::GraphFixture fx;
    allocators::ArenaMemorySource memory;
    gui::GUINode face;

    uint16_t make(std::string_view id) {
        gui::registerAllNodeGUIs();
        vst3_registry::tryLoadBundle(test_support::cataloguePlugin("test_vst3").string());
        const uint16_t node_id = fx.graph.reserveNodeId(NodeType::VST3Node);
        EXPECT_TRUE(fx.graph.addVst3NodeMainThread(vst3_registry::findById(id).value_or(vn::no_entry), node_id));
        EXPECT_TRUE(nodeSetupGUI(NodeType::VST3Node)(memory, face, fx.node(node_id)));
        return node_id;
    }
    std::vector<std::string> ports(bool visible) const {
        std::vector<std::string> names;
        for (const gui::GUIPort& p : face.ports)
            if (bool(p.visible) == visible) names.emplace_back(p.name);
        return names;
    }
};

TEST_F(Vst3Face, GainShowsItsButtonPortsAndGrowsWithShownParameters) {
    const uint16_t id = make("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    Node& node = fx.node(id);
    EXPECT_EQ(gui::renderer::getLabelText(node), "Test Gain");  // titled by its plugin
    EXPECT_EQ(face.width, 6.0f);
    EXPECT_EQ(face.height, 3.0f);
    ASSERT_EQ(face.components.size(), 1u);
    EXPECT_EQ(face.components[0].kind, gui::ComponentKind::button);
    EXPECT_EQ(face.components[0].label, "GUI");
    EXPECT_EQ(face.components[0].binding.target, vn::editorFlag(node));
    EXPECT_EQ(ports(true), (std::vector<std::string>{"in", "out"}));
    EXPECT_EQ(ports(false), (std::vector<std::string>{"Gain", "Dr?ve"}));
    ASSERT_EQ(face.params.size(), 2u);
    EXPECT_EQ(face.params[1].label, "Dr?ve");
    EXPECT_EQ(face.ports[face.params[1].mod_port].index, 2);
    EXPECT_EQ(face.params[0].steps, 0u);  // continuous
    EXPECT_EQ(face.params[1].steps, 3u);  // the plugin's step count: a stepped control

    // Showing the second parameter's port (input 2, at 3.0) lengthens the node.
    face.ports[face.params[1].mod_port].visible = 1;
    node.refreshGUI(face, node);
    EXPECT_EQ(face.height, 3.5f);

    // The button's press is a request the editor windows take once.
    *vn::editorFlag(node) = true;
    node.refreshGUI(face, node);
    EXPECT_FALSE(*vn::editorFlag(node));
    EXPECT_TRUE(vn::takeEditorRequest(node));
    EXPECT_FALSE(vn::takeEditorRequest(node));
    fx.graph.removeNode(id);
}

TEST_F(Vst3Face, AnInstrumentHasANoteInputAndNoAudioInput) {
    const uint16_t id = make("b0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    EXPECT_EQ(ports(true), (std::vector<std::string>{"note", "out"}));
    EXPECT_EQ(face.ports[0].position, 1.0f);
    fx.graph.removeNode(id);
}

}  // namespace
}  // namespace graph
