// Push-aside along a cable: which nodes move, how far, and that they come back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "gui/gui.h"
#include "gui/canvas/drag_handler.h"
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

// The push as plainly as it can be said, for comparison: the cables walked member by
// member over the whole cable list, the crowded nodes found by looking at every node
// against every member again until none is added. Returns the positions afterwards (all
// nodes' when it moves them) and whether any moved.
struct Plain {
    std::map<uint16_t, std::array<float, 2>> positions;
    bool moved = false;
};
Plain plainPush(const gui::GUI& gui, uint16_t inserted, const gui::GUINode& record, uint16_t source, uint16_t target) {
    Plain out;
    for (const auto& [id, n] : gui.gui_nodes) out.positions[id] = n.position;
    const auto node = [&](uint16_t id) { return gui.gui_nodes.find(id); };
    const auto centre = [](const gui::GUINode& n) { return n.position[0] + n.width / 2; };
    const float c = centre(record);
    const auto side = [&](uint16_t seed, bool right, std::vector<uint16_t>& ids, float& amount) {
        const auto pushed = [&](const gui::GUINode& n) { return right ? centre(n) > c : centre(n) < c; };
        const auto has = [&](uint16_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
        ids = {seed};
        for (size_t i = 0; i < ids.size(); ++i) {
            for (const graph::Edge& e : gui.edges) {
                if ((right ? e.source : e.target) != ids[i]) continue;
                const uint16_t other = right ? e.target : e.source;
                if (other == inserted || has(other)) continue;
                const gui::GUINode* n = node(other);
                if (n && gui.isShown(*n) && pushed(*n)) ids.push_back(other);
            }
        }
        float overlap = 0;
        for (uint16_t id : ids) {
            const gui::GUINode& m = *node(id);
            if (record.position[1] < m.position[1] + m.height + 2 && record.position[1] + record.height + 2 > m.position[1])
                overlap = std::max(overlap, right ? record.position[0] + record.width + 1 - m.position[0]
                                                  : m.position[0] + m.width + 1 - record.position[0]);
        }
        amount = overlap <= 0 ? 0 : std::ceil(2 * (overlap + 1.5f)) / 2;
        if (amount == 0) return true;
        for (bool added = true; added;) {
            added = false;
            for (const auto& [id, s] : gui.gui_nodes) {
                if (id == inserted || !gui.isShown(s) || has(id)) continue;
                for (size_t i = 0; i < ids.size(); ++i) {
                    const gui::GUINode& m = *node(ids[i]);
                    const std::array<float, 2> moved{m.position[0] + (right ? amount : -amount), m.position[1]};
                    if (!gui::drag_handler::bodiesCollide(moved, {m.width, m.height}, s.position, {s.width, s.height}))
                        continue;
                    if (!pushed(s)) return false;
                    ids.push_back(id);
                    added = true;
                    break;
                }
            }
        }
        return true;
    };
    std::vector<uint16_t> right, left;
    float right_amount = 0, left_amount = 0;
    if (centre(*node(target)) > c) {
        if (!side(target, true, right, right_amount)) return out;
        if (std::count(right.begin(), right.end(), source) != 0) return out;
    }
    if (centre(*node(source)) < c) {
        if (!side(source, false, left, left_amount)) return out;
        if (std::count(left.begin(), left.end(), target) != 0) return out;
    }
    for (uint16_t id : right)
        if (std::count(left.begin(), left.end(), id) != 0) return out;
    for (uint16_t id : right_amount > 0 ? right : std::vector<uint16_t>{}) out.positions[id][0] += right_amount;
    for (uint16_t id : left_amount > 0 ? left : std::vector<uint16_t>{}) out.positions[id][0] -= left_amount;
    out.moved = (right_amount > 0 && !right.empty()) || (left_amount > 0 && !left.empty());
    return out;
}

// Crowded patches of chains and branches, the ghost over a cable of each in turn: the
// push finds the same nodes and moves them as far as the plain closure does.
TEST_F(MakeRoom, PushesAsThePlainClosureDoesInCrowdedPatches) {
    std::mt19937 random(149);
    int moved_cases = 0, refused_cases = 0;
    for (int patch = 0; patch < 12; ++patch) {
        test_support::CanvasFixture local(200, 2000);
        gui::GUI& g = local.gui();
        std::vector<uint16_t> ids;
        std::uniform_int_distribution<int> column(0, 59), row(0, 15), wide(2, 6), tall(2, 4);
        for (int i = 0; i < 120; ++i) {
            const uint16_t id = local.graph_fx.add({K::Audio, K::Audio}, {K::Audio});
            local.place(id, {0.5f * float(column(random)), 1.5f * float(row(random))}, {}, float(wide(random)),
                        float(tall(random)));
            ids.push_back(id);
        }
        std::vector<std::pair<uint16_t, uint16_t>> cables;
        for (size_t i = 0; i + 1 < ids.size(); ++i) {
            // Chains left to right, with a branch now and then.
            const uint16_t a = ids[i], b = ids[i + 1];
            if (g.gui_nodes.find(a)->position[0] < g.gui_nodes.find(b)->position[0]) {
                local.connect(a, 0, b, 0);
                cables.emplace_back(a, b);
            }
            if (i % 7 == 0 && i + 5 < ids.size()) {
                local.connect(a, 0, ids[i + 5], 1);
                cables.emplace_back(a, ids[i + 5]);
            }
        }
        for (const auto& [source, target] : cables) {
            const gui::GUINode& from = *g.gui_nodes.find(source);
            const gui::GUINode& to = *g.gui_nodes.find(target);
            const gui::GUINode carried = ghost((from.position[0] + to.position[0]) / 2, from.position[1]);
            const Plain expected = plainPush(g, 999, carried, source, target);
            gui::make_room::RoomMaker maker;
            const bool moved = maker.make(g, 999, carried, source, target);
            EXPECT_EQ(moved, expected.moved) << "patch " << patch << ", cable " << source << " -> " << target;
            for (const auto& [id, at] : expected.positions)
                ASSERT_EQ(g.gui_nodes.find(id)->position, at) << "node " << id << ", cable " << source << " -> " << target;
            maker.restore(g);
            ++(moved ? moved_cases : refused_cases);
        }
    }
    std::printf("%d pushes made, %d not\n", moved_cases, refused_cases);
    EXPECT_GT(moved_cases, 20);
}

}  // namespace
