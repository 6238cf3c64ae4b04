// The command model over a small real Graph: the undo stack's rules, node ids across
// undo and redo, parameter edits as undo steps, the builders and their status lines,
// and deletions that the engine and the canvas must agree on afterwards.
#include "gui/nodes/command_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "graph/core/commands.h"
#include "graph/services/message_log.h"
#include "graph/nodes/audio_effects_general/gain.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_manager.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace cs = gui::command_system;
using gui::Command;
using gui::CommandKind;
using graph::NodeType;
using test_support::GuiHarness;

// Each test gets its own graph, canvas and command history. The engine runs no command until the
// test drains it, so a test can look at the same edit as it is posted, as the engine has applied
// it, and as the canvas has taken the answer.
class CommandSystemTest : public ::testing::Test {
protected:
    // The history is made before the GUI is handed over. The clock is set to a fixed count of
    // nanoseconds, so a test can place a frame at a chosen moment by adding milliseconds times
    // 1'000'000 to it.
    explicit CommandSystemTest(uint32_t max_nodes = 64, uint32_t buffers = 200) : fx(max_nodes, buffers) {
        cs::initHistory();
        cs::setGUI(&fx.gui());
        GuiHarness::wall_now = 1'000'000'000'000;
    }
    // The body runs before the members are destroyed, so the history is taken down while the graph
    // and the GUI in fx still exist.
    ~CommandSystemTest() override { cs::deinit(); }

    gui::GUI& gui() { return fx.gui(); }
    graph::Graph& engine() { return fx.graph(); }
    gui::History& history() { return cs::history(); }

    // One engine block's command drain, then the GUI takes the answers.
    void settle() {
        // The order matters: the engine's run writes the answers that the GUI then reads. The
        // other way round, the answers would wait until the next settle() and the canvas would lag
        // behind the engine.
        engine().drainCommandQueue();
        gui().drainResponses();
    }
    // What has been posted and not yet run, as text.
    std::vector<std::string> posted() {
        std::vector<std::string> out;
        graph::GraphCommand c;
        // Popping takes the commands away from the engine for good. What is listed here is never
        // carried out, and a second call lists just what was posted since the first.
        while (engine().commandRing()->pop(c)) {
            switch (graph::CommandKind(c.kind())) {
            case graph::CommandKind::add_node: out.push_back(fmt::format("add({}, {})", c.a(), c.b())); break;
            case graph::CommandKind::remove_node: out.push_back(fmt::format("remove({})", c.a())); break;
            case graph::CommandKind::connect:
                out.push_back(fmt::format("connect({}:{} -> {}:{})", c.a(), c.portA(), c.b(), c.portB()));
                break;
            default: out.push_back(fmt::format("kind {}", c.kind())); break;
            }
        }
        return out;
    }
    // A Gain node whose In and Out are its default ports (its level input stays hidden).
    uint16_t addGain(std::array<float, 2> at) {
        // The node goes into the engine and onto the canvas directly, past the command system, so
        // setting up a scene leaves no undo step and needs no settle().
        const uint16_t id = fx.graph_fx.addReal(NodeType::Gain);
        fx.place(id, at, {{false, 0.5f, 255, true, true}, {false, 1.5f, 255, false}, {true, 0.5f, 255, true, true}});
        return id;
    }
    // The reference points into the node's own data, so it is good for as long as that node lives.
    // After a removal and its undo the node has another id and must be fetched again through
    // cs::resolve(). The id must be that of a live node, as the lookup is not checked.
    graph::ModParam& level(uint16_t id) {
        return engine().findNode(id)->data<graph::nodes::audio_effects_general::gain::Data>().level;
    }
    std::string statusText() { return std::string(graph::message_log::statusMessage().view()); }

    // Live node ids, and cables, as the engine has them.
    std::set<uint16_t> engineNodes() {
        std::set<uint16_t> ids;
        // Removed nodes leave gaps in the numbering, so each id below the next free one is looked
        // up rather than taken as live.
        for (uint16_t id = 1; id < engine().nextNodeId(); ++id) {
            if (engine().findNode(id)) ids.insert(id);
        }
        return ids;
    }
    std::set<std::tuple<int, int, int, int>> engineCables() {
        std::set<std::tuple<int, int, int, int>> cables;
        for (uint16_t id : engineNodes()) {
            // Walking the outgoing side alone meets each cable once, at its source. The tuple is
            // source, source port, target, target port, the same order as in guiCables(), so the
            // two sets can be compared as they are.
            engine().outgoing().forEach(id, [&](uint8_t port, graph::Connection c) {
                cables.insert({id, port, c.node, c.port});
            });
        }
        return cables;
    }
    std::set<uint16_t> guiNodes() {
        std::set<uint16_t> ids;
        for (const auto& [id, record] : gui().gui_nodes) ids.insert(id);
        return ids;
    }
    std::set<std::tuple<int, int, int, int>> guiCables() {
        std::set<std::tuple<int, int, int, int>> cables;
        for (const graph::Edge& e : gui().edges) cables.insert({e.source, e.source_port, e.target, e.target_port});
        return cables;
    }
    // Call this after settle(), since a node still waiting for its answer counts as a failure. The
    // sets would hide a cable that the canvas lists twice, so the length of the edge list is
    // compared with the set as well.
    void expectEngineMatchesCanvas() {
        EXPECT_EQ(engineNodes(), guiNodes());
        EXPECT_EQ(engineCables(), guiCables());
        EXPECT_EQ(gui().edges.size(), guiCables().size()) << "a cable is listed twice";
        EXPECT_TRUE(gui().pending_nodes.empty());
    }

