/*
 * Exercises the life of nodes in a Graph: handing out ids, building nodes in their arenas, packing
 * those arenas, and giving everything back on removal or teardown. A node is made in two steps,
 * first an id from reserveNodeId, then createNode or createNodeWith on that id, and the fixture's
 * helpers give ready nodes where the steps themselves are not under test. The graphs draw on the
 * shared graph_memory_source, so a rebuild goes deinit, then reset of that source, then init.
 */
#include "graph/core/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/services/message_log.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

using test_support::GraphFixture;
using K = SignalKind;

// At file scope because the sink is a plain function with nowhere to keep state; a test that uses
// it clears it first. Each line is copied into a string, since a string_view does not own its
// text.
std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

TEST(GraphLifecycle, BuildAndTeardownWithDefaultCapacitiesLeavesNothing) {
    for (int i = 0; i < 100; ++i) {
        Graph graph;
        ASSERT_TRUE(graph.init(nullptr, nullptr, GraphConfig{.open_midi = false}).has_value());
        EXPECT_EQ(graph.reserveNodeId(NodeType::Gain), 1);
        graph.deinit();
        // Read before reset(), so the zero shows that deinit() itself returned every block.
        EXPECT_EQ(allocators::graph_memory_source.liveBlocks(), 0u);
        allocators::graph_memory_source.reset();
    }
}

TEST(GraphLifecycle, IdsStartAtOneAreNeverReusedAndStopAtTheLimit) {
    console_lines.clear();
    message_log::setConsoleSink(captureConsole);
    GraphFixture fixture(5000, 60);
    Graph& graph = fixture.graph;
    for (uint16_t expected = 1; expected < 5000; ++expected) ASSERT_EQ(graph.reserveNodeId(NodeType::Empty), expected);
    // A limit of 5000 gives ids 1 to 4999, because 0 is the answer for "no id" and takes one of
    // the 5000 values.
    EXPECT_EQ(graph.reserveNodeId(NodeType::Empty), 0);
    // Put back before the ASSERT below, which leaves the test at once when it fails.
    message_log::setConsoleSink(nullptr);
    ASSERT_EQ(console_lines.size(), 1u);
    EXPECT_EQ(console_lines[0], "warning: Node limit reached (5000); node not added");
}

TEST(GraphLifecycle, RemovedIdsStayUnusedUntilRebuildWhereEverythingRestarts) {
    GraphFixture fixture;
    // The 17 mixer-bus buffers come first.
    const uint16_t a = fixture.add({K::Audio}, {K::Audio});
    EXPECT_EQ(fixture.node(a).outputs[0].buffer_index, 37u);
    fixture.graph.removeNode(a);
    EXPECT_EQ(fixture.graph.findNode(a), nullptr);
    EXPECT_EQ(fixture.graph.reserveNodeId(NodeType::Empty), a + 1);

    // A copy, not a reference, so the settings outlive the deinit() that comes before they are
    // used again.
    const GraphConfig config = fixture.graph.config();
    fixture.graph.deinit();
    allocators::graph_memory_source.reset();
    ASSERT_TRUE(fixture.graph.init(nullptr, nullptr, config).has_value());
    const uint16_t again = fixture.add({}, {K::Audio});
    EXPECT_EQ(again, 1);
    // The same index as the first node had before the rebuild: buffer numbering starts over
    // together with the ids.
    EXPECT_EQ(fixture.node(again).outputs[0].buffer_index, 37u);
}

TEST(GraphLifecycle, LongBuffersArePreallocatedByType) {
    GraphFixture fixture;
    const uint16_t scrambler = fixture.graph.reserveNodeId(NodeType::BufferScrambler);
    const uint16_t gain = fixture.graph.reserveNodeId(NodeType::Gain);
    const LongBufferSlots& slots = fixture.graph.pool().longBufferSlots(scrambler);
    // No node is created here: reserving the id is enough to fill the slots. The count is asserted
    // first because the loop indexes four buffers.
    ASSERT_EQ(slots.count, 4);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(slots.buffers[i].length, 384000u);
        EXPECT_TRUE(std::all_of(slots.buffers[i].samples, slots.buffers[i].samples + 384000,
                                [](float s) { return s == 0.0f; }));
    }
    EXPECT_EQ(fixture.graph.pool().longBufferSlots(gain).count, 0);
}

TEST(GraphLifecycle, CreatingIntoALiveSlotIsRefused) {
    GraphFixture fixture;
    const uint16_t id = fixture.addReal(NodeType::Feedback);
    ASSERT_NE(id, 0);
    EXPECT_FALSE(fixture.graph.createNode(id, NodeType::Feedback).has_value());
    EXPECT_FALSE(fixture.graph.createNode(id + 5, NodeType::Feedback).has_value());  // never reserved
}

// A node that claims the Gain type but needs more arena than a Gain.
Result<Node> initLargeGain(uint16_t, allocators::MemorySource& arena, pools::SignalDataPool&) {
    struct Large {
        float values[1000];
    };
    auto state = allocateState<Large>(arena);
    if (!state) return std::unexpected(state.error());
    Node node;
    node.type = toIndex(NodeType::Gain);
    node.state = *state;
    (*state)->values[999] = 1.0f;
    return node;
}

#if defined(__SANITIZE_ADDRESS__)
// Defined by the compiler in address sanitizer builds. The flag picks the expected gap between
// arenas and whether the overrun test runs.
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif

