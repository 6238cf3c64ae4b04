// The engine's answers as the GUI settles them at the start of a frame: pending nodes
// that the engine made or refused, cables it joined, refused or took back, converters
// it inserted, the loop warning, and the cable list rebuilt from the engine.
#include <gtest/gtest.h>

#include <memory>
#include <vector>
#include <algorithm>
#include <string>

#include "base/allocators.h"
#include "graph/core/commands.h"
#include "graph/registry/node_tables.h"
#include "graph/services/message_log.h"
#include "gui/canvas/drag_handler.h"
#include "gui/gui.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"
#include "support/temp_dir.h"

namespace {

using graph::GraphResponse;
using graph::NodeType;
using K = graph::SignalKind;
using test_support::PortSpec;

// Plays the engine's part towards the GUI. Most tests set up engine nodes and canvas records
// through the fixture, push hand-made answers into the response ring and drain it once, as one
// frame would. They then check what the drain left in the pending nodes, the canvas records, the
// cable list and the status message. The free spot search, the loop warning and the cable list
// rebuild are called directly, without answers.
class GuiResponses : public ::testing::Test {
protected:
    test_support::CanvasFixture fx;
    gui::GUI& gui() { return fx.gui(); }
    graph::Graph& engine() { return fx.graph(); }

    // The message log outlives a single test, so it is reset at both ends: a status left by one
    // test could otherwise satisfy or spoil a check in the next.
    GuiResponses() { graph::message_log::resetForTesting(); }
    ~GuiResponses() override { graph::message_log::resetForTesting(); }

    // The engine's answers, as its ring would deliver them.
    void respond(std::initializer_list<GraphResponse> responses) {
        // All answers are in the ring before the one drain, so they settle within the same frame
        // and in the order given. A failed push returns from this helper only, not from the test
        // that called it.
        for (const GraphResponse& r : responses) ASSERT_TRUE(engine().responseRing()->push(r));
        gui().drainResponses();
    }
    static std::string status() { return std::string(graph::message_log::statusMessage().view()); }
    // Compares the two ends and their ports, and the direction counts: a cable from b to a is not
    // the cable from a to b.
    static bool sameCable(const graph::Edge& e, const graph::Edge& f) {
        return e.source == f.source && e.target == f.target && e.source_port == f.source_port &&
               e.target_port == f.target_port;
    }
};

TEST_F(GuiResponses, PendingNodeIsMadeOnAFreeSpotOrDroppedWhenRefused) {
    const uint16_t in_the_way = fx.graph_fx.addReal(NodeType::Gain);
    fx.place(in_the_way, {0, 0});
    const uint16_t made = fx.graph_fx.addReal(NodeType::Gain);
    // Only the id is reserved; no engine node stands behind it, as after a refusal.
    const uint16_t refused = engine().reserveNodeId(NodeType::Gain);
    // Asks for the very spot the first Gain occupies, so the new record has to be moved to pass
    // the overlap check.
    gui().pending_nodes.push_back({std::make_unique<graph::NodeData>(), {0, 0}, made, uint16_t(NodeType::Gain), 0});
    gui().pending_nodes.push_back(
        {std::make_unique<graph::NodeData>(), {40, 40}, refused, uint16_t(NodeType::Gain), 0});

    // The answers come in the opposite order to the pending list, so each must find its entry by
    // node id and not by position.
    respond({GraphResponse::nodeAdded(refused, false), GraphResponse::nodeAdded(made, true)});

    EXPECT_TRUE(gui().pending_nodes.empty());
    EXPECT_FALSE(gui().gui_nodes.contains(refused));
    const gui::GUINode* record = gui().gui_nodes.find(made);
    ASSERT_TRUE(record);
    const gui::GUINode& other = *gui().gui_nodes.find(in_the_way);
    EXPECT_FALSE(gui::drag_handler::bodiesCollide(record->position, {record->width, record->height}, other.position,
                                                  {other.width, other.height}))
        << "placed at " << record->position[0] << ", " << record->position[1];
}

// A node the engine made but whose canvas record cannot be made could be neither seen
// nor deleted: it is reported and removed again.
TEST_F(GuiResponses, ANodeWithoutACanvasRecordIsReportedAndRemoved) {
    std::vector<std::string> lines;
    // The sink lambda captures nothing and reaches the local vector through this static pointer.
    // The sink must therefore be taken off before the vector goes out of scope.
    static std::vector<std::string>* sink = nullptr;
    sink = &lines;
    graph::message_log::setConsoleSink([](std::string_view line) { sink->emplace_back(line); });
    // The registered functions are kept so that they can be put back; the registry is shared with
    // whatever test runs next in this process.
    const graph::SetupGUIFn setup = graph::nodeSetupGUI(NodeType::Gain);
    const graph::RefreshGUIFn refresh = graph::nodeRefreshGUI(NodeType::Gain);
    // Only the setup function is replaced, by one that fails, so the engine node exists while its
    // canvas record cannot be made.
    graph::registerNodeGUI(
        NodeType::Gain,
        [](allocators::MemorySource&, gui::GUINode&, const graph::Node&) -> Status {
            return std::unexpected(Error::OutOfMemory);
        },
        refresh);
    const uint16_t made = fx.graph_fx.addReal(NodeType::Gain);
    gui().pending_nodes.push_back({std::make_unique<graph::NodeData>(), {0, 0}, made, uint16_t(NodeType::Gain), 0});
    respond({GraphResponse::nodeAdded(made, true)});
    // Restored before any expectation runs. A failed assertion inside respond does not leave this
    // test, so this line is reached in that case too.
    graph::registerNodeGUI(NodeType::Gain, setup, refresh);
    graph::message_log::setConsoleSink(nullptr);

    EXPECT_FALSE(gui().gui_nodes.contains(made));
    EXPECT_TRUE(gui().pending_nodes.empty());
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("error: node {} (Gain) has no canvas record: error.OutOfMemory; removed", made)),
              lines.end());
    // The removal waits in the engine's command queue; until that is drained the node would still
    // be found.
    engine().drainCommandQueue();
    EXPECT_EQ(engine().findNode(made), nullptr) << "the engine node is removed too";
}

