// The reordering and combining list nodes: Reverse, Rotate, Swap, Shuffle, Swap2,
// Merge, Zip, Split and Step Select. Lists are spelled by their source elements: list A
// has elements "ABC...", list B "abc...".
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "graph/registry/node_registry.h"
#include "graph/nodes/lists/shuffle.h"
#include "graph/nodes/random/shared_rng.h"
#include "support/audio_node_harness.h"
#include "support/list_source.h"

namespace graph {
namespace {

using test_support::AudioNodeHarness;
using test_support::ListSource;
using test_support::spell;
using K = SignalKind;

// A node of `type` fed by list A on input 0 (and list B on input 1 when given), its
// integer inputs set to constants, every list output cabled to a sink. List A has no
// cable when it is empty and list B is given (a Merge fed on B only).
struct Rig {
    AudioNodeHarness h;
    ListSource a;
    std::vector<ListSource> b;
    uint16_t node;

    Rig(NodeType type, size_t count_a, int count_b = -1, std::map<uint8_t, int16_t> integers = {})
        : a(h, K::ControlList, count_a), node(h.addReal(type)) {
        if (count_a > 0 || count_b < 0) h.connect(a.id, 0, node, 0);
        if (count_b >= 0) {
            b.emplace_back(h, K::ControlList, size_t(count_b));
            h.connect(b[0].id, 0, node, 1);
        }
        for (const auto& [port, value] : integers) setInteger(port, value);
        for (uint8_t o = 0; o < h.node(node).outputs.size(); ++o) h.connect(node, o, h.add({K::ControlList}, {}), 0);
    }
    void setInteger(uint8_t port, int16_t value) {
        const uint16_t src = h.source(K::Integer);
        std::fill_n(h.graph.pool().integer(h.node(src).outputs[0].buffer_index), blockLength(), value);
        h.connect(src, 0, node, port);
    }
    // A gate source on input `port`; its bytes are returned for the test to write.
    uint8_t* gate(uint8_t port) {
        const uint16_t src = h.source(K::Gate);
        h.connect(src, 0, node, port);
        return h.graph.pool().gate(h.node(src).outputs[0].buffer_index);
    }
    const ListBuffer& out(uint8_t port = 0) { return h.graph.pool().list(h.node(node).outputs[port].buffer_index); }
    std::string spelled(uint8_t port = 0, uint32_t frame = 0) {
        std::vector<const ListSource*> sources{&a};
        if (!b.empty()) sources.push_back(&b[0]);
        return spell(out(port), frame, sources);
    }
    void run() { h.process(node); }
};

TEST(ListReorder, EachNodeMapsItsInputElementsAsItsRuleSays) {
    const struct {
        NodeType type;
        size_t count;
        std::map<uint8_t, int16_t> integers;
        std::string expected;
    } cases[] = {
        {NodeType::ListReverse, 4, {}, "DCBA"},
        {NodeType::ListReverse, 0, {}, ""},
        {NodeType::ListRotate, 3, {{1, 1}}, "BCA"},
        {NodeType::ListRotate, 3, {{1, -1}}, "CAB"},
        {NodeType::ListRotate, 3, {{1, 4}}, "BCA"},
        {NodeType::ListRotate, 3, {}, "ABC"},
        {NodeType::ListRotate, 0, {{1, 3}}, ""},
        {NodeType::ListSwap, 3, {{1, 0}, {2, 2}}, "CBA"},
        {NodeType::ListSwap, 3, {{1, 1}, {2, 1}}, "ABC"},
        {NodeType::ListSwap, 3, {}, "BAC"},             // a = 0, b = 1 without cables
        {NodeType::ListSwap, 4, {{1, -1}, {2, 5}}, "ADCB"},  // wrapped: 3 and 1
        {NodeType::ListShuffle, 3, {}, "ABC"},          // never triggered: in order
        {NodeType::ListSwap2, 3, {}, "ABC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nodeTypeTagName(c.type)) + " of " + std::to_string(c.count));
        Rig r(c.type, c.count, -1, c.integers);
        r.run();
        EXPECT_EQ(r.out().element_count, c.count);
        EXPECT_EQ(r.spelled(), c.expected);
    }
}

TEST(ListReorder, AnInputWithoutACableGivesAnEmptyListNotTheLastOne) {
    for (NodeType type : {NodeType::ListReverse, NodeType::ListRotate, NodeType::ListSwap, NodeType::ListShuffle,
                          NodeType::ListNth, NodeType::ListSplit}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        Rig r(type, 3);
        r.run();
        ASSERT_GT(r.out().element_count, 0);
        ASSERT_TRUE(r.h.graph.disconnectPorts(r.a.id, 0, r.node, 0));
        r.run();
        EXPECT_EQ(r.out().element_count, 0);
    }
}

TEST(ListReorder, RowChangesOfTheInputReachTheOutputAtTheirFrame) {
    // Every transform keeps a mid-block change of its input.
    for (NodeType type : {NodeType::ListReverse, NodeType::ListRotate, NodeType::ListNth}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        Rig r(type, 3);
        r.a.switchAt(64, 0, r.a.elements[2]);  // from frame 64 the list reads (C, B, C)
        r.run();
        ASSERT_EQ(r.out().rows_in_use, 2);
        EXPECT_EQ(r.out().rows[1].start_frame, 64);
        const std::string before = r.spelled(0, 63), after = r.spelled(0, 64);
        EXPECT_NE(before, after);
        EXPECT_EQ(std::count(after.begin(), after.end(), 'A'), 0) << after;
    }
    // Swap on a one-element list hands on the input's rows exactly.
    Rig one(NodeType::ListSwap, 1);
    one.a.switchAt(77, 0, 4321);
    one.run();
    ASSERT_EQ(one.out().rows_in_use, 2);
    EXPECT_EQ(one.out().rows[1].start_frame, 77);
    EXPECT_EQ(one.out().elementAt(0, 77), 4321);
    EXPECT_EQ(one.out().element_count, 1);
}

TEST(ListReorder, ShuffleAndSwap2WithoutATriggerWriteOneRowFromFrameZero) {
    // Their order only changes at an edge; without a trigger cable the block is one row,
    // ordered from the input's row at frame 0, and a later change of the input waits for
    // the next block. With a trigger cable the change is kept at its frame.
    for (NodeType type : {NodeType::ListShuffle, NodeType::ListSwap2}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        Rig r(type, 3);
        r.a.switchAt(64, 0, r.a.elements[2]);  // from frame 64 the list reads (C, B, C)
        r.run();
        EXPECT_EQ(r.out().rows_in_use, 1);
        EXPECT_EQ(r.spelled(0, 200), "ABC");

        Rig triggered(type, 3);
        triggered.gate(1);  // cabled, never rising
        triggered.a.switchAt(64, 0, triggered.a.elements[2]);
        triggered.run();
        ASSERT_EQ(triggered.out().rows_in_use, 2);
        EXPECT_EQ(triggered.out().rows[1].start_frame, 64);
        EXPECT_EQ(triggered.spelled(0, 200), "CBC");
    }
}

TEST(ListReorder, ShuffleReordersAtTheFrameOfARisingEdgeAndOnlyThere) {
    nodes::random::shared_rng_state.seed(0x2545F491u);
    Rig r(NodeType::ListShuffle, 5);
    uint8_t* trig = r.gate(1);
    std::fill_n(trig + 100, blockLength() - 100, uint8_t(1));
    r.run();
    ASSERT_EQ(r.out().rows_in_use, 2);
    EXPECT_EQ(r.out().rows[1].start_frame, 100);
    EXPECT_EQ(r.spelled(0, 99), "ABCDE");
    std::string shuffled = r.spelled(0, 100);
    EXPECT_NE(shuffled, "ABCDE");
    std::string sorted = shuffled;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "ABCDE");  // a permutation: nothing lost or doubled

    // Held high into the next blocks: no new edge, the order stays.
    std::fill_n(trig, blockLength(), uint8_t(1));
    for (int block = 0; block < 3; ++block) {
        r.run();
        EXPECT_EQ(r.out().rows_in_use, 1);
        EXPECT_EQ(r.spelled(), shuffled);
    }

    // The order is kept for a list that grows: the new elements stay in place.
    Rig one(NodeType::ListShuffle, 1);
    uint8_t* one_trig = one.gate(1);
    one_trig[10] = 1;
    one.run();
    EXPECT_EQ(one.spelled(), "A");
    EXPECT_EQ(one.out().rows_in_use, 1);
}

TEST(ListReorder, ShuffleDrawsItsOrderByFisherYatesFromTheSharedGenerator) {
    // Each draw r picks slot r mod (j + 1) for j from the top down.
    nodes::random::shared_rng_state.seed(12345);
    nodes::lists::shuffle::PermutationState state;
    nodes::lists::shuffle::reshuffle(state, 3);
    uint32_t x = 12345;
    uint8_t expected[3] = {0, 1, 2};
    for (int j = 2; j >= 1; --j) {
        x = nodes::random::xorshift32(x);
        std::swap(expected[j], expected[x % uint32_t(j + 1)]);
    }
    EXPECT_EQ((std::vector<uint8_t>(state.permutation, state.permutation + 3)),
              (std::vector<uint8_t>(expected, expected + 3)));
    EXPECT_EQ(state.permutation[3], 3);  // slots past the list are not touched
}

TEST(ListReorder, Swap2AlternatesBetweenItsTwoPhasesOnClockEdges) {
    const struct {
        size_t count;
        std::vector<std::string> orders;  // at frame 0, after the edge at 10, after the edge at 20
    } cases[] = {
        {3, {"ABC", "CBA", "ABC"}},
        {2, {"AB", "AB", "AB"}},  // two elements never change order
        {1, {"A", "A", "A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        Rig r(NodeType::ListSwap2, c.count);
        uint8_t* clk = r.gate(1);
        clk[10] = clk[11] = 1;
        clk[20] = 1;
        r.run();
        EXPECT_EQ(r.spelled(0, 0), c.orders[0]);
        EXPECT_EQ(r.spelled(0, 10), c.orders[1]);
        EXPECT_EQ(r.spelled(0, 20), c.orders[2]);
        EXPECT_EQ(r.out().rows_in_use, c.orders[1] == c.orders[0] ? 1 : 3);
    }
}

TEST(ListCombine, EachNodeJoinsOrCutsItsListsAsItsRuleSays) {
    const struct {
        NodeType type;
        size_t count_a;
        int count_b;  // -1: the node has one list input
        std::map<uint8_t, int16_t> integers;
        std::vector<std::string> outputs;
    } cases[] = {
        {NodeType::ListMerge, 2, 3, {}, {"ABabc"}},
        {NodeType::ListZip, 2, 3, {}, {"AaBbc"}},
        {NodeType::ListMerge, 10, 9, {}, {"ABCDEFGHIJabcdef"}},
        {NodeType::ListZip, 10, 9, {}, {"AaBbCcDdEeFfGgHh"}},  // ends at A8, B8
        {NodeType::ListMerge, 0, 3, {}, {"abc"}},              // only B has a cable
        {NodeType::ListZip, 0, 2, {}, {"ab"}},
        {NodeType::ListSplit, 5, -1, {}, {"AB", "CDE"}},
        {NodeType::ListSplit, 5, -1, {{1, 7}}, {"ABCDE", ""}},
        {NodeType::ListSplit, 5, -1, {{1, -3}}, {"", "ABCDE"}},
        {NodeType::ListSplit, 0, -1, {}, {"", ""}},
        {NodeType::ListNth, 5, -1, {}, {"ACE"}},
        {NodeType::ListNth, 5, -1, {{1, 3}}, {"AD"}},
        {NodeType::ListNth, 5, -1, {{1, 0}}, {"ABCDE"}},
        {NodeType::ListNth, 5, -1, {{1, 99}}, {"A"}},
        {NodeType::ListNth, 0, -1, {}, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nodeTypeTagName(c.type)) + " of " + std::to_string(c.count_a) + " and " +
                     std::to_string(c.count_b));
        Rig r(c.type, c.count_a, c.count_b, c.integers);
        r.run();
        for (uint8_t o = 0; o < c.outputs.size(); ++o) {
            EXPECT_EQ(r.out(o).element_count, c.outputs[o].size()) << "output " << int(o);
            EXPECT_EQ(r.spelled(o), c.outputs[o]) << "output " << int(o);
        }
    }
}

TEST(ListCombine, ARowChangeOfEitherInputSwitchesTheJoinedListAtItsFrame) {
    Rig r(NodeType::ListMerge, 2, 2);
    r.b[0].switchAt(64, 1, r.a.elements[0]);
    r.run();
    ASSERT_EQ(r.out().rows_in_use, 2);
    EXPECT_EQ(r.out().rows[1].start_frame, 64);
    EXPECT_EQ(r.spelled(0, 63), "ABab");
    EXPECT_EQ(r.spelled(0, 64), "ABaA");
}

}  // namespace
}  // namespace graph
