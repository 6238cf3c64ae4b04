// Rainy Day: its drops as they start (bubbles on water, the modes' decay times, the noise
// burst at three rates, a stored material outside the options), and the node driven
// block by block: no spread and no wind keep the channels equal, the least density's
// rate, Trig, and the voice that the seventeenth drop takes.
#include "graph/nodes/lowercase/rainy_day.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graph/core/pools.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::rainy_day {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

const Drop& lastStarted(const State& s) { return s.drops[(s.next_voice + voice_count - 1) % voice_count]; }

// A mode's 60 dB time from its coefficients: a2 = -r^2.
double decaySeconds(const lc_dsp::ResonatorCoefficients& c, double sr) {
    return -6.9078 / (sr * std::log(std::sqrt(-double(c.a2))));
}

TEST(RainyDay, WaterDropsBubbleUpHalfAnOctaveToAnOctaveAndAHalf) {
    const float sr = NodeBench::rate;
    NodeBench bench(sr, 11u);
    State s;
    for (int k = 0; k < 6000; ++k) {
        spawn(s, float(k % 3) * 0.5f, 0.8f, sr);
        const Drop& d = lastStarted(s);
        ASSERT_EQ(d.bubble_envelope, 1.0f);
        ASSERT_GE(d.bubble_hz, 400.0f * (1 - 1e-6f));
        ASSERT_LE(d.bubble_hz, 3500.0f * (1 + 1e-6f));
        const double length = -6.9 / std::log(double(d.bubble_decay));  // frames
        const double octaves = length * std::log2(double(d.bubble_glide));
        ASSERT_GE(octaves, 0.5 - 2e-3);
        ASSERT_LE(octaves, 1.5 + 2e-3);
    }
    // Sounding at 22,050 Hz, a bubble never rises past 0.4 sr.
    NodeBench slow(22050.0f, 12u);
    Node node = slow.make(NodeType::RainyDay);
    node.data<State>().data.density.value = 300;
    node.data<State>().data.size.value = 0;
    float highest = 0;
    for (int b = 0; b < 400; ++b) {
        node.process(node);
        for (const Drop& d : node.data<State>().drops) {
            if (d.bubble_envelope > 0) highest = std::max(highest, d.bubble_hz);
        }
    }
    EXPECT_LE(highest, 0.4f * 22050.0f);
    EXPECT_GT(highest, 0.3f * 22050.0f);
}

TEST(RainyDay, ModesDieWithinTheirMaterialsLongestTime) {
    struct Case {
        int32_t material;
        double longest;  // seconds: decay x 1.4
    };
    for (const Case c : {Case{leaf, 0.0112}, Case{metal, 0.63}}) {
        SCOPED_TRACE(c.material);
        const float sr = NodeBench::rate;
        NodeBench bench(sr, 13u);
        State s;
        s.data.material = c.material;
        double longest = 0;
        for (int k = 0; k < 3000; ++k) {
            spawn(s, float(k % 5) * 0.25f, 0.8f, sr);
            const Drop& d = lastStarted(s);
            ASSERT_EQ(d.bubble_envelope, 0.0f);
            for (const Mode& m : d.modes) {
                if (m.resonator.a2 != 0.0f) longest = std::max(longest, decaySeconds(m.resonator, sr));
            }
        }
        EXPECT_LE(longest, c.longest * (1 + 1e-3));
        EXPECT_GT(longest, 0.9 * c.longest);
    }
}

TEST(RainyDay, TheNoiseBurstLastsEightTenThousandthsOfASecond) {
    struct Case {
        float rate;
        int32_t frames;
    };
    for (const Case c : {Case{44100, 35}, Case{22050, 17}, Case{96000, 76}}) {
        NodeBench bench(c.rate, 14u);
        State s;
        spawn(s, 0.5f, 0.5f, c.rate);
        EXPECT_EQ(lastStarted(s).noise_frames, c.frames) << c.rate;
    }
}

