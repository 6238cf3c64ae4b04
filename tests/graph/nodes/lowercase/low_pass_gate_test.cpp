// The Low Pass Gate driven block by block: the strike pulse and the envelope it leaves,
// one edge per held trigger, Offset and CV, the filter's peak at its cut-off, modes,
// a NaN on CV, bounds under noise and the saved record.
#include "graph/nodes/lowercase/low_pass_gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "graph/core/pools.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::low_pass_gate {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

// One node on a bench with its inputs cabled as asked, and what it wrote so far.
struct Rig {
    NodeBench bench;
    Node node;
    uint8_t* trig = nullptr;
    float* cv = nullptr;
    AudioBuffer in{};
    std::vector<float> env, left;

    explicit Rig(float rate = NodeBench::rate, bool with_in = true, bool with_trig = true, bool with_cv = false)
        : bench(rate), node(bench.make(NodeType::LowPassGate)) {
        if (with_in) in = bench.pool().audio(bench.cable(node, input_in));
        if (with_trig) trig = bench.gateInput(node, input_trig);
        if (with_cv) cv = bench.controlInput(node, input_cv);
    }
    Data& data() { return node.data<State>().data; }

    // One block; `gate(f)`, `control(f)` and `audio(f)` give each frame's input by its
    // frame number since the start.
    template <typename Gate, typename Control, typename Audio>
    void runBlock(Gate gate, Control control, Audio audio) {
        const uint64_t start = env.size();
        for (uint64_t f = 0; f < block; ++f) {
            if (trig) trig[f] = gate(start + f);
            if (cv) cv[f] = control(start + f);
            if (in.left) in.left[f] = in.right[f] = audio(start + f);
        }
        node.process(node);
        const float* e = bench.pool().control(node.outputs[output_env].buffer_index);
        const AudioBuffer out = bench.pool().audio(node.outputs[output_out].buffer_index);
        env.insert(env.end(), e, e + block);
        left.insert(left.end(), out.left, out.left + block);
    }
};

auto never = [](uint64_t) { return uint8_t(0); };
auto zero = [](uint64_t) { return 0.0f; };

TEST(LowPassGate, ATriggerStrikesForFourMillisecondsAndTheEnvelopeEndsThePulseNearPoint72) {
    struct Case {
        float rate;
        uint64_t pulse;
    };
    for (const Case c : {Case{22050, 88}, Case{44100, 176}, Case{96000, 384}}) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate);
        for (int b = 0; b < 4; ++b) rig.runBlock([](uint64_t f) { return uint8_t(f == 0); }, zero, zero);
        // The envelope rises toward 0.9 for exactly the pulse, then closes.
        for (uint64_t f = 1; f < c.pulse; ++f) ASSERT_GT(rig.env[f], rig.env[f - 1]) << f;
        EXPECT_LT(rig.env[c.pulse], rig.env[c.pulse - 1]);
        // 0.9 (1 - (1 - 1 / (0.0025 sr))^pulse): the same 0.718 at every rate.
        const double expected = 0.9 * (1.0 - std::pow(1.0 - 1.0 / (0.0025 * c.rate), double(c.pulse)));
        EXPECT_NEAR(rig.env[c.pulse - 1], expected, 1e-4);
        EXPECT_NEAR(rig.env[c.pulse - 1], 0.719, 0.002);
    }
}

TEST(LowPassGate, AHeldTriggerFiresOnceAndOffsetPlusCvIsClampedToOne) {
    Rig held;
    for (int b = 0; b < 20; ++b) held.runBlock([](uint64_t) { return uint8_t(1); }, zero, zero);
    int rising = 0;
    for (size_t f = 1; f < held.env.size(); ++f) rising += held.env[f] > held.env[f - 1];
    EXPECT_EQ(rising, 175);  // the first frame rises from 0 too

    Rig offset(NodeBench::rate, true, false, true);
    offset.data().offset.value = 0.5f;
    for (int b = 0; b < 40; ++b)
        offset.runBlock(
            never, [](uint64_t) { return 0.8f; }, zero);
    EXPECT_NEAR(offset.env.back(), 1.0f, 1e-5f);
}

TEST(LowPassGate, WithoutInTheEnvelopeStillFollowsAndOutIsSilent) {
    Rig rig(NodeBench::rate, false);
    for (int b = 0; b < 4; ++b) rig.runBlock([](uint64_t f) { return uint8_t(f == 10); }, zero, zero);
    EXPECT_GT(rig.env[200], 0.5f);
    for (float v : rig.left) ASSERT_EQ(v, 0.0f);
}

