// Harmonic Shimmer driven block by block: which partials sound (density, series, the
// frequency limit at each rate), the fundamental from Pitch, the ring time from Decay,
// the first block's random constants, Shimmer 0 holding every partial still, non-finite
// inputs, bounds under noise and a repeatable render.
#include "graph/nodes/lowercase/harmonic_shimmer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/repeat_render.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::harmonic_shimmer {
namespace {

using test_support::NodeBench;

// The bench is declared before the node because members are built in declaration order and the
// node is made from the bench. The fixed seed 4242 repeats the same random draws on each run.
struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(float rate = NodeBench::rate) : bench(rate, 4242u), node(bench.make(NodeType::HarmonicShimmer)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    int sounding() {
        int n = 0;
        for (const ShimmerPartial& p : state().partials) n += p.amp != 0.0f;
        return n;
    }
    // Partial k's resonator frequency (Hz) and 60 dB time (s), from its coefficients.
    double hz(size_t k) {
        // Resonators sit bank_lanes to a group, so k / bank_lanes picks the group and k %
        // bank_lanes the lane. a2 holds -r^2 and a1 holds 2 r cos(w), so acos gives back w, the
        // angle per frame.
        const lc_dsp::ResonatorGroup& g = state().resonators[k / lc_dsp::bank_lanes];
        const double r = std::sqrt(-double(g.a2[k % lc_dsp::bank_lanes]));
        return std::acos(double(g.a1[k % lc_dsp::bank_lanes]) / (2 * r)) * sampleRate() / (2 * std::numbers::pi);
    }
    // The ring shrinks by the factor r each frame, and -6.9078 is ln(0.001), a fall of 60 dB. With
    // r = 0.9999 at 44,100 Hz that takes 6.9078 / (44,100 x 0.0001), about 1.57 s.
    double ringSeconds(size_t k) {
        const double r = std::sqrt(-double(state().resonators[k / lc_dsp::bank_lanes].a2[k % lc_dsp::bank_lanes]));
        return -6.9078 / (sampleRate() * std::log(r));
    }
};

TEST(HarmonicShimmer, DensityZeroLeavesTheFundamentalAlone) {
    Rig rig;
    rig.data().density.value = 0;
    rig.node.process(rig.node);
    EXPECT_EQ(rig.sounding(), 1);
    const std::vector<float> out = rig.bench.run(rig.node, 600);  // 3.5 s
    // Measures the last two seconds, after the onset. There 55 Hz makes 110 whole cycles and 110
    // Hz makes 220, so the strong tone hardly leaks into the reading at the octave.
    const std::span<const float> tail(out.data() + out.size() - 88200, 88200);
    EXPECT_NEAR(test_support::strongestFrequency(tail, 44100, 20, 400, 0.5), 55.0, 0.3);
    EXPECT_LT(test_support::amplitudeAt(tail, 110, 44100), 0.01 * test_support::amplitudeAt(tail, 55, 44100));
}

TEST(HarmonicShimmer, OddSeriesSoundsOnlyOddMultiples) {
    Rig rig;
    rig.data().density.value = 1;
    // Shimmer 0 keeps the partials from drifting off the exact frequencies probed below.
    rig.data().shimmer.value = 0;
    rig.data().series = series_odd;
    const std::vector<float> out = rig.bench.run(rig.node, 700);
    const std::span<const float> tail(out.data() + out.size() - 88200, 88200);
    double weakest_peak = 1e9, strongest_gap = 0;
    for (double hz : {55.0, 165.0, 275.0}) weakest_peak = std::min(weakest_peak, test_support::amplitudeAt(tail, hz, 44100));
    for (double hz : {110.0, 220.0}) strongest_gap = std::max(strongest_gap, test_support::amplitudeAt(tail, hz, 44100));
    // Even the faintest of the three odd partials must stand ten times (20 dB) above the louder of
    // the two even gaps.
    EXPECT_GT(weakest_peak, 10 * strongest_gap);
}

TEST(HarmonicShimmer, PartialsStopAtTheFrequencyLimitOfEachRate) {
    // 880 x 20 = 17,600 is below 18 kHz; at 22,050 Hz the limit is 0.45 sr = 9,922.5.
    struct Case {
        float rate;
        int partials;
    };
    // At 22,050 Hz, 9,922.5 / 880 = 11.3 leaves 11 partials. At the two higher rates 0.45 sr lies
    // above 18 kHz, so 18 kHz decides: partial 20 fits, partial 21 at 18,480 Hz does not.
    for (const Case c : {Case{22050, 11}, Case{44100, 20}, Case{96000, 20}}) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate);
        rig.data().freq.value = 880;
        rig.data().density.value = 1;
        rig.node.process(rig.node);
        EXPECT_EQ(rig.sounding(), c.partials);
    }
}