    test_support::CanvasFixture fx;
};

// A step that is cheap to make and easy to recognise: the node id is its label, and no such node
// has to exist for the step to be pushed, undone or counted.
Command moveStep(uint16_t id) {
    Command c;
    c.kind = CommandKind::move_nodes;
    c.moves.push_back({{0, 0}, {1, 1}, id});
    return c;
}

TEST_F(CommandSystemTest, CapDropsTheOldestStepAndAPushEmptiesTheRedoList) {
    // One push more than the history keeps. With 101 pushes and room for 100, step 1 falls out,
    // step 2 becomes the front and step 101 is the back.
    for (uint16_t i = 1; i <= 101; ++i) {
        Command c = moveStep(i);
        ASSERT_TRUE(history().pushToUndoStack(c));
    }
    ASSERT_EQ(history().undo_stack.size(), 100u);
    EXPECT_EQ(history().dropped_count, 1u);
    EXPECT_EQ(history().undo_stack.front().moves[0].node_id, 2);  // the first one went (freed: leak checker)
    EXPECT_EQ(history().undo_stack.back().moves[0].node_id, 101);

    // Steps 101 and 100 move to the redo list, so the push that follows has something to throw
    // away.
    cs::undo();
    cs::undo();
    ASSERT_EQ(history().redo_stack.size(), 2u);
    Command next = moveStep(500);
    ASSERT_TRUE(history().pushToUndoStack(next));
    EXPECT_TRUE(history().redo_stack.empty());
    const size_t steps = history().undo_stack.size();
    // Cleared here so that the check at the end sees what the empty redo does and not a mark left
    // by the steps above.
    gui().unsaved_changes = 0;
    cs::redo();  // nothing to redo: nothing happens, nothing is marked
    EXPECT_EQ(history().undo_stack.size(), steps);
    EXPECT_EQ(gui().unsaved_changes, 0);
}

TEST_F(CommandSystemTest, NestedBatchesMakeOneStepAndAnEmptyBatchNone) {
    cs::beginBatch(gui());
    cs::beginBatch(gui());
    // While a batch is open the pushes are gathered in it and do not reach undo_stack. That is why
    // the stack is still empty after the inner end, and holds one batch of two commands after the
    // outer one.
    Command a = moveStep(1), b = moveStep(2);
    ASSERT_TRUE(history().pushToUndoStack(a));
    ASSERT_TRUE(history().pushToUndoStack(b));
    cs::endBatch(gui());
    EXPECT_TRUE(history().undo_stack.empty()) << "the inner end closes nothing";
    cs::endBatch(gui());
    ASSERT_EQ(history().undo_stack.size(), 1u);
    EXPECT_EQ(history().undo_stack[0].kind, CommandKind::batch);
    EXPECT_EQ(history().undo_stack[0].commands.size(), 2u);

    // A batch closed with nothing in it leaves no step. If it did, the user would meet an undo
    // that changes nothing.
    cs::beginBatch(gui());
    cs::endBatch(gui());
    cs::endBatch(gui());  // an unmatched end does nothing
    EXPECT_EQ(history().undo_stack.size(), 1u);
}

