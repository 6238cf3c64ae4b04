/*
 * Tests how commands and edit scopes change a Graph while audio may be running. Commands are
 * posted into one ring, applied in order by a drain, and answered through a second ring, so a
 * response is matched to its command by position alone. The stress test never drains by hand: a
 * running AudioThread does that work while the test thread posts and pops. The EditScope tests
 * cover the other route, where the caller pauses the engine, waits for paused_seen and holds
 * graph_lock until the outermost scope ends.
 */
#include "graph/core/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "graph/services/global_context.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_tables.h"
#include "support/audio_thread.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

using test_support::checkGraphInvariants;
using test_support::GraphFixture;
using K = SignalKind;

// Pops until the ring is empty and keeps arrival order, so element i answers the i-th posted
// command.
std::vector<GraphResponse> drainResponses(ResponseRing& ring) {
    std::vector<GraphResponse> out;
    GraphResponse r;
    while (ring.pop(r)) out.push_back(r);
    return out;
}

TEST(CommandRing, Holds255CommandsAndRefusesThe256th) {
    CommandRing ring;
    for (int i = 0; i < 255; ++i) ASSERT_TRUE(postGraphCommand(ring, GraphCommand::removeNode(uint16_t(i))));
    // The refused post must leave the queue as it was: the next pop still yields id 0, the oldest,
    // and that one pop frees room for one more command.
    EXPECT_FALSE(postGraphCommand(ring, GraphCommand::removeNode(999)));
    GraphCommand c;
    ASSERT_TRUE(ring.pop(c));
    EXPECT_EQ(c.a(), 0);
    EXPECT_TRUE(postGraphCommand(ring, GraphCommand::removeNode(1000)));
}

TEST(CommandWords, FieldsRoundTrip) {
    // The values differ from one another, and 0xBEEF and 200 have their top bit set, so swapped
    // fields, overlapping fields or sign extension would show up in the checks.
    const GraphCommand c = GraphCommand::connect(0xBEEF, 7, 0x1234, 200);
    EXPECT_EQ(c.kind(), uint8_t(CommandKind::connect));
    EXPECT_EQ(c.a(), 0xBEEF);
    EXPECT_EQ(c.b(), 0x1234);
    EXPECT_EQ(c.portA(), 7);
    EXPECT_EQ(c.portB(), 200);
    // Two 16-bit ids and two 8-bit ports take 48 bits, which leaves three below bit 51 for the
    // kind. Nothing may spill above that.
    EXPECT_EQ(c.word >> 51, 0u);
}