TEST(HarmonicShimmer, PitchSetsTheFundamentalWhateverFreqSays) {
    struct Case {
        float pitch;
        double hz;  // 0: silence
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.5 gives 20 x sqrt(1000) = 632.4555 Hz, the geometric middle of 20 Hz and 20 kHz. A NaN
    // plays as 0 does. At 1 and at 7 even the fundamental is past the frequency limit, so nothing
    // sounds.
    for (const Case c : {Case{0.5f, 632.4555}, Case{0, 20}, Case{nan, 20}, Case{1, 0}, Case{7, 0}}) {
        SCOPED_TRACE(c.pitch);
        Rig rig;
        rig.data().freq.value = 200;
        rig.data().shimmer.value = 0;
        float* pitch = rig.bench.controlInput(rig.node, input_pitch);
        test_support::fillBlock(pitch, c.pitch);
        const std::vector<float> out = rig.bench.run(rig.node, 4);
        if (c.hz == 0) {
            EXPECT_EQ(rig.sounding(), 0);
            for (float v : out) ASSERT_EQ(v, 0.0f);
        } else {
            EXPECT_NEAR(rig.hz(0), c.hz, 0.05);
            for (float v : out) ASSERT_TRUE(std::isfinite(v));
        }
    }
}

TEST(HarmonicShimmer, TheFirstBlockGivesEachPartialItsRingTimeAndPlace) {
    Rig rig;
    rig.data().decay.value = 40;
    rig.data().shimmer.value = 0;
    rig.node.process(rig.node);
    const State& s = rig.state();
    for (size_t k = 0; k < partial_count; ++k) {
        SCOPED_TRACE(k);
        const ShimmerPartial& p = s.partials[k];
        EXPECT_GE(p.decay_scale, 0.35f);
        EXPECT_LT(p.decay_scale, 1.65f);
        // The pan position back from its gains.
        const double position = 4 * std::atan2(p.gain_r, p.gain_l) / std::numbers::pi - 1;
        // The gains are the cosine and sine of one angle: equal gains give position 0, right alone
        // gives 1. The allowed spread grows from 0.15 at k = 0 to 0.99 at k = 21; from k = 22 the
        // bound would pass 1 and test nothing.
        if (k < 22) EXPECT_LE(std::abs(position), 0.15 + 0.04 * double(k) + 1e-5);
        EXPECT_NEAR(p.gain_l * p.gain_l + p.gain_r * p.gain_r, 1.0, 1e-5);
    }
    // Decay 40: the fundamental rings 40 x its scale (coefficients in single precision,
    // where 1 - r^2 is a few millionths: within 2 %).
    const double expected = 40.0 * s.partials[0].decay_scale;
    EXPECT_NEAR(rig.ringSeconds(0), expected, 0.02 * expected);
    EXPECT_GE(rig.ringSeconds(0), 14 * 0.98);
    EXPECT_LE(rig.ringSeconds(0), 66 * 1.02);
}

TEST(HarmonicShimmer, ShimmerZeroHoldsPitchAndLevelWhileTheTargetsMove) {
    Rig rig;
    rig.data().shimmer.value = 0;
    rig.data().density.value = 1;
    rig.node.process(rig.node);
    // This has to be a copy: later refers to the live state, and comparing that with itself would
    // pass whatever happened.
    const State first = rig.state();
    rig.bench.run(rig.node, 400);  // 2.3 s: several shimmer events
    const State& later = rig.state();
    int moved_targets = 0;
    for (size_t k = 0; k < partial_count; ++k) {
        SCOPED_TRACE(k);
        // Moved targets prove that shimmer events did happen; without them, unchanged levels and
        // coefficients would show nothing.
        moved_targets += later.partials[k].detune_target != first.partials[k].detune_target;
        EXPECT_EQ(later.partials[k].amp, first.partials[k].amp);
        const size_t g = k / lc_dsp::bank_lanes, lane = k % lc_dsp::bank_lanes;
        EXPECT_EQ(later.resonators[g].a1[lane], first.resonators[g].a1[lane]);
        EXPECT_EQ(later.resonators[g].a2[lane], first.resonators[g].a2[lane]);
    }
    EXPECT_GT(moved_targets, 12);
}

TEST(HarmonicShimmer, ANonFiniteExciteSampleCountsAsZero) {
    Rig rig;
    float* excite = rig.bench.audioInput(rig.node, input_excite);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    float loudest = 0;
    for (int b = 0; b < 200; ++b) {
        for (uint64_t f = 0; f < NodeBench::block; ++f) {
            // NaN lands on frames 0, 14, 28 and infinity on 7, 21, 35. The sine runs on across
            // blocks at about 54.7 Hz, close to the 55 Hz fundamental, so the resonator has
            // something to answer.
            excite[f] = f % 7 == 0 ? bad[f % 2] : 0.3f * float(std::sin(0.0078 * double(b * 256 + int(f))));
        }
        for (float v : rig.bench.run(rig.node, 1)) {
            ASSERT_TRUE(std::isfinite(v)) << b;
            loudest = std::max(loudest, std::abs(v));
        }
    }
    // A non-finite value left in the state could spread into later blocks. The level check after
    // it rules out a node that stays finite by going silent.
    EXPECT_TRUE(std::isfinite(rig.state().excite_lag_l));
    EXPECT_GT(loudest, 1e-3f);
}

TEST(HarmonicShimmer, StaysBoundedUnderFullScaleNoiseAndRendersAgainBitForBit) {
    const test_support::OutputBound bounds[] = {{output_out, -1, 1}};
    test_support::expectBoundedUnderNoise(NodeType::HarmonicShimmer, bounds);
    test_support::expectRepeatableRender(NodeType::HarmonicShimmer);
}

}  // namespace
}  // namespace graph::nodes::lowercase::harmonic_shimmer