TEST_F(CommandSystemTest, AddUndoRedoUndoPostsUnderNewIdsAndOlderCommandsFollowTheRemap) {
    const auto gain = uint16_t(graph::toIndex(NodeType::Gain));
    // The id is known as soon as the add is posted. The engine is not run in this test, so the
    // commands stay in the ring and posted() can show their exact order.
    auto a = cs::addNode(gui(), gain, {2, 3});
    ASSERT_TRUE(a);
    const uint16_t other = fx.graph_fx.add({graph::SignalKind::Audio}, {});
    // A cable recorded against the first id, as a later step would hold it.
    std::vector<Command> recorded;
    // Built by hand and not pushed, so it still names the first id when the node has long had
    // another.
    recorded.push_back(Command::connectCable({*a, other, 0, 0}));
    cs::undo();
    cs::redo();
    // The redo does not take up the old id again: it posts the add under a new one and writes that
    // into the step. The undo after it must therefore remove b, not *a.
    const uint16_t b = history().undo_stack.back().node_id;
    cs::undo();
    EXPECT_NE(b, *a);
    EXPECT_EQ(posted(), (std::vector<std::string>{fmt::format("add({}, {})", gain, *a), fmt::format("remove({})", *a),
                                                  fmt::format("add({}, {})", gain, b), fmt::format("remove({})", b)}));
    // The mapping outlives the undo: the first id still leads to b although b's removal has been
    // posted too.
    EXPECT_EQ(cs::resolve(*a), b);
    EXPECT_EQ(cs::findConnect(recorded, {b, other, 0, 0}), &recorded[0]);
    // The command was recorded with *a as its source, yet what it posts names b, so old steps need
    // no rewriting when a node comes back under another id.
    recorded[0].execute();
    EXPECT_EQ(posted(), (std::vector<std::string>{fmt::format("connect({}:0 -> {}:0)", b, other)}));
    // This command is in neither list of the history, so the test has to end it itself.
    recorded[0].deinit();
}

TEST_F(CommandSystemTest, RedoOfAnAddBringsBackTheStateAndPlaceItHadWhenUndone) {
    auto id = cs::addNode(gui(), uint16_t(graph::toIndex(NodeType::Gain)), {4, 6});
    ASSERT_TRUE(id);
    settle();
    ASSERT_TRUE(gui().gui_nodes.find(*id));
    EXPECT_EQ(gui().gui_nodes.find(*id)->position, (std::array<float, 2>{4, 6}));
    // Value and place are written directly, so no step records them and the add is the one step to
    // undo. They show that the state is captured when the add is undone: the redo gives 0.25 and
    // {9, 1}, not the {4, 6} the node was added at.
    level(*id).value = 0.25f;
    gui().gui_nodes.find(*id)->position = {9, 1};
    cs::undo();
    settle();
    EXPECT_FALSE(engine().findNode(*id));
    cs::redo();
    settle();
    // The node came back under another id, so the rest of the test must ask for it through the
    // mapping.
    const uint16_t again = cs::resolve(*id);
    ASSERT_NE(again, *id);
    EXPECT_FLOAT_EQ(level(again).value, 0.25f);
    EXPECT_EQ(gui().gui_nodes.find(again)->position, (std::array<float, 2>{9, 1}));
    expectEngineMatchesCanvas();
}

// --- Parameter edits ------------------------------------------------------------------

struct ParamEvent {
    // Milliseconds from the fixed start of the clock, not from the event before.
    int64_t at_ms;
    bool held;        // the left button during the frame
    float value = 0;  // written by the watched update of this frame
    // False makes a frame in which time passes and the button state is reported but nothing is
    // written; value is then ignored.
    bool edit = true;
};

// One timeline, played on a fresh Gain whose level starts at 1.0. The step count tells how the
// edits were grouped, and the value after a single undo tells where the last group began.
struct ParamCase {
    const char* name;
    std::vector<ParamEvent> events;
    size_t steps;
    float after_one_undo;
};

TEST_F(CommandSystemTest, ParameterEditTimelines) {
    std::vector<ParamEvent> drag;
    // Frames at 0, 16, ... 2000 ms make 126 edits, from 0.3 up to 0.8, all with the button down.
    // The frame at 2016 ms lets go of it. One undo must go back past all of them to 1.0.
    for (int64_t t = 0; t <= 2000; t += 16) drag.push_back({t, true, 0.3f + float(t) / 4000.0f});
    drag.push_back({2016, false, 0, false});
    // In the third case the edits at 0, 300 and 600 ms join and the one at 1500 ms stands alone,
    // so one undo goes from 0.6 to 0.7. In the fourth the key edit comes just 84 ms after the
    // release, near enough in time to join, but a drag is not extended by keys: one undo stops at
    // 0.5, where the drag ended.
    const std::vector<ParamCase> cases = {
        {"a two-second knob drag is one step", drag, 1, 1.0f},
        {"a change reverted within the drag is none",
         {{0, true, 0.5f}, {16, true, 0.7f}, {32, true, 1.0f}, {48, false, 0, false}},
         0,
         1.0f},
        {"three key steps 300 ms apart are one step, a fourth 900 ms later another",
         {{0, false, 0.9f},
          {16, false, 0, false},
          {300, false, 0.8f},
          {316, false, 0, false},
          {600, false, 0.7f},
          {616, false, 0, false},
          {1500, false, 0.6f},
          {1516, false, 0, false}},
         2,
         0.7f},
        {"key steps on the same control after a drag start a new step",
         {{0, true, 0.5f}, {16, false, 0, false}, {100, false, 0.4f}, {116, false, 0, false}},
         2,
         0.5f},
    };
    for (const ParamCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Steps of the case before would be counted in this one, and its undo could reach them.
        cs::clearHistory();
        const uint16_t id = addGain({1, 1});
        graph::ModParam& param = level(id);
        param.value = 1.0f;
        for (const ParamEvent& e : c.events) {
            GuiHarness::wall_now = 1'000'000'000'000 + e.at_ms * 1'000'000;
            // The frame's time and button state are given before its edit, so the edit is judged
            // by the frame it belongs to.
            cs::frameUpdate(e.held);
            if (!e.edit) continue;
            gui::ParamWatch watch;
            // The watch must be added before the write, as it keeps the old bytes. Added
            // afterwards, it would compare the new value with itself and find no edit.
            ASSERT_TRUE(watch.add(&param.value, 4));
            param.value = e.value;
            cs::finishParamWatch(gui(), watch);
        }
        // One more frame with the button up, 16 ms after the last event, so that the steps are
        // counted after the edits have been flushed.
        GuiHarness::wall_now += 16'000'000;
        cs::frameUpdate(false);
        EXPECT_EQ(history().undo_stack.size(), c.steps);
        cs::undo();
        EXPECT_FLOAT_EQ(param.value, c.after_one_undo);
    }
}

