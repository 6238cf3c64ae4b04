// Push-aside along a cable: which nodes move, how far, and that they come back.
#include <gtest/gtest.h>

#include "gui/gui.h"
#include "gui/canvas/make_room.h"
#include "gui/support/canvas_fixture.h"

namespace {

using K = graph::SignalKind;

class MakeRoom : public ::testing::Test {
protected:
    test_support::CanvasFixture fx;
    gui::make_room::RoomMaker room;
    gui::GUI& gui() { return fx.gui(); }

    ~MakeRoom() override { room.deinit(); }

    // A 4 x 2 node with one Audio input and one Audio output at (x, y).
    uint16_t node(float x, float y = 0) {
        const uint16_t id = fx.graph_fx.add({K::Audio}, {K::Audio});
        fx.place(id, {x, y}, {}, 4, 2);
        return id;
    }
    // The node being carried: not on the canvas, 4 x 2 at (x, y).
    static gui::GUINode ghost(float x, float y = 0) {
        gui::GUINode g;
        g.node_id = 999;
        g.position = {x, y};
        g.width = 4;
        g.height = 2;
        return g;
    }
    float x(uint16_t id) { return gui().gui_nodes.find(id)->position[0]; }
};

TEST_F(MakeRoom, AGhostBetweenTwoNodesPushesBothApartAndTheyComeBack) {
    const uint16_t a = node(0), b = node(6);
    fx.connect(a, 0, b, 0);

    // Ghost centre 6: B (centre 8) goes right by ceil(2 (4 + 4 + 1 - 6 + 1.5)) / 2 = 4.5,
    // A (centre 2) left by ceil(2 (0 + 4 + 1 - 4 + 1.5)) / 2 = 2.5.
    EXPECT_TRUE(room.make(gui(), 999, ghost(4), a, b));
    EXPECT_FLOAT_EQ(x(b), 10.5f);
    EXPECT_FLOAT_EQ(x(a), -2.5f);

    // The next frame starts by restoring; with the ghost far away nothing is pushed.
    room.restore(gui());
    EXPECT_FALSE(room.make(gui(), 999, ghost(4, 40), a, b));
    EXPECT_FLOAT_EQ(x(a), 0);
    EXPECT_FLOAT_EQ(x(b), 6);
}

TEST_F(MakeRoom, DownstreamAndCrowdedNodesMoveAlongButNeverAcrossTheGhost) {
    const uint16_t a = node(0), b = node(6), c = node(12);
    fx.connect(a, 0, b, 0);
    fx.connect(b, 0, c, 0);
    const uint16_t loose = node(17);  // no cable: it moves because the pushed C would crowd it
    EXPECT_TRUE(room.make(gui(), 999, ghost(4), a, b));
    EXPECT_FLOAT_EQ(x(c), 16.5f);
    EXPECT_FLOAT_EQ(x(loose), 21.5f);
    room.restore(gui());
    EXPECT_FLOAT_EQ(x(c), 12);
    EXPECT_FLOAT_EQ(x(loose), 17);

    // A wide node below, centred left of the ghost (5.5 < 6), that the pushed B would
    // crowd: the push is refused and nothing moves.
    const uint16_t wide = fx.graph_fx.add({K::Audio}, {K::Audio});
    fx.place(wide, {0, 3}, {}, 11, 2);
    EXPECT_FALSE(room.make(gui(), 999, ghost(4), a, b));
    EXPECT_FLOAT_EQ(x(a), 0);
    EXPECT_FLOAT_EQ(x(b), 6);
    EXPECT_FLOAT_EQ(x(c), 12);
}

}  // namespace
