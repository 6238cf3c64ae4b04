// The canvas press handler: what a press, a Shift press and a double click start,
// probes, select-all and the rubber band's drawing. Input is set on the GUI root the way
// the frame's snapshot sets it; edits go through the real command system.
#include "gui/canvas/selection.h"

#include <gtest/gtest.h>

#include <vector>

#include "cairnlib/renderer.h"
#include "gui/nodes/command_system.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"
#include "gui/support/gui_harness.h"

namespace {

namespace cs = gui::command_system;
using gui::InteractionMode;
using K = graph::SignalKind;

std::vector<gui::NodeSearchRequest> searches;

class Selection : public ::testing::Test {
protected:
    test_support::CanvasFixture fx;
    gui::GUI& gui() { return fx.gui(); }

    Selection() {
        cs::initHistory();
        cs::setGUI(&fx.gui());
        searches.clear();
        gui().open_node_search = [](gui::GUI&, const gui::NodeSearchRequest& r) { searches.push_back(r); };
    }
    ~Selection() override { cs::deinit(); }

    // A 4 x 2 node with the given ports at grid (x, y): inputs left, outputs right at 0.5.
    uint16_t node(std::array<float, 2> at, std::initializer_list<K> in = {}, std::initializer_list<K> out = {}) {
        const uint16_t id = fx.graph_fx.add(in, out);
        fx.place(id, at, {}, 4, 2);
        return id;
    }
    // A left press at world `at` this frame; the handler runs on it.
    void press(std::array<float, 2> at, bool shift = false, bool double_click = false) {
        gui().interaction_mode = InteractionMode::idle;
        gui().mouse_world = at;
        gui().left_pressed = 1;
        gui().shift = shift ? 1 : 0;
        gui().double_click = double_click ? 1 : 0;
        ASSERT_TRUE(gui::selection::handleNodeSelection(gui()));
    }
    std::vector<uint16_t> selected() {
        return {gui().selection.ids().begin(), gui().selection.ids().end()};
    }
};

TEST_F(Selection, PortsComeBeforeBodiesAndTheBodyIsHitWithItsPortMargin) {
    const uint16_t a = node({2, 3}, {K::Audio}, {K::Audio});
    // Input anchor at world (15, 30). A press 4 units left of the body, away from the port: selected.
    press({16, 40});
    EXPECT_EQ(selected(), std::vector<uint16_t>{a});
    EXPECT_EQ(gui().interaction_mode, InteractionMode::dragging_nodes);
    EXPECT_TRUE(gui().drag.active);
    gui().drag.clear();

    // Near the port: a cable drag from it, and the port becomes every view's probe.
    press({16, 31}, true);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::dragging_cable);
    EXPECT_TRUE(gui().connection_drag.active);
    EXPECT_TRUE(gui().connection_drag.sticky);
    EXPECT_EQ(gui().connection_drag.start.node_id, a);
    for (const gui::ProbeTarget& t : gui().probe_targets) {
        EXPECT_TRUE(t.valid && t.node_id == a && !t.is_output && t.port == 0);
    }
    // The same port again keeps every view's history.
    const uint32_t generation = gui().probe_targets[0].generation;
    press({16, 31});
    EXPECT_EQ(gui().probe_targets[0].generation, generation);
}

TEST_F(Selection, OverlapsShiftAndEmptyCanvas) {
    const uint16_t first = node({0, 0});
    node({1, 0});  // overlaps the first; the first in map order wins
    const uint16_t other = node({20, 0});
    press({25, 10});
    EXPECT_EQ(selected(), std::vector<uint16_t>{first});

    // Shift adds the pressed node and drags the whole selection.
    press({205, 10}, true);
    EXPECT_EQ(selected(), (std::vector<uint16_t>{first, other}));
    EXPECT_EQ(gui().drag.dragged_positions.size(), 2u);
    // Shift on a selected node keeps it.
    press({25, 10}, true);
    EXPECT_EQ(selected().size(), 2u);

    // Empty canvas with Shift keeps the selection and starts a rubber band there.
    press({500, 500}, true);
    EXPECT_EQ(selected().size(), 2u);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::rubber_band);
    EXPECT_TRUE(gui().selection_rect.visible);
    EXPECT_EQ(gui().selection_rect.start, (std::array<float, 2>{500, 500}));
    // Without Shift it clears it.
    press({500, 500});
    EXPECT_TRUE(selected().empty());
}