TEST_F(CommandSystemTest, WatchedRangesOutsideANodeSlotAreNotRecorded) {
    const uint16_t id = addGain({1, 1});
    const uint16_t removed = fx.graph_fx.addReal(NodeType::Gain);
    float outside = 1.0f;
    // The last two bytes of a node's arena and two past it (under the address sanitizer
    // the bytes past an arena are poisoned: there the ranges are checked without writing,
    // in the Graph's own tests).
    auto* slot_end = static_cast<std::byte*>(engine().arena(id)) + engine().arenaSize(id) - 2;
    // The address is taken while the node still lives. After the removal it points into a slot
    // that belongs to no node, which is the case to be tested.
    auto* free_slot = static_cast<std::byte*>(engine().arena(removed));  // its node is gone
    engine().removeNode(removed);
    std::vector<std::byte*> places{reinterpret_cast<std::byte*>(&outside), free_slot};
#if !defined(__SANITIZE_ADDRESS__)
    // Four bytes are watched from two before the end, so the range begins inside the node's arena
    // and ends outside it. Beginning inside is not enough for it to be recorded.
    places.push_back(slot_end);
#endif
    for (std::byte* where : places) {
        gui::ParamWatch watch;
        uint32_t old = 0;
        std::memcpy(&old, where, 4);
        // Adding such a range succeeds; it is at the finish that the change is left out.
        ASSERT_TRUE(watch.add(where, 4));
        // Flipping eight bits gives a value that differs from the old one whatever that was.
        // Writing a fixed number could match by chance, and the test would then pass because
        // nothing had changed.
        const uint32_t changed = old ^ 0xFFu;
        std::memcpy(where, &changed, 4);
        cs::finishParamWatch(gui(), watch);
        // The old bytes go back, since two of them may lie beyond the arena the test is using.
        std::memcpy(where, &old, 4);
    }
    EXPECT_FALSE(cs::paramEditsPending());
}

TEST_F(CommandSystemTest, UndoOfAStepWhoseNodeIsGoneChangesNothing) {
    const uint16_t id = addGain({1, 1});
    gui::ParamWatch watch;
    watch.add(&level(id).value, 4);
    level(id).value = 0.5f;
    cs::finishParamWatch(gui(), watch);
    // Turns the pending edit into a step at once, without playing the frames that would otherwise
    // do it.
    cs::flushParamEdits(gui());
    ASSERT_EQ(history().undo_stack.size(), 1u);
    // Removed in the engine directly, so the history is not told and still holds an edit that
    // points into the slot.
    engine().removeNode(id);
    cs::undo();  // skipped: the slot is free
    // The step still moves over to the redo list, so a step that can no longer be applied does not
    // block the older ones beneath it.
    EXPECT_EQ(history().redo_stack.size(), 1u);
}

// --- Builders -------------------------------------------------------------------------

TEST_F(CommandSystemTest, BuildersWriteTheirStatusLines) {
    const uint16_t a = addGain({1, 1}), b = addGain({8, 1});
    // Nothing is settled in this test: the status lines are written when the edit is made, not
    // when the engine has answered.
    ASSERT_TRUE(cs::connectPorts(gui(), a, 0, b, 0));
    EXPECT_EQ(statusText(), fmt::format("Connected {}:0 -> {}:0", a, b));
    ASSERT_TRUE(cs::disconnectPorts(gui(), 3, 0, 5, 1));  // a cable that does not exist is recorded all the same
    EXPECT_EQ(statusText(), "Disconnected 3:0 -> 5:1");
    ASSERT_TRUE(cs::connectPorts(gui(), 3, 0, 5, 1));
    EXPECT_EQ(statusText(), "Connected 3:0 -> 5:1");
    ASSERT_TRUE(cs::addNode(gui(), uint16_t(graph::toIndex(NodeType::Gain)), {0, 0}));
    EXPECT_EQ(statusText(), "Added Gain");
    ASSERT_TRUE(cs::removeNode(gui(), a));
    EXPECT_EQ(statusText(), "Removed Gain");
    // Each of the five calls left a step of its own, the disconnect of the cable that does not
    // exist included.
    EXPECT_EQ(history().undo_stack.size(), 5u);
}

