// The Phase Garden driven block by block: one voice at normal speed delays by half the
// loop at every rate, the loop length a fresh node can reach, Freeze's period, where the
// pan modes put the voices, the voice count's modulation, the slowest pan LFO, and bounds
// under noise.
#include "graph/nodes/lowercase/phase_garden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::phase_garden {
namespace {

using test_support::NodeBench;

struct Rig : test_support::SignalRig {
    explicit Rig(float rate = NodeBench::rate, uint64_t block_length = NodeBench::block)
        : SignalRig(NodeType::PhaseGarden, input_in, 2468u, rate, block_length) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // One voice at normal speed, centred, wet only.
    void plain() {
        data().base.value = 1;
        data().step.value = 0;
        data().voices.value = 1;
        data().pan_mode = pan_fan;
        data().width.value = 0;
        data().mix.value = 1;
    }
};

test_support::Signal noise(uint32_t seed) { return test_support::whiteNoise(seed, 0.2f); }

TEST(PhaseGarden, OneVoiceAtNormalSpeedDelaysByHalfTheLoop) {
    for (const float rate : {22050.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        Rig rig(rate);
        rig.plain();
        rig.run(8.0, noise(3));
        // The second head reads half a loop (2 s here) behind the anchor, whose slot is the
        // next one written: the newest sample is one frame nearer.
        const auto expected = long(rate) - 1;
        const size_t from = rig.input.size() - size_t(rate);
        long best = 0;
        double best_sum = -1;
        for (long lag = expected - 30; lag <= expected + 30; ++lag) {
            double sum = 0;
            for (size_t n = from; n < rig.input.size(); ++n) sum += double(rig.left[n]) * rig.input[n - size_t(lag)];
            if (sum > best_sum) {
                best_sum = sum;
                best = lag;
            }
        }
        EXPECT_EQ(best, expected);
        EXPECT_NEAR(rig.state().loop_length, 2.0 * rate, 1e-4);
    }
}

TEST(PhaseGarden, AFreshNodeLoopsOnlyWhatItHasHeard) {
    Rig rig(NodeBench::rate, 1);
    rig.plain();
    for (int frame = 1; frame <= 65; ++frame) {
        rig.runFrames(1, noise(1));
        ASSERT_EQ(rig.state().loop_length, 64.0) << frame;
    }
    rig.runFrames(1, noise(1));
    EXPECT_GT(rig.state().loop_length, 64.0);
    EXPECT_LT(rig.state().loop_length, 65.0);
}

TEST(PhaseGarden, FrozenAtNormalSpeedTheLoopRepeatsWithItsLength) {
    Rig rig;
    rig.plain();
    rig.data().length.value = 0.1f;  // 4,410 samples
    rig.run(3.0, noise(5));
    rig.data().freeze.value = 1;
    rig.run(3.0, noise(6));
    const size_t period = 4410;
    const size_t end = rig.left.size();
    float loudest = 0;
    for (size_t n = end - 2 * period; n < end - period; ++n) {
        ASSERT_NEAR(rig.left[n + period], rig.left[n], 1e-4f) << n;
        loudest = std::max(loudest, std::fabs(rig.left[n]));
    }
    EXPECT_GT(loudest, 0.05f);
}

TEST(PhaseGarden, OneFanVoiceOrWidthZeroSitsInTheCentre) {
    struct Case {
        int32_t mode;
        int32_t voices;
        float width;
    };
    const Case cases[] = {{pan_fan, 1, 1}, {pan_fan, 10, 0}, {pan_lfo, 10, 0}, {pan_loop, 10, 0}, {pan_loop_lr, 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Rig rig;
        rig.data().pan_mode = c.mode;
        rig.data().voices.value = c.voices;
        rig.data().width.value = c.width;
        rig.run(2.0, noise(7));
        for (size_t n = 0; n < rig.left.size(); ++n) ASSERT_EQ(rig.left[n], rig.right[n]) << n;
    }
    // Against which a spread fan is not centred.
    Rig spread;
    spread.data().pan_mode = pan_fan;
    spread.data().width.value = 1;
    spread.run(2.0, noise(7));
    EXPECT_NE(spread.left, spread.right);
}

TEST(PhaseGarden, VoicesModulatedDownToOneLeaveASingleCentredFanVoice) {
    Rig rig;
    rig.data().pan_mode = pan_fan;
    rig.data().width.value = 1;
    int16_t* voices_mod = rig.bench.integerInput(rig.node, input_first_mod + 6);
    for (uint64_t f = 0; f < NodeBench::block; ++f) voices_mod[f] = -9;
    rig.run(2.0, noise(8));
    for (size_t n = 0; n < rig.left.size(); ++n) {
        ASSERT_TRUE(std::isfinite(rig.left[n])) << n;
        ASSERT_EQ(rig.left[n], rig.right[n]) << n;
    }
    EXPECT_EQ(rig.state().voices[0].pan, 0.0f);
    EXPECT_EQ(rig.state().voices[1].gain, 0.0f);
}

TEST(PhaseGarden, TheSlowestPanLfoKeepsMovingThroughTheMiddleOfItsSweep) {
    Rig rig(96000.0f);
    rig.data().pan_rate.value = 0.002f;
    rig.state().voices[0].pan_phase = 0.5;
    rig.run(10.0, noise(9));
    EXPECT_NEAR(rig.state().voices[0].pan_phase, 0.5 + 0.002 * double(rig.clock) / 96000.0, 1e-9);
}

TEST(PhaseGarden, StaysWithinOneUnderNoiseOnEveryInput) {
    // The dry/wet sum of two full-scale samples may round one step past 1.
    const float most = 1.0f + 0x1p-23f;
    const test_support::OutputBound bounds[] = {{output_out, -most, most}};
    test_support::expectBoundedUnderNoise(NodeType::PhaseGarden, bounds, {.redraw_seconds = 5});
}

}  // namespace
}  // namespace graph::nodes::lowercase::phase_garden
