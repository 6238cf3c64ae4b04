/*
 * Checks small signal-processing steps: random draws, a slow random drift, clipping, filters,
 * decays, a sine table, panning, lags and pink noise. Many expected values are worked out in the
 * test itself from a formula, so a changed constant in a step shows up as a failure. Steps with
 * memory work on state the caller holds and advance it one frame per call, except Drift, which
 * advances by a block of n frames. A random generator is a plain uint32_t owned by the caller, and
 * the noise tests start it from a fixed nonzero value so that they repeat exactly.
 */
#include "graph/nodes/lowercase/lc_dsp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/nodes/random/shared_rng.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::lc_dsp {
namespace {

using random::shared_rng_state;
using random::xorshift32;

constexpr float sr = 44100.0f;
constexpr float two_pi = 6.2831853f;

// Keeps the upper 24 bits, which a float holds exactly, so the result lies in [0, 1) and cannot
// round up to 1: the largest is 16777215 / 16777216.
float uniformOf(uint32_t state) { return float(state >> 8) / 16777216.0f; }

// Zero means "not seeded yet". Xorshift maps 0 to 0, so a zero state would stay stuck; setting bit
// 0 of the shared draw guarantees a nonzero start whatever that draw was.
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

// At rate 0.5 and n = 256, k = 1 - exp(-0.01824), about 0.0181. The second stage follows the
// already moved first one, so the value after one tick is target x k x k.
TEST(LcDsp, FirstTickDrawsATargetAndGlidesBothStagesTowardsIt) {
    uint32_t rng = 42;
    Drift drift;
    const uint64_t n = 256;
    const float rate = 0.5f;
    const float value = drift.tick(rng, n, rate);

    // The order of draws matters: the first gives the target, the second the countdown. Swapping
    // them would change what a given seed plays.
    const uint32_t s1 = xorshift32(42), s2 = xorshift32(s1);
    const float target = 2.0f * uniformOf(s1) - 1.0f;
    const float k = 1.0f - std::exp(-two_pi * rate * float(n) / sr);
    EXPECT_FLOAT_EQ(drift.target, target);
    // The wait is 0.5 to 1.5 times sr / rate, here 44100 to 132300 frames. The first tick does not
    // take its own 256 frames off it.
    EXPECT_FLOAT_EQ(drift.countdown, sr / rate * (uniformOf(s2) + 0.5f));
    EXPECT_FLOAT_EQ(drift.stage1, target * k);
    EXPECT_FLOAT_EQ(value, target * k * k);
    EXPECT_EQ(drift.value, value);

    // The next tick only counts down and glides.
    const float countdown = drift.countdown;
    // Even the shortest wait, 44100 frames, outlasts this tick, so no new target can be drawn
    // whatever the seed.
    drift.tick(rng, n, rate);
    EXPECT_FLOAT_EQ(drift.countdown, countdown - float(n));
    EXPECT_EQ(drift.target, target);
}

// The wait factor averages 1, so rate 2 means a new target about every 22050 frames, or some 580
// in the run. The 15 % margin absorbs the randomness of the waits.
TEST(LcDsp, TargetsComeOnAverageEverySampleRateOverRateFrames) {
    uint32_t rng = 7;
    Drift drift;
    const float rate = 2.0f;
    const uint64_t n = 64;
    int changes = 0;
    // NaN compares unequal to everything, so the first target counts as a change too.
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

// The least rate is 1e-4. With the smallest wait factor, 0.5, the countdown is at least 0.5 x
// 44100 / 1e-4 = 220,500,000 frames; the factor 0.999 leaves room for rounding.
TEST(LcDsp, ANaNOrTinyRateCountsAsTheLeastRate) {
    for (float rate : {std::numeric_limits<float>::quiet_NaN(), 0.0f, -5.0f}) {
        uint32_t rng = 5;
        Drift drift;
        const float v = drift.tick(rng, 256, rate);
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(drift.countdown, 0.5f * sr / 1e-4f * 0.999f);
    }
}

// Covers about 29 s, long enough for some 87 targets, so redraws are compared as well as the glide
// between them.
TEST(LcDsp, TheSameSeedGivesTheSameWalk) {
    uint32_t a_rng = 31337, b_rng = 31337;
    Drift a, b;
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(a.tick(a_rng, 256, 3.0f), b.tick(b_rng, 256, 3.0f));
}

// --- The shared steps ------------------------------------------------------------------------

constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float rates[] = {22050.0f, 44100.0f, 96000.0f};

// The points fit x (27 + x²) / (27 + 9x²): at 1 it gives 28 / 36 = 0.7778, and at 3 it gives 108 /
// 108 = 1, where the hold takes over without a jump.
TEST(LcDsp, SoftClipFollowsTheRationalCurveAndHoldsBeyondThree) {
    struct Case {
        float x, y;
    };
    for (const Case c : {Case{0, 0}, Case{0.5f, 0.465812f}, Case{1, 0.777778f}, Case{3, 1}, Case{10, 1}, Case{-50, -1},
                         Case{-3, -1}}) {
        EXPECT_NEAR(softClip(c.x), c.y, 1e-6f) << c.x;
    }
    EXPECT_TRUE(std::isfinite(softClip(nan_value)));
    // Never past 1, even where the curve's single-precision value rounds up just below 3.
    for (float x = 2.99f; x <= 3.0f; x = std::nextafter(x, 4.0f)) {
        ASSERT_LE(softClip(x), 1.0f) << x;
        ASSERT_GE(softClip(-x), -1.0f) << x;
    }
}

// The upper bound is 0.49 of the sample rate, 0.49 x 44100 = 21609 Hz, which keeps the tangent
// away from its pole at half the rate. The lower bound is 5 Hz, and Q 0.01 is raised to 0.05, so k
// = 20.
TEST(LcDsp, FilterCutoffIsHeldInsideItsRangeAndQAboveOneTwentieth) {
    // The coefficients of the rule written out: f bounded, g = tan(pi f / sr), k = 1 / Q.
    auto expected = [](double f, double k) {
        const double g = std::tan(std::numbers::pi * f / 44100.0);
        const double a1 = 1.0 / (1.0 + g * (g + k));
        return SvfCoefficients{float(a1), float(g * a1), float(g * g * a1), float(k)};
    };
    struct Case {
        float fc, q;
        double runs_at, k;
    };
    for (const Case c : {Case{30000, 0.707f, 21609, 1 / 0.707}, Case{1, 1, 5, 1}, Case{1000, 0.01f, 1000, 20},
                         Case{1000, 6.5f, 1000, 1 / 6.5}}) {
        SCOPED_TRACE(testing::Message() << c.fc << " Hz, Q " << c.q);
        const SvfCoefficients got = svfCoefficients(c.fc, c.q, sr);
        const SvfCoefficients want = expected(c.runs_at, c.k);
        EXPECT_FLOAT_EQ(got.a1, want.a1);
        EXPECT_FLOAT_EQ(got.a2, want.a2);
        EXPECT_FLOAT_EQ(got.a3, want.a3);
        EXPECT_FLOAT_EQ(got.k, want.k);
    }
}

TEST(LcDsp, FilterOutputsSumToTheInputAndALowPassPeaksAtQ) {
    // low + k band + high = x, frame by frame; at the cut-off the low output is Q x the input.
    const float q = 4.0f, fc = 1000.0f;
    const SvfCoefficients c = svfCoefficients(fc, q, sr);
    SvfState state;
    std::vector<float> low;
    for (int n = 0; n < 44100; ++n) {
        const float x = std::sin(2.0f * std::numbers::pi_v<float> * fc * float(n) / sr);
        const SvfOutputs o = svfTick(c, state, x);
        ASSERT_NEAR(o.low + c.k * o.band + o.high, x, 1e-5f);
        low.push_back(o.low);
    }
    // Drops the first half second so the start-up transient is gone. The remaining 22050 frames
    // hold exactly 500 cycles of 1000 Hz.
    const std::span<const float> settled(low.data() + 22050, 22050);
    EXPECT_NEAR(test_support::amplitudeAt(settled, fc, sr), q, 0.01 * q);
}

// With a time of one second, r to the power of the rate is the gain after that second. Sixty
// decibels is a factor of 1000, and ln 1000 = 6.9078; the short constant 6.9 gives 59.93 dB
// instead.
TEST(LcDsp, DecayCoefficientFallsSixtyDecibelsInItsTime) {
    for (const float rate : rates) {
        const double r = decayCoefficient(1.0, rate);
        EXPECT_NEAR(20.0 * std::log10(std::pow(r, double(rate))), -60.0, 0.001) << rate;
        // The short variant falls by 6.9 / ln 10 x 20 dB.
        EXPECT_NEAR(20.0 * std::log10(std::pow(decayCoefficient(1.0, rate, short_decay_constant), double(rate))),
                    -6.9 * 20.0 / std::numbers::ln10, 1e-6);
    }
}

// Phase is counted in cycles, so 0.25 falls on entry 1024 of 4096. The extra last entry repeats
// the first, which keeps a read of the next entry inside the table from entry 4095.
TEST(LcDsp, SineTableReadsInsideTheTableForEveryPhase) {
    EXPECT_EQ(sine_table.size(), 4097u);
    EXPECT_EQ(sine_table[4096], sine_table[0]);
    EXPECT_FLOAT_EQ(sineAt(0.25f), 1.0f);
    EXPECT_NEAR(sineAt(0.125f), 0.7071068f, 3e-7f);
    EXPECT_NEAR(sineAt(-0.25f), -1.0f, 1e-6f);  // a negative phase reads its place in the cycle
    // Phases that strain the wrapping: the largest float below 1, a tiny negative whose wrapped
    // value rounds to 1 in single precision, and magnitudes beyond any integer index. Floats from
    // 2^23 up are whole numbers, so 1e7 and above read as phase 0.
    for (const float q : {0.99999994f, -1e-9f, 3.75f, -1234.5f, 1e7f, 1e30f, -3e38f}) {
        const float v = sineAt(q);
        EXPECT_LE(std::abs(v), 1.0f) << q;
        EXPECT_NEAR(v, std::sin(2.0 * std::numbers::pi * (double(q) - std::floor(double(q)))), 1e-3) << q;
    }
    for (const float q : {nan_value, std::numeric_limits<float>::infinity()}) EXPECT_EQ(sineAt(q), 0.0f);
}

TEST(LcDsp, EqualPowerPanKeepsThePowerAcrossTheField) {
    struct Case {
        float p, left, right;
    };
    for (const Case c : {Case{-1, 1, 0}, Case{0, 0.70711f, 0.70711f}, Case{1, 0, 1}}) {
        const PanGains g = equalPowerPan(c.p);
        EXPECT_NEAR(g.left, c.left, 1e-5f) << c.p;
        EXPECT_NEAR(g.right, c.right, 1e-5f) << c.p;
    }
    // The step 0.125 is exact in binary, so the loop lands on 1 and includes both ends.
    for (float p = -1.0f; p <= 1.0f; p += 0.125f) {
        const PanGains g = equalPowerPan(p);
        EXPECT_NEAR(g.left * g.left + g.right * g.right, 1.0f, 1e-6f);
    }
}

// The coefficient is the share of the distance still left after one frame. For 0.01 s that is 441
// frames to reach 1/e, hence the loop length below.
TEST(LcDsp, LagCoefficientsFromATimeAndFromACorner) {
    EXPECT_FLOAT_EQ(lagCoefficientForTime(0.01f, sr), std::exp(-1.0f / (0.01f * sr)));
    EXPECT_FLOAT_EQ(lagCoefficientForCorner(100.0f, sr), std::exp(-2.0f * std::numbers::pi_v<float> * 100.0f / sr));
    // After one time constant a step has come 63.2 % of the way.
    float y = 0;
    const float c = lagCoefficientForTime(0.01f, sr);
    for (int n = 0; n < 441; ++n) lag(y, 1.0f, c);
    EXPECT_NEAR(y, 1.0f - std::exp(-1.0f), 1e-3f);
}

// The gain must scale with the resonance so that white noise keeps its RMS level. A minute of
// noise brings the estimate within 2 %, and the sums are doubles so that small terms are not lost.
TEST(LcDsp, ResonatorKeepsTheNoisePowerItIsFed) {
    uint32_t rng = 2024;
    const ResonatorCoefficients c = resonatorCoefficients(1000.0f, 0.01f, sr, 0.48f * sr);
    ResonatorState s;
    double in_power = 0, out_power = 0;
    const int frames = 60 * 44100;
    for (int n = 0; n < frames; ++n) {
        const float x = bipolar(rng);
        const float y = resonatorStep(c, s, x);
        in_power += double(x) * x;
        out_power += double(y) * y;
    }
    EXPECT_NEAR(std::sqrt(out_power / in_power), 1.0, 0.02);
}

// The limit itself counts as too high: 0.48 x 44100 = 21168 Hz already gives all-zero
// coefficients. The second half needs an exact zero, not just a small value, and caps the wait at
// 60 s so a ringing state cannot hang the test.
TEST(LcDsp, ResonatorAtOrAboveItsLimitIsSilentAndOneLeftInSilenceReachesZero) {
    for (const float hz : {0.0f, -5.0f, nan_value, 21168.0f, 30000.0f}) {
        const ResonatorCoefficients c = resonatorCoefficients(hz, 1.0f, sr, 0.48f * sr);
        EXPECT_EQ(c.a1, 0.0f) << hz;
        EXPECT_EQ(c.a2, 0.0f) << hz;
        EXPECT_EQ(c.gain, 0.0f) << hz;
        EXPECT_EQ(c.sine, 0.0f) << hz;
    }
    for (const float rate : rates) {
        const ResonatorCoefficients c = resonatorCoefficients(440.0f, 2.0f, rate, 0.48f * rate);
        ResonatorState s;
        resonatorStep(c, s, 1.0f);
        int frames = 0;
        while ((s.y1 != 0.0f || s.y2 != 0.0f) && frames < 60 * int(rate)) {
            resonatorStep(c, s, 0.0f);
            ++frames;
        }
        EXPECT_EQ(s.y1, 0.0f) << rate;
        EXPECT_EQ(s.y2, 0.0f) << rate;
        EXPECT_LT(frames, 60 * int(rate)) << rate;
    }
}

// A constant input gives 1 on the first frame and then only the pole's decay, 0.9975^n. That falls
// below 0.001 at n = 2760, which sets the loop length.
TEST(LcDsp, DcBlockerLetsAConstantDecayAsItsPole) {
    DcBlocker dc;
    for (int n = 0; n < 2760; ++n) {
        const float y = dc.step(1.0f);
        ASSERT_NEAR(y, std::pow(0.9975, n), 1e-4) << n;
    }
    EXPECT_LT(dc.step(1.0f), 1e-3f);
}

TEST(LcDsp, PinkNoiseFallsThreeDecibelsPerOctave) {
    // Power at each frequency averaged over many Hann-windowed segments and three
    // neighbouring frequencies.
    uint32_t rng = 99;
    PinkFilter pink;
    const size_t segment = 4096, segments = 400;
    const double frequencies[] = {250, 500, 1000, 2000, 4000, 8000};
    double power[std::size(frequencies)] = {};
    std::vector<float> samples(segment);
    for (size_t k = 0; k < segments; ++k) {
        for (float& v : samples) v = pink.step(bipolar(rng));
        for (size_t i = 0; i < std::size(frequencies); ++i) {
            for (int j = -1; j <= 1; ++j) {
                // Neighbouring readings sit two bins apart, 2 x 44100 / 4096 = 21.5 Hz, so they
                // add largely separate estimates to the average.
                const double a = test_support::amplitudeAt(samples, frequencies[i] + j * 2.0 * sr / segment, sr);
                power[i] += a * a;
            }
        }
    }
    // Each entry is one octave above the last and should halve the power. At 8000 Hz, five octaves
    // up, the expected fall is 15.05 dB.
    for (size_t i = 1; i < std::size(frequencies); ++i) {
        const double fall = 10.0 * std::log10(power[i] / power[0]);
        EXPECT_NEAR(fall, -3.0103 * double(i), 0.5) << frequencies[i] << " Hz";
    }
}

// A NaN that entered a feedback state would stay there for good. Each state starts nonzero, so
// reading 0 afterwards shows it was cleared and not merely left alone.
TEST(LcDsp, EveryStepWithStateClearsItOnANonFiniteValue) {
    for (const float bad : {nan_value, std::numeric_limits<float>::infinity()}) {
        SvfState svf{0.5f, -0.25f};
        EXPECT_EQ(svfTick(svfCoefficients(1000, 1, sr), svf, bad).low, 0.0f);
        EXPECT_EQ(svf.ic1, 0.0f);
        EXPECT_EQ(svf.ic2, 0.0f);

        ResonatorState res{0.5f, 0.25f};
        EXPECT_EQ(resonatorStep(resonatorCoefficients(440, 1, sr, 0.48f * sr), res, bad), 0.0f);
        EXPECT_EQ(res.y1, 0.0f);

        DcBlocker dc{0.5f, 0.5f};
        EXPECT_EQ(dc.step(bad), 0.0f);
        EXPECT_EQ(dc.y_prev, 0.0f);

        PinkFilter pink;
        pink.step(0.5f);
        EXPECT_EQ(pink.step(bad), 0.0f);
        for (float b : pink.b) EXPECT_EQ(b, 0.0f);

        float y = 0.5f;
        lag(y, bad, 0.9f);
        EXPECT_EQ(y, 0.0f);
    }
    // And tiny values become 0 rather than subnormal numbers.
    float y = 1e-20f;
    // Half of 1e-20 is 5e-21, still a normal float, so the cut to 0 must come well above the
    // subnormal range.
    lag(y, 0.0f, 0.5f);
    EXPECT_EQ(y, 0.0f);
}

}  // namespace
}  // namespace graph::nodes::lowercase::lc_dsp