TEST(CommandDrain, EveryCommandIsAnsweredWithItsOutcome) {
    GraphFixture fx;
    Graph& g = fx.graph;
    // Reserving hands out an id but leaves the slot without a live node, so the first command
    // below can still create the node there.
    const uint16_t feedback_id = g.reserveNodeId(NodeType::Feedback);
    const uint16_t a = fx.add({K::Audio}, {K::Audio});
    const uint16_t b = fx.add({K::Audio}, {K::Audio});
    const uint16_t notes = fx.add({}, {K::Note});
    ASSERT_TRUE(g.connectPortsImpl(a, 0, b, 0, false));

    // The order is part of the test. The loop is refused because a still feeds b, and the first
    // notes cable because that input is occupied. After the disconnect the same notes cable fails
    // again, this time for its kind.
    const GraphCommand commands[] = {
        GraphCommand::addNode(toIndex(NodeType::Feedback), feedback_id),
        GraphCommand::addNode(toIndex(NodeType::Feedback), 0),
        GraphCommand::addNode(toIndex(NodeType::Feedback), 50),           // never reserved
        GraphCommand::addNode(toIndex(NodeType::Feedback), feedback_id),  // slot already live
        GraphCommand::addNode(toIndex(NodeType::CLAPNode), g.reserveNodeId(NodeType::CLAPNode)),
        GraphCommand::connect(b, 0, a, 0),      // closes a loop
        GraphCommand::connect(notes, 0, b, 0),  // input taken
        GraphCommand::disconnect(a, 0, b, 0),
        GraphCommand::connect(notes, 0, b, 0),  // note into audio: no converter exists
        GraphCommand::removeNode(40),           // empty slot
    };
    for (const GraphCommand& c : commands) ASSERT_TRUE(postGraphCommand(fx.commands, c));
    g.drainCommandQueue();
    const auto r = drainResponses(fx.responses);
    // Must hold before the indexed checks below, which would otherwise read past the end of the
    // vector.
    ASSERT_EQ(r.size(), std::size(commands));
    auto added = [](const GraphResponse& x, uint16_t id, bool ok) {
        return x.tag == ResponseTag::node_added && x.node == id && x.ok == ok;
    };
    EXPECT_TRUE(added(r[0], feedback_id, true));
    EXPECT_TRUE(added(r[1], 0, false));
    EXPECT_TRUE(added(r[2], 50, false));
    EXPECT_TRUE(added(r[3], feedback_id, false));
    EXPECT_EQ(r[4].ok, 0);
    EXPECT_EQ(r[5].tag, ResponseTag::connected);
    EXPECT_EQ(r[5].ok, 0);
    // would_cycle tells a loop refusal from other refusals: it is 1 here and 0 for the occupied
    // input in the next response.
    EXPECT_EQ(r[5].would_cycle, 1);
    EXPECT_EQ(r[6].ok, 0);
    EXPECT_EQ(r[6].would_cycle, 0);
    EXPECT_EQ(r[7].tag, ResponseTag::disconnected);
    EXPECT_EQ(r[8].ok, 0);
    EXPECT_EQ(r[8].converter, 0);
    EXPECT_EQ(r[9].tag, ResponseTag::node_removed);
    // Removing from an empty slot is still answered, with the id that was asked for.
    EXPECT_EQ(r[9].node, 40);
    // The second add on this live slot was refused, and the refusal must not have removed the node
    // already there.
    EXPECT_NE(g.findNode(feedback_id), nullptr);
    EXPECT_EQ(checkGraphInvariants(g), "");
    message_log::drainRing();
}

using test_support::AudioThread;

TEST(CommandDrain, StressWithARealAudioThreadAnswersEveryCommandOnceInOrder) {
    GraphFixture fx(6000, 4000);
    Graph& g = fx.graph;
    global_context::transport_state.store(global_context::transport_play);
    std::vector<uint16_t> live;
    for (int i = 0; i < 16; ++i) live.push_back(fx.add({K::Audio, K::Audio}, {K::Audio}));
    g.paused.store(0);

    AudioThread audio(g);
    // Mirrors the posted commands in order. Its front is the command that the next response has to
    // answer.
    std::deque<GraphCommand> outstanding;
    uint64_t answered = 0;
    uint32_t seed = 12345;
    // Unsigned arithmetic wraps at 32 bits, and the fixed seed gives the same stream of numbers on
    // each run. How posts interleave with blocks still depends on timing.
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    constexpr int total = 100000;
    int posted = 0;
    int adds = 0;
    while (answered < uint64_t(total)) {
        // Never more outstanding than the response ring can answer.
        while (posted < total && outstanding.size() < 200) {
            GraphCommand c;
            // Picks 0 to 9 split into add (0), connect (1 to 4), disconnect (5 to 8) and remove
            // (9). Once 5000 adds are made, a pick of 0 falls through to connect. x and y may be
            // the same node, and such a command needs an answer too.
            const uint32_t pick = next() % 10;
            const uint16_t x = live[next() % live.size()];
            const uint16_t y = live[next() % live.size()];
            if (pick == 0 && adds < 5000) {
                const uint16_t id = g.reserveNodeId(NodeType::Feedback);
                c = GraphCommand::addNode(toIndex(NodeType::Feedback), id);
                ++adds;
            } else if (pick < 5) {
                c = GraphCommand::connect(x, 0, y, uint8_t(next() % 2));
            } else if (pick < 9) {
                c = GraphCommand::disconnect(x, 0, y, uint8_t(next() % 2));
            } else {
                // The ids range from 1000 to 4999, so the 16 nodes in live are never removed and
                // remain valid ends for cables.
                c = GraphCommand::removeNode(uint16_t(1000 + next() % 4000));  // mostly empty or spare slots
            }
            // A refused command is neither recorded nor counted as posted, or the queue would wait
            // for an answer that never comes.
            if (!postGraphCommand(fx.commands, c)) break;
            outstanding.push_back(c);
            ++posted;
        }
        GraphResponse r;
        while (fx.responses.pop(r)) {
            ASSERT_FALSE(outstanding.empty()) << "a response without a command";
            const GraphCommand c = outstanding.front();
            outstanding.pop_front();
            // Outcomes depend on the random state of the Graph, so ok is not checked. The tag and
            // ids are enough to reveal a lost, repeated or reordered answer.
            switch (c.kind()) {
                case uint8_t(CommandKind::add_node):
                    ASSERT_EQ(r.tag, ResponseTag::node_added);
                    ASSERT_EQ(r.node, c.b());
                    break;
                case uint8_t(CommandKind::connect):
                    ASSERT_EQ(r.tag, ResponseTag::connected);
                    ASSERT_EQ(r.node, c.a());
                    ASSERT_EQ(r.target, c.b());
                    break;
                case uint8_t(CommandKind::remove_node):
                    ASSERT_EQ(r.tag, ResponseTag::node_removed);
                    ASSERT_EQ(r.node, c.a());
                    break;
                // Disconnect is the one remaining kind this test posts.
                default:
                    ASSERT_EQ(r.tag, ResponseTag::disconnected);
                    ASSERT_EQ(r.node, c.a());
                    break;
            }
            ++answered;
        }
        message_log::drainRing();
    }
    EXPECT_TRUE(outstanding.empty());
    beginGraphEdit(g);  // the audio thread is stopped between blocks
    EXPECT_EQ(checkGraphInvariants(g), "");
    endGraphEdit(g);
    std::printf("answered %llu commands over %llu blocks\n", (unsigned long long)answered,
                (unsigned long long)audio.blocks());
}

