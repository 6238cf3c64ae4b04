// Gravity Sequencer: the clock edge, release by pulse and by rate, bounces as pitch and
// trigger, and the draws its particles are made from.
#include "graph/nodes/simulations/gravity_sequencer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "support/audio_node_harness.h"
#include "support/list_source.h"

namespace graph::nodes::simulations::gravity_sequencer {
namespace {

using test_support::AudioNodeHarness;
using test_support::ListSource;

// Drives one gravity sequencer node in a harness graph, 256 frames at a time, and checks what it
// writes to its pitch and gate buffers and what it leaves in its state. The tests that need a node
// build a Rig, set stored parameters, the generator or particle slots directly, and then process
// blocks. Clocked tests write the clock's gate buffer by hand just before the node is processed.
// Time is counted in blocks: releases are compared with the state's own block counter, so the
// number of blocks run beforehand matters.
constexpr uint64_t block = 256;

struct Rig {
    AudioNodeHarness h;
    uint16_t id = 0, clock = 0, sink = 0;
    // Engaged with no elements means a connected cable carrying an empty list; disengaged means no
    // cable at all. The two are separate cases for the node.
    std::optional<ListSource> pitches;

    // `listed`: the pitches on a list cable (none: "Pitches" unconnected).
    explicit Rig(std::optional<std::vector<int16_t>> listed, bool clocked = false) {
        id = h.addReal(NodeType::GravitySequencer);
        sink = h.add({SignalKind::Integer, SignalKind::Gate}, {});
        h.connect(id, output_pitch, sink, 0);
        h.connect(id, output_gate, sink, 1);
        if (listed) {
            pitches.emplace(h, SignalKind::IntegerList, listed->size());
            h.connect(pitches->id, 0, id, input_pitches);
            for (size_t e = 0; e < listed->size(); ++e)
                std::fill_n(h.graph.pool().integer(pitches->elements[e]), block, (*listed)[e]);
        }
        // Without `clocked` the id stays 0 and no source exists, so `runClock` may only be used on
        // a Rig built with it.
        if (clocked) {
            clock = h.source(SignalKind::Gate);
            h.connect(clock, 0, id, input_clock);
        }
    }
    State& state() { return h.node(id).data<State>(); }
    Data& data() { return state().data; }
    // One block with the clock's frames set by `high(frame)`.
    template <typename High>
    void runClock(High high) {
        uint8_t* gate = h.graph.pool().gate(h.node(clock).outputs[0].buffer_index);
        for (uint64_t f = 0; f < block; ++f) gate[f] = high(f) ? 1 : 0;
        h.process(id);
    }
    void run(int blocks = 1) {
        for (int b = 0; b < blocks; ++b) h.process(id);
    }
    size_t active() {
        size_t n = 0;
        // Sums the flags themselves, which gives a count as long as each one is 0 or 1.
        for (const GravityParticle& p : state().particles) n += p.active;
        return n;
    }
    const int16_t* pitch() { return h.graph.pool().integer(h.node(id).outputs[output_pitch].buffer_index); }
    const uint8_t* gate() { return h.graph.pool().gate(h.node(id).outputs[output_gate].buffer_index); }
};

TEST(GravitySequencer, WithoutPitchesItPlays60AndNoTriggerWhateverTheClock) {
    for (const bool connected : {false, true}) {
        SCOPED_TRACE(connected ? "an empty list" : "unconnected");
        Rig rig(connected ? std::optional<std::vector<int16_t>>(std::vector<int16_t>{}) : std::nullopt, true);
        // Every second block starts a new pulse, 300 in all, and 600 blocks also pass the default
        // rate's release points at 241 and 482. So both ways of releasing get their chance and
        // still must make nothing.
        for (int b = 0; b < 600; ++b) {
            rig.runClock([&](uint64_t) { return b % 2 == 0; });
            for (uint64_t f = 0; f < block; ++f) {
                ASSERT_EQ(rig.pitch()[f], 60);
                ASSERT_EQ(rig.gate()[f], 0);
            }
        }
        EXPECT_EQ(rig.active(), 0u);
    }
}

TEST(GravitySequencer, OnlyAClockHighAtTheBlocksFirstFrameAfterALowOneReleases) {
    Rig rig(std::vector<int16_t>{60}, true);
    // At rate 1 a pulse releases one particle, so the count of active ones equals the pulses seen.
    // The five blocks below are far too few for the rate to add any.
    rig.data().spawn_rate.value = 1.0f;
    rig.runClock([](uint64_t f) { return f >= 10 && f < 50; });  // within the block: unseen
    EXPECT_EQ(rig.active(), 0u);
    rig.runClock([](uint64_t f) { return f < 50; });
    EXPECT_EQ(rig.active(), 1u);
    rig.runClock([](uint64_t f) { return f < 50; });  // still high at frame 0: the same pulse
    EXPECT_EQ(rig.active(), 1u);
    // A block that is low at frame 0 is needed before the next high one counts as a new pulse.
    // Frames 50 to 255 of the block before were low too, but that did not count.
    rig.runClock([](uint64_t) { return false; });
    rig.runClock([](uint64_t) { return true; });
    EXPECT_EQ(rig.active(), 2u);
}

TEST(GravitySequencer, ClockedAtRateThreeEachPulseReleasesThreeAndTheRateAddsOne) {
    Rig rig(std::vector<int16_t>{60, 64}, true);
    rig.data().spawn_rate.value = 3.0f;
    rig.runClock([](uint64_t) { return true; });
    EXPECT_EQ(rig.active(), 3u);
    EXPECT_EQ(rig.state().last_release, 1u);
    // Without pulses: one more once more than 48000 / (2 x 100) = 240 blocks have passed.
    for (int b = 0; b < 240; ++b) rig.runClock([](uint64_t) { return false; });
    const size_t before = rig.active();
    uint64_t released_at = 0;
    // The pulse fell in block 1 and the 240 low blocks brought the counter to 241, so the first
    // pass here is block 242. Zero in `released_at` means nothing found yet and keeps the loop
    // going.
    for (int b = 0; b < 5 && !released_at; ++b) {
        rig.runClock([](uint64_t) { return false; });
        if (rig.state().last_release != 1) released_at = rig.state().block_counter;
    }
    EXPECT_EQ(released_at, 242u);
    EXPECT_LE(rig.active(), before + 1);
}

TEST(GravitySequencer, UnclockedAtRateOneAParticleEvery241Blocks) {
    struct Case {
        float stored;
        uint64_t interval;
    };
    // A stored rate of 0 (or below) releases at the range's minimum, 0.01: every 24,001.
    for (const Case c : {Case{1.0f, 241}, Case{10.0f, 25}, Case{0.0f, 24001}, Case{-4.0f, 24001}}) {
        SCOPED_TRACE(c.stored);
        Rig rig(std::vector<int16_t>{60});
        rig.data().spawn_rate.value = c.stored;
        std::vector<uint64_t> releases;
        // Room for two releases and one block more: at an interval of 25 that is 51 blocks, with
        // releases at 25 and 50. A second interval shows that the wait is counted from the last
        // release.
        for (uint64_t b = 0; b < 2 * c.interval + 1; ++b) {
            const uint64_t last = rig.state().last_release;
            rig.run();
            if (rig.state().last_release != last) releases.push_back(rig.state().block_counter);
        }
        EXPECT_EQ(releases, (std::vector<uint64_t>{c.interval, 2 * c.interval}));
    }
}

TEST(GravitySequencer, TwoBouncesInOneBlockGiveOneTriggerWithTheLaterSlotsPitch) {
    Rig rig(std::vector<int16_t>{50, 70});
    rig.data().spawn_rate.value = 0.01f;  // nothing released during the test
    // Moves the block counter past the 50-block wait between bounces before the particles are
    // placed.
    rig.run(60);
    for (const auto& [slot, index] : {std::pair{3, 0}, std::pair{7, 1}}) {
        // Even before gravity acts, 0.06 - 0.02 = 0.04 lies under the floor at 0.05, so both
        // particles bounce in the next block. Slot 3 holds index 0 (pitch 50) and slot 7 index 1
        // (pitch 70). Fields not named here take their defaults.
        GravityParticle& p = rig.state().particles[slot];
        p = GravityParticle{.x = 0.5f, .y = 0.06f, .vy = -0.02f, .pitch_index = uint8_t(index), .active = 1};
    }
    rig.run();
    EXPECT_EQ(rig.pitch()[0], 70);
    EXPECT_EQ(rig.pitch()[block - 1], 70);
    EXPECT_EQ(rig.gate()[0], 1);
    // The trigger is a single frame long, while the pitch is held for the whole block and beyond.
    for (uint64_t f = 1; f < block; ++f) ASSERT_EQ(rig.gate()[f], 0);
    EXPECT_EQ(rig.state().particles[3].y, 0.05f);
    EXPECT_EQ(rig.state().particles[3].bounces, 1u);
    // They bounce at most once every 50 blocks, and rise first: no trigger next block.
    rig.run();
    EXPECT_EQ(rig.gate()[0], 0);
    EXPECT_EQ(rig.pitch()[0], 70);
}

TEST(GravitySequencer, AParticleIsMadeFromTwoUniformValuesAndAPitchBelowTheCount) {
    Rig rig(std::vector<int16_t>{40, 41, 42, 43, 44});
    rig.data().chaos.value = 0.0f;
    rig.data().spawn_rate.value = 10.0f;  // every 25 blocks
    rig.state().prng.seed(4242);
    // A second generator with the same seed foretells the node's draws. It must be asked in the
    // node's own order, position, then pitch index, then sideways speed, because every draw moves
    // the sequence on.
    RandomizePrng expected;
    expected.seed(4242);
    // At rate 10 the first release comes in block 25, so 24 blocks leave the pit empty and the
    // seeded generator's first particle is the one examined.
    rig.run(24);
    ASSERT_EQ(rig.active(), 0u);
    rig.run();
    ASSERT_EQ(rig.active(), 1u);
    const float u1 = drawUnitFloat(expected);
    const uint8_t index = expected.drawBelow(5);
    const float u2 = drawUnitFloat(expected);
    const GravityParticle& p = rig.state().particles[0];
    EXPECT_EQ(p.pitch_index, index);
    // Released at x, height 2, then one block of motion.
    const float x = 0.1f + 0.8f * u1, vx = (u2 - 0.5f) * 0.01f;
    // The comparisons are exact, so the expected values repeat the node's float arithmetic. For
    // example, u1 = 0.5 gives x = 0.5, and u2 = 0.75 gives vx = 0.0025.
    EXPECT_EQ(p.vx, vx);
    EXPECT_EQ(p.x, x + vx);
    EXPECT_EQ(p.y, 2.0f - 0.01f);
}

TEST(GravitySequencer, ParticlesFallBounceAndPlayTheirPitches) {
    Rig rig(std::vector<int16_t>{48, 55, 62});
    rig.data().spawn_rate.value = 10.0f;
    std::vector<int> played;
    for (int b = 0; b < 4000; ++b) {
        rig.run();
        ASSERT_LE(rig.active(), particle_count);
        // Looking at frame 0 is enough, as a trigger is raised on a block's first frame.
        if (rig.gate()[0]) played.push_back(rig.pitch()[0]);
    }
    ASSERT_GT(played.size(), 30u);
    for (int p : played) EXPECT_TRUE(p == 48 || p == 55 || p == 62) << p;
    // The first and last pitches of the list must both turn up, which an index draw that missed
    // either end would fail.
    EXPECT_NE(std::find(played.begin(), played.end(), 48), played.end());
    EXPECT_NE(std::find(played.begin(), played.end(), 62), played.end());
}

TEST(GravitySequencer, EveryNodeDrawsItsOwnSequence) {
    Rig a(std::vector<int16_t>{60}), b(std::vector<int16_t>{60});
    // No block has run yet, so the generators already differ when the nodes are created.
    EXPECT_NE(a.state().prng.state, b.state().prng.state);
}

TEST(GravitySequencer, DrawBelowIsUniformAndStaysBelowItsBound) {
    RandomizePrng prng;
    prng.seed(1);
    EXPECT_EQ(prng.drawBelow(0), 0);
    // 3, 5 and 7 do not divide a power of two evenly, which is where a careless reduction of
    // random bits would favour some values. 255 is the largest bound the argument can hold.
    for (uint8_t n : {1, 2, 3, 5, 7, 16, 255}) {
        SCOPED_TRACE(int(n));
        std::vector<int> counts(n, 0);
        // Scaled so that each value is expected 2000 times whatever the bound. Chance moves such a
        // count by about 45, so the allowed 250 leaves a wide margin.
        const int draws = 2000 * n;
        for (int i = 0; i < draws; ++i) {
            const uint8_t v = prng.drawBelow(n);
            ASSERT_LT(v, n);
            ++counts[v];
        }
        for (int c : counts) EXPECT_NEAR(c, 2000, 250);
    }
}

TEST(GravitySequencer, TheRecordHoldsTheFourSettings) {
    Rig rig(std::nullopt);
    EXPECT_EQ(
        test_support::savedJson(rig.h.node(rig.id)),
        R"({"GravitySequencer":{"gravity":1,"bounce_factor":0.699999988079071,"spawn_rate":1,"chaos":0.20000000298023224}})");
    // Zero lies below the range's minimum of 0.01. Restoring does not correct it; the bound is
    // applied when the node runs.
    ASSERT_TRUE(test_support::restoreJson(rig.h.node(rig.id), R"({"GravitySequencer":{"spawn_rate":0}})"));
    EXPECT_EQ(rig.data().spawn_rate.value, 0.0f) << "kept as saved";
    RandomizePrng prng;
    prng.seed(3);
    randomizeParameters(rig.h.node(rig.id), prng);
    for (const ModParam* p :
         {&rig.data().gravity, &rig.data().bounce_factor, &rig.data().spawn_rate, &rig.data().chaos}) {
        // Holds because the seed is fixed: a value equal to its default would mean that the
        // parameter was not drawn.
        EXPECT_NE(p->value, p->default_value);
        EXPECT_GE(p->value, p->min);
        EXPECT_LE(p->value, p->max);
    }
}

}  // namespace
}  // namespace graph::nodes::simulations::gravity_sequencer
