// Placing a new node: it follows the mouse, pushes the nodes along a cable aside, and a
// click places it into the cable as one undo step; a right click or Escape removes it.
#include "gui/canvas/node_placement.h"

#include <gtest/gtest.h>

#include "graph/core/commands.h"
#include "gui/canvas/canvas_interaction.h"
#include "gui/nodes/command_system.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace cs = gui::command_system;
namespace np = gui::node_placement;
using gui::InteractionMode;
using K = graph::SignalKind;

// Runs placements against the real command system, whose history is global: it is set up before
// each test and taken down after it. The tests drive the handler directly, one call for a frame.
class NodePlacement : public ::testing::Test {
protected:
    test_support::CanvasFixture fx;
    gui::GUI& gui() { return fx.gui(); }

    NodePlacement() {
        cs::initHistory();
        cs::setGUI(&fx.gui());
    }
    // Runs before the fixture member is destroyed, so the placement state can still be reached
    // through the GUI.
    ~NodePlacement() override {
        np::deinit(gui().placement);
        cs::deinit();
    }

    // One audio input and one audio output let the node stand at either end of a cable or be
    // spliced into it. Position and size are in grid units.
    uint16_t node(std::array<float, 2> at, float w = 4, float h = 2) {
        const uint16_t id = fx.graph_fx.add({K::Audio}, {K::Audio}, graph::NodeType::Gain);
        fx.place(id, at, {}, w, h);
        return id;
    }
    // One frame of the placement with the mouse at world `at`.
    void frame(std::array<float, 2> at, bool left = false, bool right = false) {
        // Both buttons are written each time, so a press lasts for one frame unless the next call
        // asks for it again.
        gui().mouse_world = at;
        gui().left_pressed = left;
        gui().right_pressed = right;
        np::handleNodePlacement(gui());
    }
    // Needs the record to be in the map. A node being carried is outside it, so this must not be
    // called for the placed node until it is dropped.
    float x(uint16_t id) { return gui().gui_nodes.find(id)->position[0]; }
    bool hasEdge(uint16_t s, uint16_t t) {
        return std::any_of(gui().edges.begin(), gui().edges.end(),
                           [&](const graph::Edge& e) { return e.source == s && e.target == t; });
    }
    // Commands posted to the engine and not yet run, by kind.
    size_t posted(graph::CommandKind kind) {
        // Pops the commands to count them, so the ring is empty afterwards, other kinds included.
        // A second call counts just what was posted since.
        size_t n = 0;
        graph::GraphCommand c;
        while (fx.graph().commandRing()->pop(c)) n += graph::CommandKind(c.kind()) == kind;
        return n;
    }
};

// The ghost at x 4 with width 4 covers 4 to 8. Node a moves to -2.5 and so ends at 1.5, and b
// starts at 10.5: 2.5 grid units stay free on each side.
TEST_F(NodePlacement, PlacedOnACableWithRoomMadeAsOneUndoStep) {
    const uint16_t a = node({0, 0}), b = node({6, 0});
    fx.connect(a, 0, b, 0);
    const uint16_t placed = node({0, 40});  // its record, as the engine's answer made it
    np::requestPlacement(gui(), placed);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::placing_node);

    // Mouse at world (60, 10): the ghost's corner lands on (4, 0), over the cable.
    frame({60, 10});
    ASSERT_TRUE(gui().placement.active);
    EXPECT_FALSE(gui().gui_nodes.contains(placed)) << "carried outside the map";
    EXPECT_EQ(gui().placement.ghost.position, (std::array<float, 2>{4, 0}));
    EXPECT_TRUE(gui().placement.target_edge.found);
    EXPECT_FLOAT_EQ(x(a), -2.5f);
    EXPECT_FLOAT_EQ(x(b), 10.5f);

    frame({60, 400});  // away: both come back
    EXPECT_FALSE(gui().placement.target_edge.found);
    EXPECT_FLOAT_EQ(x(a), 0);
    EXPECT_FLOAT_EQ(x(b), 6);

    // Taken before the click, so that the placement, the new cables and both pushes have to show
    // up as one step more.
    const size_t steps = cs::history().undo_stack.size();
    frame({60, 10}, true);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
    ASSERT_TRUE(gui().gui_nodes.contains(placed));
    EXPECT_EQ(gui().gui_nodes.find(placed)->position, (std::array<float, 2>{4, 0}));
    EXPECT_TRUE(hasEdge(a, placed) && hasEdge(placed, b));
    EXPECT_FALSE(hasEdge(a, b));
    EXPECT_FLOAT_EQ(x(a), -2.5f) << "the pushed nodes stay";
    EXPECT_FLOAT_EQ(x(b), 10.5f);
    EXPECT_EQ(cs::history().undo_stack.size(), steps + 1);

    // A single undo takes back the node, joins a to b again and returns both pushed nodes to where
    // they stood before the mouse came near.
    cs::undo();
    EXPECT_FALSE(gui().gui_nodes.contains(placed));
    EXPECT_TRUE(hasEdge(a, b));
    EXPECT_FLOAT_EQ(x(a), 0);
    EXPECT_FLOAT_EQ(x(b), 6);
}

