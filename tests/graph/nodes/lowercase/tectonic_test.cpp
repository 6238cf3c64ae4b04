// Tectonic driven block by block: the drone's partials where the bars put them, the swell
// rising and falling with its time constants, the dark filter's range, the sub octave
// through the DC blocker, Pitch over Freq, all bars at 0, the harmonics in the saved
// record, bounds under noise and a repeatable render.
#include "graph/nodes/lowercase/tectonic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "graph/core/pools.h"
#include "graph/saved/randomize.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"
#include "support/repeat_render.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::tectonic {
namespace {

using test_support::NodeBench;
constexpr double pi = std::numbers::pi;

// Keeps `bench` declared before `node`, because members are initialised in that order and the node
// is made by the bench.
struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(float rate = NodeBench::rate) : bench(rate, 99u), node(bench.make(NodeType::Tectonic)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // Runs whole blocks only and drops the remainder: 2.8 s at 44,100 Hz becomes 482 blocks, about
    // 2.798 s.
    std::vector<float> seconds(double s) { return bench.run(node, int(s * sampleRate() / double(NodeBench::block))); }
};

// The DC blocker's gain at `hz`: |1 - e^-jw| / |1 - 0.9975 e^-jw|.
double blockerGain(double hz, double rate) {
    const std::complex<double> z = std::polar(1.0, -2 * pi * hz / rate);
    // The gain is 0 at 0 Hz. Because 0.9975 is fixed per sample, the corner moves with the rate:
    // at 18 Hz the gain is about 0.90 at 22,050 Hz, 0.72 at 44,100 Hz and 0.43 at 96,000 Hz.
    return std::abs(1.0 - z) / std::abs(1.0 - 0.9975 * z);
}

// The state-variable low-pass's gain at `hz` for cut-off `fc` and damping k (bilinear).
double lowPassGain(double hz, double fc, double k, double rate) {
    // The tangents carry the bilinear transform's frequency warping. At the cut-off w is 1 and the
    // gain is 1 / k, or 0.9 for k = 1 / 0.9.
    const double w = std::tan(pi * hz / rate) / std::tan(pi * fc / rate);
    return 1.0 / std::abs(std::complex<double>(1 - w * w, k * w));
}

TEST(Tectonic, ByDefaultA36HzDroneSwellsInWithItsRiseTime) {
    Rig rig;
    const std::vector<float> out = rig.seconds(2.8);
    // The default Swell is 8, yet the envelope reaches 1 - 1/e after 2.8 s, so the rise time
    // constant is 0.35 of Swell.
    EXPECT_NEAR(rig.state().envelope, 1 - std::exp(-1.0), 0.01);
    const std::vector<float> later = rig.seconds(6);
    // Only the last 4 s are analysed, which leaves out the first part of the swell.
    const std::span<const float> tail(later.data() + later.size() - 4 * 44100, 4 * 44100);
    EXPECT_NEAR(test_support::strongestFrequency(tail, 44100, 20, 100, 0.5), 36.0, 0.2);
}

TEST(Tectonic, AGateHeldLowFallsWithHalfTheSwellTime) {
    Rig rig;
    uint8_t* gate = rig.bench.gateInput(rig.node, input_gate);
    std::fill(gate, gate + NodeBench::block, uint8_t(1));
    // About seven rise time constants, enough to bring the envelope above 0.999 before the gate
    // drops.
    rig.seconds(20);
    const float held = rig.state().envelope;
    EXPECT_GT(held, 0.99f);
    std::fill(gate, gate + NodeBench::block, uint8_t(0));
    rig.bench.run(rig.node, 689);  // 4.0 s less a third of a block
    // Starts from the measured level rather than from 1, so what little the rise still lacked does
    // not count as an error.
    const double fallen = double(held) * std::exp(-689.0 * 256.0 / (4.0 * 44100.0));
    EXPECT_NEAR(rig.state().envelope, fallen, 1e-3);
    EXPECT_NEAR(fallen / held, std::exp(-1.0), 0.003);
}

TEST(Tectonic, WithoutMotionThePartialsSitOnExactMultiplesAtTheDrawnLevels) {
    Rig rig;
    Data& d = rig.data();
    d.motion.value = 0;
    d.shape.value = 0;
    d.sub.value = 0;
    d.dark.value = 0;  // cut-off 3,840 Hz, far above the sixteenth partial
    // Shortens the rise to about 0.175 s, so the 3 s run below leaves a steady level for the
    // measurement.
    d.swell.value = 0.5f;
    d.level.value = 0.15f;  // far below the soft clip's bend, whose products would land on the partials
    rig.seconds(3);
    for (size_t j = 0; j < harmonic_count; ++j) EXPECT_NEAR(rig.state().amplitudes[j], d.harmonics[j], 1e-5f) << j;
    const std::vector<float> out = rig.seconds(4);
    const std::span<const float> tail(out);
    // Left: odd partials (h = 1, 3, ...) at full weight, even ones at 0.75.
    auto weight = [](size_t h) { return h % 2 == 1 ? 1.0 : 0.75; };
    auto response = [](double hz) { return lowPassGain(hz, 3840, 1 / 0.9, 44100) * blockerGain(hz, 44100); };
    // One scale factor taken from the fundamental absorbs level, envelope and output gain. The
    // amplitude check at h = 1 is thus met by construction; the others test each partial's ratio
    // to the first.
    const double first = test_support::amplitudeAt(tail, 36, 44100) / (d.harmonics[0] * response(36));
    for (size_t h = 1; h <= harmonic_count; ++h) {
        SCOPED_TRACE(h);
        const double hz = 36.0 * double(h);
        // A window of 5 Hz either side keeps out the neighbouring partials, which are 36 Hz away.
        EXPECT_NEAR(test_support::strongestFrequency(tail, 44100, hz - 5, hz + 5, 0.25), hz, 0.05);
        // For h = 2 the bar is 0.7 and the weight 0.75, so before filtering it should have 0.525
        // of the fundamental's strength.
        const double expected = first * d.harmonics[h - 1] * weight(h) * response(hz);
        EXPECT_NEAR(test_support::amplitudeAt(tail, hz, 44100), expected, 0.03 * expected + 1e-5);
    }
}

TEST(Tectonic, DarkSetsTheCutoffBetween60And3840Hz) {
    for (const float dark : {1.0f, 0.0f}) {
        SCOPED_TRACE(dark);
        Rig rig;
        rig.data().motion.value = 0;
        rig.data().dark.value = dark;
        // One block is enough, as the filter must already hold the coefficients for its target
        // cut-off, with no glide towards it.
        rig.node.process(rig.node);
        const lc_dsp::SvfCoefficients expected = lc_dsp::svfCoefficients(dark == 1 ? 60.0f : 3840.0f, 0.9f, 44100);
        EXPECT_FLOAT_EQ(rig.state().dark_filter.a1, expected.a1);
        EXPECT_FLOAT_EQ(rig.state().dark_filter.a2, expected.a2);
        EXPECT_FLOAT_EQ(rig.state().dark_filter.k, 1.0f / 0.9f);
    }
}

TEST(Tectonic, TheSubOctaveComesThroughTheDcBlocker) {
    // Sub 1 with every bar at 0: 0.7 x G x the blocker's gain at 18 Hz (G = 1.2 x 0.3^2).
    for (const float rate : {22050.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        Rig rig(rate);
        Data& d = rig.data();
        std::fill(std::begin(d.harmonics), std::end(d.harmonics), 0.0f);
        d.sub.value = 1;
        d.level.value = 0.3f;
        d.swell.value = 0.5f;
        d.freq.value = 36;
        rig.seconds(3);
        const std::vector<float> out = rig.seconds(4);
        // Level enters squared, 0.3 x 0.3 = 0.09, which gives 0.0756 before the blocker. That
        // leaves about 0.068, 0.054 and 0.032 at the three rates.
        const double expected = 0.7 * 1.2 * 0.09 * blockerGain(18, rate);
        EXPECT_NEAR(test_support::amplitudeAt(out, 18, rate), expected, 0.005 * expected);
    }
}

TEST(Tectonic, PitchSetsTheFundamentalWhateverFreqSays) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float pitch;
        double hz;
    };
    // The valid values follow 20 x 1000^pitch, so 0.5 gives 20 x 31.62 = 632.46 Hz. NaN and
    // negative values land on the lowest frequency, 20 Hz.
    for (const Case c : {Case{0, 20}, Case{nan, 20}, Case{-3, 20}, Case{0.5f, 632.4555}, Case{1, 20000}}) {
        SCOPED_TRACE(c.pitch);
        Rig rig;
        rig.data().motion.value = 0;
        // A Freq that leaked through would move the phase by 0.58 turns, far from the 0.116
        // expected for 20 Hz.
        rig.data().freq.value = 100;
        test_support::fillBlock(rig.bench.controlInput(rig.node, input_pitch), c.pitch);
        rig.node.process(rig.node);
        // One block from phase 0: the fundamental's phase moved by 256 f0 / sr turns.
        const double turns = 256.0 * c.hz / 44100.0;
        // Phases are kept in turns and wrap at 1: 632.46 Hz advances 3.671 turns in the block and
        // leaves 0.671, while the sub at half the frequency advances 1.836 and leaves 0.836.
        EXPECT_NEAR(rig.state().phases[0], turns - std::floor(turns), 1e-4);
        EXPECT_NEAR(rig.state().sub_phase, 0.5 * turns - std::floor(0.5 * turns), 1e-4);
    }
}