TEST_F(CommandSystemTest, BuildersBeforeSetUpFailWithNotInitialized) {
    // The fixture has already set the system up, so it is taken down again here. Its destructor
    // calls deinit() a second time, which therefore has to be allowed.
    cs::deinit();
    const uint16_t a = addGain({1, 1});
    const gui::NodeMove move{{0, 0}, {1, 0}, a};
    EXPECT_EQ(cs::addNode(gui(), 3, {0, 0}).error(), Error::NotInitialized);
    EXPECT_EQ(cs::removeNode(gui(), a).error(), Error::NotInitialized);
    EXPECT_EQ(cs::connectPorts(gui(), a, 0, a, 0).error(), Error::NotInitialized);
    EXPECT_EQ(cs::disconnectPorts(gui(), a, 0, a, 0).error(), Error::NotInitialized);
    EXPECT_EQ(cs::recordMoveNodes(gui(), {&move, 1}).error(), Error::NotInitialized);
    EXPECT_TRUE(engine().findNode(a)) << "nothing was applied";
}

TEST_F(CommandSystemTest, MovesRecordOnlyNodesThatMoved) {
    const uint16_t a = addGain({1, 1}), b = addGain({5, 1});
    // Both places are equal, so there is nothing to undo. The call still counts as a success, and
    // callers need not filter such moves out first.
    const gui::NodeMove unmoved[] = {{{1, 1}, {1, 1}, a}};
    ASSERT_TRUE(cs::recordMoveNodes(gui(), unmoved));
    EXPECT_TRUE(history().undo_stack.empty());
    // The node is put in its new place before the move is recorded, because the builder is told of
    // a move already made. Undo and redo are what then set the position from the step.
    gui().gui_nodes.find(b)->position = {5, 4};
    // Of the two moves a's is dropped and b's is kept, so the step holds one entry.
    const gui::NodeMove moves[] = {{{1, 1}, {1, 1}, a}, {{5, 1}, {5, 4}, b}};
    ASSERT_TRUE(cs::recordMoveNodes(gui(), moves));
    ASSERT_EQ(history().undo_stack.back().moves.size(), 1u);
    cs::undo();
    EXPECT_EQ(gui().gui_nodes.find(b)->position, (std::array<float, 2>{5, 1}));
    cs::redo();
    EXPECT_EQ(gui().gui_nodes.find(b)->position, (std::array<float, 2>{5, 4}));
}

TEST_F(CommandSystemTest, RemovingAHostedPluginNodeKeepsNoUndoStepAndSaysSo) {
    const uint16_t plugin = fx.graph_fx.add({graph::SignalKind::Audio}, {graph::SignalKind::Audio}, NodeType::CLAPNode);
    fx.place(plugin, {1, 1});
    // The removal succeeds and is carried out like any other. What differs is that no step is
    // kept, and the status line is where the user learns it.
    ASSERT_TRUE(cs::removeNode(gui(), plugin));
    settle();
    EXPECT_FALSE(engine().findNode(plugin));
    EXPECT_TRUE(history().undo_stack.empty());
    EXPECT_EQ(statusText(), "Removed CLAPNode (a plugin node's removal cannot be undone)");
}

TEST_F(CommandSystemTest, RemovalUndoRestoresTheNodeItsDataAndCablesToNodesRecreatedMeanwhile) {
    const uint16_t a = addGain({1, 1}), b = addGain({8, 1}), c = addGain({15, 1});
    // These cables are made past the command system too, so the batch below is the one step in the
    // history.
    fx.connect(a, 0, b, 0);
    fx.connect(b, 0, c, 0);
    level(b).value = 0.125f;
    // Both ends of the cable from a to b go in the same step, while c stays. The undo has to join
    // two nodes that both have new ids, and to join one of them to a node that kept its own.
    cs::beginBatch(gui());
    ASSERT_TRUE(cs::removeNode(gui(), a));
    ASSERT_TRUE(cs::removeNode(gui(), b));
    cs::endBatch(gui());
    settle();
    EXPECT_EQ(engineNodes(), (std::set<uint16_t>{c}));
    cs::undo();
    settle();
    // Neither old id is live any more. The first cable must run from new_a to new_b and the second
    // from new_b to the unchanged c; cables restored under the recorded ids would lead nowhere.
    const uint16_t new_a = cs::resolve(a), new_b = cs::resolve(b);
    EXPECT_NE(new_a, a);
    EXPECT_FLOAT_EQ(level(new_b).value, 0.125f);
    EXPECT_EQ(engineCables(), (std::set<std::tuple<int, int, int, int>>{{new_a, 0, new_b, 0}, {new_b, 0, c, 0}}));
    expectEngineMatchesCanvas();
}

