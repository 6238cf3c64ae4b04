// Tavrin driven block by block: the shared wavetables, the reverb's layout at each rate,
// the voices' birth, limit, release, notes and octave glide, the step clock on its own
// tempo and on "Clock", the rhythm's density and chaos, the click slots, and a long
// silence that leaves no subnormal number in the reverb.
#include "graph/nodes/lowercase/tavrin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <set>
#include <vector>

#include "graph/core/pools.h"
#include "graph/registry/node_tables.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::tavrin {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(float rate = NodeBench::rate, uint32_t seed = 262u)
        : bench(rate, seed), node(bench.make(NodeType::Tavrin)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    void seconds(double s) {
        for (uint64_t b = 0; b < uint64_t(s * double(sampleRate()) / double(block)); ++b) node.process(node);
    }
    // Every voice silent and a voice start due at the next block.
    void clearVoices() {
        for (Voice& v : state().voices) v = Voice{};
        state().spawn_timer = 0;
    }
};

double noteOf(float hz) { return 69.0 + 12.0 * std::log2(double(hz) / 440.0); }

TEST(Tavrin, TheWavetablesFollowTheirFormulaAndAreBuiltBeforeAnyInit) {
    (void)graph::nodeTables();  // the registry is set up: the family has registered
    EXPECT_TRUE(tablesBuilt());
    const auto& t = tables();
    uint32_t x = 0x9E3779B9u;
    for (size_t table = 0; table < table_count; ++table) {
        SCOPED_TRACE(table);
        const int harmonics = 1 + 3 * int(table);
        std::vector<double> amplitude;
        for (int h = 1; h <= harmonics; ++h) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            const double u = double(x >> 8) / 16777216.0;
            const double w = h % 2 == 0 ? 0.35 + 0.065 * double(table) : 1.0;
            amplitude.push_back(w / std::pow(h, 1.4 - 0.08 * double(table)) * (0.7 + 0.6 * u));
        }
        std::vector<double> s(table_length);
        double peak = 0;
        for (size_t k = 0; k < table_length; ++k) {
            for (int h = 1; h <= harmonics; ++h) {
                s[k] += amplitude[size_t(h - 1)] * std::sin(2 * std::numbers::pi * double(k) / 1024.0 * h);
            }
            peak = std::max(peak, std::fabs(s[k]));
        }
        float largest = 0;
        for (size_t k = 0; k < table_length; ++k) {
            ASSERT_NEAR(t[table][k], s[k] / peak, 1e-6) << k;
            largest = std::max(largest, std::fabs(t[table][k]));
            if (table == 0) {
                ASSERT_NEAR(t[0][k], std::sin(2 * std::numbers::pi * double(k) / 1024.0), 1e-6);
            }
        }
        EXPECT_EQ(largest, 1.0f);
        EXPECT_EQ(t[table][table_length], t[table][0]);
    }
}

TEST(Tavrin, TheReverbLinesFollowTheRateAndAlwaysFitTheBuffer) {
    struct Case {
        float rate;
        uint64_t samples;
    };
    for (const Case c : {Case{44100, 25450}, Case{22050, 12719}, Case{96000, 55390}, Case{192000, 110790},
                         Case{384000, 0}}) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate);
        rig.node.process(rig.node);
        State& s = rig.state();
        EXPECT_EQ(s.laid_out_rate, c.rate);
        const uint64_t end = s.allpasses[1][allpass_count - 1].offset + s.allpasses[1][allpass_count - 1].length;
        if (c.samples != 0) {
            EXPECT_EQ(end, c.samples);
            EXPECT_EQ(s.combs[0][0].length, uint64_t(c.rate / 44100.0f * 1116.0f));
            // Back to back: left combs, left allpasses, right combs, right allpasses.
            EXPECT_EQ(s.allpasses[0][0].offset, s.combs[0][comb_count - 1].offset + s.combs[0][comb_count - 1].length);
            EXPECT_EQ(s.combs[1][0].offset, s.allpasses[0][allpass_count - 1].offset + s.allpasses[0][3].length);
        } else {
            EXPECT_LE(end, buffer_length);  // beyond about 194 kHz the lines stop growing
            EXPECT_GT(end, buffer_length - 30);
        }
    }
}

TEST(Tavrin, ARateChangeRelaysTheLinesAndTheTailRestartsFromSilence) {
    Rig rig;
    rig.data().density.value = 1;
    rig.seconds(8);
    State& s = rig.state();
    double energy = 0;
    for (uint64_t i = 0; i < 25450; ++i) energy += std::fabs(s.buffer.samples[i]);
    ASSERT_GT(energy, 0.0);
    engine_sample_rate.store(96000.0f);
    EXPECT_EQ(layOutReverb(s, 96000.0f), 55390u);
    for (uint64_t i = 0; i < buffer_length; ++i) ASSERT_EQ(s.buffer.samples[i], 0.0f);
    for (const Line& line : s.combs[0]) EXPECT_TRUE(line.position == 0 && line.store == 0);
    // The node does the same at its next block on its own.
    engine_sample_rate.store(44100.0f);
    rig.node.process(rig.node);
    EXPECT_EQ(s.laid_out_rate, 44100.0f);
    EXPECT_EQ(s.combs[0][0].length, 1116u);
}

