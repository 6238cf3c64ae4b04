// Forms of Paper driven block by block: silence without gestures, the gesture envelope,
// the fold's thump and crackle tail, the metal surface's modes, Body's and Tone's
// mixes, options outside their lists, bounds under noise and a repeatable render.
#include "graph/nodes/lowercase/forms_of_paper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "graph/core/pools.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"
#include "support/repeat_render.h"

namespace graph::nodes::lowercase::forms_of_paper {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(float rate = NodeBench::rate) : bench(rate, 255u), node(bench.make(NodeType::FormsOfPaper)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // Mode k's frequency and 60 dB time from its coefficients.
    static double hz(const lc_dsp::ResonatorCoefficients& c) {
        const double r = std::sqrt(-double(c.a2));
        return std::acos(double(c.a1) / (2 * r)) * sampleRate() / (2 * std::numbers::pi);
    }
    static double ringSeconds(const lc_dsp::ResonatorCoefficients& c) {
        return -6.9078 / (sampleRate() * std::log(std::sqrt(-double(c.a2))));
    }
};

TEST(FormsOfPaper, WithoutActivityOrTrigItFallsSilent) {
    Rig rig;
    rig.data().material = material_metal;
    rig.bench.run(rig.node, 100);  // the first block's modes ring out
    rig.data().activity.value = 0;
    rig.bench.run(rig.node, int(6.0 * 44100 / block));  // any gesture running ends and rings out
    for (float v : rig.bench.run(rig.node, int(2.0 * 44100 / block))) ASSERT_LT(std::abs(v), 1e-6f);
    EXPECT_EQ(rig.state().duration, 0.0f);
}

TEST(FormsOfPaper, AGestureRisesOverItsFirst15PercentAndFallsOverItsLast35) {
    struct Case {
        float p, env;
    };
    for (const Case c : {Case{0, 0}, Case{0.075f, 0.5f}, Case{0.15f, 1}, Case{0.65f, 1}, Case{0.825f, 0.25f},
                         Case{1, 0}}) {
        EXPECT_NEAR(gestureEnvelope(c.p), c.env, 1e-6f) << c.p;
    }
    // Through the node: a trigger at a block's last frame starts at 0; a fold's
    // duration reaches 15 % within a few blocks.
    Rig rig;
    rig.data().activity.value = 0;
    rig.data().gesture = gesture_fold;
    uint8_t* trig = rig.bench.gateInput(rig.node, input_trig);
    std::fill(trig, trig + block, uint8_t(0));
    trig[block - 1] = 1;
    rig.node.process(rig.node);
    EXPECT_EQ(rig.state().envelope, 0.0f);
    EXPECT_GT(rig.state().duration, 0.15f);
    EXPECT_LT(rig.state().duration, 0.4f);
    trig[block - 1] = 0;
    const float intensity = rig.state().intensity, duration = rig.state().duration;
    const auto peak_frame = uint64_t(std::ceil(0.15 * duration * 44100.0));
    float highest = 0;
    for (uint64_t f = 1; f < peak_frame + 2 * block; f += block) {
        rig.node.process(rig.node);
        highest = std::max(highest, rig.state().envelope);
    }
    EXPECT_NEAR(highest, intensity, 1e-3f);
}

TEST(FormsOfPaper, AFoldThumpsThenCracklesAfter24Milliseconds) {
    Rig rig;
    rig.data().activity.value = 0;
    rig.data().gesture = gesture_fold;
    rig.node.process(rig.node);
    startGesture(rig.state(), gesture_fold);
    EXPECT_EQ(rig.state().thump, 1.0f);
    EXPECT_EQ(rig.state().crackle, 0.0f);
    // Frame by frame is the block; 0.0241 s is 1,062 frames: the crackle starts within
    // the fifth block, and the thump then stands at exp(-frames / (0.02 sr)).
    int blocks = 0;
    while (rig.state().crackle == 0.0f && blocks < 10) {
        rig.node.process(rig.node);
        ++blocks;
    }
    EXPECT_EQ(blocks, 5);
    EXPECT_NEAR(rig.state().thump, std::exp(-5.0 * block / (0.02 * 44100)), 1e-4);
    const double crackle_frames = 5.0 * block - std::ceil(-std::log(0.3) * 0.02 * 44100);
    EXPECT_NEAR(rig.state().crackle, std::exp(-crackle_frames / (0.06 * 44100)), 1e-3);
    EXPECT_NEAR(-std::log(0.3) * 0.02, 0.0241, 1e-4);
}

TEST(FormsOfPaper, SizeZeroMetalRingsItsFourModesDetunedToTheRight) {
    for (const int32_t material : {int32_t(material_metal), 7}) {
        SCOPED_TRACE(material);
        Rig rig;
        rig.data().size.value = 0;
        rig.data().material = material;
        rig.node.process(rig.node);
        const double left[] = {1400, 2226, 2996, 3710};
        const double detune[] = {1, 1.013, 1.026, 1.039};
        for (size_t k = 0; k < mode_count; ++k) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(Rig::hz(rig.state().modes_l[k]), left[k], 0.002 * left[k]);
            EXPECT_NEAR(Rig::hz(rig.state().modes_r[k]), left[k] * detune[k], 0.002 * left[k]);
            EXPECT_LE(Rig::ringSeconds(rig.state().modes_l[k]), 0.54 * 1.02);
        }
        EXPECT_NEAR(Rig::ringSeconds(rig.state().modes_l[0]), 0.54, 0.01);
        EXPECT_EQ(rig.state().last_material, int32_t(material_metal));
    }
}

