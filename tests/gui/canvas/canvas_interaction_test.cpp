// The canvas modes once a press has started them: the snapped mouse, a dragged node
// joining the neighbour beside it, the rubber band's strict overlap, and Alt-duplicate.
// Whole frames run through the harness where the gesture spans frames; edits go through
// the real command system and, for copies, the node groups.
#include "gui/canvas/canvas_interaction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "gui/nodes/command_system.h"
#include "gui/project/copy_paste.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace cs = gui::command_system;
using gui::InteractionMode;
using K = graph::SignalKind;

constexpr int key_left_control = 341, key_left_alt = 342;

class CanvasModes : public ::testing::Test {
protected:
    explicit CanvasModes(uint32_t max_nodes = 64) : fx(max_nodes) {
        cs::initHistory();
        cs::setGUI(&fx.gui());
        cs::setNodeGroupOps(&gui::copy_paste::nodeGroupOps());
    }
    ~CanvasModes() override { cs::deinit(); }

    test_support::CanvasFixture fx;
    test_support::GuiHarness& h = fx.harness;
    gui::GUI& gui() { return fx.gui(); }

    // A 4 x 2 test node at grid `at` with the given ports.
    uint16_t node(std::array<float, 2> at, std::initializer_list<K> in = {}, std::initializer_list<K> out = {},
                  graph::NodeType type = graph::NodeType::Empty) {
        const uint16_t id = fx.graph_fx.add(in, out, type);
        fx.place(id, at, {}, 4, 2);
        return id;
    }
    // The window point of world point (x, y) in the focused view.
    void moveToWorld(float x, float y) {
        const auto& view = cairnlib::renderer::g_view;
        h.moveTo((x + view.camera_offset[0]) * view.zoom, (y + view.camera_offset[1]) * view.zoom);
    }
    bool hasEdge(uint16_t s, uint16_t t) {
        return std::any_of(gui().edges.begin(), gui().edges.end(),
                           [&](const graph::Edge& e) { return e.source == s && e.target == t; });
    }
    std::array<float, 2> at(uint16_t id) { return gui().gui_nodes.find(id)->position; }
    size_t liveNodes() {
        size_t count = 0;
        for (uint16_t id = 1; id < 64; ++id) count += fx.graph().findNode(id) != nullptr;
        return count;
    }
};

TEST(SnappedMouse, RoundsDownToTheHalfGridUnit) {
    const struct {
        std::array<float, 2> world, grid;
    } cases[] = {{{17, 23}, {1.5f, 2.0f}}, {{0, 4.99f}, {0, 0}}, {{5, 10}, {0.5f, 1}}, {{-1, -5}, {-0.5f, -0.5f}}};
    for (const auto& c : cases) {
        EXPECT_EQ(gui::canvas_interaction::snappedMouse(c.world), c.grid) << c.world[0] << ", " << c.world[1];
    }
}

TEST_F(CanvasModes, ADroppedNodeJoinsTheNeighbourBesideItWhenTheGapIsAtMostOneUnit) {
    const struct {
        float x, y;     // where the dragged node stands (its neighbour's body is x 20..24, y 10..12)
        bool joined;
        bool dragged_left;  // the dragged node is the left one
    } cases[] = {
        {24.5f, 10, true, false},   // 0.5 right of the neighbour
        {25, 11.5f, true, false},   // a gap of exactly 1, overlapping by half a unit
        {25.5f, 10, false, false},  // a gap of 1.5
        {24.5f, 12, false, false},  // touching only at a corner: no vertical overlap
        {15.5f, 10, true, true},    // on the left: its output feeds the neighbour
    };
    for (const auto& c : cases) {
        gui().gui_nodes.clear();
        gui().edges.clear();
        const uint16_t neighbour = node({20, 10}, {K::Audio}, {K::Audio});
        const uint16_t dragged = node({c.x, c.y}, {K::Audio}, {K::Audio});
        h.frame();
        const size_t steps = cs::history().undo_stack.size();
        // Pressed and let go without moving: the release still joins it.
        moveToWorld(c.x * 10 + 20, c.y * 10 + 10);
        h.frame();
        h.buttons.insert(0);
        h.frame();
        h.frame();
        h.buttons.erase(0);
        h.frame();
        EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
        EXPECT_EQ(at(dragged), (std::array<float, 2>{c.x, c.y})) << "nothing moved";
        const bool joined = c.dragged_left ? hasEdge(dragged, neighbour) : hasEdge(neighbour, dragged);
        EXPECT_EQ(joined, c.joined) << c.x << ", " << c.y;
        EXPECT_EQ(gui().edges.size(), c.joined ? 1u : 0u) << c.x << ", " << c.y;
        EXPECT_EQ(cs::history().undo_stack.size(), steps + (c.joined ? 1 : 0)) << "one connect, no move step";
    }
}