TEST(Tavrin, TheFirstBlockStartsVoiceZeroAndTheFadeInTakesSixSeconds) {
    Rig rig;
    rig.node.process(rig.node);
    EXPECT_TRUE(rig.state().voices[0].active);
    EXPECT_FALSE(rig.state().voices[1].active);
    // 264,600 frames: 1,033 blocks of 256 and 152 frames more.
    for (int b = 1; b < 1033; ++b) rig.node.process(rig.node);
    EXPECT_LT(rig.state().fade_in, 1.0);
    EXPECT_NEAR(rig.state().fade_in, 1033.0 * 256 / 264600, 1e-4);
    rig.node.process(rig.node);
    EXPECT_EQ(rig.state().fade_in, 1.0);
}

TEST(Tavrin, DensityZeroMakesNoHitsWhileStepsAdvanceAndPendingRatchetsFire) {
    Rig rig;
    rig.data().density.value = 0;
    rig.data().chaos.value = 1;
    rig.node.process(rig.node);
    State& s = rig.state();
    s.ratchets = 2;
    s.ratchet_timer = 0.001f;
    rig.seconds(10);
    EXPECT_EQ(s.hits, 2u);
    EXPECT_EQ(s.ratchets, 0);
    EXPECT_GE(s.steps, 40u);
}

TEST(Tavrin, ChaosZeroKeepsTheMorphAtZeroAndMakesNoRatchets) {
    Rig rig;
    rig.data().density.value = 1;
    rig.data().chaos.value = 0;
    std::set<int> patterns;
    for (int b = 0; b < 10000; ++b) {
        rig.node.process(rig.node);
        ASSERT_EQ(rig.state().morph, 0.0f);
        ASSERT_EQ(rig.state().ratchets, 0);
        patterns.insert(rig.state().pattern_a);
    }
    // At most one hit per step, and the pair still moves on now and then.
    EXPECT_LE(rig.state().hits, rig.state().steps);
    EXPECT_GT(rig.state().hits, 0u);
    EXPECT_GT(patterns.size(), 1u);
}

TEST(Tavrin, TheStepClockRunsOnItsTempoOrOnClockEdges) {
    {
        Rig rig;  // 72 BPM: a sixteenth every 9,187.5 frames
        for (int b = 0; b < 100; ++b) rig.node.process(rig.node);
        EXPECT_EQ(rig.state().steps, 2u);  // 25,600 frames
        for (int b = 100; b < 1000; ++b) rig.node.process(rig.node);
        EXPECT_EQ(rig.state().steps, 27u);  // 256,000 frames
    }
    {
        Rig rig;
        rig.data().tempo.value = 0;
        rig.seconds(5);
        EXPECT_EQ(rig.state().steps, 0u);
    }
    for (const float tempo : {72.0f, 180.0f, 0.0f}) {
        Rig rig;
        rig.data().tempo.value = tempo;
        uint8_t* clock = rig.bench.gateInput(rig.node, input_clock);
        std::fill(clock, clock + block, uint8_t(1));
        for (int b = 0; b < 200; ++b) rig.node.process(rig.node);
        EXPECT_EQ(rig.state().steps, 1u);  // held high: one step
        for (uint64_t f = 0; f < block; ++f) clock[f] = uint8_t(f % 2 == 0);
        for (int b = 0; b < 10; ++b) rig.node.process(rig.node);
        // The first of these blocks starts high after a high frame: one edge fewer.
        EXPECT_EQ(rig.state().steps, 1u + 10 * block / 2 - 1);
    }
}

