// Cricket Field driven block by block: the field drawn and grown from its seed, the
// species mix, the temperature's rates, Density and Night, stamps, lulls and new fields
// raised through the shared view, and entrainment at Sync 1.
#include "graph/nodes/lowercase/cricket_field.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>

#include "graph/core/pools.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::cricket_field {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(uint32_t seed = 254u) : bench(NodeBench::rate, seed), node(bench.make(NodeType::CricketField)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // Runs whole blocks only; a remainder shorter than a block is dropped.
    void seconds(double s) {
        for (uint64_t b = 0; b < uint64_t(s * NodeBench::rate / double(block)); ++b) node.process(node);
    }
    // A stamp as the display makes it: the poke's fields, then its count raised.
    void stamp(float x, float y, float radius) {
        state().view.poke_x = x;
        state().view.poke_y = y;
        state().view.poke_strength = radius;
        // The release order keeps the three writes above ahead of the count, so a reader that
        // acquires the new count also sees the position and radius that belong to it.
        std::atomic_ref<int32_t>(state().view.poke_count).fetch_add(1, std::memory_order_release);
    }
};

TEST(CricketField, ANewNodeDrawsAnOddSeedAndPlacesEveryCricketInsideTheField) {
    Rig rig;
    // The seed and the places are drawn in the first block, so nothing about the field can be read
    // before it.
    rig.node.process(rig.node);
    const uint32_t seed = rig.data().seed;
    EXPECT_NE(seed, 0u);
    EXPECT_EQ(seed & 1u, 1u);
    EXPECT_EQ(rig.state().built_seed, seed);
    for (size_t k = 0; k < cricket_count; ++k) {
        EXPECT_GE(rig.data().pos_x[k], 0.03f);
        EXPECT_LE(rig.data().pos_x[k], 0.97f);
        EXPECT_GE(rig.data().pos_y[k], 0.04f);
        EXPECT_LE(rig.data().pos_y[k], 0.97f);
    }
}

TEST(CricketField, TheSameSeedAndPlacesGrowTheSameField) {
    Rig first(1u);
    first.node.process(first.node);
    const std::string saved = test_support::savedJson(first.node);
    // The two benches have different seeds from each other and from the first, so whatever matches
    // can only come from the saved record.
    Rig a(2u), b(3u);
    for (Rig* rig : {&a, &b}) {
        ASSERT_TRUE(test_support::restoreJson(rig->node, saved).has_value());
        rig->node.process(rig->node);
        // Saving again after a block shows that a restored field is kept, with neither its seed
        // nor its places redrawn.
        EXPECT_EQ(test_support::savedJson(rig->node), saved);
    }
    for (size_t k = 0; k < cricket_count; ++k) {
        const Cricket &x = a.state().crickets[k], &y = b.state().crickets[k], &z = first.state().crickets[k];
        for (const Cricket* c : {&y, &z}) {
            EXPECT_EQ(x.species, c->species);
            EXPECT_EQ(x.carrier, c->carrier);
            EXPECT_EQ(x.rate_factor, c->rate_factor);
            EXPECT_EQ(x.pulses_per_chirp, c->pulses_per_chirp);
            EXPECT_EQ(x.pulse_factor, c->pulse_factor);
            EXPECT_EQ(x.jitter, c->jitter);
            EXPECT_EQ(x.rank, c->rank);
        }
        // Each rank stays in the lower half of its own twelfth: cricket 3 lies from 0.25 up to
        // about 0.292. The bands cannot overlap, so ranks rise with the index whatever the seed.
        EXPECT_GE(x.rank, float(k) / 12);
        EXPECT_LT(x.rank, (float(k) + 0.5f) / 12);
    }
}

TEST(CricketField, TheSpeciesComeOutSixtyTwentyThreeSeventeen) {
    State s;
    int counts[3] = {};
    for (uint32_t seed = 1; seed <= 1000; ++seed) {
        // The product wraps at 32 bits and the factor is odd, so the thousand seeds stay distinct
        // while being spread over the whole range.
        buildSpecies(s, seed * 2654435761u);
        for (const Cricket& c : s.crickets) {
            ++counts[c.species];
            if (c.species == 0) { ASSERT_TRUE(c.pulses_per_chirp >= 2 && c.pulses_per_chirp <= 6); }
            if (c.species == 1) { ASSERT_TRUE(c.pulses_per_chirp >= 12 && c.pulses_per_chirp <= 35); }
            if (c.species == 2) { ASSERT_TRUE(c.pulses_per_chirp >= 1 && c.pulses_per_chirp <= 2); }
        }
    }
    // A thousand fields of 12 crickets make 12,000, so dividing by 120 gives a percentage.
    EXPECT_NEAR(counts[0] / 120.0, 60, 3);
    EXPECT_NEAR(counts[1] / 120.0, 23, 3);
    EXPECT_NEAR(counts[2] / 120.0, 17, 3);
}