TEST_F(CanvasModes, TheRubberBandTakesOnlyNodesItOverlapsAndASampleDragCancelsIt) {
    const uint16_t a = node({10, 10});  // world x 100..140, y 100..120
    const auto release = [&](std::array<float, 2> from, std::array<float, 2> to) {
        gui().selection.clear();
        gui().interaction_mode = InteractionMode::rubber_band;
        gui().selection_rect = {from, true, from, {0, 0}, true};
        gui().mouse_world = to;
        gui().left_down = 0;
        gui().left_released = 1;
        gui::canvas_interaction::updateRubberBand(gui());
        EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
        return gui().selection.contains(a);
    };
    EXPECT_FALSE(release({50, 50}, {100, 150})) << "touching the left edge";
    EXPECT_FALSE(release({140, 120}, {200, 200})) << "touching the bottom-right corner";
    EXPECT_TRUE(release({50, 50}, {100.5f, 150}));
    EXPECT_TRUE(release({139.5f, 119.5f}, {60, 60})) << "dragged up and left";

    gui().selection.clear();
    gui().interaction_mode = InteractionMode::rubber_band;
    gui().selection_rect = {{0, 0}, true, {0, 0}, {300, 300}, true};
    gui().sample_drag.active = true;
    gui().left_released = 1;
    gui::canvas_interaction::updateRubberBand(gui());
    gui().sample_drag.active = false;
    EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
    EXPECT_FALSE(gui().selection_rect.visible || gui().selection_rect.start_valid);
    EXPECT_FALSE(gui().selection.contains(a));
}

TEST_F(CanvasModes, CtrlDragLiftsTheNodeOutOfItsChainAndOneUndoPutsItAllBack) {
    const uint16_t a = node({0, 0}, {K::Audio}, {K::Audio}), m = node({10, 0}, {K::Audio}, {K::Audio});
    const uint16_t b = node({20, 0}, {K::Audio}, {K::Audio});
    fx.connect(a, 0, m, 0);
    fx.connect(m, 0, b, 0);
    h.frame();
    const size_t steps = cs::history().undo_stack.size();
    moveToWorld(120, 12);
    h.frame();
    h.keys.insert(key_left_control);
    h.buttons.insert(0);
    h.frame();
    for (float y : {40.0f, 70.0f, 112.0f}) {
        moveToWorld(120, y);
        h.frame();
    }
    h.buttons.erase(0);
    h.frame();
    h.keys.erase(key_left_control);
    h.frame();
    EXPECT_EQ(at(m), (std::array<float, 2>{10, 10}));
    EXPECT_TRUE(hasEdge(a, b));
    EXPECT_FALSE(hasEdge(a, m) || hasEdge(m, b));
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1) << "the lift and the move are one step";

    cs::undo();
    EXPECT_EQ(at(m), (std::array<float, 2>{10, 0}));
    EXPECT_TRUE(hasEdge(a, m) && hasEdge(m, b));
    EXPECT_FALSE(hasEdge(a, b));
}

// Two Gain nodes, A cabled into B, both selected; A is grabbed at its middle.
class AltDuplicate : public CanvasModes {
protected:
    explicit AltDuplicate(uint32_t max_nodes = 64) : CanvasModes(max_nodes) {}
    uint16_t a = 0, b = 0;
    void twoGains() {
        a = fx.graph_fx.addReal(graph::NodeType::Gain);
        b = fx.graph_fx.addReal(graph::NodeType::Gain);
        fx.place(a, {0, 0});
        fx.place(b, {10, 0});
        fx.connect(a, 0, b, 0);
        (void)gui().selection.add(a);
        (void)gui().selection.add(b);
        h.frame();
    }
    // Grabs A, holds Alt for a frame, lets it go, holds it again while moving 10 grid
    // units down, and lets the button go.
    void altDrag() {
        moveToWorld(25, 25);
        h.frame();
        h.buttons.insert(0);
        h.frame();
        h.keys.insert(key_left_alt);
        h.frame();
        h.keys.erase(key_left_alt);
        h.frame();
        h.keys.insert(key_left_alt);
        moveToWorld(25, 125);
        h.frame();
        h.keys.erase(key_left_alt);
        h.buttons.erase(0);
        h.frame();
    }
    std::vector<uint16_t> others() {
        std::vector<uint16_t> out;
        for (const auto& [id, record] : gui().gui_nodes) {
            if (id != a && id != b) out.push_back(id);
        }
        return out;
    }
};