TEST(RainyDay, AStoredMaterialOutsideTheOptionsTakesTheNearestRow) {
    NodeBench bench(NodeBench::rate, 15u);
    Node node = bench.make(NodeType::RainyDay);
    ASSERT_TRUE(test_support::restoreJson(node, R"({"RainyDay":{"material":9}})"));
    State& s = node.data<State>();
    spawn(s, 0.5f, 0.5f, NodeBench::rate);
    const Drop& leafy = lastStarted(s);
    EXPECT_EQ(leafy.bubble_envelope, 0.0f);
    EXPECT_EQ(leafy.noise, materials[leaf].noise);
    EXPECT_NEAR(decaySeconds(leafy.modes[0].resonator, NodeBench::rate), 0.008, 0.008 * 0.41);
    ASSERT_TRUE(test_support::restoreJson(node, R"({"RainyDay":{"material":-3}})"));
    spawn(s, 0.5f, 0.5f, NodeBench::rate);
    EXPECT_EQ(lastStarted(s).bubble_envelope, 1.0f);
}

struct Rig {
    NodeBench bench;
    Node node;
    uint8_t* trig = nullptr;
    uint64_t started = 0;  // drops, counted from the voice index
    std::vector<float> left, right;

    explicit Rig(float rate = NodeBench::rate, bool with_trig = false)
        : bench(rate, 16u), node(bench.make(NodeType::RainyDay)) {
        if (with_trig) trig = bench.gateInput(node, input_trig);
        state().rng = 16u;  // two rigs draw alike whichever runs first
    }
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    void step(bool keep = false) {
        const uint64_t before = state().next_voice;
        node.process(node);
        started += (state().next_voice + voice_count - before) % voice_count;
        if (!keep) return;
        const AudioBuffer out = bench.pool().audio(node.outputs[output_out].buffer_index);
        left.insert(left.end(), out.left, out.left + block);
        right.insert(right.end(), out.right, out.right + block);
    }
};

TEST(RainyDay, WithoutSpreadOrWindTheChannelsAreTheSame) {
    Rig rig;
    rig.data().spread.value = 0;
    rig.data().wind.value = 0;
    rig.data().density.value = 60;
    rig.data().material = glass;
    for (int b = 0; b < 800; ++b) rig.step(true);
    EXPECT_GT(rig.started, 100u);
    for (size_t n = 0; n < rig.left.size(); ++n) ASSERT_EQ(rig.left[n], rig.right[n]) << n;
}

TEST(RainyDay, AtFullBrightnessTheToneStagePassesTheDrySum) {
    // One seed twice, the second with its tone filter knocked far from rest: at bright 1
    // the filter's state must not reach the output.
    Rig clean, knocked;
    for (Rig* rig : {&clean, &knocked}) {
        rig->data().bright.value = 1;
        rig->data().wind.value = 0;
        rig->data().density.value = 60;
        rig->data().level.value = 0.3f;
    }
    for (lc_dsp::SvfState& tone : knocked.state().tone) tone = {0.8f, -0.6f};
    for (int b = 0; b < 400; ++b) {
        clean.step(true);
        knocked.step(true);
    }
    EXPECT_GT(clean.started, 20u);
    for (size_t n = 0; n < clean.left.size(); ++n) {
        // One ulp of the larger of the sum and the filter's low output, times the gain.
        ASSERT_NEAR(clean.left[n], knocked.left[n], 2e-7f) << n;
        ASSERT_NEAR(clean.right[n], knocked.right[n], 2e-7f) << n;
    }
}

TEST(RainyDay, AtTheLeastDensityADropFallsAboutEveryFiveSeconds) {
    Rig rig(22050.0f);
    rig.data().density.value = 0.2f;
    for (uint64_t b = 0; b < uint64_t(600 * 22050) / block; ++b) rig.step();
    EXPECT_GE(rig.started, 80u);
    EXPECT_LE(rig.started, 160u);
}

TEST(RainyDay, AHeldTrigStartsOneDropAndSeventeenInABlockLeaveSixteen) {
    Rig held(NodeBench::rate, true);
    held.data().density.value = 0.2f;
    std::fill(held.trig, held.trig + block, 1);
    for (int b = 0; b < 40; ++b) held.step();
    EXPECT_EQ(held.started, 1u);

    Rig burst(NodeBench::rate, true);
    burst.data().density.value = 0.2f;
    burst.data().material = metal;
    for (uint64_t f = 0; f < block; ++f) burst.trig[f] = f < 34 && f % 2 == 0;  // 17 rising edges
    burst.step();
    EXPECT_EQ(burst.state().next_voice, 1u);  // 17 drops: the last took voice 0 again
    uint32_t sounding = 0;
    for (const Drop& d : burst.state().drops) sounding += d.active;
    EXPECT_EQ(sounding, 16u);
}

}  // namespace
}  // namespace graph::nodes::lowercase::rainy_day
