// The sync oscillator driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/oscillators/sync_oscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include "graph/core/pools.h"
#include "support/node_bench.h"

namespace graph::nodes::oscillators::sync_oscillator {
namespace {

using test_support::fillBlock;
using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

TEST(SyncOscillator, FirstFramesOfTheDefaultsFollowTheFormulas) {
    // Saw, sync 12: the slave runs at 880 Hz from phase 0. Output frame n is the slave's
    // value one frame earlier: 0.5 x (2 n inc - 1), frame 0 being 0. The wrap inside frame
    // 50 adds r^2 h to frame 50 and -(1 - r)^2 h to frame 51, with h = (-1 - 1) / 2 and
    // r = 1 - t, t the wrap's time in the frame.
    NodeBench bench;
    Node node = bench.make(NodeType::SyncOsc);
    const auto left = bench.run(node, 1);
    const double inc = double(880.0f / 44100.0f);
    EXPECT_EQ(left[0], 0.0f);
    for (int n : {1, 2, 3, 10, 49}) EXPECT_NEAR(left[n], 0.5 * (2 * n * inc - 1), 1e-5) << n;
    const double t = (1 - 50 * inc) / inc;
    const double r = 1 - t, h = -1.0;
    EXPECT_NEAR(left[50], 0.5 * ((2 * 50 * inc - 1) + r * r * h), 1e-4);
    EXPECT_NEAR(left[51], 0.5 * ((2 * (51 * inc - 1) - 1) - (1 - r) * (1 - r) * h), 1e-4);
    const AudioBuffer out = bench.pool().audio(node.outputs[output_out].buffer_index);
    for (uint64_t i = 0; i < block; ++i) ASSERT_EQ(out.left[i], out.right[i]) << i;  // no spread
}

// Indices of the frames at which Trig is 1; the left output goes to `out` when given.
std::vector<size_t> trigFrames(NodeBench& bench, Node& node, int blocks, std::vector<float>* out = nullptr) {
    bench.connectOutput(node, output_trig);
    std::vector<size_t> at;
    for (int b = 0; b < blocks; ++b) {
        const auto chunk = bench.run(node, 1);
        if (out) out->insert(out->end(), chunk.begin(), chunk.end());
        const uint8_t* trig = bench.pool().gate(node.outputs[output_trig].buffer_index);
        for (uint64_t i = 0; i < block; ++i)
            if (trig[i]) at.push_back(size_t(b) * block + i);
    }
    return at;
}

TEST(SyncOscillator, HardSyncResetsTheSlaveEveryMasterCycle) {
    // The internal master at 440 Hz: one accepted event every 100.23 frames, and the
    // output repeats with the master's period whatever the slave's own pitch.
    NodeBench bench;
    Node node = bench.make(NodeType::SyncOsc);
    node.data<Data>().sync.value = 7.3f;  // no whole ratio to the master
    const auto events = trigFrames(bench, node, 172);
    ASSERT_GT(events.size(), 400u);
    EXPECT_NEAR(double(events.back() - events.front()) / double(events.size() - 1), 44100.0 / 440.0, 0.01);

    // An external master with a period of exactly 100 frames: the output repeats every
    // 100 frames; with every event refused it does not.
    for (const auto& [chance, periodic] : {std::pair{1.0f, true}, std::pair{0.0f, false}}) {
        NodeBench b;
        Node n = b.make(NodeType::SyncOsc);
        n.data<Data>().sync.value = 7.3f;
        n.data<Data>().chance.value = chance;
        float* sync = b.audioInput(n, input_sync);
        std::vector<float> out;
        for (int blk = 0; blk < 20; ++blk) {
            for (uint64_t i = 0; i < block; ++i)
                sync[i] = float(std::sin(2 * std::numbers::pi * double((blk * block + i) % 100) / 100.0 + 0.3));
            const auto chunk = b.run(n, 1);
            out.insert(out.end(), chunk.begin(), chunk.end());
        }
        float worst = 0;
        for (size_t i = 1000; i + 100 < out.size(); ++i) worst = std::max(worst, std::abs(out[i] - out[i + 100]));
        if (periodic) EXPECT_LT(worst, 1e-3f);
        else EXPECT_GT(worst, 0.1f);
    }
}

// Output of one node with `setup` applied, over `blocks` blocks.
template <typename Setup>
std::vector<float> render(Setup setup, int blocks = 8) {
    NodeBench bench;
    Node node = bench.make(NodeType::SyncOsc);
    setup(node.data<Data>());
    return bench.run(node, blocks);
}

TEST(SyncOscillator, SoftSyncSnapsOnlyWithinItsCaptureRange) {
    const auto hard = render([](Data& d) { d.sync.value = 7.3f; });
    const auto soft_full = render([](Data& d) {
        d.sync.value = 7.3f;
        d.mode = SyncMode::Soft;
    });
    for (size_t i = 0; i < hard.size(); ++i) ASSERT_NEAR(soft_full[i], hard[i], 1e-5) << i;

    const auto free_running = render([](Data& d) {
        d.sync.value = 7.3f;
        d.chance.value = 0;
    });
    const auto soft_none = render([](Data& d) {
        d.sync.value = 7.3f;
        d.mode = SyncMode::Soft;
        d.depth.value = 0;
    });
    EXPECT_EQ(soft_none, free_running);
}

TEST(SyncOscillator, ReverseSyncFlipsTheSlaveAtEachEvent) {
    // Sync 0: the slave runs at the master's pitch. After the first event (frame 100)
    // the saw falls, after the second (frame 200) it rises again.
    NodeBench bench;
    Node node = bench.make(NodeType::SyncOsc);
    Data& data = node.data<Data>();
    data.sync.value = 0;
    data.mode = SyncMode::Reverse;
    const auto out = bench.run(node, 2);
    const auto slope = [&](size_t from, size_t to) { return (out[to] - out[from]) / float(to - from); };
    EXPECT_GT(slope(20, 40), 0.0f);
    EXPECT_LT(slope(120, 140), 0.0f);
    EXPECT_GT(slope(220, 240), 0.0f);
    EXPECT_NEAR(std::abs(slope(120, 140)), slope(20, 40), 1e-6);
}

TEST(SyncOscillator, SpreadDetunesTheTwoSlavesApart) {
    NodeBench bench;
    Node node = bench.make(NodeType::SyncOsc);
    Data& data = node.data<Data>();
    data.spread.value = 12;
    data.chance.value = 0;  // free-running slaves at 6 and 18 semitones above 440 Hz
    bench.run(node, 40);
    const AudioBuffer out = bench.pool().audio(node.outputs[output_out].buffer_index);
    // Count wraps (big falls) in the last block of each channel.
    const auto wraps = [](const float* x) {
        int n = 0;
        for (uint64_t i = 1; i < block; ++i) n += x[i] < x[i - 1] - 0.5f;
        return n;
    };
    const double left_hz = 440 * std::exp2(0.5), right_hz = 440 * std::exp2(1.5);
    EXPECT_NEAR(wraps(out.left), left_hz * block / 44100.0, 1.0);
    EXPECT_NEAR(wraps(out.right), right_hz * block / 44100.0, 1.0);
}

TEST(SyncOscillator, WindowSilencesTheSyncPoints) {
    // Window 1 with a sine slave: the output is near 0 around each sync point.
    NodeBench bench;
    Node node = bench.make(NodeType::SyncOsc);
    Data& data = node.data<Data>();
    data.window.value = 1;
    data.shape.value = 0;
    std::vector<float> out;
    const auto events = trigFrames(bench, node, 4, &out);
    ASSERT_FALSE(events.empty());
    for (size_t at : events) {
        if (at + 1 >= out.size()) continue;
        EXPECT_LT(std::abs(out[at + 1]), 0.01f) << at;  // one frame of delay
    }
    EXPECT_GT(*std::max_element(out.begin(), out.end()), 0.3f);  // full between the sync points
}

TEST(SyncOscillator, ChanceZeroAcceptsNoEventAndChanceOneNeverDraws) {
    NodeBench bench;
    Node none = bench.make(NodeType::SyncOsc);
    none.data<Data>().chance.value = 0;
    EXPECT_TRUE(trigFrames(bench, none, 8).empty());
    Node all = bench.make(NodeType::SyncOsc);
    EXPECT_EQ(trigFrames(bench, all, 8).size(), size_t(8 * block * 440 / 44100));
    EXPECT_EQ(all.data<Data>().rng_state, rng_seed);
}

TEST(SyncOscillator, StaysFiniteUnderExtremeSettings) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float freq_values[] = {nan, inf, -inf, 1e30f, -1e30f, 0.0f, 1.0f, 0.3f};
    const float sync_values[] = {inf, -inf, 1e30f, -1e30f, 0.0f, 1.0f, -1.0f};
    std::mt19937 rng(9);
    for (int round = 0; round < 40; ++round) {
        NodeBench bench;
        Node node = bench.make(NodeType::SyncOsc);
        Data& data = node.data<Data>();
        ModParam* params[] = {&data.sync, &data.skew, &data.window, &data.spread,
                              &data.depth, &data.reset_phase, &data.chance};
        for (ModParam* p : params) p->value = rng() % 2 ? p->max : p->min;
        data.shape.value = int32_t(rng() % 4);
        data.mode = SyncMode(rng() % 3);
        float* freq = bench.controlInput(node, input_freq);
        float* sync = rng() % 2 ? bench.audioInput(node, input_sync) : nullptr;
        std::vector<float*> mods;
        for (uint8_t k = 0; k < 8; ++k) {
            if (k == 4) continue;
            mods.push_back(bench.controlInput(node, uint8_t(input_first_mod + k)));
        }
        int16_t* shape_mod = bench.integerInput(node, input_first_mod + 4);
        bench.connectOutput(node, output_trig);
        for (int b = 0; b < 4; ++b) {
            for (uint64_t i = 0; i < block; ++i) {
                freq[i] = freq_values[rng() % std::size(freq_values)];
                if (sync) sync[i] = sync_values[rng() % std::size(sync_values)];
                for (float* m : mods) m[i] = rng() % 2 ? 1e6f : -1e6f;
                shape_mod[i] = int16_t(rng());
            }
            for (float v : bench.run(node, 1)) ASSERT_TRUE(std::isfinite(v)) << "round " << round;
            ASSERT_TRUE(std::isfinite(previewEval(&data, 0.37f)));
        }
    }
}

}  // namespace
}  // namespace graph::nodes::oscillators::sync_oscillator