TEST(LowPassGate, TheFilterPeaksAtQAtTheCutoffOfTheEnvelope) {
    // Offset 0.5 holds e at 0.5: cut-off 25 x 2^4.8 Hz, where the low-pass gives Q.
    const double hz = 25.0 * std::pow(2.0, 4.8);
    struct Case {
        float res, gain;
    };
    for (const Case c : {Case{1, 6.5f}, Case{0, 0.5f}}) {
        SCOPED_TRACE(c.res);
        Rig rig(NodeBench::rate, true, false);
        rig.data().offset.value = 0.5f;
        rig.data().resonance.value = c.res;
        rig.data().mode = mode_lp;
        const auto sine = [&](uint64_t n) {
            return 0.1f * float(std::sin(2.0 * std::numbers::pi * hz * double(n) / 44100.0));
        };
        for (int b = 0; b < 600; ++b) rig.runBlock(never, zero, sine);
        EXPECT_NEAR(rig.env.back(), 0.5f, 1e-5f);
        const std::span<const float> settled(rig.left.data() + rig.left.size() - 44100, 44100);
        EXPECT_NEAR(test_support::amplitudeAt(settled, hz, 44100.0), 0.1 * c.gain, 0.01 * 0.1 * c.gain);
    }
}

TEST(LowPassGate, ModesShapeTheLevelAndAStoredModeOutsideTheListPlaysAsBoth) {
    // With the envelope held at e, a DC input comes out as the mode's gain (the low-pass
    // passes DC): LP 1, Both e^1.5, VCA e^2.
    const float e = 0.64f;
    struct Case {
        uint32_t mode;
        float gain;
    };
    for (const Case c : {Case{mode_lp, 1}, Case{mode_both, 0.512f}, Case{mode_vca, 0.4096f}, Case{7, 0.512f}}) {
        SCOPED_TRACE(c.mode);
        Rig rig(NodeBench::rate, true, false);
        rig.data().offset.value = e;
        rig.data().mode = c.mode;
        for (int b = 0; b < 400; ++b) rig.runBlock(never, zero, [](uint64_t) { return 0.5f; });
        EXPECT_NEAR(rig.left.back(), 0.5f * c.gain, 1e-4f);
    }
}

// An input sample that is not finite counts as silence, one far past any audio level as
// 36 dB over full scale, in every mode: the VCA once passed them on to its output.
TEST(LowPassGate, AnInputSampleNotFiniteOrFarPastAudioIsSilenceOrHeld) {
    const float e = 0.64f;
    const float huge[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f, 0.5f};
    const float taken[] = {0, 0, 0, 64, -64, 0.5f};
    for (const uint32_t mode : {uint32_t(mode_vca), uint32_t(mode_lp), uint32_t(mode_both)}) {
        SCOPED_TRACE(mode);
        Rig rig(NodeBench::rate, true, false);
        rig.data().offset.value = e;
        rig.data().mode = mode;
        for (int b = 0; b < 20; ++b) rig.runBlock(never, zero, [&](uint64_t n) { return huge[n % 6]; });
        for (size_t n = 0; n < rig.left.size(); ++n) {
            ASSERT_TRUE(std::abs(rig.left[n]) <= 64.0f * 6.5f) << n << ": " << rig.left[n];
            if (mode == mode_vca) {
                ASSERT_FLOAT_EQ(rig.left[n], taken[n % 6] * rig.env[n] * rig.env[n]) << n;
            }
        }
    }
}

TEST(LowPassGate, ANaNOnCvCountsAsZero) {
    Rig rig(NodeBench::rate, true, true, true);
    const auto cv = [](uint64_t n) { return n % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : 0.3f; };
    for (int b = 0; b < 100; ++b) rig.runBlock(never, cv, zero);
    for (float v : rig.env) ASSERT_TRUE(std::isfinite(v));
    EXPECT_NEAR(rig.env.back(), 0.3f, 0.05f);
}

TEST(LowPassGate, StaysBoundedUnderFullScaleNoise) {
    const test_support::OutputBound bounds[] = {{output_out, -26, 26}, {output_env, 0, 1}};
    test_support::expectBoundedUnderNoise(NodeType::LowPassGate, bounds);
    const test_support::OutputBound vca[] = {{output_out, -1, 1}};
    test_support::expectBoundedUnderNoise(NodeType::LowPassGate, vca,
                                          {.prepare = [](Node& n) { n.data<State>().data.mode = mode_vca; }});
}

}  // namespace
}  // namespace graph::nodes::lowercase::low_pass_gate