TEST(CricketField, TheTemperatureSetsTheChirpRateAndPulsePeriod) {
    struct Case {
        float degrees, rate, period;
    };
    // The rate follows (7 × degrees - 30) / 60, so 22 gives 124 / 60 = 2.0667. At 5 that would be
    // 0.083, and the floor of 0.3 holds. The period is 0.055 less 0.001 a degree: 0.033 at 22,
    // while at 40 the 0.015 is held at 0.018.
    for (const Case c : {Case{10, 0.6667f, 0.045f}, Case{22, 2.0667f, 0.033f}, Case{35, 3.5833f, 0.02f},
                         Case{5, 0.3f, 0.05f}, Case{40, 4.1667f, 0.018f}}) {
        EXPECT_NEAR(baseChirpRate(c.degrees), c.rate, 1e-4f) << c.degrees;
        EXPECT_NEAR(basePulsePeriod(c.degrees), c.period, 1e-6f) << c.degrees;
    }
}

TEST(CricketField, DensityZeroLeavesTheNightBedAloneAndNightZeroSilence) {
    Rig rig;
    rig.data().density.value = 0;
    // Long enough for crickets already present to fade out completely, since their presence is
    // compared with exactly zero.
    rig.seconds(20);
    for (size_t k = 0; k < cricket_count; ++k) {
        EXPECT_EQ(rig.state().view.enabled[k], 0);
        EXPECT_EQ(rig.state().crickets[k].presence, 0.0f);
    }
    float peak = 0;
    for (float v : rig.bench.run(rig.node, 100)) peak = std::max(peak, std::fabs(v));
    EXPECT_GT(peak, 0.0f);  // the bed
    rig.data().night.value = 0;
    // Checked from the first sample after the change: with Night at 0 the bed leaves no fading
    // tail.
    for (float v : rig.bench.run(rig.node, 100)) ASSERT_EQ(v, 0.0f);
}

TEST(CricketField, AStampQuietsTheCricketsWithinItsRadiusOnce) {
    Rig rig;
    // The first block places the crickets, so it has to run before the test sets positions of its
    // own, or they would be overwritten.
    rig.node.process(rig.node);
    Data& d = rig.data();
    for (Cricket& c : rig.state().crickets) c.quiet_timer = 0;
    // Cricket 0 under the poke; 1 at 0.45 (its x distance doubled); 2 farther.
    d.pos_x[0] = 0.5f, d.pos_y[0] = 0.5f;
    d.pos_x[1] = 0.5f + 0.225f, d.pos_y[1] = 0.5f;
    d.pos_x[2] = 0.5f, d.pos_y[2] = 0.97f;
    // The remaining crickets go to the far corner, out of reach of the stamp.
    for (size_t k = 3; k < cricket_count; ++k) d.pos_x[k] = 0.03f, d.pos_y[k] = 0.04f;
    rig.stamp(0.5f, 0.5f, stamp_radius);
    rig.node.process(rig.node);
    const float dt = float(block) / NodeBench::rate;
    // The timer is set and counted down within the same block, so one block's length may already
    // be gone from the 2.5 s minimum.
    EXPECT_GE(rig.state().crickets[0].quiet_timer, 2.5f - dt);
    EXPECT_EQ(rig.state().crickets[1].quiet_timer, 0.0f);
    EXPECT_EQ(rig.state().crickets[2].quiet_timer, 0.0f);
    // Handled once: the next block only counts the timer down.
    const float left = rig.state().crickets[0].quiet_timer;
    rig.node.process(rig.node);
    EXPECT_FLOAT_EQ(rig.state().crickets[0].quiet_timer, left - dt);
    // A lull overwrites a longer timer left by a stamp.
    rig.state().crickets[0].quiet_timer = 100;
    // An expired lull timer starts a lull in the next block. Its quiet times run from 1 to 12 s,
    // so the 100 s set above must be replaced, not kept as the longer of the two.
    rig.state().lull_timer = 0;
    rig.node.process(rig.node);
    EXPECT_LE(rig.state().crickets[0].quiet_timer, 12.0f);
    EXPECT_GE(rig.state().crickets[0].quiet_timer, 1.0f - dt);
}