TEST_F(Selection, ShiftOnAnAudioCableInsertsAnAttenuverterAndDoesNothingElse) {
    const uint16_t a = node({0, 0}, {}, {K::Audio, K::Gate});
    const uint16_t b = node({20, 0}, {K::Audio, K::Gate});
    fx.connect(a, 0, b, 0);  // straight line at world y 0 + 5 - 5 = 0 ... anchors (45, 0) and (195, 0)
    fx.connect(a, 1, b, 1);  // at y 10
    const size_t steps = cs::history().undo_stack.size();

    press({120, 0}, true);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
    EXPECT_TRUE(selected().empty());
    EXPECT_FALSE(gui().probe_targets[0].valid);
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1) << "one step for the insertion";
    const bool cable_left = std::any_of(gui().edges.begin(), gui().edges.end(), [&](const graph::Edge& e) {
        return e.source == a && e.source_port == 0 && e.target == b;
    });
    EXPECT_FALSE(cable_left);

    // On a Gate cable Shift probes and goes on to the rubber band.
    press({120, 10}, true);
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1);
    EXPECT_TRUE(gui().probe_targets[0].valid);
    EXPECT_EQ(gui().probe_targets[0].node_id, a);
    EXPECT_TRUE(gui().probe_targets[0].is_output);
    EXPECT_EQ(gui().probe_targets[0].port, 1);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::rubber_band);
}

TEST_F(Selection, DoubleClicksOpenTheSearchExceptOverTheSidebarWhereverItIsDocked) {
    const uint16_t a = node({0, 0}, {}, {K::Audio});
    const uint16_t b = node({20, 0}, {K::Audio});
    fx.connect(a, 0, b, 0);

    press({120, 0}, false, true);  // on the cable
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_TRUE(searches[0].insert_edge && searches[0].insert_edge->source == a);
    EXPECT_EQ(searches[0].kind_filter, uint8_t(K::Audio));
    EXPECT_EQ(gui().double_click, 0) << "consumed";

    press({46, 1}, false, true);  // on a's output port
    ASSERT_EQ(searches.size(), 2u);
    ASSERT_TRUE(searches[1].connect_port);
    EXPECT_EQ(searches[1].connect_port->node_id, a);
    EXPECT_FALSE(searches[1].insert_edge);

    press({25, 10}, false, true);  // on a body: selects, no search
    EXPECT_EQ(searches.size(), 2u);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::dragging_nodes);

    // The sidebar docked on the right: a double click over it starts a rubber band, one
    // left of where its width would reach opens the search.
    gui::panel_wm::PanelNode* sidebar = nullptr;
    for (auto& n : gui().panels.nodes) {
        const auto* tab = n.activeTab();
        if (n.isLeaf() && tab && tab->kind == gui::panel_wm::ContentKind::Sidebar) sidebar = &n;
    }
    ASSERT_TRUE(sidebar);
    sidebar->rect = {1300, 35, 240, 900};
    gui().panels.sidebar_rect = {1300, 60, 240, 875};
    gui().mouse = {1400, 500};
    press({900, 900}, false, true);
    EXPECT_EQ(searches.size(), 2u);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::rubber_band);
    gui().mouse = {100, 500};
    press({900, 900}, false, true);
    ASSERT_EQ(searches.size(), 3u);
    EXPECT_FALSE(searches[2].insert_edge || searches[2].connect_port || searches[2].kind_filter);
}

TEST_F(Selection, SelectAllLeavesHiddenNodesUnlessShownAndNodesOfOtherViews) {
    const uint16_t a = node({0, 0}), hidden = node({10, 0}), elsewhere = node({20, 0});
    gui().gui_nodes.find(hidden)->hidden = true;
    gui().gui_nodes.find(elsewhere)->subpatch_id = 3;
    gui::selection::selectAll(gui());
    EXPECT_EQ(selected(), std::vector<uint16_t>{a});
    gui().settings.show_hidden_nodes = true;
    gui::selection::selectAll(gui());
    EXPECT_EQ(selected(), (std::vector<uint16_t>{a, hidden}));
}

TEST_F(Selection, TheRubberBandIsDrawnOnlyWhileItIsBeingDragged) {
    namespace r = cairnlib::renderer;
    auto& rect = gui().selection_rect;
    rect = {{10, 10}, true, {10, 10}, {50, 20}, true};
    r::beginFrameCommands();
    gui().interaction_mode = InteractionMode::dragging_nodes;
    gui::selection::drawSelectionRect(gui());
    EXPECT_EQ(r::g_command_count, 0u);
    gui().interaction_mode = InteractionMode::rubber_band;
    gui::selection::drawSelectionRect(gui());
    ASSERT_EQ(r::g_command_count, 2u);
    const float zoom = r::g_view.zoom;
    const auto& outline = r::g_commands[0];
    EXPECT_EQ(outline.kind, r::DrawKind::rounded_rect_outline);
    EXPECT_EQ(outline.color.a, 80);
    EXPECT_EQ(outline.z, 30);
    EXPECT_FLOAT_EQ(outline.rounded_rect_outline.w, 50 * zoom);
    EXPECT_FLOAT_EQ(outline.rounded_rect_outline.radius, 3 * zoom);
    EXPECT_EQ(r::g_commands[1].kind, r::DrawKind::rounded_rect);
    EXPECT_EQ(r::g_commands[1].color.a, 10);
    r::beginFrameCommands();
}

