// Whisper driven block by block: mouth clicks alone at Talk 0, the consonant mix at both
// ends of Sibilance, a phrase restarted by "Trig", the proximity stage and the formant
// glide.
#include "graph/nodes/lowercase/whisper.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graph/core/pools.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::whisper {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

// The bench is declared before the node because the node's initializer calls bench.make, and
// members are initialized in declaration order.
struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(uint32_t seed = 260u) : bench(NodeBench::rate, seed), node(bench.make(NodeType::Whisper)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    void seconds(double s) {
        // The cast drops the fraction, so only whole blocks run and the time covered can fall
        // short of `s` by less than one block.
        for (uint64_t b = 0; b < uint64_t(s * NodeBench::rate / double(block)); ++b) node.process(node);
    }
};

TEST(Whisper, AtTalkZeroOnlyMouthClicksComeAtTheirIdleRate) {
    Rig rig;
    rig.data().talk.value = 0;
    rig.seconds(60);
    EXPECT_EQ(rig.state().phrases, 0u);
    EXPECT_EQ(rig.state().phrase, phrase_idle);
    // Together with the first 60 s this makes the 600 s that the count below is measured against.
    rig.seconds(540);
    // 6 K^2 (C + 0.5) = 0.96 per second at the defaults: 576 expected in 600 s.
    EXPECT_GE(rig.state().mouth_clicks, 430u);
    // The bounds lie about a quarter below and above 576, wide enough for a random count from a
    // fixed seed.
    EXPECT_LE(rig.state().mouth_clicks, 720u);
}

TEST(Whisper, SibilanceSetsTheConsonantMix) {
    struct Case {
        float sibilance;
        double percent[consonant_types];  // none, then types 1 to 5
    };
    for (const Case c : {Case{0, {24, 5, 5, 45, 13, 8}}, Case{1, {24, 30, 20, 5, 13, 8}}}) {
        SCOPED_TRACE(c.sibilance);
        Rig rig;
        rig.data().sibilance.value = c.sibilance;
        // Its modulation input does not reach the choice.
        float* mod = rig.bench.controlInput(rig.node, input_first_mod + 2);
        // The input is driven to the opposite end: 1 where Sibilance is 0, and 0 where it is 1. If
        // it reached the choice, types 1 and 3 would miss their percentages.
        std::fill(mod, mod + block, 1.0f - c.sibilance);
        rig.node.process(rig.node);
        State& s = rig.state();
        // The block just run may have started syllables of its own, so only the increase from here
        // is judged.
        const uint64_t before[consonant_types] = {s.consonants[0], s.consonants[1], s.consonants[2],
                                                  s.consonants[3], s.consonants[4], s.consonants[5]};
        // Syllables are drawn directly instead of waiting for phrases. With 10,000 draws, a count
        // divided by 100 is a percentage: 45 % means about 4,500 draws, give or take 150.
        for (int i = 0; i < 10000; ++i) startSyllable(s);
        for (size_t t = 0; t < consonant_types; ++t) {
            EXPECT_NEAR(double(s.consonants[t] - before[t]) / 100.0, c.percent[t], 1.5) << t;
        }
    }
}

TEST(Whisper, ATrigEdgeRestartsAPhraseWithAnInhaleThenThreeToTenWords) {
    Rig rig;
    rig.data().talk.value = 1;
    uint8_t* trig = rig.bench.gateInput(rig.node, input_trig);
    State& s = rig.state();
    for (int tries = 0; tries < 8; ++tries) {
        int guard = 0;
        while (s.phrase != phrase_syllable && guard++ < 100000) rig.node.process(rig.node);
        ASSERT_EQ(s.phrase, phrase_syllable);
        const uint64_t phrases = s.phrases;
        // The gate is high for one frame and is cleared after the block, so the next try has a
        // fresh rising edge.
        trig[block / 2] = 1;
        rig.node.process(rig.node);
        trig[block / 2] = 0;
        EXPECT_EQ(s.phrases, phrases + 1);
        EXPECT_EQ(s.phrase, phrase_inhale);
        EXPECT_EQ(s.breath_target, 1.0f);
        EXPECT_EQ(s.vowel_target, 0.0f);
        // 0.7 to 1.5 s, of which this block has run.
        const float dt = float(block) / NodeBench::rate;
        // The edge falls mid-block, yet the timer has already lost a whole block, 256 / 44100 =
        // 5.8 ms.
        EXPECT_GE(s.timer, 0.7f - dt - 1e-6f);
        EXPECT_LE(s.timer, 1.5f - dt);
        // The trig block counts as the first block of the inhale, and the last one may overrun the
        // timer by up to one block.
        double inhale = dt;
        while (s.phrase == phrase_inhale) {
            rig.node.process(rig.node);
            inhale += dt;
        }
        EXPECT_GE(inhale, 0.7);
        EXPECT_LE(inhale, 1.5 + dt);
        EXPECT_EQ(s.phrase, phrase_syllable);
        EXPECT_GE(s.words_left, 3);
        EXPECT_LE(s.words_left, 10);
        EXPECT_GE(s.syllables_left, 1);
        EXPECT_LE(s.syllables_left, 3);
    }
}

TEST(Whisper, CloseScalesTheVoiceAndLiftsItsLows) {
    const float c = std::exp(-2.0f * 3.14159265f * 300.0f / 44100.0f);
    float low = 0;
    // At Close 0 the result is 0.6 v whatever `low` has gathered from earlier samples.
    for (const float v : {0.5f, -0.25f, 1.0f, 0.0f}) EXPECT_FLOAT_EQ(proximity(low, v, 0.0f, c), 0.6f * v);
    // A steady voice at Close 1: 1.4 x 3.5 once the lag has settled.
    low = 0;
    float out = 0;
    for (int i = 0; i < 20000; ++i) out = proximity(low, 0.2f, 1.0f, c);
    EXPECT_NEAR(out, 0.2f * 1.4f * 3.5f, 1e-5f);
}

TEST(Whisper, TheFormantsGlideWithAFortyMillisecondTimeConstant) {
    Rig rig;
    rig.data().talk.value = 0;
    State& s = rig.state();
    const float from[3] = {s.formants[0], s.formants[1], s.formants[2]};
    std::copy(vowels[2], vowels[2] + 3, s.formant_targets);
    for (int b = 0; b < 7; ++b) rig.node.process(rig.node);  // 1,792 frames; 40 ms is 1,764
    // 1792 / 1764 = 1.016 time constants, so each formant should have covered about 0.638 of its
    // way.
    const double expected = 1.0 - std::exp(-1792.0 / 1764.0);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR((s.formants[k] - from[k]) / (vowels[2][k] - from[k]), expected, 1e-3) << k;
    }
}

}  // namespace
}  // namespace graph::nodes::lowercase::whisper
