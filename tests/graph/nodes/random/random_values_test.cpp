// Random Integer, Weighted Random and Discrete Random: clocked draws from the shared
// generator, held between edges.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "graph/services/global_context.h"
#include "graph/nodes/random/discrete_random.h"
#include "graph/nodes/random/rand_int.h"
#include "graph/nodes/random/rand_int_seq.h"
#include "graph/nodes/random/shared_rng.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::random {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Frames written to a gate buffer per block, so frame 255 is the last one a block can show.
constexpr uint64_t block = 256;

// A node whose clock or trigger input (input 0) is fed by a gate source.
struct ClockedRig {
    AudioNodeHarness h;
    // `clock` is the id of the gate source node, which exists even when the rig is uncabled, so
    // gate() stays valid either way.
    uint16_t node = 0, clock = 0;
    explicit ClockedRig(NodeType type, bool cabled = true) {
        node = h.addReal(type);
        clock = h.source(K::Gate);
        // Without the cable input 0 stays open, and the node takes its edges from the global clock
        // buffer instead.
        if (cabled) h.connect(clock, 0, node, 0);
        std::fill_n(gate(), block, uint8_t(0));
    }
    // The buffer is looked up through the source's output on each call instead of being kept as a
    // pointer, so a buffer index that changes later is still followed.
    uint8_t* gate() { return h.graph.pool().gate(h.node(clock).outputs[0].buffer_index); }
    // One block with one-frame pulses at `edges`.
    void run(std::initializer_list<uint64_t> edges = {}) {
        // Clearing first removes the pulses of the previous block, which would otherwise count as
        // edges again. Every frame in `edges` must be below 256.
        std::fill_n(gate(), block, uint8_t(0));
        for (uint64_t e : edges) gate()[e] = 1;
        h.process(node);
    }
    const int16_t* integerOut() { return h.graph.pool().integer(h.node(node).outputs[0].buffer_index); }
    const float* controlOut() { return h.controlOut(node); }
};

// The next value of the generator and its unit draw, computed independently.
struct Replay {
    // Must start from the same seed as the shared generator, and stays in step with it only while
    // one unit() matches one draw of the node.
    uint32_t x;
    // Takes one xorshift step and keeps the low 16 bits, giving 0 to 65535/65536 and so never 1.
    // Low bits of 0x8000 give 0.5. The step is written out here so that the expected values do not
    // lean on xorshift32() itself.
    float unit() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return float(x & 0xFFFF) / 65536.0f;
    }
};

TEST(RandInt, DrawsFollowTheSeededXorshiftWithSixteenBitUnitsAndHoldBetweenEdges) {
    ClockedRig rig(NodeType::RandInt);
    shared_rng_state.seed(2024);
    Replay replay{2024};
    int32_t previous = 0;  // a new node outputs 0 until its first trigger
    for (int b = 0; b < 20; ++b) {
        rig.run({100});
        // The largest unit, 65535/65536, times 61 is about 60.999 and truncates to 60, so the
        // upper bound is reached but not passed.
        const int32_t expected = int32_t(replay.unit() * 61.0f);  // 0 .. 60 at the defaults
        // Frame 99 lies before the edge and must still carry the value drawn in the block before,
        // which shows the hold across block boundaries.
        ASSERT_EQ(rig.integerOut()[99], previous) << b;
        ASSERT_EQ(rig.integerOut()[100], expected) << b;
        ASSERT_EQ(rig.integerOut()[255], expected) << b;
        previous = expected;
    }
}