// The hooks are lambdas without captures, so they count through these globals, which keep their
// values from one test to the next.
int pause_hooks = 0;
int play_hooks = 0;

Result<Node> initCountingNode(uint16_t id, allocators::MemorySource&, pools::SignalDataPool& pool) {
    Node node;
    node.id = id;
    node.pool = &pool;
    node.onPause = [](Node&) { ++pause_hooks; };
    node.onPlay = [](Node&) { ++play_hooks; };
    return node;
}

TEST(EditScope, WithoutAudioItReturnsPromptlyAndRunsThePauseHandshake) {
    GraphFixture fx;
    Graph& g = fx.graph;
    const uint16_t id = g.reserveNodeId(NodeType::Empty);
    ASSERT_TRUE(g.createNodeWith(id, initCountingNode));
    g.process();  // the new Graph starts paused
    g.paused.store(0);
    g.process();  // resume: play hooks
    EXPECT_EQ(play_hooks, 1);
    // Drops any count from the earlier process calls, so the checks below see just the hooks run
    // by the edit scope.
    pause_hooks = 0;

    const auto start = std::chrono::steady_clock::now();
    beginGraphEdit(g);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("edit scope taken in %.3f ms\n", ms);
    // No audio thread exists to acknowledge the pause, so the scope has to complete the handshake
    // itself and not wait for one.
    EXPECT_LT(ms, 200.0);
    EXPECT_EQ(graph_lock.load(), lock_edit);
    EXPECT_EQ(pause_hooks, 1);
    EXPECT_EQ(g.paused_seen.load(), 1);

    beginGraphEdit(g);  // nested: no second handshake
    EXPECT_EQ(pause_hooks, 1);
    endGraphEdit(g);
    EXPECT_EQ(graph_lock.load(), lock_edit);
    endGraphEdit(g);
    EXPECT_EQ(graph_lock.load(), lock_free);
    EXPECT_EQ(g.paused.load(), 0);  // the scope paused it, so it resumes
}

