// The FM oscillator driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/oscillators/fm_oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::oscillators::fm_oscillator {
namespace {

using test_support::fillBlock;
using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;
constexpr double rate = NodeBench::rate;

// Feeds a sine of `hz` and amplitude `a` into FM In block after block.
struct SineSource {
    float* buffer;
    double hz, a;
    // Runs on across calls to next(), so each block takes up the sine where the last one stopped.
    // Restarting at 0 would put a jump at the block edges and add partials of its own.
    uint64_t frame = 0;
    void next() {
        for (uint64_t i = 0; i < block; ++i, ++frame)
            buffer[i] = float(a * std::sin(2 * std::numbers::pi * hz * double(frame) / rate));
    }
};

// The source writes its block before the node runs, because the node reads that buffer during the
// run. A null source leaves the FM input as the caller set it up.
std::vector<float> runWithFm(NodeBench& bench, Node& node, SineSource* source, int blocks) {
    std::vector<float> out;
    for (int b = 0; b < blocks; ++b) {
        if (source) source->next();
        auto chunk = bench.run(node, 1);
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
}

TEST(FMOscillator, IndexZeroPlaysThePlainCarrierWhateverTheFmInput) {
    NodeBench bench;
    Node plain = bench.make(NodeType::FMoscillator);
    Node with_fm = bench.make(NodeType::FMoscillator);
    SineSource source{bench.audioInput(with_fm, input_fm), 110, 1};
    const auto a = runWithFm(bench, plain, nullptr, 8);
    const auto b = runWithFm(bench, with_fm, &source, 8);
    // Exact equality, not a tolerance: with the index at 0 the modulator has to drop out of the
    // phase completely, down to the last bit.
    ASSERT_EQ(a, b);
    // The phase advances before the sample is taken: frame n is at (n + 1) x inc.
    const double inc = 440.0 / rate;
    // Frame 0 therefore expects 0.5 x sin(2 pi x 440 / 44,100) = 0.0313 rather than 0.
    for (size_t n : {size_t(0), size_t(1), size_t(100), size_t(2000)})
        EXPECT_NEAR(a[n], 0.5 * std::sin(2 * std::numbers::pi * double(n + 1) * inc), 2e-4) << n;
}

TEST(FMOscillator, SidebandsSitAtCarrierPlusMinusMultiplesOfTheModulatorWithBesselAmplitudes) {
    // Adding k x sin(2 pi fm t) to the increment is a phase deviation of k x rate / fm
    // radians: beta = 1 for k = fm / rate.
    NodeBench bench;
    Node node = bench.make(NodeType::FMoscillator);
    const double fm = 110, beta = 1.0;
    // For fm = 110 this is 110 / 44,100, about 0.0025.
    node.data<Data>().fm_index.value = float(beta * fm / rate);
    SineSource source{bench.audioInput(node, input_fm), fm, 1};
    // 172 x 256 = 44,032 frames, just under a second, long enough to tell apart partials that lie
    // 55 Hz from each other.
    const auto out = runWithFm(bench, node, &source, 172);
    for (int k = 0; k <= 3; ++k) {
        // J0(1) = 0.765 gives a carrier of 0.383, J1(1) = 0.440 gives first sidebands of 0.220.
        // The absolute value drops the sign, which an amplitude measurement cannot show.
        const double expected = 0.5 * std::abs(std::cyl_bessel_j(double(k), beta));
        EXPECT_NEAR(test_support::amplitudeAt(out, 440 + k * fm, rate), expected, 0.01) << "+" << k;
        EXPECT_NEAR(test_support::amplitudeAt(out, 440 - k * fm, rate), expected, 0.01) << "-" << k;
    }
    EXPECT_LT(test_support::amplitudeAt(out, 440 + fm / 2, rate), 0.005);  // nothing between the sidebands
}

TEST(FMOscillator, RatioScalesTheFrequencyAndItsModulationStaysInRange) {
    struct Case {
        float ratio;
        std::optional<float> rat_mod;
        double hz;
    };
    // The expected pitch is 440 Hz times the ratio in effect: 0.25 gives 110 and 16 gives 7040. An
    // empty rat_mod leaves the ratio input without a buffer, so the set ratio plays alone.
    const Case cases[] = {
        {0.25f, {}, 110}, {16, {}, 7040}, {2, {}, 880},
        {1, 1.0f, 7040},     // skew 1: a modulation of +1 always gives the top of the range
        {4, -5.0f, 110},     // clamped at the bottom
    };
    for (const Case& c : cases) {
        NodeBench bench;
        Node node = bench.make(NodeType::FMoscillator);
        node.data<Data>().ratio.value = c.ratio;
        if (c.rat_mod) fillBlock(bench.controlInput(node, input_ratio_mod), *c.rat_mod);
        const auto out = bench.run(node, 40);
        // The search window spans 0.8 to 1.25 times the expected pitch, so an octave error finds
        // no matching peak inside it.
        EXPECT_NEAR(test_support::strongestFrequency(out, rate, c.hz * 0.8, c.hz * 1.25, 5), c.hz, 0.5) << c.ratio;
        EXPECT_NEAR(test_support::amplitudeAt(out, c.hz, rate), 0.5, 0.01) << c.ratio;
    }
}

TEST(FMOscillator, SilentFramesHoldThePhase) {
    NodeBench bench;
    Node steady = bench.make(NodeType::FMoscillator);
    Node paused = bench.make(NodeType::FMoscillator);
    float* steady_freq = bench.controlInput(steady, input_freq);
    float* paused_freq = bench.controlInput(paused, input_freq);
    fillBlock(steady_freq, 0.4f);
    fillBlock(paused_freq, -1.0f);
    // One block at a frequency control of -1 gives exact zeros. Had the phase moved during it, the
    // comparison below would start at a different point of the cycle than the fresh node does.
    const auto silent = bench.run(paused, 1);
    for (float v : silent) ASSERT_EQ(v, 0.0f);
    fillBlock(paused_freq, 0.4f);
    EXPECT_EQ(bench.run(paused, 2), bench.run(steady, 2));
}

TEST(FMOscillator, StaysFiniteUnderExtremeSettings) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float freq_values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 1.0f, 0.5f};
    const float extremes[] = {-1e6f, 1e6f, -1.0f, 1.0f, 0.0f, 0.3f};
    // A fixed seed makes every run draw the same values, so a failing round number can be
    // reproduced.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        // A new bench and node each round keep one round's state out of the next.
        NodeBench bench;
        Node node = bench.make(NodeType::FMoscillator);
        Data& data = node.data<Data>();
        data.waveform = OscWaveform(rng() % 4);
        data.fm_index.value = rng() % 2 ? 1.0f : 0.0f;
        data.ratio.value = rng() % 2 ? 16.0f : 0.25f;
        float* freq = bench.controlInput(node, input_freq);
        float* fm = bench.audioInput(node, input_fm);
        float* idx = bench.controlInput(node, input_index_mod);
        float* rat = bench.controlInput(node, input_ratio_mod);
        // Four blocks go through the same node, so a phase spoiled by an infinite or NaN input in
        // one block would still show in the frames after it.
        for (int b = 0; b < 4; ++b) {
            for (uint64_t i = 0; i < block; ++i) {
                freq[i] = freq_values[rng() % std::size(freq_values)];
                fm[i] = (rng() % 5 == 0) ? inf : extremes[rng() % std::size(extremes)];
                idx[i] = extremes[rng() % std::size(extremes)];
                rat[i] = extremes[rng() % std::size(extremes)];
            }
            for (float v : bench.run(node, 1)) ASSERT_TRUE(std::isfinite(v)) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace graph::nodes::oscillators::fm_oscillator