TEST_F(AltDuplicate, AltMakesOneCopyOfTheSelectionAndOneUndoTakesCopiesAndMoveAway) {
    twoGains();
    const size_t steps = cs::history().undo_stack.size();
    altDrag();
    EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
    const std::vector<uint16_t> copies = others();
    ASSERT_EQ(copies.size(), 2u) << "Alt pressed twice duplicates once";
    EXPECT_EQ(at(a), (std::array<float, 2>{0, 0})) << "the originals stay";
    EXPECT_EQ(at(b), (std::array<float, 2>{10, 0}));
    const uint16_t copy_a = at(copies[0])[0] == 0 ? copies[0] : copies[1];
    const uint16_t copy_b = copy_a == copies[0] ? copies[1] : copies[0];
    EXPECT_EQ(at(copy_a), (std::array<float, 2>{0, 10})) << "the copies were dragged";
    EXPECT_EQ(at(copy_b), (std::array<float, 2>{10, 10}));
    EXPECT_TRUE(hasEdge(a, b) && hasEdge(copy_a, copy_b)) << "the inner cable is copied";
    EXPECT_EQ(fx.graph().findNode(copy_a)->nodeType(), graph::NodeType::Gain);
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1) << "copies and move are one step";
    EXPECT_EQ(gui().selection.size(), 2u);
    EXPECT_TRUE(gui().selection.contains(copy_a) && gui().selection.contains(copy_b));

    cs::undo();
    EXPECT_TRUE(others().empty());
    EXPECT_EQ(liveNodes(), 2u) << "the copies left the engine too";
    EXPECT_EQ(at(a), (std::array<float, 2>{0, 0}));
    EXPECT_TRUE(hasEdge(a, b));
    EXPECT_EQ(gui().edges.size(), 1u);

    cs::redo();
    const std::vector<uint16_t> again = others();
    ASSERT_EQ(again.size(), 2u);
    std::vector<std::array<float, 2>> places{at(again[0]), at(again[1])};
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::array<float, 2>>{{0, 10}, {10, 10}})) << "made again where they were moved";
    EXPECT_EQ(gui().edges.size(), 2u);
}

// A slow frame takes Alt and the whole move at once: the copies are made from where the
// drag started and still go all the way, held where the original was held.
TEST_F(AltDuplicate, CopiesMadeInTheFrameThatTakesTheWholeMoveGoAllTheWay) {
    twoGains();
    moveToWorld(25, 25);
    h.frame();
    h.buttons.insert(0);
    h.frame();
    h.keys.insert(key_left_alt);
    moveToWorld(25, 125);
    h.frame();
    h.keys.erase(key_left_alt);
    h.buttons.erase(0);
    h.frame();
    const std::vector<uint16_t> copies = others();
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(at(a), (std::array<float, 2>{0, 0})) << "the originals stay";
    std::vector<std::array<float, 2>> places{at(copies[0]), at(copies[1])};
    std::sort(places.begin(), places.end());
    EXPECT_EQ(places, (std::vector<std::array<float, 2>>{{0, 10}, {10, 10}})) << "the copies were dragged";
}

TEST_F(AltDuplicate, APluginNodeRefusesTheDuplicateAndTheOriginalsAreDragged) {
    twoGains();
    const uint16_t plugin = fx.graph_fx.add({{K::Audio}, {K::Audio}, graph::NodeType::PluginNode});
    fx.place(plugin, {20, 0});
    (void)gui().selection.add(plugin);
    h.frame();
    altDrag();
    EXPECT_TRUE(others() == std::vector<uint16_t>{plugin});
    EXPECT_EQ(liveNodes(), 3u);
    EXPECT_EQ(graph::message_log::statusMessage().view(), gui::copy_paste::duplicate_plugin_text);
    EXPECT_EQ(at(a), (std::array<float, 2>{0, 10})) << "the originals were dragged instead";
    EXPECT_EQ(at(plugin), (std::array<float, 2>{20, 10}));
}

class AltDuplicateAtTheNodeLimit : public AltDuplicate {
protected:
    AltDuplicateAtTheNodeLimit() : AltDuplicate(4) {}
};

TEST_F(AltDuplicateAtTheNodeLimit, CopiesThatCannotAllBeMadeLeaveNothingBehind) {
    twoGains();  // ids 1 and 2; one id is left, two copies are needed
    const size_t steps = cs::history().undo_stack.size();
    altDrag();
    EXPECT_TRUE(others().empty());
    EXPECT_EQ(liveNodes(), 2u) << "the copy made before the failure is gone";
    EXPECT_EQ(at(a), (std::array<float, 2>{0, 10})) << "the originals were dragged instead";
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1) << "only the move";
    EXPECT_TRUE(hasEdge(a, b));
    cs::undo();
    EXPECT_EQ(at(a), (std::array<float, 2>{0, 0}));
}

}  // namespace