TEST_F(CommandSystemTest, AConverterIsRecordedInItsConnectAndUndoneWithIt) {
    // The two kinds differ on purpose: a control output into an audio input cannot be joined by a
    // plain cable.
    const uint16_t source = fx.graph_fx.add({}, {graph::SignalKind::Control});
    const uint16_t target = fx.graph_fx.add({graph::SignalKind::Audio}, {});
    fx.place(source, {1, 1});
    fx.place(target, {9, 1});
    ASSERT_TRUE(cs::connectPorts(gui(), source, 0, target, 0));
    settle();
    // Read after settle(), since it is the engine that inserts the node. The step has to know the
    // id, or its undo would leave the converter behind.
    const uint16_t converter = history().undo_stack.back().converter;
    ASSERT_NE(converter, 0) << "the engine inserts a converter between a control output and an audio input";
    EXPECT_TRUE(gui().gui_nodes.find(converter));
    expectEngineMatchesCanvas();
    cs::undo();
    settle();
    EXPECT_FALSE(engine().findNode(converter));
    // The converter is gone with the cable, so its id is cleared from the step. The redo gets a
    // converter again and records it anew, which the next undo relies on.
    EXPECT_EQ(history().redo_stack.back().converter, 0);
    expectEngineMatchesCanvas();
    cs::redo();
    settle();
    EXPECT_NE(history().undo_stack.back().converter, 0);
    expectEngineMatchesCanvas();
}

TEST_F(CommandSystemTest, DeletingTheMiddleOfAChainIsOneStepThatUndoesTheBridge) {
    const uint16_t a = addGain({1, 1}), b = addGain({8, 1}), c = addGain({15, 1});
    fx.connect(a, 0, b, 0);
    fx.connect(b, 0, c, 0);
    // Selection and action bit are set by hand, as input during a frame would leave them, and the
    // handler is then called without running a whole frame.
    gui().selection.add(b);
    gui().actions = gui::actionBit(gui::Action::delete_nodes);
    gui::node_manager::handleNodeDeletion(gui());
    settle();
    ASSERT_EQ(history().undo_stack.size(), 1u);
    // With b gone its neighbours are joined directly, a:0 to c:0. That bridge belongs to the same
    // step as the removal: the undo must take it away again, or a would feed c both directly and
    // through the restored node.
    EXPECT_EQ(engineCables(), (std::set<std::tuple<int, int, int, int>>{{a, 0, c, 0}}));
    expectEngineMatchesCanvas();
    cs::undo();
    settle();
    const uint16_t new_b = cs::resolve(b);
    EXPECT_EQ(engineCables(), (std::set<std::tuple<int, int, int, int>>{{a, 0, new_b, 0}, {new_b, 0, c, 0}}));
    expectEngineMatchesCanvas();
}

// Two or three adjacent nodes of a chain deleted at once: the engine's answers to the
// bridges made on the way (to a node deleted next) bring no cable back to the canvas.
TEST_F(CommandSystemTest, DeletingAdjacentNodesOfAChainLeavesTheCanvasCablesEqualToTheEngines) {
    for (const int inner : {2, 3}) {
        SCOPED_TRACE(inner);
        const size_t earlier = engineCables().size();  // the chain of the case before
        std::vector<uint16_t> chain;
        // The row depends on the case, so the second chain does not lie on top of the first, which
        // is still on the canvas.
        for (int i = 0; i < inner + 2; ++i) chain.push_back(addGain({float(1 + 7 * i), float(10 * inner)}));
        for (size_t i = 0; i + 1 < chain.size(); ++i) fx.connect(chain[i], 0, chain[i + 1], 0);
        // All but the two ends are selected. The ends keep their ids throughout, so the bridge can
        // be looked for between them by the recorded ids.
        for (size_t i = 1; i + 1 < chain.size(); ++i) gui().selection.add(chain[i]);
        gui().actions = gui::actionBit(gui::Action::delete_nodes);
        gui::node_manager::handleNodeDeletion(gui());
        settle();
        EXPECT_TRUE(engineCables().contains({chain.front(), 0, chain.back(), 0}));
        expectEngineMatchesCanvas();
        cs::undo();
        settle();
        // With two inner nodes the chain has four nodes and three cables, and earlier is 0, so 3
        // are expected. With three inner nodes it has four cables, on top of those the first case
        // left.
        EXPECT_EQ(engineCables().size(), earlier + size_t(inner + 1)) << "the chain is whole again";
        expectEngineMatchesCanvas();
        cs::redo();
        settle();
        expectEngineMatchesCanvas();
    }
}

