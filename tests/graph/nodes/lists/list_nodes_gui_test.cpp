// The faces of Pack, Unpack, Count and Sum, built and refreshed without a window.
#include <gtest/gtest.h>

#include <string>

#include "allocators.h"
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/nodes/lists/pack4.h"
#include "gui/gui_node.h"
#include "gui/node_guis.h"
#include "support/pool_fixture.h"

namespace graph {
namespace {

using nodes::lists::pack4::ChannelCounts;

struct Face {
    test_support::PoolFixture fx;
    allocators::ArenaMemorySource memory;
    Node node;
    gui::GUINode face;

    explicit Face(NodeType type, uint32_t num_channels = 2) {
        gui::registerAllNodeGUIs();
        auto made = Node::init(1, type, fx.arena(), fx.pool);
        EXPECT_TRUE(made);
        node = *made;
        if (node.state) node.data<ChannelCounts>().num_channels = num_channels;  // as loaded
        EXPECT_TRUE(nodeSetupGUI(type)(memory, face, node));
    }
    void refresh() { node.refreshGUI(face, node); }
    // Which channel ports are shown, as a string of 0 and 1.
    std::string shown(size_t first) const {
        std::string s;
        for (size_t k = first; k < first + 16; ++k) s += face.ports[k].visible ? '1' : '0';
        return s;
    }
};

TEST(ListFaces, PackShowsItsChannelsAndGrowsWithItsHighestCable) {
    Face f(NodeType::Pack4, 5);
    ASSERT_EQ(f.face.ports.size(), 17u);
    EXPECT_EQ(f.face.width, 2);
    EXPECT_EQ(f.face.height, 5);
    EXPECT_EQ(f.shown(0), "1111100000000000");
    EXPECT_EQ(f.face.ports[3].position, 3.5f);
    EXPECT_EQ(f.face.ports[3].side, side_left);
    const gui::GUIPort& out = f.face.ports[16];
    EXPECT_EQ(out.is_output, 1);
    EXPECT_EQ(out.side, side_right);
    EXPECT_EQ(out.position, 2.5f);

    // Inputs 0 and 3 have cables: the refresh keeps one free input below input 3.
    f.node.inputs[0].connection_count = 1;
    f.node.inputs[3].connection_count = 1;
    f.refresh();
    EXPECT_EQ(f.node.data<ChannelCounts>().num_channels, 5u);
    f.node.inputs[15].connection_count = 1;
    f.refresh();
    EXPECT_EQ(f.shown(0), "1111111111111111");
    EXPECT_EQ(f.face.height, 16);
    EXPECT_EQ(f.face.ports[16].position, 8);
    EXPECT_EQ(f.node.data<ChannelCounts>().max_channels, 16u);
    for (uint32_t k : {0u, 3u, 15u}) f.node.inputs[k].connection_count = 0;
    f.refresh();  // nothing connected: two inputs
    EXPECT_EQ(f.shown(0), "1100000000000000");
    EXPECT_EQ(f.face.height, 2);
}

TEST(ListFaces, UnpackShowsAsManyOutputsAsItsListHadAndAtLeastTwo) {
    Face f(NodeType::Unpack4, 5);
    ASSERT_EQ(f.face.ports.size(), 17u);
    EXPECT_EQ(f.face.ports[0].is_output, 0);
    EXPECT_EQ(f.face.ports[0].position, 2.5f);
    EXPECT_EQ(f.shown(1), "1111100000000000");
    EXPECT_EQ(f.face.ports[5].side, side_right);
    EXPECT_EQ(f.face.ports[5].position, 4.5f);
    EXPECT_EQ(f.face.height, 5);
    f.node.data<ChannelCounts>().num_channels = 1;  // as Unpack's process could not write, but a file may
    f.refresh();
    EXPECT_EQ(f.shown(1), "1100000000000000");
    EXPECT_EQ(f.face.height, 2);
    EXPECT_EQ(f.node.data<ChannelCounts>().max_channels, 2u);
}

TEST(ListFaces, CountAndSumAreTwoByOneWithInputLeftAndOutputRight) {
    for (NodeType type : {NodeType::ListCount, NodeType::ListSum}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        Face f(type);
        EXPECT_EQ(f.face.width, 2);
        EXPECT_EQ(f.face.height, 1);
        EXPECT_TRUE(f.face.components.empty());
        ASSERT_EQ(f.face.ports.size(), 2u);
        EXPECT_EQ(f.face.ports[0].side, side_left);
        EXPECT_EQ(f.face.ports[1].side, side_right);
        EXPECT_EQ(f.face.ports[1].position, 1.0f);
    }
}

}  // namespace
}  // namespace graph
