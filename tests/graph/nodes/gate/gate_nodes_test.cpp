// Gate Hold, Gate Len and the Humanizer at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/gate/gate_extend.h"

#include <gtest/gtest.h>

#include <limits>

#include "graph/nodes/clock/clock_rig.h"
#include "graph/nodes/gate/humanizer.h"
#include "graph/nodes/random/shared_rng.h"

namespace graph::nodes::gate {
namespace {

using test_support::ClockRig;
using test_support::highRuns;
using test_support::pulses;
using test_support::pulsesAt;
using test_support::risingEdges;
using K = SignalKind;

// Each case fires one trigger at frame 300 and expects exactly one gate. At 44,100 Hz 100 ms gives
// 4,410 frames, and 1 ms is 44.1, which is cut to 44.
TEST(GateShapers, GateLengthFollowsDurationAndMod) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        NodeType type;
        float duration_ms;
        std::optional<float> mod;
        uint64_t frames;
    };
    const Case cases[] = {
        {NodeType::GateExtend, 100, {}, 4410},
        {NodeType::GateLength, 100, {}, 4410},
        {NodeType::GateExtend, 100, 1.0f, 441000},  // 100 + 9,999 ms, clamped to 10 s
        {NodeType::GateExtend, 100, -1.0f, 44},     // clamped to 1 ms
        {NodeType::GateLength, 100, -1.0f, 44},
        {NodeType::GateExtend, 100, nan, 4410},     // a NaN on the plain input counts as 0
        {NodeType::GateExtend, 100, inf, 441000},   // an infinity is the end it points to
        {NodeType::GateExtend, 100, -inf, 44},
        {NodeType::GateLength, 100, inf, 441000},
        {NodeType::GateLength, 100, -inf, 44},
        {NodeType::GateExtend, 50000, {}, 441000},  // a stored value beyond the range
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << " " << c.duration_ms << " ms, mod " << c.mod.value_or(0));
        ClockRig rig(c.type);
        // Writing through the state pointer puts 50,000 into the node unbounded. The cast needs
        // both node types to have a ModParam at the start of their state.
        static_cast<ModParam*>(rig.h.node(rig.id).state)->value = c.duration_ms;
        rig.feed(gate_extend::input_trigger, K::Gate, pulsesAt({300}, 45));
        // An empty mod leaves the input unconnected, which is a different case from feeding a
        // constant 0.
        if (c.mod) rig.feed(gate_extend::input_mod, K::Control, test_support::constant(*c.mod));
        // The 512 extra frames let the gate fall before the run ends, so its full length is
        // measured.
        rig.run(300 + c.frames + 512);
        EXPECT_EQ(risingEdges(rig.out[0]), std::vector<uint64_t>{300});
        EXPECT_EQ(highRuns(rig.out[0]), std::vector<uint64_t>{c.frames});
    }
}

TEST(GateShapers, HoldRestartsWithAOneFrameGapAndLenQueuesBackToBack) {
    {
        ClockRig hold(NodeType::GateExtend);
        // The second trigger comes while the first gate, due to last until frame 4510, is still
        // high. The first run is therefore cut to frames 100 to 1099, frame 1100 is low, and a
        // full 4,410 frames follow.
        hold.feed(gate_extend::input_trigger, K::Gate, pulsesAt({100, 1100}, 45));
        hold.run(8000);
        EXPECT_EQ(highRuns(hold.out[0]), (std::vector<uint64_t>{1000, 4410}));
        EXPECT_EQ(hold.out[0][1100], 0);
    }
    ClockRig len(NodeType::GateLength);
    len.feed(gate_extend::input_trigger, K::Gate, pulsesAt({100, 200, 400}, 20));  // three edges within 10 ms
    len.run(16000);
    // Three gates of 4,410 frames join into one run of 13,230. The single rising edge at 100 shows
    // that no gap separates them.
    EXPECT_EQ(highRuns(len.out[0]), std::vector<uint64_t>{13230});
    EXPECT_EQ(risingEdges(len.out[0]), std::vector<uint64_t>{100});
}

TEST(GateShapers, DurationIsSavedAsItsPlainValue) {
    ClockRig rig(NodeType::GateLength);
    ASSERT_TRUE(test_support::restoreJson(rig.h.node(rig.id), R"({"GateLength":{"duration_ms":250}})").has_value());
    EXPECT_EQ(test_support::savedJson(rig.h.node(rig.id)), R"({"GateLength":{"duration_ms":250}})");
}

TEST(Humanizer, AmountZeroPassesExactlyAndOtherAmountsDelayWholeGates) {
    {
        ClockRig rig(NodeType::Humanizer);
        rig.data<humanizer::Data>().amount.value = 0;
        const auto in = pulses(777, 100, 3);
        rig.feed(humanizer::input_in, K::Gate, in);
        rig.run(20000);
        // Comparing with the source function at the same frame also rules out any fixed latency.
        for (uint64_t f = 0; f < rig.out[0].size(); ++f) ASSERT_EQ(rig.out[0][f], in(f)) << f;
    }
    struct Case {
        float rate, amount;
        uint64_t longest;
    };
    // The longest delay is 50 ms times the amount: 44,100 x 0.05 = 2,205 frames, and half of that,
    // 1,102.5, is cut to 1,102.
    const Case cases[] = {
        {44100, 1.0f, 2205},
        {44100, 0.5f, 1102},
        {44100, 5.0f, 2205},   // a stored amount beyond the range is bounded to 1
        {96000, 1.0f, 4095},   // 4,800 frames do not fit the line: limited to it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, amount " << c.amount);
        // The generator is shared, so a fixed seed before each case makes the draws, and the
        // spread check below, repeatable.
        random::shared_rng_state.seed(0x2468ace1u);
        ClockRig rig(NodeType::Humanizer);
        engine_sample_rate.store(c.rate);
        rig.data<humanizer::Data>().amount.value = c.amount;
        // The period must exceed the longest delay plus the width, 4,095 + 300 = 4,395. Gates then
        // never overlap, and edge k belongs to pulse k.
        const uint64_t period = 6000, width = 300;
        rig.feed(humanizer::input_in, K::Gate, pulses(period, width, 0));
        rig.run(period * 40);
        const auto out = rig.first(0, period * 39);  // whole gates only: each starts at or after k x period
        const auto edges = risingEdges(out);
        ASSERT_GE(edges.size(), 35u);
        uint64_t largest = 0;
        for (size_t k = 0; k + 1 < edges.size(); ++k) {
            // The subtraction is unsigned: an edge ahead of its pulse would wrap to a huge delay
            // and fail the next check.
            const uint64_t delay = edges[k] - k * period;
            ASSERT_LE(delay, c.longest);
            largest = std::max(largest, delay);
        }
        EXPECT_GT(largest, c.longest / 2);  // the draws spread over the range
        for (uint64_t run : highRuns(out)) EXPECT_EQ(run, width);
    }
    // The rate is global and the last case leaves it at 96,000.
    engine_sample_rate.store(44100.0f);
}

TEST(Humanizer, UnconnectedInputWritesNothingAndFollowsNoClock) {
    ClockRig rig(NodeType::Humanizer);
    rig.run(1024);
    for (double v : rig.out[0]) ASSERT_EQ(v, 0);
}

}  // namespace
}  // namespace graph::nodes::gate