TEST(CricketField, ANewFieldRequestDrawsANewSeedAndPlacesEveryCricketAgain) {
    Rig rig;
    rig.node.process(rig.node);
    const uint32_t seed = rig.data().seed;
    float before[cricket_count];
    std::memcpy(before, rig.data().pos_x, sizeof before);
    // The view holds a pointer to this count, unlike the poke count, so it is dereferenced.
    // Raising it is the whole request, and the next block acts on it.
    std::atomic_ref<int32_t>(*rig.state().view.new_field_count).fetch_add(1, std::memory_order_release);
    rig.node.process(rig.node);
    EXPECT_NE(rig.data().seed, seed);
    EXPECT_EQ(rig.data().seed & 1u, 1u);
    EXPECT_EQ(rig.state().built_seed, rig.data().seed);
    int moved = 0;
    const float dt = float(block) / NodeBench::rate;
    for (size_t k = 0; k < cricket_count; ++k) {
        moved += rig.data().pos_x[k] != before[k];
        EXPECT_GE(rig.data().pos_x[k], 0.03f);
        // Every cricket falls quiet for 0.3 to 2.8 s when the field is replaced, less the block
        // already counted down. The small extra margin allows for float rounding.
        EXPECT_GE(rig.state().crickets[k].quiet_timer, 0.3f - dt - 1e-6f);
        EXPECT_LE(rig.state().crickets[k].quiet_timer, 2.8f - dt);
    }
    EXPECT_EQ(moved, int(cricket_count));
}

TEST(CricketField, AtSyncOneASingingSteadyChirperMovesEightPercentToTheMeanPhase) {
    Rig rig;
    rig.data().sync.value = 1;
    rig.data().density.value = 1;
    // Builds the field first; otherwise the next block would replace the crickets arranged below.
    rig.node.process(rig.node);
    State& s = rig.state();
    // Cricket 0 a species-0 singer; every other cricket absent, so the mean is cricket 1's.
    for (Cricket& c : s.crickets) {
        c.presence = 0;
        // Long timers here and for the lull keep any cricket from changing its activity or falling
        // quiet during the single block measured.
        c.activity_timer = 100;
        c.active = 1;
        c.quiet_timer = 0;
    }
    s.lull_timer = 1000;
    Cricket& singer = s.crickets[0];
    singer.species = 0;
    singer.coupling = 1;
    singer.presence = 1;
    singer.phase = 0.1f;
    Cricket& other = s.crickets[1];
    other.presence = 1;
    other.phase = 0.4f;
    other.coupling = 0;
    other.rate_factor = 0;
    singer.rate_factor = 0;  // no phase step of its own in this block
    // The mean is circular and takes in both present crickets: phases are averaged as points on a
    // circle, so values either side of the wrap would average correctly. Here 0.1 and 0.4 give
    // 0.25, and the singer moves to 0.1 + 0.08 × 0.15 = 0.112.
    const double mean = std::atan2(std::sin(2 * M_PI * 0.1) + std::sin(2 * M_PI * 0.4),
                                   std::cos(2 * M_PI * 0.1) + std::cos(2 * M_PI * 0.4)) /
                        (2 * M_PI);
    rig.node.process(rig.node);
    EXPECT_NEAR(singer.phase, 0.1 + 0.08 * (mean - 0.1), 1e-5);
    EXPECT_NEAR(other.phase, 0.4, 1e-6);  // coupling 0 holds it
}

TEST(CricketField, APositionArrayOfAnotherLengthIsRefused) {
    Rig rig;
    // One array is too short with 2 values and the other too long with 13, where the field has 12
    // crickets.
    for (const char* record : {R"({"CricketField":{"pos_x":[0.5,0.5]}})",
                               R"({"CricketField":{"pos_y":[1,1,1,1,1,1,1,1,1,1,1,1,1]}})"}) {
        EXPECT_FALSE(test_support::restoreJson(rig.node, record).has_value()) << record;
    }
    // No block has run, so the positions still hold the -1 of an unplaced cricket. The refused
    // record must not have written its 0.5 there.
    EXPECT_EQ(rig.data().pos_x[0], -1.0f);
}

}  // namespace
}  // namespace graph::nodes::lowercase::cricket_field