// A command the engine's ring does not take: the builder records nothing, changes
// nothing on the canvas and says why.
TEST_F(CommandSystemTest, ABuilderWhosePostIsRefusedDoesNothing) {
    const uint16_t a = addGain({1, 1}), b = addGain({8, 1});
    const auto nodes = guiNodes();
    const auto before = gui().pending_nodes.size();
    // A count of posts to refuse: the next one is turned down and those after it pass, so it is
    // set again before each builder.
    gui().refuse_posts_for_testing = 1;
    EXPECT_EQ(cs::addNode(gui(), uint16_t(graph::toIndex(NodeType::Gain)), {0, 9}).error(), Error::Unavailable);
    EXPECT_EQ(gui().pending_nodes.size(), before);
    EXPECT_EQ(statusText(), "Add not done: the engine did not take the edit");
    gui().refuse_posts_for_testing = 1;
    // The node must stay on the canvas as well. If its record went first, the canvas would lack a
    // node that the engine still runs.
    EXPECT_FALSE(cs::removeNode(gui(), a));
    EXPECT_EQ(statusText(), "Remove not done: the engine did not take the edit");
    gui().refuse_posts_for_testing = 1;
    EXPECT_FALSE(cs::connectPorts(gui(), a, 0, b, 0));
    EXPECT_EQ(statusText(), "Connect not done: the engine did not take the edit");
    EXPECT_TRUE(history().undo_stack.empty());
    EXPECT_EQ(guiNodes(), nodes);
    EXPECT_TRUE(gui().edges.empty());
    // Running the engine afterwards shows that no half of an edit was left in the ring.
    settle();
    expectEngineMatchesCanvas();
}

// An undo or a redo whose command the ring does not take stays where it was, says that
// the engine was busy, and is done by the next try.
TEST_F(CommandSystemTest, ARefusedUndoOrRedoStaysWhereItWas) {
    const uint16_t gain = uint16_t(graph::toIndex(NodeType::Gain));
    ASSERT_TRUE(cs::addNode(gui(), gain, {1, 1}));
    ASSERT_TRUE(cs::addNode(gui(), gain, {9, 1}));
    settle();
    cs::undo();  // B goes
    settle();
    const auto nodes = guiNodes();
    ASSERT_EQ(nodes.size(), 1u);

    gui().refuse_posts_for_testing = 1;
    cs::redo();
    settle();
    EXPECT_EQ(statusText(), cs::redo_refused_text);
    EXPECT_EQ(history().redo_stack.size(), 1u) << "the step stays to be redone";
    EXPECT_EQ(history().undo_stack.size(), 1u);
    EXPECT_EQ(guiNodes(), nodes);
    cs::redo();  // B comes back now
    settle();
    EXPECT_EQ(guiNodes().size(), 2u);
    EXPECT_TRUE(history().redo_stack.empty());
    expectEngineMatchesCanvas();

    // Both adds are on the undo list again. The refused undo must leave them there in the same
    // order and must not touch the redo list's side of things on the canvas.
    gui().refuse_posts_for_testing = 1;
    cs::undo();
    settle();
    EXPECT_EQ(statusText(), cs::undo_refused_text);
    EXPECT_EQ(history().undo_stack.size(), 2u);
    EXPECT_EQ(guiNodes().size(), 2u) << "nothing was undone";
    // Two are needed, for the refused one undid nothing: the first takes the second node away, the
    // next the first node.
    cs::undo();
    cs::undo();
    settle();
    EXPECT_TRUE(guiNodes().empty());
    cs::redo();
    cs::redo();
    settle();
    EXPECT_EQ(guiNodes().size(), 2u) << "both come back under their recorded places";
    expectEngineMatchesCanvas();
}

// Runs the same fixture with room for more nodes than the default 64, which could not hold the 300
// and 400 that these tests make.
class CommandSystemStressTest : public CommandSystemTest {
protected:
    CommandSystemStressTest() : CommandSystemTest(1024, 1200) {}
};