// Whole frames through the harness: the press, the drag and the release as the update
// runs them, over the canvas of the default panel tree at zoom 2.
class CanvasFrames : public Selection {
protected:
    test_support::GuiHarness& h = fx.harness;
    // The window point of world point (x, y) in the focused view.
    std::array<double, 2> screen(float x, float y) {
        const auto& view = cairnlib::renderer::g_view;
        return {(x + view.camera_offset[0]) * view.zoom, (y + view.camera_offset[1]) * view.zoom};
    }
    void dragWorld(std::array<float, 2> from, std::array<float, 2> to) {
        const auto a = screen(from[0], from[1]), b = screen(to[0], to[1]);
        h.drag(a[0], a[1], b[0], b[1]);
    }
    bool hasEdge(uint16_t s, uint16_t t) {
        return std::any_of(gui().edges.begin(), gui().edges.end(),
                           [&](const graph::Edge& e) { return e.source == s && e.target == t; });
    }
};

TEST_F(CanvasFrames, DroppingANodeIntoACableIsOneUndoStep) {
    const uint16_t a = node({0, 10}, {}, {K::Audio}), b = node({20, 10}, {K::Audio});
    fx.connect(a, 0, b, 0);  // level at world y 100
    const uint16_t m = node({10, 30}, {K::Audio}, {K::Audio});
    h.frame();
    const size_t steps = cs::history().undo_stack.size();

    // Grabbed at world (120, 310), released at (100, 105): its corner goes to (8, 9.5), over the cable.
    dragWorld({120, 310}, {100, 105});
    EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
    EXPECT_EQ(gui().gui_nodes.find(m)->position, (std::array<float, 2>{8, 9.5f}));
    EXPECT_TRUE(hasEdge(a, m) && hasEdge(m, b));
    EXPECT_FALSE(hasEdge(a, b));
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1) << "the splice and the move are one step";
    EXPECT_FALSE(gui().drag.active);

    cs::undo();
    EXPECT_EQ(gui().gui_nodes.find(m)->position, (std::array<float, 2>{10, 30}));
    EXPECT_TRUE(hasEdge(a, b));
    EXPECT_FALSE(hasEdge(a, m) || hasEdge(m, b));
}

// A cable drag whose press, moves and release all arrive while one slow frame runs makes
// the cable as the same drag spread over many frames does: the press is taken where it
// happened, on the port, not where the pointer is at the next frame.
TEST_F(CanvasFrames, ACableDraggedWhileOneSlowFrameRunsIsMade) {
    using E = cairnlib::input::EventKind;
    for (const bool slow : {false, true}) {
        SCOPED_TRACE(slow ? "inside one frame" : "a frame per step");
        const float row = slow ? 40 : 10;  // the ports at world y 10 x row
        const uint16_t a = node({0, row}, {}, {K::Audio}), b = node({20, row}, {K::Audio});
        h.frame();
        const auto at = [&](float x, float y) {
            const auto p = screen(x, y + 10 * row - 100);
            h.queue({.kind = E::cursor, .x = p[0], .y = p[1]});
            if (!slow) h.frame();
        };
        const auto button = [&](bool down) {
            h.queue({.kind = E::button, .down = uint8_t(down), .code = 0});
            if (!slow) h.frame();
        };
        at(46, 100);  // a's output
        button(true);
        for (int step = 1; step <= 5; ++step) at(46 + 25 * float(step), 100 + 6 * float(step % 2));
        at(194, 100);
        button(false);
        for (int f = 0; f < 8; ++f) h.frame();
        EXPECT_TRUE(hasEdge(a, b));
        EXPECT_TRUE(gui().selection.empty()) << "the drag became a marquee";
        EXPECT_EQ(cairnlib::input::queuedEventCount(), 0u);
    }
}

TEST_F(CanvasFrames, DraggedNodesSlideAlongAnObstacleAndTheRubberBandSelects) {
    const uint16_t a = node({10, 10}), wall = node({20, 0}, {}, {});
    gui().gui_nodes.find(wall)->height = 40;  // a tall node in the way
    h.frame();
    // Dragged right and down into the wall in four steps: from the second step on x stays
    // where the first left it (13), y follows the mouse.
    dragWorld({120, 110}, {250, 200});
    const auto& at = gui().gui_nodes.find(a)->position;
    EXPECT_EQ(at, (std::array<float, 2>{13, 19}));
    EXPECT_EQ(cs::history().undo_stack.size(), 1u);

    // A band from empty canvas over both bodies selects both.
    gui().selection.clear();
    dragWorld({50, 500}, {400, -5});
    EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
    EXPECT_EQ(selected().size(), 2u);
    EXPECT_TRUE(gui().selection.contains(a) && gui().selection.contains(wall));
}

}  // namespace