TEST(RandInt, BoundsGiveTheirRangeOfValues) {
    struct Case {
        int32_t min, max;
        int max_mod;  // 0: no cable
        std::set<int16_t> allowed;
        bool all_seen;  // every allowed value turns up in 4,000 draws
    };
    std::set<int16_t> full;
    for (int16_t v = 0; v <= 127; ++v) full.insert(v);
    const Case cases[] = {
        {0, 0, 0, {0}, true},  // only a file can hold a max of 0
        {3, 3, 0, {3}, true},
        {0, 127, 0, full, true},
        {0, 60, -200, {0, 1}, true},  // a modulated maximum stays inside 1 .. 127
        {5, 4, 0, {5}, true},         // a reversed range: lo + trunc(u x 0)
        {5, 1, 0, {3, 4, 5}, true},
        {-1000, 100000, 0, full, true},  // stored values beyond the knob's range
    };
    // The allowed sets follow lo + trunc(u x (hi - lo + 1)). For 5..1 the factor is -3, so u near
    // 1 gives 5 + trunc(-2.99) = 3 and the values are 3, 4 and 5. With the maximum held at 1, the
    // factor is 2 and only 0 and 1 can appear.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << ".." << c.max << " mod " << c.max_mod);
        ClockedRig rig(NodeType::RandInt);
        auto& data = rig.h.node(rig.node).data<rand_int::RandIntData>();
        data.min.value = c.min;
        data.max.value = c.max;
        if (c.max_mod != 0) {
            const uint16_t mod = rig.h.source(K::Integer);
            rig.h.connect(mod, 0, rig.node, rand_int::input_max_mod);
            // run() rewrites the gate alone, so one fill of the modulation input serves all 400
            // blocks.
            std::fill_n(rig.h.graph.pool().integer(rig.h.node(mod).outputs[0].buffer_index), block,
                        int16_t(c.max_mod));
        }
        shared_rng_state.seed(99);
        std::set<int16_t> seen;
        for (int b = 0; b < 400; ++b) {
            rig.run({0, 20, 40, 60, 80, 100, 120, 140, 160, 180});
            // Ten pulses 20 frames apart make ten draws. The reads at 200, 220 and 240 see the
            // value held since frame 180, which adds nothing new to a set.
            for (uint64_t f = 0; f < block; f += 20) seen.insert(rig.integerOut()[f]);
        }
        for (int16_t v : seen) ASSERT_TRUE(c.allowed.contains(v)) << v;
        if (c.all_seen) {
            EXPECT_EQ(seen, c.allowed);
        }
        if (c.max_mod != 0) {
            // The display shows the bounded maximum that the draw used, not the stored 60.
            EXPECT_EQ(data.max.display, 1.0f);
        }
    }
}

TEST(RandInt, ATriggerHeldHighForManyBlocksDrawsOnceAtItsFirstFrame) {
    ClockedRig rig(NodeType::RandInt);
    shared_rng_state.seed(7);
    // The gate is filled by hand and the node processed directly, because run() would clear the
    // gate and make new edges.
    std::fill_n(rig.gate(), block, uint8_t(1));
    rig.h.process(rig.node);
    // One step away from the seed means exactly one draw, although the gate is high on 256 frames.
    EXPECT_EQ(shared_rng_state.state(), xorshift32(7));
    const int16_t first = rig.integerOut()[0];
    // The gate is still high at frame 0 of each of these blocks. The node has to remember the
    // level across blocks, or every block would begin with a new edge.
    for (int b = 0; b < 10; ++b) rig.h.process(rig.node);
    EXPECT_EQ(shared_rng_state.state(), xorshift32(7)) << "no further draws";
    EXPECT_EQ(rig.integerOut()[255], first);
}

