#include "graph/nodes/lowercase/lc_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graph/core/engine_globals.h"
#include "graph/nodes/random/shared_rng.h"

namespace graph::nodes::lowercase::lc_dsp {
namespace {

using random::shared_rng_state;
using random::xorshift32;

constexpr float sr = 44100.0f;
constexpr float two_pi = 6.2831853f;

float uniformOf(uint32_t state) { return float(state >> 8) / 16777216.0f; }

TEST(LcDsp, AZeroNodeGeneratorSeedsFromTheSharedOneWithBit0Set) {
    shared_rng_state.seed(1000);
    uint32_t rng = 0;
    const uint32_t shared_next = xorshift32(1000);
    EXPECT_EQ(nextRandom(rng), xorshift32(shared_next | 1u));
    EXPECT_EQ(shared_rng_state.state(), shared_next);

    // A seeded node generator leaves the shared one alone.
    const uint32_t before = rng;
    EXPECT_EQ(nextRandom(rng), xorshift32(before));
    EXPECT_EQ(shared_rng_state.state(), shared_next);

    uint32_t u_rng = 99;
    EXPECT_EQ(uniform(u_rng), uniformOf(xorshift32(99)));
}

TEST(LcDsp, FirstTickDrawsATargetAndGlidesBothStagesTowardsIt) {
    uint32_t rng = 42;
    Drift drift;
    const uint64_t n = 256;
    const float rate = 0.5f;
    const float value = drift.tick(rng, n, rate);

    const uint32_t s1 = xorshift32(42), s2 = xorshift32(s1);
    const float target = 2.0f * uniformOf(s1) - 1.0f;
    const float k = 1.0f - std::exp(-two_pi * rate * float(n) / sr);
    EXPECT_FLOAT_EQ(drift.target, target);
    EXPECT_FLOAT_EQ(drift.countdown, sr / rate * (uniformOf(s2) + 0.5f));
    EXPECT_FLOAT_EQ(drift.stage1, target * k);
    EXPECT_FLOAT_EQ(value, target * k * k);
    EXPECT_EQ(drift.value, value);

    // The next tick only counts down and glides.
    const float countdown = drift.countdown;
    drift.tick(rng, n, rate);
    EXPECT_FLOAT_EQ(drift.countdown, countdown - float(n));
    EXPECT_EQ(drift.target, target);
}

TEST(LcDsp, TargetsComeOnAverageEverySampleRateOverRateFrames) {
    uint32_t rng = 7;
    Drift drift;
    const float rate = 2.0f;
    const uint64_t n = 64;
    int changes = 0;
    float last_target = std::numeric_limits<float>::quiet_NaN();
    const int ticks = 200000;  // about 290 s
    for (int i = 0; i < ticks; ++i) {
        const float v = drift.tick(rng, n, rate);
        ASSERT_LE(std::abs(v), 1.0f);
        if (drift.target != last_target) ++changes;
        last_target = drift.target;
    }
    const float seconds = float(ticks) * float(n) / sr;
    EXPECT_NEAR(float(changes) / seconds, rate, 0.15f * rate);
}

TEST(LcDsp, ANaNOrTinyRateCountsAsTheLeastRate) {
    for (float rate : {std::numeric_limits<float>::quiet_NaN(), 0.0f, -5.0f}) {
        uint32_t rng = 5;
        Drift drift;
        const float v = drift.tick(rng, 256, rate);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(drift.countdown, 0.5f * sr / 1e-4f * 0.999f);
    }
}

TEST(LcDsp, TheSameSeedGivesTheSameWalk) {
    uint32_t a_rng = 31337, b_rng = 31337;
    Drift a, b;
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(a.tick(a_rng, 256, 3.0f), b.tick(b_rng, 256, 3.0f));
}

}  // namespace
}  // namespace graph::nodes::lowercase::lc_dsp
