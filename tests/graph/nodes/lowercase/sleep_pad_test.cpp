// Sleep Pad driven block by block: the chord and sub at A = 432 Hz, unison voices and
// fixed tone gains without detune or motion, the gate envelope's two time constants,
// the root note's range, the air band's ceiling at each rate, the glide after a root
// change, bounds under noise and a repeatable render.
#include "graph/nodes/lowercase/sleep_pad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/repeat_render.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::sleep_pad {
namespace {

using test_support::NodeBench;

struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(float rate = NodeBench::rate) : bench(rate, 432u), node(bench.make(NodeType::SleepPad)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    std::vector<float> seconds(double s) { return bench.run(node, int(s * sampleRate() / double(NodeBench::block))); }
};

double hz(double note) { return 432.0 * std::pow(2.0, (note - 69) / 12); }

TEST(SleepPad, DefaultsPlayAFifthOnNote45OverABeatingSub) {
    Rig rig;
    rig.seconds(6);
    const State& s = rig.state();
    const double tones[] = {hz(45), hz(52), hz(57), hz(64)};  // 108, 161.82, 216, 323.63
    for (size_t t = 0; t < tone_count; ++t) EXPECT_NEAR(s.tone_hz[t], tones[t], 1e-3) << t;
    EXPECT_NEAR(s.sub_steps[0] * 44100.0, 54.0, 1e-3);
    EXPECT_NEAR(s.sub_steps[1] * 44100.0, 54.11, 1e-3);  // beating 0.11 times a second
    const std::vector<float> out = rig.seconds(4);
    for (double tone : tones) {
        SCOPED_TRACE(tone);
        // Three voices within 14 cents of the tone, each wandering 3 cents: within 0.5 %.
        EXPECT_NEAR(test_support::strongestFrequency(out, 44100, tone - 4, tone + 4, 0.1), tone, 0.005 * tone);
    }
    EXPECT_NEAR(test_support::strongestFrequency(out, 44100, 40, 70, 0.1), 54.05, 0.3);
}

TEST(SleepPad, WithoutDetuneOrMotionTheVoicesAreInUnisonAndTheGainsFixed) {
    Rig rig;
    rig.data().detune.value = 0;
    rig.data().motion.value = 0;
    for (int b = 0; b < 50; ++b) {
        rig.node.process(rig.node);
        const State& s = rig.state();
        const float gains[] = {1, 0.6f, 0.45f, 0.3f};
        for (size_t t = 0; t < tone_count; ++t) {
            EXPECT_EQ(s.tone_gains[t], gains[t]);
            EXPECT_EQ(s.voice_steps[3 * t], s.voice_steps[3 * t + 1]);
            EXPECT_EQ(s.voice_steps[3 * t + 2], s.voice_steps[3 * t + 1]);
        }
    }
}

TEST(SleepPad, TheGateFadesOutOverSevenSecondsAndBackInOverFour) {
    Rig rig;
    uint8_t* gate = rig.bench.gateInput(rig.node, input_gate);
    std::fill(gate, gate + NodeBench::block, uint8_t(1));
    rig.seconds(40);
    float from = rig.state().envelope;
    EXPECT_GT(from, 0.9999f);
    std::fill(gate, gate + NodeBench::block, uint8_t(0));
    const int blocks = 1206;  // 7.0 s
    rig.bench.run(rig.node, blocks);
    EXPECT_NEAR(rig.state().envelope, from * std::exp(-blocks * 256.0 / (7 * 44100.0)), 1e-3);
    from = rig.state().envelope;
    std::fill(gate, gate + NodeBench::block, uint8_t(1));
    rig.bench.run(rig.node, 689);  // 4.0 s
    EXPECT_NEAR(rig.state().envelope, 1 - (1 - from) * std::exp(-689 * 256.0 / (4 * 44100.0)), 1e-3);
}

TEST(SleepPad, RootAndOctaveNameNotes24To71AndTheAirStaysBelowItsCeiling) {
    struct Case {
        int32_t root, octave, chord;
        float rate;
        double note, air;
    };
    const Case cases[] = {
        {0, -2, 0, 44100, 24, hz(24 + 19 + 36)},
        {11, 1, 0, 44100, 71, hz(71 + 19 + 36)},
        {11, 1, 4, 44100, 71, 12000},     // hz(128) is about 13,050
        {11, 1, 4, 96000, 71, 12000},
        {11, 1, 4, 22050, 71, 10804.5},   // the filter's own 0.49 sr
        {40, -9, 12, 44100, 35, hz(35 + 21 + 36)},  // stored values outside the ranges: B, octave -2, Open
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.root << " " << c.octave << " " << c.chord << " at " << c.rate);
        Rig rig(c.rate);
        rig.data().root = c.root;
        rig.data().octave = c.octave;
        rig.data().chord = c.chord;
        rig.node.process(rig.node);
        EXPECT_NEAR(rig.state().tone_hz[0], hz(c.note), 1e-6 * hz(c.note));
        const lc_dsp::SvfCoefficients air = lc_dsp::svfCoefficients(float(c.air), 1.5f, c.rate);
        EXPECT_FLOAT_EQ(rig.state().air_filter.a1, air.a1);
        EXPECT_FLOAT_EQ(rig.state().air_filter.a2, air.a2);
    }
    EXPECT_NEAR(hz(24), 32.11, 0.005);
}

TEST(SleepPad, ARootChangeGlidesTheTonesWhileSubAndAirMoveAtOnce) {
    Rig rig;
    rig.seconds(1);
    rig.data().root = 0;  // C: note 36
    rig.node.process(rig.node);
    const State& s = rig.state();
    EXPECT_NEAR(s.sub_steps[0] * 44100.0, hz(24), 1e-3);
    EXPECT_FLOAT_EQ(s.air_filter.a1, lc_dsp::svfCoefficients(float(hz(36 + 19 + 36)), 1.5f, 44100).a1);
    // 3 s after the change the tones have come 1 - 1/e of the way.
    rig.bench.run(rig.node, 516);  // with the block above: 517 blocks, 3.0 s
    const double left = (hz(45) - hz(36)) * std::exp(-517 * 256.0 / (3 * 44100.0));
    EXPECT_NEAR(s.tone_hz[0] - hz(36), left, 1e-3);
    EXPECT_NEAR(left / (hz(45) - hz(36)), std::exp(-1.0), 0.002);
}

TEST(SleepPad, StaysBoundedUnderFullScaleNoiseAndRendersAgainBitForBit) {
    const test_support::OutputBound bounds[] = {{output_out, -1, 1}};
    test_support::expectBoundedUnderNoise(NodeType::SleepPad, bounds);
    test_support::expectRepeatableRender(NodeType::SleepPad);
}

}  // namespace
}  // namespace graph::nodes::lowercase::sleep_pad
