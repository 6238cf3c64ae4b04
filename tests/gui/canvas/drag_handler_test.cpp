// The node drag's collision test and the free-spot search for new nodes.
#include <gtest/gtest.h>

#include <vector>

#include "gui/canvas/drag_handler.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"

namespace {

using K = graph::SignalKind;

class DragHandler : public ::testing::Test {
protected:
    test_support::CanvasFixture fx;
    gui::GUI& gui() { return fx.gui(); }
    uint16_t node(std::array<float, 2> at, float w = 4, float h = 2) {
        const uint16_t id = fx.graph_fx.add({K::Audio}, {K::Audio});
        fx.place(id, at, {}, w, h);
        return id;
    }
};

TEST_F(DragHandler, WouldCollideKeepsOneUnitAcrossAndTwoDown) {
    const uint16_t dragged = node({0, 0});
    node({10, 0});  // 4 x 2 obstacle
    gui().selection.add(dragged);
    gui().drag.startDragging(gui(), dragged);
    struct Case {
        float dx, dy;
        bool collides;
    } cases[] = {
        {5, 0, false},    // its right edge 1 unit left of the obstacle
        {5.5f, 0, true},  // 0.5 units apart
        {15, 0, false},   // n.x = o.x + o.w + 1
        {14.5f, 0, true},
        {10, 4, false},   // n.y = o.y + o.h + 2
        {10, 3.5f, true},  // n.y = o.y + o.h + 1.5: the vertical gap must be 2
        {10, -4, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui().drag.wouldCollide(gui(), c.dx, c.dy), c.collides) << c.dx << ", " << c.dy;
    }
    // Hidden nodes count only while shown.
    gui().gui_nodes.find(node({0, 10}))->hidden = true;
    EXPECT_FALSE(gui().drag.wouldCollide(gui(), 0, 10));
    gui().settings.show_hidden_nodes = true;
    EXPECT_TRUE(gui().drag.wouldCollide(gui(), 0, 10));
}

// 0 x 0 bodies block an open box 1 unit either side and 2 above and below: each case
// blocks the earlier candidates so that the next one in ring order is found.
TEST_F(DragHandler, FreeSpotSearchTriesRingsInOrder) {
    struct Case {
        std::vector<std::array<float, 2>> obstacles;
        std::array<float, 2> found;
    } cases[] = {
        {{}, {0, 0}},                                  // the wanted spot is free
        {{{0, 0}}, {-1, -1}},                          // ring 1 starts at (-1, -1)
        {{{0, 0}, {-1.5f, 0}}, {1, -1}},               // column -1 blocked; x outer, y from -1
        {{{0, 0}, {-1.5f, 0}, {1.5f, -2}}, {1, 0}},    // (1, -1) and (1, -0.5) blocked too
        {{{0, 0}, {-1.5f, 0}, {1.5f, -2}, {1.5f, 1.5f}}, {-2, -2}},  // ring 1 full: ring 2
    };
    for (const Case& c : cases) {
        gui().gui_nodes.clear();
        for (const auto& at : c.obstacles) node(at, 0, 0);
        EXPECT_EQ(gui::drag_handler::findNonOverlappingPosition(gui(), {0, 0}, 0, 0, 0), c.found)
            << c.obstacles.size() << " obstacles";
    }
    // Nothing free within 50 units: the wanted spot comes back.
    gui().gui_nodes.clear();
    const uint16_t everywhere = node({-60, -60}, 120, 120);
    EXPECT_EQ(gui::drag_handler::findNonOverlappingPosition(gui(), {3, 4}, 0, 4, 2), (std::array<float, 2>{3, 4}));
    // Nodes of other views do not count.
    gui().gui_nodes.find(everywhere)->subpatch_id = 7;
    EXPECT_EQ(gui::drag_handler::findNonOverlappingPosition(gui(), {3, 4}, 0, 4, 2), (std::array<float, 2>{3, 4}));
}

}  // namespace
