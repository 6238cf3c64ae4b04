// Random Trigger (each gate to A or B) and Random Clock (gates at random intervals).
#include <gtest/gtest.h>

#include <vector>

#include "graph/nodes/random/random_clock.h"
#include "graph/nodes/random/random_trigger.h"
#include "graph/nodes/random/shared_rng.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::random {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Feeds hand-written gates to a Random Trigger and records the gates a Random Clock produces,
// checking both frame by frame. The trigger tests write into the buffer of a connected gate
// source, process only the trigger node and then read its two outputs. The clock tests set the
// times in the node data, run many blocks and turn the output into a log of gate starts and
// lengths. Where a test depends on a particular draw, it seeds the shared generator first.
constexpr uint64_t block = 256;

struct TriggerRig {
    AudioNodeHarness h;
    uint16_t node = 0, gate = 0;
    // The probability is a percentage from 0 to 100 and gives the chance of output B, not A.
    explicit TriggerRig(float probability) {
        node = h.addReal(NodeType::RandomTrigger);
        h.node(node).data<random_trigger::RandomTriggerData>().probability.value = probability;
        gate = h.source(K::Gate);
        h.connect(gate, 0, node, random_trigger::input_trigger);
    }
    // This is the source's output buffer, which the trigger reads through the cable. The source
    // itself is not processed here, so a test's frames stay until it overwrites them.
    uint8_t* in() { return h.graph.pool().gate(h.node(gate).outputs[0].buffer_index); }
    const uint8_t* out(uint8_t port) { return h.graph.pool().gate(h.node(node).outputs[port].buffer_index); }
};

// A draw scaled to 0 to 100 goes to A when it is at least the probability. At 0 that is true of
// every draw; at 100 it must be true of none, so a scaled draw may not reach 100.
TEST(RandomTrigger, ProbabilityZeroRoutesEveryGateToAAndHundredToB) {
    for (float p : {0.0f, 100.0f}) {
        TriggerRig rig(p);
        shared_rng_state.seed(3);
        int gates = 0;
        for (int b = 0; b < 200; ++b) {
            // Clearing first leaves the end of the block low, so frames 40 to 69 and 150 to 151
            // form two new gates each time, each with its own rising edge.
            std::fill_n(rig.in(), block, uint8_t(0));
            std::fill_n(rig.in() + 40, 30, uint8_t(1));
            std::fill_n(rig.in() + 150, 2, uint8_t(1));
            rig.h.process(rig.node);
            const uint8_t* chosen = rig.out(p == 0 ? random_trigger::output_a : random_trigger::output_b);
            const uint8_t* other = rig.out(p == 0 ? random_trigger::output_b : random_trigger::output_a);
            for (uint64_t f = 0; f < block; ++f) {
                ASSERT_EQ(chosen[f], rig.in()[f]) << p << " frame " << f;
                ASSERT_EQ(other[f], 0);
            }
            gates += 2;
        }
        EXPECT_EQ(gates, 400);
    }
}

TEST(RandomTrigger, AGateHeldForThreeBlocksIsDecidedOnceAndGoesWhole) {
    TriggerRig rig(50);
    shared_rng_state.seed(11);
    // Works out the expected side from the first draw after the seed, using the same helpers, so
    // the test does not hard-code which output wins.
    const bool to_a = unitFromDraw(xorshift32(11)) * 100.0f >= 50.0f;
    std::fill_n(rig.in(), block, uint8_t(1));
    for (int b = 0; b < 3; ++b) {
        rig.h.process(rig.node);
        for (uint64_t f = 0; f < block; ++f) {
            ASSERT_EQ(rig.out(random_trigger::output_a)[f], to_a ? 1 : 0);
            ASSERT_EQ(rig.out(random_trigger::output_b)[f], to_a ? 0 : 1);
        }
    }
    EXPECT_EQ(shared_rng_state.state(), xorshift32(11)) << "one draw only";
    // The cable goes while the gate is high: both outputs low from the next block.
    ASSERT_TRUE(rig.h.graph.disconnectPorts(rig.gate, 0, rig.node, random_trigger::input_trigger));
    rig.h.process(rig.node);
    for (uint64_t f = 0; f < block; ++f) {
        ASSERT_EQ(rig.out(random_trigger::output_a)[f], 0);
        ASSERT_EQ(rig.out(random_trigger::output_b)[f], 0);
    }
}

// 2000 one-frame gates must send between 900 and 1100 to B. The standard deviation is about 22
// gates, so the margin is wide, and the fixed seed makes the count repeatable.
TEST(RandomTrigger, HalfTheGatesGoEachWayAtFifty) {
    TriggerRig rig(50);
    shared_rng_state.seed(123);
    int to_b = 0;
    constexpr int gates = 2000;
    for (int b = 0; b < gates; ++b) {
        std::fill_n(rig.in(), block, uint8_t(0));
        rig.in()[100] = 1;
        rig.h.process(rig.node);
        to_b += rig.out(random_trigger::output_b)[100];
    }
    EXPECT_NEAR(double(to_b) / gates, 0.5, 0.05);
}

