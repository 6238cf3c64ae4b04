// Schall driven frame by frame where grain onsets matter, block by block otherwise: input
// grains wait for a recording, steady onsets at the density, the 64 slots and the
// overlap's gain, the burst figure's rates, the sine grains' harmonics and ceiling,
// Level and Mix, a stored pitch beyond the knob, and bounds under noise.
#include "graph/nodes/lowercase/schall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

#include "graph/core/pools.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::schall {
namespace {

using test_support::NodeBench;

// With a block length of 1 each step advances one frame, so a test can read the node's state
// between frames. With the default length a step covers a whole block and only the state at its
// end is seen.
struct Rig : test_support::SignalRig {
    explicit Rig(uint64_t block_length = NodeBench::block, float rate = NodeBench::rate, uint32_t seed = 1357u)
        : SignalRig(NodeType::Schall, input_in, seed, rate, block_length) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    void steady(float density, float size_ms) {  // figure 0, scatter 0
        data().figure.value = 0;
        data().scatter.value = 0;
        data().density.value = density;
        data().size.value = size_ms;
    }
    // Summing the active flags gives the number of occupied slots, so it can't exceed the size of
    // the grain array.
    uint32_t sounding() {
        uint32_t n = 0;
        for (const Grain& g : state().grains) n += g.active;
        return n;
    }
};

test_support::Signal noise(uint32_t seed) { return test_support::whiteNoise(seed, 0.5f); }
float silence(uint64_t) { return 0.0f; }

TEST(Schall, InputGrainsWaitForMoreThan64RecordedSamples) {
    for (const int32_t source : {int32_t(source_input), int32_t(source_sines)}) {
        SCOPED_TRACE(source);
        Rig rig(1);
        rig.data().source = source;
        rig.steady(600, 10);
        // At density 600 the timer gains 600 / 44100, about 0.0136, per frame, so 0.999 passes 1
        // and wraps to about 0.0126.
        rig.state().timer = 0.999f;  // a grain is due at the first frame
        rig.step(noise(1));
        // The timer wraps for both sources: an onset that comes due too early for the input still
        // uses up its turn, though no grain starts.
        EXPECT_LT(rig.state().timer, 0.999f);
        EXPECT_EQ(rig.sounding(), source == source_input ? 0u : 1u);
        // Input grains start once the recording holds 65 samples.
        while (rig.sounding() == 0 && rig.clock < 1000) rig.step(noise(2));
        if (source == source_input) {
            EXPECT_GT(rig.clock, 64u);
        }
    }
}

TEST(Schall, ASteadyFigureStartsGrainsAtTheDensity) {
    Rig rig(1);
    rig.data().source = source_sines;
    // Grains of 1 ms last about 44 frames and onsets are 441 apart, so a slot is free again before
    // the next onset and every start shows as a change from inactive to active.
    rig.steady(100, 1);
    std::vector<uint64_t> onsets;
    uint8_t was[grain_slots] = {};
    while (rig.clock < 44100) {
        rig.step(silence);
        for (size_t i = 0; i < grain_slots; ++i) {
            if (rig.state().grains[i].active && !was[i]) onsets.push_back(rig.clock);
            was[i] = rig.state().grains[i].active;
        }
    }
    // One second at 100 grains a second holds 100 onsets, or 99 depending on where the timer
    // begins.
    ASSERT_GE(onsets.size(), 99u);
    // 44100 / 100 is 441 frames. Onsets fall on whole frames and the timer accumulates rounding,
    // hence the tolerance of one.
    for (size_t k = 1; k < onsets.size(); ++k) EXPECT_NEAR(double(onsets[k] - onsets[k - 1]), 441.0, 1.0) << k;
}

TEST(Schall, AtMost64GrainsSoundAndTheOverlapSetsTheGain) {
    // With 120 ms grains, density 600 asks for 72 at once and 140 for 16.8. The output's
    // level follows sqrt(sounding / overlap): 64 of 72 against 16.8 of 16.8.
    double rms[2] = {};
    for (int k = 0; k < 2; ++k) {
        Rig rig;
        rig.data().source = source_sines;
        rig.data().level.value = 0.3f;
        rig.steady(k == 0 ? 600 : 140, 120);
        rig.run(1.0, silence);
        uint32_t most = 0;
        double sum = 0;
        // Measuring starts after the warm-up, so the build-up to full overlap doesn't lower the
        // level.
        const size_t from = rig.left.size();
        for (int b = 0; b < 1500; ++b) {
            rig.step(silence);
            most = std::max(most, rig.sounding());
        }
        for (size_t n = from; n < rig.left.size(); ++n) sum += double(rig.left[n]) * rig.left[n];
        rms[k] = std::sqrt(sum / double(rig.left.size() - from));
        // A mean overlap of 16.8 alternates between 16 and 17 sounding grains, so the peak is 17.
        // The 72 asked for are cut to the 64 slots.
        EXPECT_EQ(most, k == 0 ? 64u : 17u);
    }
    EXPECT_NEAR(rms[0] / rms[1], std::sqrt(64.0 / 72.0), 0.05);
}

TEST(Schall, ABurstPhraseRunsAtFourTimesTheDensityThenAlmostStops) {
    Rig rig(1);
    rig.data().source = source_sines;
    rig.data().figure.value = 1;
    rig.data().scatter.value = 0;
    rig.data().density.value = 100;
    const float sr = NodeBench::rate;
    int checked_fast = 0, checked_slow = 0;
    while (rig.clock < 60 * 44100 && (checked_fast < 100 || checked_slow < 100)) {
        // Read before the step, so that the frame's advance can be recovered from the difference.
        const float timer = rig.state().timer;
        rig.step(silence);
        const State& s = rig.state();
        // Other figures and the frame on which a phrase clock reads 0 are left out, so each step
        // checked lies inside a burst phrase.
        if (s.figure != figure_burst || s.phrase_clock == 0.0) continue;
        const bool early = float(s.phrase_clock / double(s.phrase_length)) < 0.3f;
        // A macro value of 0 gives 1.5 * 0.5 + 0.25 = 1, which leaves the rate unscaled.
        const double macro = 1.5 * (0.5 * s.macro.value + 0.5) + 0.25;
        const double multiplier = early ? 4.0 : 0.02;
        // A timer lower than before has wrapped, so the 1 it lost is added back: 0.995 to 0.004 is
        // a step of 0.009.
        const double step = s.timer >= timer ? s.timer - timer : s.timer + 1.0 - timer;
        // With macro at 1 the early part advances 400 / 44100, about 0.00907 per frame, and the
        // rest 2 / 44100, about 0.000045.
        EXPECT_NEAR(step, (1.0 + 0.8 * (macro - 1.0)) * multiplier * 100.0 / sr, 1e-6);
        (early ? checked_fast : checked_slow)++;
    }
    // The loop also ends after 60 seconds, so these counts prove that both parts of the phrase
    // were really checked.
    EXPECT_GE(checked_fast, 100);
    EXPECT_GE(checked_slow, 100);
}

TEST(Schall, SineGrainsTakeHarmonicsOneToEightBelowTheCeiling) {
    // Pitch -24 without scatter: 55 Hz times h (1 + 0.0015 h^2), h from 1 to 8.
    {
        Rig rig(1);
        rig.data().source = source_sines;
        rig.steady(300, 2);
        rig.data().pitch.value = -24;
        std::set<int> harmonics;
        while (rig.clock < 44100) {
            rig.step(silence);
            for (const Grain& g : rig.state().grains) {
                if (!g.active || g.window != g.window_step) continue;  // started this frame
                const double hz = double(g.sine_step) * 44100.0;
                int found = 0;
                for (int h = 1; h <= 8; ++h) {
                    // The stretch moves the second harmonic from 110 to 110.66 Hz and the eighth
                    // from 440 to 482.24 Hz, far more than the 0.1 % tolerance.
                    if (std::fabs(hz - 55.0 * h * (1.0 + 0.0015 * h * h)) < 1e-3 * hz) found = h;
                }
                ASSERT_NE(found, 0) << hz;
                harmonics.insert(found);
            }
        }
        // About 300 grains start in the second, enough for all eight harmonics to be drawn.
        EXPECT_EQ(harmonics.size(), 8u);
    }
    // High and scattered at 22,050 Hz: never above 0.45 sr.
    Rig rig(NodeBench::block, 22050.0f);
    rig.data().source = source_sines;
    rig.data().pitch.value = 24;
    // Pitch alone reaches about 7,716 Hz at the eighth harmonic, under the ceiling of 9,922.5 Hz;
    // scatter is needed to push grains up against it.
    rig.data().scatter.value = 1;
    rig.data().density.value = 600;
    float highest = 0;
    for (int b = 0; b < 400; ++b) {
        rig.step(silence);
        for (const Grain& g : rig.state().grains) {
            if (g.active) highest = std::max(highest, g.sine_step);
        }
    }
    EXPECT_LE(highest, 0.45f + 1e-6f);
    // Shows that grains came close to the ceiling, without which the upper check would say little.
    EXPECT_GT(highest, 0.44f);
}

TEST(Schall, LevelZeroIsSilentAndMixZeroPassesTheInput) {
    for (const bool level_zero : {true, false}) {
        Rig rig;
        (level_zero ? rig.data().level : rig.data().mix).value = 0;
        rig.run(3.0, noise(4));
        for (size_t n = 0; n < rig.left.size(); ++n) {
            // The comparison is exact: at mix 0 the dry signal must come through with no rounding.
            ASSERT_EQ(rig.left[n], level_zero ? 0.0f : rig.input[n]) << n;
        }
    }
}

TEST(Schall, AStoredPitchBeyondTheKnobPlaysTwoOctavesUp) {
    Rig rig;
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"Schall":{"pitch":200,"scatter":0,"density":300}})"));
    uint32_t seen = 0;
    for (int b = 0; b < 400; ++b) {
        rig.step(noise(5));
        for (const Grain& g : rig.state().grains) {
            if (!g.active) continue;
            // The pitch is held to 24 semitones, 2^(24/12) = 4. Taken as stored, 200 would give a
            // rate of about 104,000. Scatter 0 keeps every grain at the same rate, so exact
            // equality holds.
            ASSERT_EQ(g.rate, 4.0);
            ++seen;
        }
    }
    // Without a sounding grain the loop above would pass having compared nothing.
    EXPECT_GT(seen, 0u);
    for (const float v : rig.left) ASSERT_TRUE(std::isfinite(v));
}

TEST(Schall, StaysWithinOneUnderNoiseOnEveryInput) {
    // The dry/wet sum of two full-scale samples may round one step past 1.
    const float most = 1.0f + 0x1p-23f;
    const test_support::OutputBound bounds[] = {{output_out, -most, most}};
    test_support::expectBoundedUnderNoise(NodeType::Schall, bounds, {.redraw_seconds = 5});
}

}  // namespace
}  // namespace graph::nodes::lowercase::schall