// A tempo from a file runs the clock at the BPM field's range; one at or below 0, or
// not a number, stops it where it stands, and the clock steps again at once when the
// tempo comes back.
TEST(Tavrin, AStoredTempoOutsideItsRangeIsHeldToItOrStopsTheClock) {
    struct Case {
        float stored;
        double steps_per_second;  // 0: the clock stands still
    };
    const Case cases[] = {{-100.0f, 0}, {-INFINITY, 0}, {NAN, 0}, {10.0f, 30.0 / 15}, {1e9f, 180.0 / 15},
                          {INFINITY, 180.0 / 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Rig rig;
        rig.data().tempo.value = c.stored;
        rig.seconds(2);
        const double phase = rig.state().clock_phase;
        EXPECT_TRUE(phase >= 0.0 && phase < 1.0) << phase;
        EXPECT_NEAR(double(rig.state().steps), 2 * c.steps_per_second, 1.0);
        rig.data().tempo.value = 72;  // a sixteenth every 0.208 s
        const uint64_t before = rig.state().steps;
        rig.seconds(1);
        EXPECT_NEAR(double(rig.state().steps - before), 4.8, 1.0);
    }
}

TEST(Tavrin, LoweringVoicesReleasesTheLaterSlotsOverEightSeconds) {
    Rig rig;
    rig.node.process(rig.node);
    State& s = rig.state();
    for (size_t k = 0; k < 3; ++k) {
        Voice& v = s.voices[k];
        if (k > 0) v = s.voices[0];
        v.life = 1000;
        v.envelope = 1;
    }
    rig.data().voices = 1;
    rig.seconds(7.9);
    for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(s.voices[k].active) << k;
    EXPECT_TRUE(s.voices[1].releasing && s.voices[2].releasing);
    EXPECT_NEAR(s.voices[1].envelope, 0.1 / 8, 0.002);
    rig.seconds(0.2);
    EXPECT_TRUE(s.voices[0].active);
    EXPECT_FALSE(s.voices[0].releasing);
    EXPECT_FALSE(s.voices[1].active || s.voices[2].active || s.voices[3].active);
}

TEST(Tavrin, VoicesPlayThePentatonicFromTheTransposeHeldInsideItsRange) {
    struct Case {
        int32_t stored;
        int low, high;
    };
    for (const Case c : {Case{0, 57, 79}, Case{-48, 9, 31}, Case{24, 81, 103}, Case{5000, 81, 103},
                         Case{-5000, 9, 31}}) {
        SCOPED_TRACE(c.stored);
        Rig rig;
        rig.data().transpose = c.stored;
        std::set<int> notes;
        for (int i = 0; i < 200; ++i) {
            rig.clearVoices();
            rig.node.process(rig.node);
            const double note = noteOf(rig.state().voices[0].frequency);
            ASSERT_NEAR(note, std::round(note), 1e-3);
            notes.insert(int(std::round(note)));
        }
        std::set<int> expected;
        for (const int interval : pentatonic) {
            expected.insert(c.low + interval);
            expected.insert(c.low + 12 + interval);
        }
        EXPECT_EQ(notes, expected);
        EXPECT_EQ(*notes.rbegin(), c.high);
        EXPECT_EQ(rig.data().transpose, c.stored);  // the file keeps its value
        rig.data().density.value = 1;
        for (int b = 0; b < 400; ++b) {
            rig.node.process(rig.node);
            const AudioBuffer out = rig.bench.pool().audio(rig.node.outputs[0].buffer_index);
            for (uint64_t f = 0; f < block; ++f) ASSERT_TRUE(std::isfinite(out.left[f]) && std::isfinite(out.right[f]));
        }
    }
}

TEST(Tavrin, WithEnigmaOffAVoiceGlidesBackToItsOctaveInTenSeconds) {
    Rig rig;
    rig.node.process(rig.node);
    Voice& v = rig.state().voices[0];
    v.life = 1000;
    v.octave = 2;
    v.octave_target = 2;
    rig.state().spawn_timer = 1000;
    rig.seconds(10);
    EXPECT_NEAR(v.octave, 2 * std::exp(-1.0), 0.01);  // 63 % of the way back
    // With Enigma on, targets are whole octaves from -2 to +4.
    rig.data().enigma.value = 1;
    std::set<int> targets;
    for (int i = 0; i < 300; ++i) {
        v.octave_timer = 0;
        rig.node.process(rig.node);
        ASSERT_EQ(v.octave_target, std::round(v.octave_target));
        targets.insert(int(v.octave_target));
    }
    EXPECT_EQ(targets, (std::set<int>{-2, -1, 0, 1, 2, 3, 4}));
}

TEST(Tavrin, ANinthHitTakesTheOldestSlot) {
    Rig rig;
    rig.node.process(rig.node);
    State& s = rig.state();
    const uint64_t first = s.next_click;
    for (int i = 0; i < 8; ++i) hit(s, 0.5f);
    EXPECT_EQ(s.next_click, first);
    hit(s, 0.9f);
    EXPECT_EQ(s.clicks[first].amplitude, 0.9f);
    EXPECT_EQ(s.next_click, (first + 1) % click_count);
    // Clicks use the stored Bright: at 0 every pitch lies in 900 to 3,300 Hz.
    rig.data().bright.value = 0;
    for (int i = 0; i < 200; ++i) {
        hit(s, 0.5f);
        const Click& c = s.clicks[(s.next_click + click_count - 1) % click_count];
        ASSERT_GE(c.increment * sampleRate(), 900.0f * 0.9999f);
        ASSERT_LE(c.increment * sampleRate(), 3300.0f * 1.0001f);
    }
}

TEST(Tavrin, ALongSilenceLeavesNoSubnormalNumberInTheReverb) {
    Rig rig;
    rig.data().density.value = 1;
    rig.seconds(6);
    rig.data().density.value = 0;
    rig.data().pad.value = 0;
    rig.seconds(60);
    State& s = rig.state();
    for (uint64_t i = 0; i < buffer_length; ++i) ASSERT_NE(std::fpclassify(s.buffer.samples[i]), FP_SUBNORMAL) << i;
    for (const auto& channel : s.combs) {
        for (const Line& line : channel) EXPECT_NE(std::fpclassify(line.store), FP_SUBNORMAL);
    }
}

}  // namespace
}  // namespace graph::nodes::lowercase::tavrin