// The height of 2.5 makes rounding visible. Half of it is 1.25, and 4.5 - 1.25 = 3.25 is off the
// half-unit grid, so the expected 3.5 shows that the corner is rounded too.
TEST_F(NodePlacement, TheGhostCentresOnTheSnappedMouseAndEscapeRemovesIt) {
    const uint16_t placed = node({0, 40}, 4, 2.5f);
    np::requestPlacement(gui(), placed);
    frame({123, 47});  // m (12.3, 4.7), snapped (12.5, 4.5): corner (10.5, 3.5)
    EXPECT_EQ(gui().placement.ghost.position, (std::array<float, 2>{10.5f, 3.5f}));
    (void)posted(graph::CommandKind::remove_node);

    // The ring was emptied just above, so the removal counted below must come from the cancel.
    gui().actions = gui::actionBit(gui::Action::escape);
    np::handlePlacementCancel(gui());
    EXPECT_FALSE(gui().action(gui::Action::escape)) << "taken";
    EXPECT_EQ(gui().interaction_mode, InteractionMode::idle);
    EXPECT_FALSE(gui().placement.active);
    EXPECT_FALSE(gui().gui_nodes.contains(placed));
    EXPECT_EQ(posted(graph::CommandKind::remove_node), 1u);
    EXPECT_TRUE(cs::history().undo_stack.empty());
}

// The engine has not answered yet, so there is a waiting entry but no record. Cancelling must
// still post the removal of the reserved id, drop the entry and leave no undo step.
TEST_F(NodePlacement, ARightClickOrEscapeBeforeTheRecordExistsDropsThePendingNode) {
    for (const bool escape : {false, true}) {
        // Reserves an id without building a node, which leaves the placement with nothing to
        // carry.
        const uint16_t waiting = fx.graph().reserveNodeId(graph::NodeType::Gain);
        gui().pending_nodes.push_back({std::make_unique<graph::NodeData>(), {0, 0}, waiting,
                                       uint16_t(graph::NodeType::Gain), 0});
        np::requestPlacement(gui(), waiting);
        frame({0, 0});
        EXPECT_EQ(gui().interaction_mode, InteractionMode::placing_node) << "waits for the engine";
        if (escape) {
            gui().actions = gui::actionBit(gui::Action::escape);
            np::handlePlacementCancel(gui());
        } else {
            frame({0, 0}, false, true);
        }
        EXPECT_EQ(gui().interaction_mode, InteractionMode::idle) << escape;
        EXPECT_TRUE(gui().pending_nodes.empty()) << escape;
        EXPECT_FALSE(gui().placement.request_pending);
        EXPECT_EQ(posted(graph::CommandKind::remove_node), 1u) << escape;
        EXPECT_TRUE(cs::history().undo_stack.empty()) << escape;
    }
}

// The second argument of updateCurrentMode says whether the mouse is over the canvas. The mouse
// stays over the cable throughout, so that argument alone decides whether the nodes are pushed.
TEST_F(NodePlacement, OutsideTheCanvasThePushedNodesGoBackAndOnlyARightPressIsServed) {
    const uint16_t a = node({0, 0}), b = node({6, 0});
    fx.connect(a, 0, b, 0);
    const uint16_t placed = node({0, 40});
    np::requestPlacement(gui(), placed);
    gui().mouse_world = {60, 10};
    gui::canvas_interaction::updateCurrentMode(gui(), true);
    ASSERT_TRUE(gui().placement.target_edge.found);
    ASSERT_FLOAT_EQ(x(a), -2.5f);

    // World y 11 is grid 1.1, which snaps to 1 again: the ghost would have the same corner (4, 0)
    // as before.
    gui().mouse_world = {60, 11};
    gui().left_pressed = 1;  // a click outside the canvas places nothing
    gui::canvas_interaction::updateCurrentMode(gui(), false);
    // Released before the mouse comes back in, or the next call would place the node.
    gui().left_pressed = 0;
    EXPECT_FALSE(gui().placement.target_edge.found);
    EXPECT_FLOAT_EQ(x(a), 0);
    EXPECT_FLOAT_EQ(x(b), 6);
    EXPECT_EQ(gui().interaction_mode, InteractionMode::placing_node);
    EXPECT_TRUE(gui().placement.active);

    gui::canvas_interaction::updateCurrentMode(gui(), true);  // back in: pushed again
    EXPECT_FLOAT_EQ(x(a), -2.5f);

    // Pressed while the nodes are pushed and the call says outside, so the cancel has to put them
    // back as well as remove the carried node.
    gui().right_pressed = 1;
    gui::canvas_interaction::updateCurrentMode(gui(), false);
    gui().right_pressed = 0;
    EXPECT_EQ(gui().interaction_mode, InteractionMode::idle) << "a right press anywhere cancels";
    EXPECT_FALSE(gui().gui_nodes.contains(placed));
    EXPECT_FLOAT_EQ(x(a), 0);
}

}  // namespace