TEST(Tectonic, AllBarsAtZeroFadeToSilenceWithoutNaN) {
    Rig rig;
    // The sub sounds even with every bar at 0, so it has to be off for the output to reach
    // silence.
    rig.data().sub.value = 0;
    rig.seconds(3);
    // Clears the bars after 3 s of sound, so the test covers fading out a running drone and not
    // just starting silent.
    std::fill(std::begin(rig.data().harmonics), std::end(rig.data().harmonics), 0.0f);
    const std::vector<float> out = rig.seconds(10);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(std::abs(out.back()), 1e-5f);
}

TEST(Tectonic, TheHarmonicsAreSavedAsExactlySixteenNumbers) {
    Rig rig;
    const std::string saved = test_support::savedJson(rig.node);
    // `rfind` with position 0 matches only at the start of the text. The long decimals are the
    // stored floats written out, 0.7f being 0.699999988079071.
    EXPECT_EQ(saved.rfind(R"({"Tectonic":{"harmonics":[1,0.699999988079071,0.44999998807907104,)", 0), 0u);
    EXPECT_NE(saved.find(R"(,0.019999999552965164],"freq":36,)"), std::string::npos);
    // Fifteen numbers, one short, so that each case below can append its own ending.
    const std::string bars = "1,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5";
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"Tectonic":{"harmonics":[)" + bars + R"(,0.25],"sub":1}})"));
    EXPECT_EQ(rig.data().harmonics[15], 0.25f);
    EXPECT_EQ(rig.data().sub.value, 1.0f);
    for (const std::string wrong : {"[" + bars + "]", "[" + bars + ",1,1]", std::string("\"bars\""), std::string("3")}) {
        SCOPED_TRACE(wrong);
        const auto read = test_support::restoreJson(rig.node, R"({"Tectonic":{"harmonics":)" + wrong + "}}");
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), Error::UnexpectedToken);
        // The sixteenth number still holds the 0.25 restored above. In the case of seventeen
        // numbers, a partly kept read would show here as 1.
        EXPECT_EQ(rig.data().harmonics[15], 0.25f);
    }
}

TEST(Tectonic, RandomiseLeavesTheHarmonics) {
    Rig rig;
    float drawn[harmonic_count];
    std::copy(std::begin(rig.data().harmonics), std::end(rig.data().harmonics), drawn);
    RandomizePrng prng;
    prng.seed(5);
    randomizeParameters(rig.node, prng);
    EXPECT_TRUE(std::equal(std::begin(drawn), std::end(drawn), rig.data().harmonics));
    // These two differ from their defaults of 36 and 8, which proves the draw took place and the
    // harmonics were left out of it.
    EXPECT_NE(rig.data().freq.value, 36.0f);
    EXPECT_NE(rig.data().swell.value, 8.0f);
}

TEST(Tectonic, StaysBoundedUnderFullScaleNoiseAndRendersAgainBitForBit) {
    const test_support::OutputBound bounds[] = {{output_out, -1, 1}};
    test_support::expectBoundedUnderNoise(NodeType::Tectonic, bounds);
    test_support::expectRepeatableRender(NodeType::Tectonic);
}

}  // namespace
}  // namespace graph::nodes::lowercase::tectonic