// Frames at which the Random Clock's output rises and how long each gate lasts, over
// `blocks` blocks.
struct GateLog {
    // Parallel to the lengths: entry i of both describes the same gate. The last length can be cut
    // short by the end of the run.
    std::vector<uint64_t> starts;
    std::vector<uint64_t> lengths;
};
GateLog runClock(AudioNodeHarness& h, uint16_t id, int blocks) {
    GateLog log;
    // Kept across blocks, so a gate that spans a block boundary is logged once with its full
    // length. Starting low also means the first high frame adds an entry before the length count
    // touches the last one.
    uint8_t previous = 0;
    uint64_t frame = 0;
    for (int b = 0; b < blocks; ++b) {
        h.process(id);
        const uint8_t* out = h.graph.pool().gate(h.node(id).outputs[0].buffer_index);
        for (uint64_t f = 0; f < block; ++f, ++frame) {
            if (out[f] && !previous) {
                log.starts.push_back(frame);
                log.lengths.push_back(0);
            }
            if (out[f]) ++log.lengths.back();
            previous = out[f];
        }
    }
    return log;
}

TEST(RandomClock, EqualMinAndMaxGiveAGateEveryIntervalOfTheGateLength) {
    AudioNodeHarness h;
    const uint16_t id = h.addReal(NodeType::RandomClock);
    auto& data = h.node(id).data<random_clock::RandomClockData>();
    data.min_time.value = 0.1f;
    data.max_time.value = 0.1f;
    data.gate_length.value = 0.01f;
    // 700 blocks are 179200 frames. Even if the first gate comes as late as frame 44100, 30 more
    // intervals of 4410 frames fit, which satisfies the minimum of 30 starts.
    const GateLog log = runClock(h, id, 700);  // about 4 s
    ASSERT_GE(log.starts.size(), 30u);
    EXPECT_GE(log.starts[0], 4410u) << "the first interval lies between 0.1 and 1 s";
    EXPECT_LE(log.starts[0], 44100u);
    for (size_t i = 1; i < log.starts.size(); ++i) ASSERT_EQ(log.starts[i] - log.starts[i - 1], 4410u) << i;
    // Leaves out the last gate, which the end of the run may cut off. 0.01 s at 44100 Hz is 441
    // frames.
    for (size_t i = 0; i + 1 < log.lengths.size(); ++i) ASSERT_EQ(log.lengths[i], 441u) << i;
}

TEST(RandomClock, IntervalRules) {
    struct Case {
        const char* name;
        float min, max, gate;
        uint64_t interval_lo, interval_hi;  // frames between gate starts after the first
        bool stays_high = false;
        // Largest countdown allowed after the run; the default of UINT32_MAX turns the check off.
        uint32_t countdown_at_most = UINT32_MAX;
    };
    // Bounds are seconds times 44100: 2 s is 88200 frames, 0.05 s is 2205. Rows that stay high
    // leave both at 0 because the interval check is skipped. The limit 44 is 1 ms (44.1 frames)
    // cut to whole frames, and the last row allows at most one hour.
    const Case cases[] = {
        {"max below min: always the min", 2.0f, 1.0f, 0.01f, 88200, 88200},
        {"uniform between min and max", 0.05f, 0.15f, 0.01f, 2205, 6615},
        {"gate longer than the interval", 0.1f, 0.2f, 0.5f, 0, 0, true},
        // 1 ms gates every 1 ms join into one
        {"times below 1 ms count as 1 ms", 0.0f, -3.0f, 0.0f, 0, 0, true, 44},
        {"stored times far beyond the knobs are bounded", 1e9f, 1e12f, 1e9f, 0, 0, true, 3600 * 44100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioNodeHarness h;
        const uint16_t id = h.addReal(NodeType::RandomClock);
        auto& data = h.node(id).data<random_clock::RandomClockData>();
        data.min_time.value = c.min;
        data.max_time.value = c.max;
        data.gate_length.value = c.gate;
        const GateLog log = runClock(h, id, 2000);  // about 11.6 s
        // Holds even for the huge times, since the first interval is at most a second whatever is
        // stored.
        ASSERT_GE(log.starts.size(), 1u);
        EXPECT_LE(data.countdown, c.countdown_at_most);
        if (c.stays_high) {
            EXPECT_EQ(log.starts.size(), 1u) << "one gate, never low again";
            continue;
        }
        ASSERT_GE(log.starts.size(), 3u);
        for (size_t i = 1; i < log.starts.size(); ++i) {
            ASSERT_GE(log.starts[i] - log.starts[i - 1], c.interval_lo) << i;
            ASSERT_LE(log.starts[i] - log.starts[i - 1], c.interval_hi) << i;
        }
    }
}

// 173 blocks are 44288 frames, just past the latest permitted start at 44100. A second gate would
// need another 220500 frames, so exactly one start is expected. No seed is set: the bounds have to
// hold for whatever draw each of the 20 new clocks gets.
TEST(RandomClock, ANewClockFiresWithinASecondWhateverItsTimes) {
    for (int n = 0; n < 20; ++n) {
        AudioNodeHarness h;
        const uint16_t id = h.addReal(NodeType::RandomClock);
        auto& data = h.node(id).data<random_clock::RandomClockData>();
        data.min_time.value = 5.0f;
        data.max_time.value = 5.0f;
        const GateLog log = runClock(h, id, 173);  // just over 1 s
        ASSERT_EQ(log.starts.size(), 1u);
        EXPECT_GE(log.starts[0], 4410u);
        EXPECT_LE(log.starts[0], 44100u);
    }
}

}  // namespace
}  // namespace graph::nodes::random