TEST_F(GuiResponses, FreeSpotSearchSkipsOnlyNodesOfTheViewThatAreShown) {
    const uint16_t a = fx.graph_fx.add({K::Audio}, {K::Audio});
    gui::GUINode& record = fx.place(a, {0, 0});
    // The node stays at (0, 0) in every row, so the result tells whether it counted: (0, 0) means
    // it was ignored, and (-6, -6) that it was avoided. A body 5 wide at -6 ends at -1, clear of
    // the node.
    struct Case {
        uint16_t view;
        bool hidden;
        bool show_hidden;
        std::array<float, 2> expected;
    };
    // The first free spot around (0, 0) for a 5 x 5 body next to a 5 x 5 node at (0, 0)
    // is the corner of ring 6 tried first.
    const Case cases[] = {{0, false, false, {-6, -6}}, {1, false, false, {0, 0}}, {0, true, false, {0, 0}},
                          {0, true, true, {-6, -6}}};
    for (const Case& c : cases) {
        // Each row sets all three values, so none is carried over from the row before.
        record.subpatch_id = c.view;
        record.hidden = c.hidden;
        gui().settings.show_hidden_nodes = c.show_hidden;
        const auto at = gui::drag_handler::findNonOverlappingPosition(gui(), {0, 0}, 0, 5, 5);
        EXPECT_EQ(at, c.expected) << "view " << c.view << " hidden " << c.hidden << " shown " << c.show_hidden;
    }
    EXPECT_EQ(gui::drag_handler::findNonOverlappingPosition(gui(), {0, 0}, 1, 5, 5, a), (std::array<float, 2>{0, 0}))
        << "the excluded node never counts";
}

