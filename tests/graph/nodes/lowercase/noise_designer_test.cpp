// The Noise Designer driven block by block (frame by frame where a frame matters):
// silence with the lanes at 0, the cubic lane gains, the crush lane's bits and hold, the
// round lane's steps, the step lane at half the sample rate, the tone low-pass against
// its formula, and no offset at the output.
#include "graph/nodes/lowercase/noise_designer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <set>
#include <span>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::noise_designer {
namespace {

using test_support::NodeBench;

// Keeps one Noise Designer and everything its left output has played since the start, so an index
// into `left` is a frame number. Tests set the knobs through `data()`, advance with `step` or
// `run`, and read the node's inner state between blocks.
struct Rig {
    NodeBench bench;
    Node node;
    uint64_t frames_per_block;
    std::vector<float> left;

    // A block length of 1 lets a test look at the state after each single frame. The resize comes
    // before the node is made, so the node starts out with buffers of the final length.
    explicit Rig(uint64_t block_length = NodeBench::block, float rate = NodeBench::rate)
        : bench(rate, 77u), frames_per_block(block_length) {
        if (block_length != NodeBench::block) {
            EXPECT_TRUE(bench.pool().resizeBlockLength(block_length).has_value());
        }
        node = bench.make(NodeType::NoiseDesigner);
        state().rng = 77u;  // two rigs draw alike whichever runs first
    }
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // Copies the block out at once, as the next call writes its output over the same buffer.
    void step() {
        node.process(node);
        const float* out = bench.pool().audio(node.outputs[output_out].buffer_index).left;
        left.insert(left.end(), out, out + frames_per_block);
    }
    // Rounds up to whole blocks: 0.5 s at 44,100 Hz is 22,050 frames, which takes 87 blocks of
    // 256, or 22,272 frames.
    void run(double seconds) {
        const auto frames = uint64_t(seconds * sampleRate());
        for (uint64_t done = 0; done < frames; done += frames_per_block) step();
    }
    // Sets the knobs, not the gains: the gains glide towards their new targets while the node
    // runs. All four arguments are floats, so a swapped order goes unnoticed by the compiler.
    void lanes(float clip, float step, float round, float crush) {
        data().clip.value = clip;
        data().step.value = step;
        data().round.value = round;
        data().crush.value = crush;
    }
};

TEST(NoiseDesigner, WithEveryLaneAtZeroItFallsSilent) {
    Rig rig;
    rig.lanes(1, 1, 1, 1);
    rig.run(1.0);
    rig.lanes(0, 0, 0, 0);
    // Taken before the second run, so the check starts half a second after the lanes are closed
    // and leaves the gains time to glide down.
    const size_t from = rig.left.size() + size_t(0.5 * NodeBench::rate);
    rig.run(1.0);
    for (size_t n = from; n < rig.left.size(); ++n) ASSERT_LT(std::fabs(rig.left[n]), 1e-6f) << n;
}

// The gain is the cube of the knob: 0.5 * 0.5 * 0.5 = 0.125.
TEST(NoiseDesigner, ALaneAtHalfPlaysAtAnEighthOfItsGain) {
    Rig rig;
    rig.lanes(0.5f, 0.5f, 0.5f, 0.5f);
    rig.run(0.5);
    // The float glide settles a few millionths short of its target.
    for (const float gain : rig.state().gains) EXPECT_NEAR(gain, 0.125f, 1e-5f);
}

TEST(NoiseDesigner, TheCrushLaneKeepsItsTopBitsAndHoldsEachWord) {
    struct Case {
        float bits;
        std::set<float> allowed;  // empty: any multiple of 1/4096
        uint64_t period;          // frames from one new word to the next
    };
    // At `bits` 1 the two top bits of the word remain, which gives four values, each held for 41
    // frames. At 0 the steps are 1/4096, so 13 bits remain with the sign, and each frame has a new
    // word.
    const Case cases[] = {{1.0f, {-1.0f, -0.5f, 0.0f, 0.5f}, 41}, {0.0f, {}, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        Rig rig(1);
        rig.lanes(0, 0, 0, 1);
        rig.data().bits.value = c.bits;
        std::vector<uint64_t> drawn;
        std::set<float> seen;
        for (uint64_t frame = 0; frame < 4000; ++frame) {
            rig.step();
            for (const Channel& ch : rig.state().channels) {
                // Dividing by 2^31 maps the signed word to -1 up to just below 1.
                const float v = float(ch.word) / 2147483648.0f;
                if (c.allowed.empty()) {
                    ASSERT_EQ(v * 4096.0f, std::round(v * 4096.0f)) << v;
                } else {
                    ASSERT_TRUE(c.allowed.contains(v)) << v;
                }
                seen.insert(v);
            }
            // `hold` counts down, and a fresh word leaves it at the period less one: 40 marks a
            // draw when the period is 41, and 0 marks one on every frame when it is 1.
            if (rig.state().channels[0].hold == uint32_t(c.period - 1)) drawn.push_back(frame);
        }
        // Keeps a stuck lane from passing: all four values must have turned up in the coarse case,
        // and over 1,000 different ones in the fine case.
        EXPECT_GT(seen.size(), c.allowed.empty() ? 1000u : 3u);
        for (size_t k = 1; k < drawn.size(); ++k) ASSERT_EQ(drawn[k] - drawn[k - 1], c.period);
    }
}

TEST(NoiseDesigner, TheRoundLaneStepsFromSixteenthsDownToThreeValues) {
    std::set<float> coarse, fine;
    // Counts in whole thousandths so that no rounding error builds up over the 801 inputs from
    // -0.4 to 0.4.
    for (int i = -400; i <= 400; ++i) {
        const float r = float(i) / 1000.0f;
        coarse.insert(roundLane(r, 1.0f));
        const float v = roundLane(r, 0.0f);
        EXPECT_EQ(v * 16.0f, std::round(v * 16.0f)) << r;
        EXPECT_LE(std::fabs(v), 1.0f);
        fine.insert(v);
    }
    EXPECT_EQ(coarse, (std::set<float>{-1.0f, 0.0f, 1.0f}));
    // 33 is 16 steps on either side plus zero, so inputs of at most 0.4 already reach both ends. A
    // negative zero counts as zero in the set.
    EXPECT_EQ(fine.size(), 33u);  // -1 to 1 in sixteenths
}

TEST(NoiseDesigner, TheClipLaneDrivesPinkNoiseUpToTwentyFiveTimesIntoAHardClip) {
    struct Case {
        float pink, drive, value;
    };
    // The gain is 1 + 24 * drive with the drive held to 0 to 1: at 0.5 it is 13, and 0.02 * 13 =
    // 0.26. A drive of 7 acts as 1, and -2 acts as 0.
    for (const Case c : {Case{0.02f, 1.0f, 0.5f}, Case{-0.02f, 1.0f, -0.5f}, Case{0.05f, 1.0f, 1.0f},
                         Case{-0.3f, 1.0f, -1.0f}, Case{0.5f, 0.0f, 0.5f}, Case{0.02f, 0.5f, 0.26f},
                         Case{0.02f, 7.0f, 0.5f}, Case{0.02f, -2.0f, 0.02f}}) {
        EXPECT_NEAR(clipLane(c.pink, c.drive), c.value, 1e-6f) << c.pink << " " << c.drive;
    }
}

// 16,000 Hz lies above half of 22,050 Hz, which is 11,025, so the lane takes a new value every
// second frame: about 500 changes in 1,000 frames.
TEST(NoiseDesigner, AboveHalfTheSampleRateTheStepLaneHoldsForTwoFrames) {
    Rig rig(1, 22050.0f);
    rig.lanes(0, 1, 0, 0);
    rig.data().rate.value = 16000;
    std::vector<uint64_t> changes;
    float last = rig.state().channels[0].held;
    for (uint64_t frame = 0; frame < 1000; ++frame) {
        rig.step();
        if (rig.state().channels[0].held != last) changes.push_back(frame);
        last = rig.state().channels[0].held;
    }
    ASSERT_GT(changes.size(), 490u);
    for (size_t k = 1; k < changes.size(); ++k) ASSERT_EQ(changes[k] - changes[k - 1], 2u);
}

// The low-pass output of the state-variable filter at `hz`: the bilinear image of the
// analog low-pass with its cut-off prewarped.
double lowPassAt(double hz, double fc, double q, double sr) {
    fc = std::min(std::max(fc, 5.0), 0.49 * sr);
    // At the cut-off itself u is j, the squared term cancels the 1, and the result is q.
    const std::complex<double> u(0.0, std::tan(std::numbers::pi * hz / sr) / std::tan(std::numbers::pi * fc / sr));
    return std::abs(1.0 / (u * u + u / q + 1.0));
}

TEST(NoiseDesigner, ToneSetsTheLowPassFrom150HzUp) {
    // One seed at tone 0 and tone 1: the lanes are the same noise, so the spectra differ
    // by the two filters alone.
    Rig dark, bright;
    // Both rigs start from the same random state and have to run for the same time, or their noise
    // would no longer match frame for frame.
    for (Rig* rig : {&dark, &bright}) {
        rig->data().level.value = 0.2f;
        rig->data().tone.value = rig == &dark ? 0.0f : 1.0f;
        rig->run(20.0);
    }
    for (const double hz : {600.0, 2400.0}) {
        SCOPED_TRACE(hz);
        double power[2] = {};
        const size_t segment = 8192;
        // Power is summed over the 107 whole segments of the run, since the level of noise in a
        // single segment scatters too widely for a 1 dB tolerance.
        for (size_t start = 0; start + segment <= dark.left.size(); start += segment) {
            for (int k = 0; k < 2; ++k) {
                const std::vector<float>& v = k == 0 ? dark.left : bright.left;
                const double a = test_support::amplitudeAt(std::span(v).subspan(start, segment), hz, NodeBench::rate);
                power[k] += a * a;
            }
        }
        const double measured_db = 10.0 * std::log10(power[0] / power[1]);
        // Tone 0 puts the cut-off at 150 Hz and tone 1 seven octaves higher, at 150 * 128 = 19,200
        // Hz. These are amplitudes, hence 20 times the logarithm against 10 for the measured
        // powers.
        const double expected_db = 20.0 * std::log10(lowPassAt(hz, 150.0, 0.6, NodeBench::rate) /
                                                     lowPassAt(hz, 150.0 * 128.0, 0.6, NodeBench::rate));
        EXPECT_NEAR(measured_db, expected_db, 1.0);
    }
}

TEST(NoiseDesigner, TheOutputCarriesNoOffset) {
    Rig rig;
    rig.lanes(1, 1, 1, 1);
    rig.run(10.0);
    // Summed in double, so that small samples aren't lost to rounding over some 441,000 frames.
    double sum = 0;
    for (const float v : rig.left) sum += v;
    EXPECT_LT(std::fabs(sum / double(rig.left.size())), 1e-3);
}

}  // namespace
}  // namespace graph::nodes::lowercase::noise_designer
