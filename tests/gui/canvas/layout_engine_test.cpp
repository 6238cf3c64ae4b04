// The layout engine on small hand-made graphs: columns and port alignment, feedback,
// dummies and merged segments, group ordering and spacing, modulator rows, stacking of
// components and rows of unconnected nodes, crossings and allocation failure. Every
// expected coordinate is worked out by hand.
#include "gui/canvas/layout_engine.h"

#include <gtest/gtest.h>

#include <vector>

namespace gui::layout_engine {
namespace {

// A titled node: full height = height + 1.
LayoutNode node(float x, float y, float width = 4, float height = 4) {
    LayoutNode n;
    n.width = width;
    n.height = height;
    n.title = 1;
    n.x = x;
    n.y = y;
    return n;
}

LayoutEdge cable(uint32_t from, uint32_t to, float from_offset = 2.5f, float to_offset = 2.5f, bool control = false) {
    return {from, to, from_offset, to_offset, control};
}

struct Patch {
    std::vector<LayoutNode> nodes;
    std::vector<LayoutEdge> edges;
    ScratchArena scratch;

    Status layoutAll() { return layout(scratch, nodes, edges); }
    float x(uint32_t i) const { return nodes[i].out_x; }
    float y(uint32_t i) const { return nodes[i].out_y; }
    float bottom(uint32_t i) const { return nodes[i].out_y + nodes[i].fullHeight(); }
};

// One component made of every node, laid out alone, its working graph kept.
LayeredGraph layOutOneComponent(Patch& run) {
    LayoutComponent c;
    for (uint32_t i = 0; i < run.nodes.size(); ++i) c.nodes.push(run.scratch, i);
    for (uint32_t i = 0; i < run.edges.size(); ++i) c.edges.push(run.scratch, i);
    LayeredGraph g;
    EXPECT_TRUE(layoutMain(run.scratch, run.nodes, run.edges, c, &g).has_value());
    return g;
}

TEST(LayoutEngine, ChainWithMatchingPortsIsOneStraightRowOfColumns) {
    Patch run;
    run.nodes = {node(10, 20), node(30, 5), node(2, 40)};
    run.edges = {cable(0, 1), cable(1, 2)};
    ASSERT_TRUE(run.layoutAll());
    // Origin (2, 5); columns 4 wide with gaps of 4; no bent cable widens a gap.
    EXPECT_EQ(run.x(0), 2);
    EXPECT_EQ(run.x(1), 10);
    EXPECT_EQ(run.x(2), 18);
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(run.y(i), 5) << i;
}

TEST(LayoutEngine, BentCablesWidenTheGapAfterTheirColumn) {
    // A feeds B and C, which stack in the next column: the cable to the lower one bends.
    Patch run;
    run.nodes = {node(0, 0), node(10, 0), node(10, 20)};
    run.edges = {cable(0, 1), cable(0, 2)};
    ASSERT_TRUE(run.layoutAll());
    // A sits between B and C, so both its cables bend: gap 4 + ceil(2 / 3) = 5 after
    // the 4-wide first column.
    EXPECT_EQ(run.x(1), 9);
    EXPECT_EQ(run.x(2), 9);
    // Two real nodes of no group stand 2 apart; A is centred between them.
    EXPECT_EQ(run.y(2) - run.bottom(1), 2);
    EXPECT_EQ(run.y(0), 3.5f);
}

TEST(LayoutEngine, FeedbackPairTakesAdjacentColumnsWithOneMergedSegment) {
    Patch run;
    run.nodes = {node(0, 0, 5, 4), node(20, 0, 5, 4)};
    run.edges = {cable(0, 1), cable(1, 0)};
    LayeredGraph g = layOutOneComponent(run);
    ASSERT_EQ(g.layers.size(), 2u);
    EXPECT_EQ(g.verts[0].layer, 0u);
    EXPECT_EQ(g.verts[1].layer, 1u);
    // The backward cable runs the same way once reversed, so the two share one segment.
    ASSERT_EQ(g.segs.size(), 1u);
    EXPECT_EQ(g.segs[0].count, 2);
    EXPECT_EQ(g.segs[0].weight, 2);
    EXPECT_EQ(run.x(1) - run.x(0), 9);
    EXPECT_EQ(g.sweeps, 0u);  // nothing crossed to begin with: no sweep runs
}

TEST(LayoutEngine, LongCablesGetDummiesAndParallelCablesMerge) {
    Patch run;
    // A -> B -> C -> D and A -> D (three columns); B -> C twice between the same ports.
    run.nodes = {node(0, 0), node(10, 0), node(20, 0), node(30, 0)};
    run.edges = {cable(0, 1), cable(1, 2), cable(2, 3), cable(0, 3, 1.5f, 3.5f), cable(1, 2)};
    LayeredGraph g = layOutOneComponent(run);
    ASSERT_EQ(g.verts.size(), 6u);
    for (uint32_t v = 4; v < 6; ++v) {
        EXPECT_FALSE(g.verts[v].real);
        EXPECT_EQ(g.verts[v].layer, v - 3);
        EXPECT_EQ(g.verts[v].width, 0);
    }
    // A->B, B->C (count 2), C->D, then A->d1, d1->d2, d2->D carrying the port offsets
    // only at the real ends.
    ASSERT_EQ(g.segs.size(), 6u);
    EXPECT_EQ(g.segs[1].count, 2);
    EXPECT_EQ(g.segs[1].weight, 2);
    EXPECT_EQ(g.segs[3].from_offset, 1.5f);
    EXPECT_EQ(g.segs[3].to_offset, 0);
    EXPECT_EQ(g.segs[3].weight, 2);  // one real end
    EXPECT_EQ(g.segs[4].weight, 8);  // two dummies
    EXPECT_EQ(g.segs[5].to_offset, 3.5f);
    // Dummies add no width: the columns stand 8 apart as in a plain chain, plus the
    // widening of bent cables.
    EXPECT_GE(run.x(1) - run.x(0), 8);
}

TEST(LayoutEngine, BranchesOfOneMixerInputStayTogetherAndApart) {
    // P1a, P1b -> P2 -> M input 0; Q1a, Q1b -> Q2 -> M input 1. In the first column the
    // user's order interleaves the two chains.
    Patch run;
    run.nodes = {node(0, 0), node(0, 20), node(0, 10), node(0, 30),  // P1a P1b Q1a Q1b
                 node(10, 5), node(10, 25),                           // P2 Q2
                 node(20, 10, 4, 8)};                                 // M
    run.edges = {cable(0, 4), cable(1, 4), cable(2, 5), cable(3, 5), cable(4, 6, 2.5f, 2.5f),
                 cable(5, 6, 2.5f, 6.5f)};
    LayeredGraph g = layOutOneComponent(run);
    ASSERT_EQ(g.layers.size(), 3u);
    // Column 0 in order: the P branches together, then the Q branches.
    std::vector<uint32_t> column0;
    for (uint32_t v : g.layers[0]) column0.push_back(g.verts[v].node);
    EXPECT_EQ(column0, (std::vector<uint32_t>{0, 1, 2, 3}));
    // Group members 2 apart; the two groups share no outer group: 6 apart.
    EXPECT_EQ(run.y(1) - run.bottom(0), 2);
    EXPECT_GE(run.y(2) - run.bottom(1), 6);
    EXPECT_EQ(run.y(3) - run.bottom(2), 2);
    EXPECT_GE(run.y(5) - run.bottom(4), 6);
}

TEST(LayoutEngine, ModulatorOfOneGroupStandsInTheColumnBeforeIt) {
    // The mixer patch above, with an LFO on both P branches: they share a group, so the
    // LFO takes a column of its own left of them instead of a row above.
    Patch run;
    run.nodes = {node(0, 0), node(0, 20), node(0, 10), node(0, 30), node(10, 5), node(10, 25),
                 node(20, 10, 4, 8), node(-10, 0, 4, 3)};
    run.edges = {cable(0, 4), cable(1, 4), cable(2, 5), cable(3, 5), cable(4, 6), cable(5, 6, 2.5f, 6.5f),
                 cable(7, 0, 2, 1.5f, true), cable(7, 1, 2, 1.5f, true)};
    ASSERT_TRUE(run.layoutAll());
    EXPECT_TRUE(run.nodes[7].modulator);
    EXPECT_TRUE(run.nodes[7].inline_modulator);
    EXPECT_EQ(run.x(7), -10);
    EXPECT_GE(run.x(0), run.x(7) + 8);
    EXPECT_EQ(run.x(0), run.x(2));
    EXPECT_EQ(run.x(0), run.x(1));
}

TEST(LayoutEngine, SortLayerKeepsGroupsTogetherOrderedByMeanKey) {
    LayeredGraph g;
    ScratchArena scratch;
    g.memory = &scratch;
    List<uint64_t> group_a, group_b;
    group_a.push(scratch, 111);
    group_b.push(scratch, 222);
    const struct {
        List<uint64_t> groups;
        float key;
    } verts[] = {{group_a, 0}, {group_b, 1}, {group_a, 5}, {{}, 3}};
    List<uint32_t> layer;
    for (uint32_t i = 0; i < 4; ++i) {
        Vert v;
        v.groups = verts[i].groups;
        v.key = verts[i].key;
        v.real = true;
        g.verts.push(scratch, v);
        g.pos.push(scratch, 0);
        layer.push(scratch, i);
    }
    ASSERT_TRUE(sortLayerByKey(g, layer));
    // Group b (mean 1), group a (mean 2.5, members in their order), the loose vertex (3).
    EXPECT_EQ(std::vector<uint32_t>(layer.begin(), layer.end()), (std::vector<uint32_t>{1, 0, 2, 3}));
    EXPECT_EQ(g.pos[2], 2u);
}

TEST(LayoutEngine, TotalCrossingsCountsPortsAndPairsOnce) {
    struct Case {
        const char* name;
        std::vector<float> heights;       // per vertex; 0, 1 in layer 0, the rest in layer 1
        std::vector<Seg> segs;
        uint32_t expected;
    };
    const Case cases[] = {
        {"two segments crossing", {0, 0, 0, 0}, {{0, 3, 0, 0, 1, 1}, {1, 2, 0, 0, 1, 1}}, 1},
        {"parallel segments", {0, 0, 0, 0}, {{0, 2, 0, 0, 1, 1}, {1, 3, 0, 0, 1, 1}}, 0},
        {"one node's ports in the wrong order", {4, 0, 0, 0}, {{0, 2, 3, 0, 1, 1}, {0, 3, 1, 0, 1, 1}}, 1},
        {"shared target", {0, 0, 0, 0}, {{0, 2, 0, 0, 1, 1}, {1, 2, 0, 0, 1, 1}}, 0},
    };
    for (const Case& c : cases) {
        ScratchArena scratch;
        LayeredGraph g;
        g.memory = &scratch;
        g.layers.assign(scratch, 2, {});
        for (uint32_t v = 0; v < c.heights.size(); ++v) {
            Vert vert;
            vert.real = true;
            vert.height = c.heights[v];
            vert.layer = v < 2 ? 0 : 1;
            g.verts.push(scratch, vert);
            g.pos.push(scratch, g.layers[vert.layer].size());
            g.layers[vert.layer].push(scratch, v);
        }
        g.ins.assign(scratch, g.verts.size(), {});
        g.outs.assign(scratch, g.verts.size(), {});
        for (uint32_t s = 0; s < c.segs.size(); ++s) {
            g.segs.push(scratch, c.segs[s]);
            g.outs[c.segs[s].from].push(scratch, s);
            g.ins[c.segs[s].to].push(scratch, s);
        }
        EXPECT_EQ(totalCrossings(g), c.expected) << c.name;
    }
}

TEST(LayoutEngine, UnconnectedNodesFillRowsUnderTheMinimumWidth) {
    Patch run;
    run.nodes = {node(5, 0, 10, 4), node(50, 10, 10, 6), node(100, 20, 30, 5)};
    ASSERT_TRUE(run.layoutAll());
    EXPECT_EQ(run.x(0), 5);
    EXPECT_EQ(run.y(0), 0);
    EXPECT_EQ(run.x(1), 18);
    EXPECT_EQ(run.y(1), 0);
    // 26 + 30 is wider than 40: a new row 3 below the taller of the two (full height 7).
    EXPECT_EQ(run.x(2), 5);
    EXPECT_EQ(run.y(2), 10);
}

TEST(LayoutEngine, ModulatorRowStandsAboveLeftOfItsTargetAndComponentsStack) {
    Patch run;
    // 0 osc -> 2 filter (audio); 1 LFO -> filter's cutoff (control). A second chain 3 -> 4
    // stood lower before the layout.
    run.nodes = {node(0, 10, 6, 4), node(30, 0, 4, 3), node(12, 12, 6, 6), node(0, 40), node(10, 40)};
    run.edges = {cable(0, 2), cable(1, 2, 2, 4.5f, true), cable(3, 4)};
    ASSERT_TRUE(run.layoutAll());
    EXPECT_TRUE(run.nodes[1].modulator);
    EXPECT_FALSE(run.nodes[1].inline_modulator);
    // Origin (0, 0). Chain: osc at 0, filter at 6 + 4 = 10; the LFO's right edge 2 left
    // of the filter, its bottom 3 above the chain's top; the box starts at the LFO.
    EXPECT_EQ(run.x(0), 0);
    EXPECT_EQ(run.x(2), 10);
    EXPECT_EQ(run.x(1) + 4, run.x(2) - 2);
    EXPECT_EQ(run.bottom(1), run.y(0) - 3);
    EXPECT_EQ(run.y(1), 0);
    EXPECT_EQ(run.y(0), 7);
    EXPECT_EQ(run.y(2), 7);
    // The first box ends at the filter's bottom (7 + 7); the second chain 5 below it.
    EXPECT_EQ(run.y(3), 19);
    EXPECT_EQ(run.x(3), 0);
}

TEST(LayoutEngine, ModulatorsShareARowUntilTheySlideTooFar) {
    // The second LFO slides left past the first by the first's width + 2.
    struct Case {
        const char* name;
        float first_width;
        bool same_row;
    };
    const Case cases[] = {{"slides 6: same row, 2 apart", 4, true}, {"would slide 17: next row up", 15, false}};
    for (const Case& c : cases) {
        Patch run;
        // 0 source -> 1 filter; LFOs 2 and 3 both modulate the filter.
        run.nodes = {node(0, 10), node(10, 10, 4, 6), node(20, 0, c.first_width, 3), node(25, 0, 4, 3)};
        run.edges = {cable(0, 1), cable(2, 1, 2, 3.5f, true), cable(3, 1, 2, 4.5f, true)};
        ASSERT_TRUE(run.layoutAll());
        EXPECT_EQ(run.x(2), run.x(1) - 2 - c.first_width) << c.name;
        if (c.same_row) {
            EXPECT_EQ(run.y(3), run.y(2)) << c.name;
            EXPECT_EQ(run.x(3) + 4 + 2, run.x(2)) << c.name;
        } else {
            EXPECT_EQ(run.x(3), run.x(1) - 2 - 4) << c.name;
            // The next row stands 2 above the first row's top.
            EXPECT_EQ(run.bottom(3), run.y(2) - 2) << c.name;
        }
    }
}

TEST(LayoutEngine, ModulatorLoopAndUnattachedControlAreOrdinaryNodes) {
    Patch run;
    // 0 and 1 feed each other control only: no modulators, one component of their own.
    run.nodes = {node(0, 0), node(10, 0)};
    run.edges = {cable(0, 1, 2, 2, true), cable(1, 0, 2, 2, true)};
    ASSERT_TRUE(run.layoutAll());
    EXPECT_FALSE(run.nodes[0].modulator);
    EXPECT_FALSE(run.nodes[1].modulator);
    EXPECT_EQ(run.nodes[0].component, run.nodes[1].component);
    EXPECT_EQ(run.x(1) - run.x(0), 8);
}

TEST(LayoutEngine, SameInputGivesTheSameResult) {
    auto build = [](Patch& run) {
        for (uint32_t i = 0; i < 12; ++i) run.nodes.push_back(node(float((i * 7) % 30), float((i * 13) % 40), 4, 3 + i % 3));
        run.edges = {cable(0, 1), cable(1, 2), cable(2, 0), cable(3, 2), cable(4, 5), cable(5, 6, 1, 3),
                     cable(0, 6, 3, 1), cable(7, 6, 2, 2, true), cable(8, 9), cable(9, 10), cable(8, 10, 1, 4)};
    };
    Patch a, b;
    build(a);
    build(b);
    ASSERT_TRUE(a.layoutAll());
    ASSERT_TRUE(b.layoutAll());
    for (uint32_t i = 0; i < a.nodes.size(); ++i) {
        EXPECT_EQ(a.x(i), b.x(i)) << i;
        EXPECT_EQ(a.y(i), b.y(i)) << i;
    }
}

TEST(LayoutEngine, ExhaustedArenaFailsWithOutOfMemory) {
    for (size_t allowed : {0u, 1u, 3u}) {
        allocators::ArenaMemorySource parent;
        parent.failAfter(allowed);
        ScratchArena scratch(parent);
        // Larger than one chunk: every stage needs more blocks from the parent.
        std::vector<LayoutNode> nodes;
        std::vector<LayoutEdge> edges;
        for (uint32_t i = 0; i < 3000; ++i) nodes.push_back(node(float(i), 0));
        for (uint32_t i = 0; i + 1 < 3000; ++i) edges.push_back(cable(i, i + 1));
        const Status result = layout(scratch, nodes, edges);
        ASSERT_FALSE(result.has_value()) << allowed;
        EXPECT_EQ(result.error(), Error::OutOfMemory);
    }
}

TEST(LayoutEngine, NoNodesSucceedAndOneNodeLandsAtTheOrigin) {
    ScratchArena scratch;
    EXPECT_TRUE(layout(scratch, {}, {}));
    std::vector<LayoutNode> one = {node(-3, 7)};
    ASSERT_TRUE(layout(scratch, one, {}));
    EXPECT_EQ(one[0].out_x, -3);
    EXPECT_EQ(one[0].out_y, 7);
}

}  // namespace
}  // namespace gui::layout_engine