TEST_F(GuiResponses, CableAnswersSettleTheCableList) {
    const uint16_t a = fx.addPlaced({K::Audio}, {K::Audio}, {0, 0});
    const uint16_t b = fx.addPlaced({K::Audio}, {K::Audio}, {10, 0});
    const graph::Edge cable{a, b, 0, 0};

    // Joined, then taken back within one frame: nothing is left.
    gui().edges.push_back(cable);
    // The third argument is the converter's id, 0 for none. The last two say whether the cable was
    // joined and whether a loop was the reason for refusing it.
    respond({GraphResponse::connected(a, b, 0, 0, 0, true, false), GraphResponse::disconnected(a, b, 0, 0)});
    EXPECT_TRUE(gui().edges.empty());

    // Taken back, then joined again within one frame (an undo step holding both): the
    // engine keeps the cable, and so does the canvas.
    gui().edges.push_back(cable);
    // The first answer takes the drawn cable off the list, so the second has to put it back, and
    // exactly once.
    respond({GraphResponse::disconnected(a, b, 0, 0), GraphResponse::connected(a, b, 0, 0, 0, true, false)});
    ASSERT_EQ(gui().edges.size(), 1u);
    EXPECT_TRUE(sameCable(gui().edges[0], cable));
    gui().edges.clear();

    // The same after the canvas deleted an end meanwhile: the cable does not come back.
    const uint16_t c = fx.addPlaced({K::Audio}, {K::Audio}, {20, 0});
    // Only the canvas record goes; the engine still has the node and reports the cable as joined.
    gui().gui_nodes.erase(c);
    respond({GraphResponse::connected(a, c, 0, 0, 0, true, false)});
    EXPECT_TRUE(gui().edges.empty());

    // A refusal drops the optimistic cable and says why.
    for (const bool cycle : {true, false}) {
        // Drawn again on each pass, because the refusal before it took the cable away.
        gui().edges.push_back(cable);
        respond({GraphResponse::connected(a, b, 0, 0, 0, false, cycle)});
        EXPECT_TRUE(gui().edges.empty());
        EXPECT_EQ(status(), cycle ? "Connection refused: it would create a loop (use a Feedback node)"
                                  : "Connection failed: incompatible types");
    }
}

// A second cable into an input that has one is refused with the usual words; the
// session log says why, and only then.
TEST_F(GuiResponses, ASecondCableIntoAnInputIsRefusedAndTheSessionLogSaysWhy) {
    test_support::TempDir folder;
    graph::message_log::setDataFolder(folder.path());
    gui::registerAllNodeGUIs();
    const uint16_t a = fx.addPlaced({}, {K::Audio}, {0, 0});
    const uint16_t c = fx.addPlaced({}, {K::Audio}, {0, 10});
    const uint16_t send = fx.graph_fx.addReal(NodeType::BusSend);
    auto made = gui::createGUINode(fx.graph_fx.node(send), {20, 0});
    ASSERT_TRUE(made);
    gui().gui_nodes.insert(std::move(*made));
    // This first cable is on the canvas list as well, and is the one that must survive the
    // refusal.
    fx.connect(a, 0, send, 0);
    gui().edges.push_back({c, send, 0, 0});  // the second cable, drawn until the engine answers
    // The answer carries the same flags as a type mismatch, so the fuller reason has to come from
    // the input being occupied already.
    respond({GraphResponse::connected(c, send, 0, 0, 0, false, false)});
    EXPECT_EQ(status(), "Connection failed: incompatible types");
    ASSERT_EQ(gui().edges.size(), 1u);
    // Both cables end at the same input, so the refused one must be picked out by its source as
    // well.
    EXPECT_EQ(gui().edges[0].source, a);

    // Refused for another reason: nothing more is said.
    const uint16_t b = fx.addPlaced({K::Audio}, {}, {20, 10});
    gui().edges.push_back({c, b, 0, 0});
    respond({GraphResponse::connected(c, b, 0, 0, 0, false, false)});
    EXPECT_EQ(status(), "Connection failed: incompatible types");

    // The text is read before the log is reset and its folder let go. The folder is released here
    // because the temporary directory is destroyed at the end of the test, before the fixture's
    // own reset.
    const std::string session = test_support::readFile(graph::message_log::sessionLogPath());
    graph::message_log::resetForTesting();
    graph::message_log::setDataFolder({});
    const std::string reason = fmt::format(
        "The input \"In\" of Mixer Channel {} already has a cable, and an input takes one: mix two sources with a "
        "second Mixer Channel or a mixer node",
        send);
    EXPECT_NE(session.find(reason), std::string::npos) << session;
    // The search starts just past the first match, since the reason itself contains these words; a
    // hit from there on would be a second report.
    EXPECT_EQ(session.find("already has a cable", session.find(reason) + reason.size()), std::string::npos) << session;
}

