// The additive oscillator driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/oscillators/additive_oscillator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::oscillators::additive_oscillator {
namespace {

using test_support::fillBlock;
using test_support::NodeBench;
// Taken from the bench, so the loops and the frequency measurements match the blocks and rate it
// runs at.
constexpr uint64_t block = NodeBench::block;
constexpr double rate = NodeBench::rate;

// Partial k sounds at 440 * k^(1 + spread) Hz, 440 being the pitch with no frequency cable. At
// spread 0 partial 16 is at 7040 Hz; at spread 1 partial 7 would be at 21,560 Hz and is left out.
// The 172 blocks give 44,032 frames, about one second, so neighbouring partials can be measured
// apart. Each must show a quarter of its amplitude setting.
TEST(AdditiveOscillator, PartialKSitsAtKToThePowerOfOnePlusSpreadWithItsAmplitude) {
    for (float spread : {0.0f, 0.3f, 0.75f, 1.0f}) {
        NodeBench bench;
        Node node = bench.make(NodeType::AdditiveOsc);
        Data& data = node.data<Data>();
        data.spread.value = spread;
        const auto out = bench.run(node, 172);
        for (int k = 1; k <= 16; ++k) {
            const double hz = 440.0 * std::pow(double(k), 1.0 + spread);
            if (hz > 20000) continue;  // folded partials are summed too, but land elsewhere
            EXPECT_NEAR(test_support::amplitudeAt(out, hz, rate), 0.25 * data.harmonic_amplitudes[k - 1], 0.004)
                << "spread " << spread << ", partial " << k;
        }
    }
}

// At 0.0009 every partial counts as quiet. The output must be exactly zero, not merely small, and
// the phases must not move while a partial is skipped.
TEST(AdditiveOscillator, QuietPartialsAreSkippedAndKeepTheirPhase) {
    NodeBench bench;
    Node node = bench.make(NodeType::AdditiveOsc);
    Data& data = node.data<Data>();
    for (float& a : data.harmonic_amplitudes) a = 0.0009f;
    for (float v : bench.run(node, 2)) ASSERT_EQ(v, 0.0f);
    for (float p : data.harmonic_phases) EXPECT_EQ(p, 0.0f);
}

TEST(AdditiveOscillator, FreqAtOrBelowZeroPlaysTwentyHertz) {
    for (float x : {0.0f, -3.0f}) {
        NodeBench bench;
        Node node = bench.make(NodeType::AdditiveOsc);
        Data& data = node.data<Data>();
        for (float& a : data.harmonic_amplitudes) a = 0;
        data.harmonic_amplitudes[0] = 1;
        fillBlock(bench.controlInput(node, input_freq), x);
        // Twice the length of the other measurements: 344 blocks last about two seconds, or some
        // 40 cycles at 20 Hz, enough to measure so low a tone.
        const auto out = bench.run(node, 344);
        EXPECT_NEAR(test_support::amplitudeAt(out, 20, rate), 0.25, 0.005) << x;
    }
}

TEST(AdditiveOscillator, SpreadInputMovesTheSpreadClampedToItsRange) {
    struct Case {
        float set, signal, effective;
    };
    for (const Case& c : {Case{0, 1, 1}, Case{0.5f, 0.25f, 0.75f}, Case{0.5f, 7, 1}, Case{0.5f, -7, 0}}) {
        NodeBench bench;
        Node node = bench.make(NodeType::AdditiveOsc);
        Data& data = node.data<Data>();
        for (float& a : data.harmonic_amplitudes) a = 0;
        data.harmonic_amplitudes[1] = 1;  // partial 2 alone
        data.spread.value = c.set;
        fillBlock(bench.controlInput(node, input_spread_mod), c.signal);
        const auto out = bench.run(node, 172);
        const double hz = 440.0 * std::pow(2.0, 1.0 + c.effective);
        EXPECT_NEAR(test_support::amplitudeAt(out, hz, rate), 0.25, 0.005) << c.signal;
        // The display value must follow the clamped sum, not the set value.
        EXPECT_FLOAT_EQ(data.spread.display, c.effective);
    }
}

TEST(AdditiveOscillator, StaysFiniteUnderExtremeSettings) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float freq_values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 1.0f};
    // A fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 rng(11);
    for (int round = 0; round < 20; ++round) {
        NodeBench bench;
        Node node = bench.make(NodeType::AdditiveOsc);
        Data& data = node.data<Data>();
        for (float& a : data.harmonic_amplitudes) a = rng() % 2 ? 1.0f : 0.0f;
        data.spread.value = rng() % 2 ? 1.0f : 0.0f;
        float* freq = bench.controlInput(node, input_freq);
        float* mod = bench.controlInput(node, input_spread_mod);
        // Four blocks on one node let a phase spoiled in one block show up in the next.
        for (int b = 0; b < 4; ++b) {
            for (uint64_t i = 0; i < block; ++i) {
                freq[i] = freq_values[rng() % std::size(freq_values)];
                mod[i] = rng() % 2 ? 1e6f : -1e6f;
            }
            for (float v : bench.run(node, 1)) {
                ASSERT_TRUE(std::isfinite(v));
                // Sixteen partials at full amplitude, each scaled by 0.25, can add up to 4 at
                // most.
                ASSERT_LE(std::abs(v), 0.25f * 16);
            }
        }
    }
}

}  // namespace
}  // namespace graph::nodes::oscillators::additive_oscillator