// Small nodes' arenas share pages: each is what its type needs in whole cache lines, the
// next one right after it (after a poisoned gap under the address sanitizer). A node that
// needs more than its type's earlier nodes is still made, in a whole arena.
TEST(GraphArenas, SmallNodesArePackedAndALargerNodeStillFits) {
    GraphFixture fixture(64, 200);
    Graph& graph = fixture.graph;
    ASSERT_NE(fixture.addReal(NodeType::Gain), 0);  // the type's need is known from here on
    const uint16_t a = fixture.addReal(NodeType::Gain);
    const uint16_t b = fixture.addReal(NodeType::Gain);
    ASSERT_NE(b, 0);
    const size_t size = graph.arenaSize(a);
    EXPECT_EQ(size, arenaNeed(toIndex(NodeType::Gain)));
    EXPECT_GE(size, arenaUse(toIndex(NodeType::Gain)));
    EXPECT_LT(size, 4096u);
    EXPECT_EQ(size % arena_alignment, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(graph.arena(a)) % arena_alignment, 0u);
    const auto* arena_a = static_cast<const std::byte*>(graph.arena(a));
    const auto* arena_b = static_cast<const std::byte*>(graph.arena(b));
    // With a need of 192 bytes, for example, b would start 192 bytes after a, or 256 with the gap.
    EXPECT_EQ(size_t(arena_b - arena_a), size + (address_sanitizer ? 64 : 0));

    // The GUI's watched bytes find their node and offset; bytes outside any arena do not.
    const auto* state_b = static_cast<const std::byte*>(graph.findNode(b)->state);
    const auto place = graph.arenaOwner(state_b, 4);
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->id, b);
    EXPECT_EQ(place->offset, uint32_t(state_b - arena_b));
    // Four bytes from size - 2 reach size + 1: the range starts inside b's arena but its last two
    // bytes lie beyond it, so a check of the start alone would wrongly accept it.
    EXPECT_FALSE(graph.arenaOwner(arena_b + size - 2, 4).has_value());  // runs past the arena
    int outside = 0;
    EXPECT_FALSE(graph.arenaOwner(&outside, sizeof outside).has_value());

    const uint16_t large = graph.reserveNodeId(NodeType::Gain);
    ASSERT_TRUE(graph.createNodeWith(large, initLargeGain).has_value());
    EXPECT_EQ(graph.arenaSize(large), node_arena_size);
    // Large is local to initLargeGain, so the state is read as its sole member, the array at
    // offset 0. Element 999 is the last one, which shows that the whole state fitted.
    EXPECT_EQ(graph.findNode(large)->data<float[1000]>()[999], 1.0f);
    EXPECT_EQ(graph.arenaSize(fixture.addReal(NodeType::Gain)), size);  // the type's need is unchanged
}

// Writing past a node's arena is reported by the address sanitizer, not left to corrupt
// the next node's state.
TEST(GraphArenasDeathTest, AnOverrunOfANodesArenaIsCaughtUnderTheAddressSanitizer) {
    if (!address_sanitizer) GTEST_SKIP() << "only the address sanitizer build checks arena bounds";
    // This style runs the binary anew for each death statement, so the bad writes happen in a
    // child process and this one's arenas stay intact.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    GraphFixture fixture(64, 200);
    ASSERT_NE(fixture.addReal(NodeType::Gain), 0);
    const uint16_t a = fixture.addReal(NodeType::Gain);
    ASSERT_NE(fixture.addReal(NodeType::Gain), 0);
    // One past a's last byte. The volatile keeps the compiler from dropping a store whose result
    // is never read.
    auto* end = static_cast<volatile std::byte*>(fixture.graph.arena(a)) + fixture.graph.arenaSize(a);
    EXPECT_DEATH(end[0] = std::byte{1}, "AddressSanitizer");
    // Rounded up to a multiple of 8, the unit in which the address sanitizer tracks memory: 100
    // used bytes give 104, so the write starts on a fresh unit.
    const size_t used = (arenaUse(toIndex(NodeType::Gain)) + 7) / 8 * 8;
    auto* past_use = static_cast<volatile std::byte*>(fixture.graph.arena(a)) + used;
    // When the rounded use fills the arena there is no unused tail to test.
    if (used < fixture.graph.arenaSize(a)) {
        EXPECT_DEATH(past_use[0] = std::byte{1}, "AddressSanitizer");
    }
}

TEST(GraphRemoval, DisconnectsEveryCableReturnsOutputBuffersAndEmptiesTheSlot) {
    GraphFixture fixture;
    const uint16_t src = fixture.add({}, {K::Audio});
    const uint16_t mid = fixture.add({K::Audio, K::Audio}, {K::Audio});
    const uint16_t dst = fixture.add({K::Audio}, {});
    const uint16_t other = fixture.add({}, {K::Audio});
    Graph& g = fixture.graph;
    ASSERT_TRUE(g.connectPortsImpl(src, 0, mid, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(other, 0, mid, 1, false));
    ASSERT_TRUE(g.connectPortsImpl(mid, 0, dst, 0, false));
    // Counted with all cables in place, so the one buffer gained below is mid's single output.
    const uint64_t free_before = fixture.freeCount(BufferFamily::Audio);

    g.removeNode(mid);
    EXPECT_EQ(g.findNode(mid), nullptr);
    EXPECT_EQ(fixture.freeCount(BufferFamily::Audio), free_before + 1);
    EXPECT_EQ(fixture.node(src).outputs[0].connection_count, 0);
    // Buffer index 0 is what an input holds once its cable is gone.
    EXPECT_EQ(fixture.node(dst).inputs[0].buffer_index, 0u);
    EXPECT_EQ(test_support::checkGraphInvariants(g), "");

    // A second return of the same buffer would let two later outputs share it, hence the repeated
    // count.
    g.removeNode(mid);  // again: nothing changes
    EXPECT_EQ(fixture.freeCount(BufferFamily::Audio), free_before + 1);
    message_log::drainRing();
}

}  // namespace
}  // namespace graph
