// Cybernet driven block by block: it sounds by itself, its line lengths and cut-offs
// follow Size, Pitch and Chaos, Level silences Out while the network runs on, each
// frame's gain step follows the regulation rule, and it stays bounded under noise.
#include "graph/nodes/lowercase/cybernet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/pool_fixture.h"

namespace graph::nodes::lowercase::cybernet {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;
    std::vector<float> left, energy;

    explicit Rig(float rate = NodeBench::rate) : bench(rate, 555u), node(bench.make(NodeType::Cybernet)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    void run(double seconds) {
        const auto blocks = uint64_t(seconds * sampleRate()) / block;
        for (uint64_t b = 0; b < blocks; ++b) {
            node.process(node);
            const float* out = bench.pool().audio(node.outputs[output_out].buffer_index).left;
            const float* e = bench.pool().control(node.outputs[output_energy].buffer_index);
            left.insert(left.end(), out, out + block);
            energy.insert(energy.end(), e, e + block);
        }
    }
};

TEST(Cybernet, WithNothingConnectedItStartsSoundingByItself) {
    // From the noise floor alone the output passes 1e-3 after 0.86 to 1.17 s (39 seeds,
    // each rate): the growth is the same in seconds at every rate.
    for (const float rate : {22050.0f, 44100.0f, 96000.0f}) {
        for (const uint32_t seed : {1u, 2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, seed " << seed);
            NodeBench bench(rate, seed);
            Node node = bench.make(NodeType::Cybernet);
            float loudest = 0;
            for (uint64_t b = 0; b < uint64_t(1.5 * rate) / block && loudest <= 1e-3f; ++b) {
                node.process(node);
                const float* out = bench.pool().audio(node.outputs[output_out].buffer_index).left;
                for (uint64_t f = 0; f < block; ++f) loudest = std::max(loudest, std::abs(out[f]));
            }
            EXPECT_GT(loudest, 1e-3f);
        }
    }
}

TEST(Cybernet, SizeSetsTheLineLengthsAndNoReadPassesTheLine) {
    const double at_full_size[cell_count] = {37.2, 63.6, 85.2, 116.4};  // ms
    for (const float rate : {44100.0f, 192000.0f}) {
        SCOPED_TRACE(rate);
        Rig rig(rate);
        rig.data().size.value = 1;
        rig.run(0.1);
        for (size_t j = 0; j < cell_count; ++j) {
            EXPECT_NEAR(rig.state().cells[j].length, at_full_size[j] * 0.001 * rate, 1.0) << j;
            EXPECT_LE(rig.state().cells[j].length, double(longest_read)) << j;
        }
    }
}

TEST(Cybernet, WithoutChaosTheCutoffsArePitchTimesTheirRatiosWithinTheirRange) {
    struct Case {
        float rate, pitch;
    };
    for (const Case c : {Case{44100, 300}, Case{44100, 30}, Case{22050, 5000}, Case{96000, 5000}}) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, pitch " << c.pitch);
        Rig rig(c.rate);
        rig.data().chaos.value = 0;
        rig.data().pitch.value = c.pitch;
        rig.run(0.5);
        for (size_t j = 0; j < cell_count; ++j) {
            const float expected = std::min(std::max(c.pitch * pitch_ratios[j], 20.0f), 0.45f * c.rate);
            EXPECT_EQ(rig.state().cells[j].cutoff, expected) << j;
        }
    }
}

TEST(Cybernet, LevelZeroSilencesOutAfterItsGlideWhileTheNetworkRunsOn) {
    Rig rig;
    rig.run(1.0);
    rig.data().level.value = 0;
    rig.run(3.0);
    for (size_t n = rig.left.size() - block; n < rig.left.size(); ++n) ASSERT_EQ(rig.left[n], 0.0f);
    EXPECT_GT(rig.energy.back(), 0.0f);
}

TEST(Cybernet, EachFramesGainStepFollowsTheRegulationRule) {
    // One frame a block, so every step can be seen.
    for (const float regulate : {0.0f, 0.35f, 1.0f}) {
        SCOPED_TRACE(regulate);
        test_support::PoolFixture fixture(64, 1);
        fixture.pool.setCurrentNodeId(1);
        Node node = *Node::init(1, NodeType::Cybernet, fixture.arena(), fixture.pool);
        State& s = node.data<State>();
        s.data.regulate.value = regulate;
        const float sr = sampleRate();
        const double cap = 0.55 * 3.4 + 0.6;
        for (int frame = 0; frame < 20000; ++frame) {
            float before[cell_count];
            for (size_t j = 0; j < cell_count; ++j) before[j] = s.cells[j].gain;
            node.process(node);
            for (size_t j = 0; j < cell_count; ++j) {
                const double step = std::pow(300.0, double(regulate)) * 0.03 / sr * (0.18 - s.cells[j].energy) * 40.0;
                const double expected = std::clamp(double(before[j]) + step, 0.0, cap);
                ASSERT_NEAR(s.cells[j].gain, expected, 1e-6 + 1e-4 * std::abs(step)) << "frame " << frame;
            }
        }
        node.deinit(node);
    }
}

// Input samples far past any audio level (2e38, which overflows once doubled) or not
// finite at all: the network takes them as a bounded signal, so it keeps sounding while
// they come, sounds on after them, and a block costs what a block of noise costs. They
// used to empty a delay line at every such frame and leave the output silent.
TEST(Cybernet, HugeOrNonFiniteInputKeepsTheNetworkSoundingAtAFlatCost) {
    struct Case {
        const char* name;
        float burst;
    };
    for (const Case c : {Case{"2e38", 2e38f}, Case{"1e30", 1e30f}, Case{"inf", INFINITY}, Case{"nan", NAN}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.data().input.value = 1;
        const AudioBuffer in = rig.bench.pool().audio(rig.bench.cable(rig.node, input_in));
        uint32_t noise = 7;
        const auto feed = [&](bool burst) {
            for (uint64_t f = 0; f < block; ++f) {
                noise = noise * 1664525u + 1013904223u;
                const float v = float(int32_t(noise)) / 2147483648.0f * 0.1f;
                in.left[f] = burst && f % 2 == 0 ? c.burst : v;
                in.right[f] = burst && f % 2 == 1 ? -c.burst : v;
            }
        };
        const auto timed = [&](bool burst, double seconds) {
            const uint64_t blocks = uint64_t(seconds * 44100) / block;
            const size_t from = rig.left.size();
            const auto start = std::chrono::steady_clock::now();
            for (uint64_t b = 0; b < blocks; ++b) {
                feed(burst);
                rig.run(double(block) / 44100.0);
            }
            const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            double sum = 0;
            for (size_t i = from; i < rig.left.size(); ++i) sum += double(rig.left[i]) * rig.left[i];
            return std::pair{us / double(blocks), std::sqrt(sum / double(rig.left.size() - from))};
        };
        const auto [calm_us, calm_rms] = timed(false, 3);
        const auto [burst_us, burst_rms] = timed(true, 3);
        const auto [after_us, after_rms] = timed(false, 3);
        std::printf("%s: %.1f us a block on noise, %.1f on the bursts, %.1f after; rms %.3f %.3f %.3f\n", c.name,
                    calm_us, burst_us, after_us, calm_rms, burst_rms, after_rms);
        EXPECT_GT(calm_rms, 0.01);
        EXPECT_GT(burst_rms, 0.01) << "silent while the bursts came";
        EXPECT_GT(after_rms, 0.01) << "silent after them";
        EXPECT_LT(burst_us, 5.0 * calm_us + 20.0);  // a loaded machine's spread, not 20 times
        for (const float v : rig.left) ASSERT_TRUE(std::abs(v) <= 1.0f);
    }
}

TEST(Cybernet, StaysBoundedUnderNoiseWithEverySettingRedrawn) {
    const test_support::OutputBound bounds[] = {{output_out, -1, 1}, {output_energy, 0, 1}};
    test_support::expectBoundedUnderNoise(NodeType::Cybernet, bounds, {.redraw_seconds = 5});
}

}  // namespace
}  // namespace graph::nodes::lowercase::cybernet
