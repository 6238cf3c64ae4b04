// The wavetable oscillator driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/oscillators/wavetable_oscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::oscillators::wavetable_oscillator {
namespace {

using test_support::fillBlock;
using test_support::NodeBench;
// Plays the wavetable oscillator through a NodeBench and checks the returned samples, either
// against values worked out from the drawn points or against a second node that should sound the
// same. A test makes a node, writes its State data directly or fills a control input, and then
// calls run with a number of blocks. Where two nodes are compared, both have run for the same
// number of blocks, so their phases agree and samples can be matched by index.
constexpr uint64_t block = NodeBench::block;
constexpr double rate = NodeBench::rate;

TEST(WavetableOscillator, TheDrawnSinePlaysASineAt440Hz) {
    NodeBench bench;
    Node node = bench.make(NodeType::WavetableOsc);
    // 172 blocks of 256 frames are 44,032 frames, almost one second, which is long enough to tell
    // harmonics 440 Hz apart from each other.
    const auto out = bench.run(node, 172);
    const double fundamental = test_support::amplitudeAt(out, 440, rate);
    EXPECT_GT(fundamental, 0.4);
    for (int h = 2; h <= 6; ++h) EXPECT_LT(test_support::amplitudeAt(out, 440.0 * h, rate), 0.01 * fundamental) << h;
    EXPECT_LE(*std::max_element(out.begin(), out.end()), 0.5f);
}

TEST(WavetableOscillator, RawPolylineIsPlayedWhenSmoothingIsOff) {
    // At 86 Hz or below only level 0 is read; with smoothing 0 it is the raw polyline,
    // so frame n is 0.5 x the line between the points at phase n x f / rate.
    NodeBench bench;
    Node node = bench.make(NodeType::WavetableOsc);
    Data& data = node.data<State>().data;
    data.smoothing.value = 0;
    const float points[16] = {0.5f, 1, 0, 0.5f, 0.75f, 0.25f, 0.5f, 1, 0, 0.5f, 0.5f, 0.5f, 1, 1, 0, 0.2f};
    std::copy(std::begin(points), std::end(points), data.control_points);
    fillBlock(bench.controlInput(node, input_freq), 0.0f + 1e-6f);  // just above 20 Hz
    const auto out = bench.run(node, 2);
    // The expected frequency follows 20 x 1000^v for an input value v, so 1e-6 gives about 20.0001
    // Hz.
    const double inc = 20.0 * std::pow(1000.0, 1e-6) / rate;
    for (size_t n : {size_t(0), size_t(5), size_t(77), size_t(300)}) {
        // The phase in cycles times 16 gives a place among the points. For n = 300 it is about
        // 2.177, so k = 2 and r = 0.177; the line runs from -1 to 0 there and the expected sample
        // is about -0.412.
        const double position = std::fmod(double(n) * inc, 1.0) * 16;
        const size_t k = size_t(position);
        const double r = position - double(k);
        // A point from 0 to 1 stands for a level from -1 to 1. The modulo joins point 15 back to
        // point 0, which closes the cycle.
        const double here = 2 * (points[k] - 0.5), next = 2 * (points[(k + 1) % 16] - 0.5);
        EXPECT_NEAR(out[n], 0.5 * (here + r * (next - here)), 1e-3) << n;
    }
}

TEST(WavetableOscillator, EditsRebuildTheTablesAtTheNextBlock) {
    // A node edited after one block plays the second block exactly as a node built with
    // the edit from the start.
    struct Edit {
        const char* what;
        void (*apply)(Data&);
    };
    const Edit edits[] = {
        {"point", [](Data& d) { d.control_points[3] = 0.1f; }},
        {"smoothing", [](Data& d) { d.smoothing.value = 0.9f; }},
    };
    for (const Edit& edit : edits) {
        NodeBench bench;
        Node edited = bench.make(NodeType::WavetableOsc);
        Node reference = bench.make(NodeType::WavetableOsc);
        edit.apply(reference.data<State>().data);
        const auto before = bench.run(edited, 1);
        // The reference plays a first block too, so both nodes start the second block at the same
        // phase and can be compared for exact equality.
        bench.run(reference, 1);
        edit.apply(edited.data<State>().data);
        const auto after = bench.run(edited, 1);
        EXPECT_EQ(after, bench.run(reference, 1)) << edit.what;
        EXPECT_NE(before, std::vector<float>(after)) << edit.what;
    }
}

TEST(WavetableOscillator, AllPointsOnTheZeroLineAreSilent) {
    NodeBench bench;
    Node node = bench.make(NodeType::WavetableOsc);
    for (float& p : node.data<State>().data.control_points) p = 0.5f;
    for (float v : bench.run(node, 2)) ASSERT_EQ(v, 0.0f);
}

TEST(WavetableOscillator, SmoothingInputMovesTheSmoothingOfTheBuild) {
    NodeBench bench;
    Node modulated = bench.make(NodeType::WavetableOsc);
    Node reference = bench.make(NodeType::WavetableOsc);
    modulated.data<State>().data.smoothing.value = 0;
    reference.data<State>().data.smoothing.value = 0.5f;
    // The expected result takes the input as scaled by 0.99: 0 + (0.5 / 0.99) x 0.99 = 0.5, the
    // value stored in the reference.
    fillBlock(bench.controlInput(modulated, input_smoothing_mod), 0.5f / 0.99f);
    const auto a = bench.run(modulated, 2), b = bench.run(reference, 2);
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5) << i;
    EXPECT_NEAR(modulated.data<State>().data.smoothing.display, 0.5f, 1e-6);
}

TEST(WavetableOscillator, StaysFiniteUnderExtremeSettings) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float freq_values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 1.0f, 0.3f};
    // A fixed seed makes the same settings come up on each run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int round = 0; round < 20; ++round) {
        NodeBench bench;
        Node node = bench.make(NodeType::WavetableOsc);
        Data& data = node.data<State>().data;
        // Points at only 0 or 1 give the steepest jumps a drawing in that range can have.
        for (float& p : data.control_points) p = rng() % 2 ? 1.0f : 0.0f;
        data.smoothing.value = rng() % 2 ? 0.99f : 0.0f;
        float* freq = bench.controlInput(node, input_freq);
        float* mod = bench.controlInput(node, input_smoothing_mod);
        for (int b = 0; b < 4; ++b) {
            // A new value is drawn per frame, so NaN and infinity can arrive in the middle of a
            // block. Four blocks on one node would also show a phase that stayed broken
            // afterwards.
            for (uint64_t i = 0; i < block; ++i) freq[i] = freq_values[rng() % std::size(freq_values)];
            fillBlock(mod, rng() % 2 ? 1e6f : -1e6f);
            for (float v : bench.run(node, 1)) ASSERT_TRUE(std::isfinite(v) && std::abs(v) <= 0.5f);
        }
    }
}

}  // namespace
}  // namespace graph::nodes::oscillators::wavetable_oscillator