TEST(RandIntSeq, WeightsChooseTheSlots) {
    struct Case {
        const char* name;
        std::array<float, 8> weights;
        std::map<int16_t, double> shares;  // value -> expected share of the draws
    };
    const Case cases[] = {
        {"first only", {1, 0, 0, 0, 0, 0, 0, 0}, {{10, 1.0}}},
        {"slots 2 and 3", {0, 0, 1, 1, 0, 0, 0, 0}, {{12, 0.5}, {13, 0.5}}},
        {"1.5 counts as 1, negative as 0", {1.5f, -1, 0, 0, 0, 0, 0, 1}, {{10, 0.5}, {17, 0.5}}},
        {"all zero: never changes", {0, 0, 0, 0, 0, 0, 0, 0}, {{0, 1.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockedRig rig(NodeType::RandIntSeq);
        auto& data = rig.h.node(rig.node).data<rand_int_seq::RandIntSeqData>();
        for (size_t k = 0; k < 8; ++k) {
            data.probabilities[k].value = c.weights[k];
            // Each slot gets its own value, 10 plus its index, so a 13 on the output can only have
            // come from slot 3.
            data.values[k].value = int32_t(10 + k);
        }
        shared_rng_state.seed(4242);
        std::map<int16_t, int> counts;
        constexpr int draws = 4000;
        for (int b = 0; b < draws / 4; ++b) {
            rig.run({10, 70, 130, 190});
            // Each draw is read at the frame of its own edge, so 1,000 blocks of four pulses give
            // 4,000 counts with none counted twice.
            for (uint64_t f : {10, 70, 130, 190}) ++counts[rig.integerOut()[f]];
        }
        for (const auto& [value, n] : counts) {
            // This has to stop the test first, since at() throws for a value that has no entry. A
            // slot that never turns up is caught by the other share: 12 alone would have a share
            // of 1.0 against the expected 0.5.
            ASSERT_TRUE(c.shares.contains(value)) << value;
            EXPECT_NEAR(double(n) / draws, c.shares.at(value), 0.05) << value;
        }
    }
}

TEST(RandIntSeq, AChosenValueOutsideItsRangeIsClampedAndTheGlobalClockDrivesAnUncabledNode) {
    ClockedRig rig(NodeType::RandIntSeq, false);
    auto& data = rig.h.node(rig.node).data<rand_int_seq::RandIntSeqData>();
    for (auto& p : data.probabilities) p.value = 0;
    data.probabilities[4].value = 1;
    data.values[4].value = 300;
    std::vector<uint8_t> clock(block, 0);
    // The global pointer refers to a local vector, so it must be reset before the test returns or
    // later tests would read freed memory.
    global_context::global_clock_buffer = clock.data();
    rig.h.process(rig.node);
    EXPECT_EQ(rig.integerOut()[255], 0) << "no clock pulse yet";
    clock[30] = 1;
    rig.h.process(rig.node);
    EXPECT_EQ(rig.integerOut()[29], 0);
    EXPECT_EQ(rig.integerOut()[30], 127);
    global_context::global_clock_buffer = nullptr;
}

TEST(DiscreteRandom, HoldsADrawInSixteenBitStepsFromEachEdgeOfExactlyOne) {
    ClockedRig rig(NodeType::DiscreteRandom);
    // The output needs a cable for the node to write it; the sink exists for that alone.
    const uint16_t sink = rig.h.add({K::Control}, {});
    rig.h.connect(rig.node, 0, sink, 0);
    shared_rng_state.seed(555);
    Replay replay{555};
    rig.run({50});
    // Maps the unit draw from [0, 1) to [-1, 1): 0.25 becomes -0.5. Steps of 1/65536 double to
    // 2^-15.
    const float first = replay.unit() * 2.0f - 1.0f;
    EXPECT_EQ(rig.controlOut()[49], 0.0f);
    EXPECT_EQ(rig.controlOut()[50], first);
    EXPECT_EQ(rig.controlOut()[255], first);
    // A byte of 2 is no edge; a later 1 is.
    std::fill_n(rig.gate(), block, uint8_t(0));
    // run() can write ones only, so this block's gate is set by hand. If the 2 caused a draw, the
    // replay would be one step behind and the value at frame 200 would differ.
    rig.gate()[10] = 2;
    rig.gate()[200] = 1;
    rig.h.process(rig.node);
    const float second = replay.unit() * 2.0f - 1.0f;
    EXPECT_EQ(rig.controlOut()[199], first);
    EXPECT_EQ(rig.controlOut()[200], second);
    for (float v : {first, second}) {
        EXPECT_GE(v, -1.0f);
        EXPECT_LT(v, 1.0f);
        EXPECT_EQ(v * 32768.0f, std::floor(v * 32768.0f)) << "a multiple of 2^-15";
    }
}

TEST(DiscreteRandom, FollowsTheGlobalClockWithoutACableAndDrawsEvenWhenUnheard) {
    ClockedRig rig(NodeType::DiscreteRandom, false);
    std::vector<uint8_t> clock(block, 0);
    clock[0] = clock[128] = 1;
    global_context::global_clock_buffer = clock.data();
    shared_rng_state.seed(1);
    rig.h.process(rig.node);
    // Two pulses, at frames 0 and 128, make two steps. The state is compared because the output
    // buffer cannot show draws on an uncabled node.
    EXPECT_EQ(shared_rng_state.state(), xorshift32(xorshift32(1)));
    EXPECT_EQ(rig.controlOut()[255], 0.0f) << "an uncabled output is not written";
    global_context::global_clock_buffer = nullptr;
}

}  // namespace
}  // namespace graph::nodes::random