// A record saved with material 7 (past the list) rings the metal surface: from one seed,
// the same ten seconds as "Metal" itself, sample for sample, and heard.
TEST(FormsOfPaper, AStoredMaterialPastTheListRingsMetal) {
    std::vector<float> renders[2];
    for (int i = 0; i < 2; ++i) {
        Rig rig;
        const char* record = i == 0 ? R"({"FormsOfPaper":{"activity":1,"body":1,"material":7}})"
                                    : R"({"FormsOfPaper":{"activity":1,"body":1,"material":3}})";
        ASSERT_TRUE(test_support::restoreJson(rig.node, record).has_value());
        EXPECT_EQ(rig.data().material, i == 0 ? 7 : 3) << "kept as saved";
        renders[i] = rig.bench.run(rig.node, int(10 * 44100 / block));
        EXPECT_EQ(rig.state().last_material, int32_t(material_metal));
    }
    EXPECT_TRUE(renders[0] == renders[1]);
    EXPECT_GT(test_support::rmsLevel(renders[0]), test_support::least_level);
}

TEST(FormsOfPaper, BodyAndToneMixes) {
    const lc_dsp::PanGains centre = lc_dsp::equalPowerPan(0);
    // Body 0: the surface silent, the pickup at full level; body 1: the pickup at 30 %.
    const Stereo none = bodyMix(0, 5, -5, 0.5f, centre);
    EXPECT_FLOAT_EQ(none.left, 1.4f * 0.5f * centre.left);
    EXPECT_FLOAT_EQ(none.right, 1.4f * 0.5f * centre.right);
    const Stereo full = bodyMix(1, 0, 0, 0.5f, centre);
    EXPECT_FLOAT_EQ(full.left, 0.3f * none.left);
    EXPECT_FLOAT_EQ(bodyMix(1, 2, 4, 0, centre).right, 2.0f);
    for (const float in : {-0.7f, 0.0f, 0.123f, 2.5f}) EXPECT_EQ(toneStage(in, 0.3f, 1.0f), in);
    EXPECT_EQ(toneStage(0.8f, 0.3f, 0.0f), 0.3f);
}

TEST(FormsOfPaper, AStoredGestureOutsideTheListCrumples) {
    // Same seed, same draws: gesture 9 renders what Crumple renders.
    std::vector<float> renders[2];
    for (int i = 0; i < 2; ++i) {
        Rig rig;
        rig.data().gesture = i == 0 ? 9 : int32_t(gesture_crumple);
        rig.data().activity.value = 1;
        renders[i] = rig.bench.run(rig.node, int(10 * 44100 / block));
    }
    EXPECT_EQ(renders[0], renders[1]);
    EXPECT_GT(*std::max_element(renders[0].begin(), renders[0].end()), 1e-3f);
}

TEST(FormsOfPaper, StaysBoundedUnderFullScaleNoiseAndRendersAgainBitForBit) {
    const test_support::OutputBound bounds[] = {{output_out, -1, 1}};
    for (const int32_t gesture : {0, 1, 2, 3}) {
        SCOPED_TRACE(gesture);
        test_support::expectBoundedUnderNoise(NodeType::FormsOfPaper, bounds,
                                              {.prepare = [gesture](Node& n) { n.data<State>().data.gesture = gesture; }});
    }
    test_support::expectRepeatableRender(NodeType::FormsOfPaper);
}

}  // namespace
}  // namespace graph::nodes::lowercase::forms_of_paper