// More edits than the command ring holds: the ring is emptied in an edit scope, never
// dropped.
TEST_F(CommandSystemStressTest, FourHundredNodesDeletedAsOneStepUndoneAndRedone) {
    std::vector<uint16_t> ids;
    for (int i = 0; i < 400; ++i) {
        ids.push_back(addGain({float(i % 20) * 7, float(i / 20) * 7}));
        // Each node is joined to the one before it, so 400 nodes make 399 cables and nearly every
        // removal has a cable on both sides to record.
        if (i > 0) fx.connect(ids[size_t(i) - 1], 0, ids.back(), 0);
    }
    cs::beginBatch(gui());
    for (uint16_t id : ids) ASSERT_TRUE(cs::removeNode(gui(), id));
    cs::endBatch(gui());
    ASSERT_EQ(history().undo_stack.size(), 1u);
    settle();
    EXPECT_TRUE(engineNodes().empty());
    expectEngineMatchesCanvas();

    cs::undo();
    settle();
    EXPECT_EQ(engineNodes().size(), 400u);
    // All the nodes are back under new ids, so each of the 399 cables had both its ends mapped.
    // One missed mapping shows as a missing cable here.
    EXPECT_EQ(engineCables().size(), 399u);
    expectEngineMatchesCanvas();

    cs::redo();
    settle();
    EXPECT_TRUE(engineNodes().empty());
    expectEngineMatchesCanvas();
}


namespace frame_path {

// A drop-down stand-in: a press inside picks the next bus.
void nextBusUpdate(gui::GUI& gui, gui::NodeComponent& component, const gui::ComponentRect& rect, uint16_t, uint8_t) {
    // The hit test comes before the press is taken, so a press elsewhere is left for whatever lies
    // under it.
    if (!gui.left_pressed || !gui::canvas::node_components::hitTest(gui, rect)) return;
    gui::canvas::node_components::takePress(gui);
    // The write goes straight into the node's data through the binding, with no call to the
    // history. Making a step of it is left to the watch around the update. The bus wraps round,
    // from 16 to 0.
    auto* bus = static_cast<int32_t*>(component.binding.target);
    *bus = (*bus + 1) % 17;
}

// The whole frame: a component edit under the mouse becomes a step when the button is
// up, and Ctrl+Z, Ctrl+Y and Ctrl+Shift+Z over the canvas reach the canvas history.
TEST_F(CommandSystemTest, AComponentEditInTheFrameIsUndoneAndRedoneByTheShortcuts) {
    namespace components = gui::canvas::node_components;
    components::resetComponentKinds();
    components::registerComponentKind(gui::ComponentKind::dropdown_menu, nextBusUpdate, nullptr);
    const uint16_t tap = fx.graph_fx.addReal(NodeType::BusTap);
    // A reference into the node's own arena. A copy in the test would not do, because a change
    // outside a node's slot is not recorded.
    auto& bus = engine().findNode(tap)->data<graph::nodes::mixers::bus_nodes::TapData>().bus_id;
    gui::NodeComponent menu;
    menu.kind = gui::ComponentKind::dropdown_menu;
    menu.binding = {gui::BindingTag::u32_field, &bus};
    menu.rect = {0, 0, 5, 2};
    fx.setComponents(fx.place(tap, {2, 2}), {menu});

    GuiHarness& h = fx.harness;
    // A first frame lays out the panels; before it the canvas rectangle used below is not known.
    h.frame();
    const auto canvas = gui().panels.active_canvas_rect;
    ASSERT_FALSE(canvas.empty());
    // World places become screen places by the zoom, counted from the canvas corner. At a zoom of
    // 2, world x 45 lies 90 pixels to the right of it.
    const float zoom = cairnlib::renderer::g_view.zoom;
    const double x = canvas.x + 45 * zoom, y = canvas.y + 30 * zoom;  // world (45, 30): inside the box
    h.click(x, y);
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(history().undo_stack.size(), 1u) << "flushed on the frame the button is up";

    const int ctrl = gui::keys::left_control, shift = gui::keys::left_shift, key_z = 90, key_y = 89;
    // The frame after the chord gives the shortcut time to take effect before the bus is read.
    h.chord({ctrl, key_z});
    h.frame();
    EXPECT_EQ(bus, 0);
    h.chord({ctrl, key_y});
    h.frame();
    EXPECT_EQ(bus, 1);
    // Undone once more, so that Ctrl+Shift+Z has a step to redo.
    h.chord({ctrl, key_z});
    h.frame();
    h.chord({ctrl, shift, key_z});
    h.frame();
    EXPECT_EQ(bus, 1);
    EXPECT_EQ(gui().unsaved_changes, 1);
    components::resetComponentKinds();
}

}  // namespace frame_path

// The engine runs the commands as they come (as the audio thread does between frames)
// while the GUI posts more than the response ring holds: no node loses its answer.
TEST_F(CommandSystemStressTest, NoAnswerIsLostWhileTheEngineRunsBetweenPosts) {
    // The engine answers after each post, but the GUI reads nothing until the loop is over, so the
    // answers pile up. A lost one would leave its node pending for good, which the last check
    // looks for.
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(cs::addNode(gui(), uint16_t(graph::toIndex(NodeType::Gain)), {float(i), 0}));
        engine().drainCommandQueue();
    }
    gui().drainResponses();
    EXPECT_EQ(gui().gui_nodes.size(), 300u);
    expectEngineMatchesCanvas();
}

}  // namespace
