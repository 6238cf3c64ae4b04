// The Euclidean rhythm and the Rhythm Mutator at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/sequencing/euclidean.h"

#include <gtest/gtest.h>

#include <set>

#include "graph/services/global_context.h"
#include "graph/nodes/clock/clock_rig.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/nodes/sequencing/rhythm_mutator.h"

namespace graph::nodes::sequencing {
namespace {

using test_support::ClockRig;
using test_support::highRuns;
using test_support::pulses;
using test_support::pulsesAt;
using test_support::risingEdges;
using K = SignalKind;

// Steps (1-based clock count after creation, modulo S) whose clock pulse came out.
std::set<uint64_t> hitSteps(const std::vector<double>& out, uint64_t period, uint64_t offset, uint64_t steps) {
    std::set<uint64_t> hits;
    for (uint64_t e : risingEdges(out)) hits.insert(((e - offset) / period + 1) % steps);
    return hits;
}

TEST(Euclidean, HitsAreSpreadEvenlyAndRotated) {
    struct Case {
        int32_t steps, hits, rotation;
        std::set<uint64_t> expected;
    };
    const Case cases[] = {
        {8, 3, 0, {2, 5, 7}},
        {8, 3, 40, {1, 4, 6}},   // a rotation beyond S - 1 is S - 1
        {8, 0, 0, {}},
        {8, 20, 0, {0, 1, 2, 3, 4, 5, 6, 7}},  // more hits than steps: every step
        {4, 2, 1, {0, 2}},
        {0, 1, 0, {0}},          // a stored step count of 0 is 1
        {100, 32, 0, {}},        // ... and one above 32 is 32: checked by its length below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.steps << "/" << c.hits << "/" << c.rotation);
        ClockRig rig(NodeType::Euclidean);
        auto& data = rig.data<euclidean::Data>();
        data.steps.value = c.steps;
        data.hits.value = c.hits;
        data.rotation.value = c.rotation;
        const uint64_t period = 300;
        rig.feed(euclidean::input_clock, K::Gate, pulses(period, 45, 20));
        rig.run(period * 40);
        const auto out = rig.first(0, period * 40);
        const uint64_t s = uint64_t(std::clamp(c.steps, 1, 32));
        if (c.steps == 100) {
            EXPECT_EQ(risingEdges(out).size(), 40u);
            continue;
        }
        EXPECT_EQ(hitSteps(out, period, 20, s), c.expected);
        for (uint64_t run : highRuns(out)) EXPECT_EQ(run, 45u);  // clock widths pass through
    }
}

TEST(Euclidean, ResetAndClockRules) {
    {  // a reset and a clock on one frame play step 1
        ClockRig rig(NodeType::Euclidean);
        rig.data<euclidean::Data>().hits.value = 8;
        rig.data<euclidean::Data>().steps.value = 8;
        rig.feed(euclidean::input_clock, K::Gate, pulses(300, 45, 20));
        rig.feed(euclidean::input_reset, K::Gate, pulsesAt({920}, 5));
        rig.run(1024);
        EXPECT_EQ(rig.data<euclidean::Data>().position, 1u);
    }
    {  // a reset held high returns to step 0 at the start of every block
        ClockRig rig(NodeType::Euclidean);
        rig.feed(euclidean::input_clock, K::Gate, pulses(100, 10, 20));
        rig.feed(euclidean::input_reset, K::Gate, test_support::constant(1));
        rig.run(256);
        EXPECT_EQ(rig.data<euclidean::Data>().position, 3u);  // edges at 20, 120, 220
        rig.run(256);
        EXPECT_EQ(rig.data<euclidean::Data>().position, 2u);  // back to 0, then 320, 420
    }
    ClockRig rig(NodeType::Euclidean);  // no clock: silent and still
    rig.run(2048);
    EXPECT_EQ(risingEdges(rig.out[0]).size(), 0u);
    EXPECT_EQ(rig.data<euclidean::Data>().position, 0u);
}

TEST(RhythmMutator, FullDensityWithoutChaosPassesEveryTriggerOnTheNextClock) {
    random::shared_rng_state.seed(0x13572468u);
    ClockRig rig(NodeType::RhythmMutator);
    rig.data<rhythm_mutator::Data>().density.value = 1.0f;
    rig.data<rhythm_mutator::Data>().chaos.value = 0.0f;
    // Three triggers between the clock edges at 1,000 and 2,000 come out on the next three.
    rig.feed(rhythm_mutator::input_trigger, K::Gate, pulsesAt({1200, 1400, 1600}, 10));
    rig.feed(rhythm_mutator::input_clock, K::Gate, pulses(1000, 45, 0));
    rig.run(6000);
    EXPECT_EQ(risingEdges(rig.out[rhythm_mutator::output_out]), (std::vector<uint64_t>{2000, 3000, 4000}));
    for (uint64_t run : highRuns(rig.out[rhythm_mutator::output_out])) EXPECT_EQ(run, 44u);
}

TEST(RhythmMutator, ProbabilitiesFollowDensityAndChaos) {
    struct Case {
        float density, chaos;
        double fire_low, fire_high;      // share of triggers that fire
        double accent_high;              // most accents per fired trigger
        bool ratchets;
    };
    const Case cases[] = {
        {1.0f, 0.0f, 1.0, 1.0, 0.10, false},  // accents at 8 %
        {0.0f, 0.0f, 0.05, 0.15, 0.30, false},  // p = 0.1; accents at 18 %
        {0.5f, 1.0f, 0.3, 0.8, 1.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.density << " / " << c.chaos);
        random::shared_rng_state.seed(0x0badf00du);
        ClockRig rig(NodeType::RhythmMutator);
        rig.data<rhythm_mutator::Data>().density.value = c.density;
        rig.data<rhythm_mutator::Data>().chaos.value = c.chaos;
        const uint64_t period = 1000, count = 512;  // 2,000 whole blocks
        rig.feed(rhythm_mutator::input_trigger, K::Gate, pulses(period, 10, 500));
        rig.feed(rhythm_mutator::input_clock, K::Gate, pulses(period, 45, 0));
        rig.run(period * count);
        uint64_t on_clock = 0, ratchet = 0;
        for (uint64_t e : risingEdges(rig.out[rhythm_mutator::output_out])) (e % period == 0 ? on_clock : ratchet) += 1;
        const double fired = double(on_clock) / double(count - 1);
        EXPECT_GE(fired, c.fire_low);
        EXPECT_LE(fired, c.fire_high);
        EXPECT_LE(double(risingEdges(rig.out[rhythm_mutator::output_accent]).size()), c.accent_high * double(on_clock) + 5);
        EXPECT_EQ(ratchet > 0, c.ratchets);
        for (uint64_t e : risingEdges(rig.out[rhythm_mutator::output_out])) {
            if (e % period != 0) {
                ASSERT_EQ(e % period, period / 2);  // half a clock period later
            }
        }
    }
}

TEST(RhythmMutator, NoRatchetWhenTheClockIsFasterThanThreePulses) {
    random::shared_rng_state.seed(0x77777777u);
    ClockRig rig(NodeType::RhythmMutator);
    rig.data<rhythm_mutator::Data>().chaos.value = 1.0f;
    rig.feed(rhythm_mutator::input_trigger, K::Gate, pulses(100, 5, 50));
    rig.feed(rhythm_mutator::input_clock, K::Gate, pulses(100, 5, 0));
    rig.run(100 * 500);
    for (uint64_t e : risingEdges(rig.out[rhythm_mutator::output_out])) ASSERT_EQ(e % 100, 0u);
}

TEST(RhythmMutator, PendingTriggersSaturate) {
    ClockRig rig(NodeType::RhythmMutator);
    rig.data<rhythm_mutator::Data>().pending_triggers = 65530;
    rig.feed(rhythm_mutator::input_trigger, K::Gate, pulses(4, 2));  // no clock edge ever
    rig.feed(rhythm_mutator::input_clock, K::Gate, test_support::constant(0));
    rig.run(1024);
    EXPECT_EQ(rig.data<rhythm_mutator::Data>().pending_triggers, 65535);
}

}  // namespace
}  // namespace graph::nodes::sequencing