TEST_F(GuiResponses, InsertedConverterSplitsTheCableAndSitsAboveItsMidpoint) {
    const uint16_t source = fx.graph_fx.add({}, {K::Control});
    const uint16_t target = fx.graph_fx.add({K::Audio}, {});
    // The engine already has the converter but the canvas has no record of it, so settling the
    // answer has to make one.
    const uint16_t converter = fx.graph_fx.addReal(NodeType::Gain);
    fx.place(source, {0, 0}, {PortSpec{true, 2.0f, graph::side_right}});
    fx.place(target, {20, 0}, {PortSpec{false, 2.0f, graph::side_left}});
    // The target's view is left as it was, so a 3 on the converter can only have come from the
    // source.
    gui().gui_nodes.find(source)->subpatch_id = 3;
    gui().edges.push_back({source, target, 0, 0});

    respond({GraphResponse::connected(source, target, converter, 0, 0, true, false)});

    const gui::GUINode* record = gui().gui_nodes.find(converter);
    ASSERT_TRUE(record);
    // With a source 5 wide, the cable runs from (5, 2) to (20, 2) and its midpoint is (12.5, 2).
    // The record is expected at that x and 2.5 higher, at y = -0.5.
    EXPECT_EQ(record->position, (std::array<float, 2>{12.5f, -0.5f}));
    EXPECT_EQ(record->subpatch_id, 3) << "the converter joins the source's view";
    ASSERT_EQ(gui().edges.size(), 2u);
    EXPECT_TRUE(sameCable(gui().edges[0], {source, converter, 0, 0}));
    EXPECT_TRUE(sameCable(gui().edges[1], {converter, target, 0, 0}));
    EXPECT_EQ(status(), "Auto-inserted converter");
}

TEST_F(GuiResponses, LoopWarningIsPostedOncePerOnset) {
    const uint16_t a = fx.graph_fx.add({K::Audio}, {K::Audio});
    const uint16_t b = fx.graph_fx.add({K::Audio}, {K::Audio});
    const std::string warning = "Warning: patch contains a loop without a Feedback node (running with 1-block delay)";
    const auto loop = [&](bool on) {
        if (on) {
            ASSERT_TRUE(engine().connectPortsImpl(a, 0, b, 0, true));
            ASSERT_TRUE(engine().connectPortsImpl(b, 0, a, 0, true));
        } else {
            ASSERT_TRUE(engine().disconnectPorts(b, 0, a, 0));
            ASSERT_TRUE(engine().disconnectPorts(a, 0, b, 0));
        }
        // The loop flag is read only after the process order has been worked out anew for the
        // changed cables.
        engine().calculateProcessOrder();
        ASSERT_EQ(engine().cycleDetected(), on);
    };
    loop(true);
    gui().checkLoopWarning();
    EXPECT_EQ(status(), warning);
    // Overwrites the status, so that a warning posted a second time would show.
    graph::message_log::log("something else");
    gui().checkLoopWarning();
    EXPECT_EQ(status(), "something else") << "posted again while the loop persists";
    loop(false);
    // The check has to run once while the loop is gone; that is how the next loop counts as a new
    // onset and not as the old one persisting.
    gui().checkLoopWarning();
    loop(true);
    gui().checkLoopWarning();
    EXPECT_EQ(status(), warning) << "a loop formed anew warns again";
}

TEST_F(GuiResponses, CableListIsRebuiltFromTheEngine) {
    const uint16_t a = fx.graph_fx.add({}, {K::Audio, K::Audio});
    const uint16_t b = fx.graph_fx.add({K::Audio, K::Audio}, {});
    // Port 1 is joined before port 0, yet the rebuilt list is expected with source port 0 first,
    // so its order does not follow the order of joining.
    ASSERT_TRUE(engine().connectPortsImpl(a, 1, b, 0, true));
    ASSERT_TRUE(engine().connectPortsImpl(a, 0, b, 1, true));
    // No such cable can exist in the engine, as b has no outputs and a has no inputs; the rebuild
    // must replace the list, not add to it.
    gui().edges.push_back({b, a, 0, 0});  // stale

    gui().rebuildGuiEdges();

    ASSERT_EQ(gui().edges.size(), 2u);
    EXPECT_TRUE(sameCable(gui().edges[0], {a, b, 0, 1}));
    EXPECT_TRUE(sameCable(gui().edges[1], {a, b, 1, 0}));
}

}  // namespace
