// The Clock and the clock utilities (divider, multiplier, quantiser, counter), driven
// block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/clock/clock.h"
#include "graph/nodes/clock/clock_common.h"

#include <gtest/gtest.h>

#include <limits>

#include "graph/services/global_context.h"
#include "graph/nodes/clock/clock_divider.h"
#include "graph/nodes/clock/clock_multiplier.h"
#include "graph/nodes/clock/clock_quantize.h"
#include "graph/nodes/clock/counter.h"
#include "graph/nodes/gate/gate_extend.h"
#include "support/render.h"
#include "graph/nodes/clock/clock_rig.h"

namespace graph::nodes::clock {
namespace {

using test_support::ClockRig;
using test_support::highRuns;
using test_support::pulses;
using test_support::pulsesAt;
using test_support::risingEdges;
using K = SignalKind;
using counter::Direction;

// Checks clock nodes against hand-worked frame numbers. Most tests build a ClockRig, write
// parameters straight into the node's data, describe input gates as functions of the absolute
// frame, run whole blocks, then compare rising edges and pulse lengths in the recording. A run is
// rounded up to whole 256-frame blocks, so tests trim with first() where the surplus could hold
// another pulse. The sample rate is global state that the rig's constructor resets to 44,100, so a
// test wanting another rate stores it after building the rig. The last test renders a patch
// instead, to reach the global clock and transport.
TEST(ClockConventions, ASteadyGateHasNoFrameThatStartsOrEndsALevel) {
    struct Case {
        const char* name;
        uint8_t before;
        // Applied on top of the fill, so a case lists just the frames that differ from it.
        std::vector<std::pair<size_t, uint8_t>> bytes;  // frames set in a block of 0s (or 1s)
        bool fill_high;
        bool steady;
    };
    // A level is the lowest bit of a byte: 2 and 254 are low, while 3, 5 and 255 are high. A block
    // is steady when its frames share one level and that level equals the one before the block, so
    // an unchanging block can still hold an edge at its very first frame.
    const Case cases[] = {
        {"all low after low", 0, {}, false, true},
        {"all high after high", 1, {}, true, true},
        {"all low after high: a falling edge", 1, {}, false, false},
        {"one high frame in the word part", 0, {{17, 1}}, false, false},
        {"one high frame in the tail", 0, {{252, 1}}, false, false},
        {"a byte without its lowest bit counts as low", 0, {{40, 2}, {251, 254}}, false, true},
        {"one low frame in a high block", 3, {{250, 0}}, true, false},
        {"odd bytes count as high", 1, {{3, 255}, {252, 5}}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The odd length puts frames 0 to 247 in eight-byte words and 248 to 252 in the tail, so
        // the cases at 17 and 40 reach the first part and those at 250, 251 and 252 the second.
        std::vector<uint8_t> gate(253, c.fill_high ? 1 : 0);  // 31 words and a tail of 5
        for (const auto& [f, v] : c.bytes) gate[f] = v;
        EXPECT_EQ(steadyGate(gate.data(), gate.size(), c.before), c.steady);
    }
}

// The period is the smallest whole number of frames not below rate x 60 / BPM: at 120 BPM 44,100 x
// 60 / 120 = 22,050 exactly, at 99.9 BPM 26,486.49 becomes 26,487. The first tick falls on frame
// 0, so the second edge's frame number is the period itself.
TEST(Clock, NewClockTicksAtOnceAndEachPeriodIsTheTempoRoundedUpToWholeFrames) {
    struct Case {
        float bpm;
        std::optional<float> mod;  // a constant on the " Mod" input
        uint64_t period;
        int16_t bpm_out;
    };
    const Case cases[] = {
        {120, {}, 22050, 120},
        {400, {}, 6615, 400},
        {90, {}, 29400, 90},
        {99.9f, {}, 26487, 99},       // 26,486.49 frames rounded up; the output truncates
        {1, {}, 2646000, 1},
        {120, 1.0f, 6615, 400},       // a Mod of 1 or more reaches the top of the range
        {120, 7.0f, 6615, 400},
        {120, -1.0f, 0, 1},           // 0: as slow as 1 BPM; only the first minute's start is run
        {1000, {}, 6615, 400},        // a stored value beyond the range (a hand-edited file)
        {-5, {}, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, mod " << c.mod.value_or(0));
        ClockRig rig(NodeType::Clock);
        // Written past any range check on entry, which is how the 1000 and -5 cases reach the
        // node.
        rig.data<clock::Data>().bpm.value = c.bpm;
        if (c.mod) rig.feed(clock::input_bpm_mod, K::Control, test_support::constant(*c.mod));
        // The extra 100 frames leave room for the second tick's edge. The slow cases stop at
        // 30,000 frames, since a period at 1 BPM takes 2,646,000.
        rig.run(c.period ? c.period + 100 : 30000);
        const auto edges = risingEdges(rig.out[clock::output_gate]);
        // Must stop the test here, because edges[1] is read below whenever a period is expected.
        ASSERT_GE(edges.size(), c.period ? 2u : 1u);
        EXPECT_EQ(edges[0], 0u);
        if (c.period) {
            EXPECT_EQ(edges[1], c.period);
        } else {
            EXPECT_EQ(edges.size(), 1u);
        }
        // The gate is high while the phase is below 44.1, that is for phases 0 to 44.
        EXPECT_EQ(highRuns(rig.out[clock::output_gate])[0], 45u);
        EXPECT_EQ(rig.out[clock::output_bpm][10], c.bpm_out);
        EXPECT_EQ(rig.data<clock::Data>().bpm.value, c.bpm);  // the stored value is never moved
    }
}

// The gate and phase frame by frame, as the Clock defines them, for comparison.
struct ReferenceClock {
    // Frames since the last tick, kept as a float so that its comparisons round just as the node's
    // do; the test below compares it for exact equality.
    float phase = 0;
    uint8_t step(float rate, float bpm) {
        // NaN is handled apart because std::clamp would hand it back: the comparison with the
        // period would then be false on every frame, the phase would stay at 0 and the gate would
        // stick high.
        const float t = std::isnan(bpm) ? 400.0f : std::clamp(bpm, 1.0f, 400.0f);
        // Read before the phase advances, so a fresh clock is high on its first frame.
        const uint8_t gate = phase < rate / 1000.0f ? 1 : 0;
        const float next = phase + 1.0f;
        // At 120 BPM the phase runs from 0 to 22,049, and 22,050 wraps to 0. The remainder is
        // dropped, not carried into the next period, which is why each period is rounded up. If a
        // faster tempo makes the period shorter than the current phase, the next step wraps at
        // once.
        phase = next < rate / (t / 60.0f) ? next : 0.0f;
        return gate;
    }
};

// Tempo changes keep the phase, so a change in mid-period must alter just the point where that
// period ends. The reference is stepped once per recorded frame beside the node, across 40 changes
// at each of four rates.
TEST(Clock, FollowsTheFrameByFrameRuleThroughTempoAndRateChanges) {
    const float tempos[] = {120, 400, 1, 33.3f, 399.99f, 97, 250, 7.5f};
    for (const float rate : {44100.0f, 48000.0f, 96000.0f, 22050.0f}) {
        SCOPED_TRACE(rate);
        ClockRig rig(NodeType::Clock);
        // Comes after the rig is built, since its constructor stores 44,100.
        engine_sample_rate.store(rate);
        ReferenceClock reference;
        uint64_t frame = 0;
        for (int change = 0; change < 40; ++change) {
            const float bpm = tempos[change % 8];
            rig.data<clock::Data>().bpm.value = bpm;  // a tempo change between blocks
            // Spreads the changes over uneven distances of 1 to 90 blocks (1, 38, 75, 22, ...), so
            // that they land at varied phases, inside and outside the pulse.
            const uint64_t blocks = 1 + uint64_t(change * 37 % 90);
            rig.run(blocks * 256);
            // The frame counter carries on from the previous change, so a recorded frame is
            // compared once, against the tempo it was run with.
            for (; frame < rig.out[clock::output_gate].size(); ++frame) {
                ASSERT_EQ(rig.out[clock::output_gate][frame], reference.step(rate, bpm)) << "frame " << frame;
            }
            // Equal gates could hide a phase that has drifted by less than a frame; the state at
            // the block's end must match exactly too.
            ASSERT_EQ(rig.data<clock::Data>().phase, reference.phase);
        }
    }
    // The rate is global and outlives this test's rigs.
    engine_sample_rate.store(44100.0f);
}

TEST(Clock, PulseIsOneMillisecondRoundedUpAtEachRate) {
    // One millisecond is 44.1 frames at 44,100 Hz, giving 45, but exactly 48 at 48,000 Hz, where
    // phase 48 is no longer below the limit and no frame is added.
    for (const auto& [rate, frames] : {std::pair{44100.0f, 45u}, {48000.0f, 48u}, {96000.0f, 96u}}) {
        ClockRig rig(NodeType::Clock);
        engine_sample_rate.store(rate);
        // Four blocks hold the whole first pulse and end long before the second tick.
        rig.run(1024);
        EXPECT_EQ(highRuns(rig.out[clock::output_gate])[0], frames) << rate;
    }
    engine_sample_rate.store(44100.0f);
}

// Restoring an empty record must succeed and leave the default in place, so a file without the key
// still loads.
TEST(Clock, SavedTempoRoundTripsAndAMissingKeyKeeps120) {
    ClockRig rig(NodeType::Clock);
    Node& node = rig.h.node(rig.id);
    ASSERT_TRUE(test_support::restoreJson(node, R"({"Clock":{"bpm":90}})").has_value());
    EXPECT_EQ(rig.data<clock::Data>().bpm.value, 90.0f);
    EXPECT_EQ(test_support::savedJson(node), R"({"Clock":{"bpm":90}})");
    ClockRig fresh(NodeType::Clock);
    ASSERT_TRUE(test_support::restoreJson(fresh.h.node(fresh.id), R"({"Clock":{}})").has_value());
    EXPECT_EQ(fresh.data<clock::Data>().bpm.value, 120.0f);
}

// The count starts with the first pulse, and the Nth one passes: dividing by 3 lets through pulses
// 2, 5 and 8, at frames 2,100, 5,100 and 8,100. Division 40 is bounded to 16, more than the nine
// pulses fed, so nothing comes out; 0 is bounded to 1.
TEST(ClockDivider, PassesEveryNthPulseOneFrameLonger) {
    struct Case {
        int32_t division;
        std::vector<uint64_t> passed;  // indices of the input pulses that pass
    };
    const Case cases[] = {
        {3, {2, 5, 8}},
        {1, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
        {40, {}},     // a stored value beyond the range divides by 16
        {0, {0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.division);
        ClockRig rig(NodeType::ClockDivider);
        rig.data<clock_divider::Data>().division.value = c.division;
        rig.feed(clock_divider::input_clock, K::Gate, pulses(1000, 45, 100));
        rig.run(9 * 1000);
        std::vector<uint64_t> expected;
        for (uint64_t k : c.passed) expected.push_back(100 + k * 1000);
        // The run covers 9,216 frames, in which a tenth pulse starts at 9,100; the first 9,000
        // hold just the nine that the cases list.
        EXPECT_EQ(risingEdges(rig.first(0, 9000)), expected);
        // The input is high for 45 frames and the output for one more.
        for (uint64_t run : highRuns(rig.first(0, 9000))) EXPECT_EQ(run, 46u);
    }
}

TEST(ClockDivider, DivisionModulationIsClampedToTheRange) {
    ClockRig rig(NodeType::ClockDivider);
    rig.feed(clock_divider::input_clock, K::Gate, pulses(100, 10));
    // Added to the stored division of 2 before clamping.
    rig.feed(clock_divider::input_division_mod, K::Integer, test_support::constant(-20));
    rig.run(1000);
    EXPECT_EQ(risingEdges(rig.first(0, 1000)).size(), 10u);  // 2 - 20 clamps to 1: every pulse
    // The display value shows the clamped sum, not the stored 2.
    EXPECT_EQ(rig.data<clock_divider::Data>().division.display, 1.0f);
}

// One edge gives no period, so the output stays low until the second, which supplies 22,050 frames
// and starts the first pulse at the same time.
TEST(ClockMultiplier, FillsEachMeasuredPeriodFromTheSecondEdgeAndStopsAfterOneAndAHalfPeriods) {
    ClockRig rig(NodeType::ClockMultiplier);
    rig.data<clock_multiplier::Data>().multiplier.value = 4;
    rig.feed(clock_multiplier::input_clock, K::Gate, pulsesAt({0, 22050, 44100}));
    // Runs two periods past the expected stop, so pulses that failed to end would show up in the
    // edges.
    rig.run(44100 + 22050 * 3);
    const auto edges = risingEdges(rig.first(0, 44100 + 22050 * 3));
    // From the second edge: every 5,513 frames (5,512.5 rounded up), restarted at 44,100.
    const std::vector<uint64_t> expected = {22050, 27563, 33076, 38589, 44100, 49613, 55126, 60639,
                                            66152, 71665};
    EXPECT_EQ(edges, expected);
    for (uint64_t run : highRuns(rig.out[0])) EXPECT_EQ(run, 44u);
    // Silence for more than 33,075 frames after the last edge stops the output (77,175).
    EXPECT_EQ(rig.data<clock_multiplier::Data>().measured_period, 0.0f);
}

TEST(ClockQuantize, QueuedTriggersComeOutOnePerClockEdge) {
    ClockRig rig(NodeType::ClockQuantize);
    // Three triggers arrive within a single clock period, so they must be counted in a queue and
    // not merged into one.
    rig.feed(clock_quantize::input_trigger, K::Gate, pulsesAt({200, 300, 400, 5000}, 10));
    rig.feed(clock_quantize::input_clock, K::Gate, pulses(1000, 45, 0));
    rig.run(8000);
    // Three triggers before the clock at 1,000 leave on 1,000, 2,000 and 3,000; the one
    // at 5,000 meets a clock edge in the same frame and leaves at once.
    const std::vector<uint64_t> expected = {1000, 2000, 3000, 5000};
    EXPECT_EQ(risingEdges(rig.out[0]), expected);
    // The output pulse has its own length, neither the trigger's 10 frames nor the clock's 45.
    for (uint64_t run : highRuns(rig.out[0])) EXPECT_EQ(run, 44u);
}

// With limit 4 the count stays in 0 to 3. Up fires on the wrap from 3 to 0, Down on the wrap from
// 0 to 3, which is its very first edge, and UpDown on reaching either end, 3 or 0, without
// repeating the end value.
TEST(Counter, CountsAndFiresByDirection) {
    struct Case {
        Direction direction;
        int32_t limit;
        std::vector<int16_t> counts;  // after each clock edge
        std::vector<size_t> fires;    // edges (from 0) on which Trig fires
    };
    const Case cases[] = {
        {Direction::Up, 4, {1, 2, 3, 0, 1, 2, 3, 0}, {3, 7}},
        {Direction::Down, 4, {3, 2, 1, 0, 3, 2, 1, 0}, {0, 4}},
        {Direction::UpDown, 4, {1, 2, 3, 2, 1, 0, 1, 2, 3}, {2, 5, 8}},
        {Direction::Up, 8, {1, 2, 3, 4, 5, 6, 7, 0}, {7}},
        {Direction::Up, 1000, {1, 2, 3, 4, 5, 6, 7, 8}, {}},  // stored limits are bounded to 64
        {Direction::Up, 0, {1, 0, 1, 0}, {1, 3}},             // ... and to 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.direction) << ", limit " << c.limit);
        ClockRig rig(NodeType::Counter);
        rig.data<counter::Data>().limit.value = c.limit;
        rig.data<counter::Data>().direction = c.direction;
        const uint64_t period = 500;
        rig.feed(counter::input_clock, K::Gate, pulses(period, 45, 10));
        // Clock edges fall at 10, 510, 1,010 and so on. With eight counts the span is 4,010
        // frames, numbered 0 to 4,009, so it stops just short of the ninth edge.
        const uint64_t span = period * c.counts.size() + 10;
        rig.run(span);
        std::vector<int16_t> counts;
        // Read on the edge's own frame: the count must change in the frame where the clock rises.
        for (size_t k = 0; k < c.counts.size(); ++k) counts.push_back(int16_t(rig.out[counter::output_count][10 + k * period]));
        EXPECT_EQ(counts, c.counts);
        std::vector<size_t> fires;
        // Turns a frame back into an edge index, for example (1,510 - 10) / 500 = 3.
        for (uint64_t e : risingEdges(rig.first(counter::output_trig, span))) fires.push_back(size_t((e - 10) / period));
        EXPECT_EQ(fires, c.fires);
        for (uint64_t run : highRuns(rig.first(counter::output_trig, span - 100))) EXPECT_EQ(run, 44u);
    }
}

// The fourth clock edge and the reset both rise at frame 1,510. Reset is applied first, so the
// count goes 3, 0, 1 within that frame; the opposite order would leave 0.
TEST(Counter, ResetBeforeTheClockInTheSameFrameGivesOne) {
    ClockRig rig(NodeType::Counter);
    rig.feed(counter::input_clock, K::Gate, pulses(500, 45, 10));
    rig.feed(counter::input_reset, K::Gate, pulsesAt({1510}, 5));
    rig.run(2100);
    EXPECT_EQ(rig.out[counter::output_count][1509], 3);
    EXPECT_EQ(rig.out[counter::output_count][1510], 1);
    EXPECT_EQ(rig.out[counter::output_count][2010], 2);
}

// Both spellings must load, while an unknown name or a number past the last direction fails the
// restore as a whole.
TEST(Counter, DirectionIsReadByNameOrNumber) {
    struct Case {
        const char* json;
        std::optional<Direction> direction;  // none: refused with InvalidEnumTag
    };
    const Case cases[] = {
        {R"({"Counter":{"limit":5,"direction":"UpDown"}})", Direction::UpDown},
        {R"({"Counter":{"direction":1}})", Direction::Down},
        {R"({"Counter":{"direction":"Sideways"}})", std::nullopt},
        {R"({"Counter":{"direction":3}})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        ClockRig rig(NodeType::Counter);
        const Status status = test_support::restoreJson(rig.h.node(rig.id), c.json);
        if (!c.direction) {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(status.error(), Error::InvalidEnumTag);
            continue;
        }
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(rig.data<counter::Data>().direction, *c.direction);
    }
    ClockRig rig(NodeType::Counter);
    rig.data<counter::Data>().direction = Direction::UpDown;
    // Saving writes the name, whichever spelling was loaded.
    EXPECT_EQ(test_support::savedJson(rig.h.node(rig.id)), R"({"Counter":{"limit":8,"direction":"UpDown"}})");
}

// Unconnected clock inputs read the engine's global clock: they count and divide while
// the transport plays and see no edge while it is paused.
TEST(ClockConventions, UnconnectedClockInputsFollowTheTransport) {
    namespace gc = graph::global_context;
    test_support::PatchRenderer renderer;
    ASSERT_TRUE(renderer.ready());
    gc::global_bpm.store(120.0f);
    gc::global_clock_division.store(4);  // one beat: a tick every 22,050 frames
    const uint16_t count = renderer.add(NodeType::Counter);
    const uint16_t divider = renderer.add(NodeType::ClockDivider);
    const uint16_t hold = renderer.add(NodeType::GateExtend);
    // An id of 0 means the node was not added, and one zero makes the product zero.
    ASSERT_NE(count * divider * hold, 0);
    std::vector<float> device(renderer.blockLength() * 2);
    // Looks the node up on each call, so it gives the present count and not a copy from before the
    // rendering.
    auto count_now = [&] { return renderer.node(count).data<counter::Data>().count; };
    const uint64_t blocks_per_beat = 22050 / 256;
    std::vector<double> divided;
    // 22,050 / 256 gives 86 whole blocks, so 346 blocks make 88,576 frames: enough to include the
    // fifth tick at 88,200 and far from a sixth at 110,250. Dropping the extra two blocks would
    // end at 88,064 and miss it.
    for (uint64_t b = 0; b < blocks_per_beat * 4 + 2; ++b) {
        renderer.renderBlock(device.data());
        const uint8_t* g = renderer.graph().pool().gate(renderer.node(divider).outputs[0].buffer_index);
        // Copied after each block, because the pool buffer holds one block's frames at a time.
        divided.insert(divided.end(), g, g + renderer.blockLength());
    }
    // Ticks at beats 0, 1, 2, 3 and 4; the divider by 2 passes the second and fourth.
    EXPECT_EQ(count_now(), 5);
    const auto edges = risingEdges(divided);
    ASSERT_EQ(edges.size(), 2u);
    EXPECT_NEAR(double(edges[1] - edges[0]), 44100.0, 1.0);  // the global clock rounds to whole frames
    // The last tick came 376 frames before the end, and its hold is still running.
    EXPECT_GT(renderer.node(hold).data<gate::gate_extend::Data>().remaining, 0);
    gc::transport_state.store(gc::transport_pause);
    // The 172 paused blocks last 44,032 frames, in which a playing transport would have ticked
    // twice more.
    for (uint64_t b = 0; b < blocks_per_beat * 2; ++b) renderer.renderBlock(device.data());
    EXPECT_EQ(count_now(), 5);
    // The transport state is global, so it is set playing again for whatever runs next.
    gc::transport_state.store(gc::transport_play);
}

}  // namespace
}  // namespace graph::nodes::clock