TEST(EditScope, LockScopeNestsAndAPausedEngineStaysPaused) {
    GraphFixture fx;
    Graph& g = fx.graph;
    g.paused.store(0);
    g.process();
    beginGraphLock();
    EXPECT_EQ(g.paused.load(), 0);
    beginGraphEdit(g);  // inside a lock scope: pauses without waiting
    EXPECT_EQ(g.paused.load(), 1);
    endGraphEdit(g);
    // Closes the scope opened by beginGraphLock: endGraphEdit ends both kinds, one call per begin.
    endGraphEdit(g);
    EXPECT_EQ(g.paused.load(), 0);
    EXPECT_EQ(graph_lock.load(), lock_free);

    // The engine is paused before the scope begins, so the scope must not resume it at the end.
    g.paused.store(1);
    beginGraphEdit(g);
    endGraphEdit(g);
    EXPECT_EQ(g.paused.load(), 1);
}

// A block that runs longer than any time limit is waited for: the scope never edits the
// Graph under a running block, and the pause hooks run on the audio thread. A scope
// nested inside a lock scope pauses without a handshake and runs no hook itself.
TEST(EditScope, WaitsForASlowBlockAndNestedScopesRunNoHooks) {
    GraphFixture fx;
    Graph& g = fx.graph;
    // Static because the capture-free callbacks reach them, and atomic because the audio thread
    // writes them while this thread reads.
    static std::atomic<bool> in_slow_block{false};
    static std::atomic<std::thread::id> hook_thread{};
    const uint16_t id = g.reserveNodeId(NodeType::Empty);
    ASSERT_TRUE(g.createNodeWith(id, [](uint16_t node_id, allocators::MemorySource& arena,
                                        pools::SignalDataPool& pool) -> Result<Node> {
        auto node = initCountingNode(node_id, arena, pool);
        node->process = [](Node&) {
            in_slow_block.store(true);
            // Sleeping for three times the acknowledgement timeout makes a scope that gives up at
            // the timeout begin in the middle of the block.
            std::this_thread::sleep_for(std::chrono::milliseconds(3 * pause_ack_timeout_ms));
            in_slow_block.store(false);
        };
        node->onPause = [](Node&) { hook_thread.store(std::this_thread::get_id()); };
        return node;
    }));
    global_context::transport_state.store(global_context::transport_play);
    g.paused.store(0);
    setAudioStreamRunning(true);
    {
        AudioThread audio(g);
        while (!in_slow_block.load()) std::this_thread::yield();
        // The spin above has seen a block in progress, so the scope is requested while that block
        // is still sleeping.
        beginGraphEdit(g);
        EXPECT_FALSE(in_slow_block.load()) << "the scope began while a block ran";
        EXPECT_EQ(g.paused_seen.load(), 1);
        EXPECT_NE(hook_thread.load(), std::this_thread::get_id()) << "a pause hook ran on the main thread";
        endGraphEdit(g);
    }
    setAudioStreamRunning(false);

    // A default thread id stands for no thread, so a hook run from here on would leave a visible
    // change.
    hook_thread.store(std::thread::id{});
    g.paused.store(0);
    g.paused_seen.store(0);
    beginGraphLock();
    beginGraphEdit(g);  // nested inside the lock: pauses, no handshake, no hook
    EXPECT_EQ(g.paused.load(), 1);
    EXPECT_EQ(g.paused_seen.load(), 0);
    EXPECT_EQ(hook_thread.load(), std::thread::id{}) << "no hook from the nested scope" ;
    endGraphEdit(g);
    endGraphEdit(g);
    EXPECT_EQ(g.paused.load(), 0);
}

TEST(EditScope, WaitsForARunningAudioThreadToAcknowledge) {
    GraphFixture fx;
    Graph& g = fx.graph;
    g.paused.store(0);
    setAudioStreamRunning(true);
    {
        AudioThread audio(g);
        while (audio.blocks() < 3) std::this_thread::yield();
        beginGraphEdit(g);
        EXPECT_EQ(g.paused_seen.load(), 1);
        // Read inside the scope, where the count must stand still. After the scope ends, three
        // more blocks prove that the thread resumed.
        const uint64_t blocks = audio.blocks();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(audio.blocks(), blocks);  // no block runs while the scope holds the lock
        endGraphEdit(g);
        while (audio.blocks() < blocks + 3) std::this_thread::yield();
        EXPECT_EQ(g.paused_seen.load(), 0);
    }
    setAudioStreamRunning(false);
}

}  // namespace
}  // namespace graph
