// Herbario Bells driven block by block: the bells grown from the seed alone, the
// harmonic series at Irregular 0, silence without strikes or rustle, one strike per
// held trigger, the retuning thresholds, partials above 0.48 sr silenced, the seed held
// inside its range, a ring-out into silence without subnormal states, bounds under
// noise and a repeatable render.
#include "graph/nodes/lowercase/herbario_bells.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "graph/core/pools.h"
#include "graph/saved/randomize.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"
#include "support/repeat_render.h"

namespace graph::nodes::lowercase::herbario_bells {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

// The seed passed here goes to the bench. The bells grow from a different one, data().seed, which
// is 7 by default.
struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(float rate = NodeBench::rate, uint32_t seed = 261u)
        : bench(rate, seed), node(bench.make(NodeType::HerbarioBells)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // Undoes a2 = -r^2 and a1 = 2 r cos(w) to get the tuned frequency. It needs a block to have
    // run and a partial that sounds: the all-zero coefficients of a silenced partial would give 0
    // / 0, a NaN.
    double hz(size_t bell, size_t j) {
        const lc_dsp::ResonatorCoefficients& c = state().bells[bell].tuning[j];
        const double r = std::sqrt(-double(c.a2));
        return std::acos(double(c.a1) / (2 * r)) * sampleRate() / (2 * std::numbers::pi);
    }
};

TEST(HerbarioBells, TheSeedAloneGrowsTheBells) {
    Rig a(NodeBench::rate, 1u), b(NodeBench::rate, 2u);
    a.node.process(a.node);
    b.node.process(b.node);
    // The nodes' running generators must differ, or identical bells would prove nothing about
    // where they come from.
    ASSERT_NE(a.state().rng, b.state().rng);
    for (size_t k = 0; k < bell_count; ++k) {
        const Bell &x = a.state().bells[k], &y = b.state().bells[k];
        EXPECT_EQ(std::memcmp(x.ratios, y.ratios, sizeof x.ratios), 0);
        EXPECT_EQ(std::memcmp(x.decays, y.decays, sizeof x.decays), 0);
        EXPECT_EQ(std::memcmp(x.amplitudes, y.amplitudes, sizeof x.amplitudes), 0);
        EXPECT_EQ(x.pan_l, y.pan_l);
        EXPECT_EQ(x.pan_r, y.pan_r);
        EXPECT_EQ(x.base, y.base);
    }
    // Bell 0's base factor from the first draw of the private generator.
    uint32_t x = uint32_t(7) * 0x9E3779B1u + 12345u;
    EXPECT_EQ(x, 1401193488u);
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // The top 24 bits of the xorshift result give u in [0, 1). Bell 0's exponent is then -0.6 plus
    // or minus 0.2, so its base lies between about 0.574 and 0.758.
    const double u = double(x >> 8) / 16777216.0;
    EXPECT_NEAR(a.state().bells[0].base, std::pow(2.0, (0 - 0.4) * 1.5 + 0.2 * (2 * u - 1)), 1e-6);
    EXPECT_EQ(a.state().bells[0].ratios[0], 1.0f);
    EXPECT_EQ(a.state().bells[0].decays[0], 1.0f);
}

TEST(HerbarioBells, IrregularZeroMakesEveryBellHarmonic) {
    Rig rig;
    rig.data().irregular.value = 0;
    rig.data().pitch.value = 300;
    rig.node.process(rig.node);
    for (size_t k = 0; k < bell_count; ++k) {
        for (size_t j = 0; j < partials_per_bell; ++j) {
            // A bell with base 0.66 would have its partials at 198, 396, 594 Hz and so on. The
            // tolerance is relative, so high partials get as much room in proportion as low ones.
            const double expected = double(j + 1) * 300.0 * rig.state().bells[k].base;
            EXPECT_NEAR(rig.hz(k, j), expected, 2e-4 * expected) << k << " " << j;
        }
    }
}

TEST(HerbarioBells, WithoutStrikesOrRustleItIsSilentAndAHeldTriggerStrikesOnce) {
    Rig rig;
    rig.data().density.value = 0;
    rig.data().rustle.value = 0;
    for (float v : rig.bench.run(rig.node, 2000)) ASSERT_EQ(v, 0.0f);
    uint8_t* trig = rig.bench.gateInput(rig.node, input_trig);
    // The buffer is filled once and stays high through all 100 blocks. That is a single rising
    // edge, so a count above 1 would mean the level strikes instead of the edge.
    std::fill(trig, trig + block, uint8_t(1));
    const std::vector<float> rung = rig.bench.run(rig.node, 100);
    EXPECT_EQ(rig.state().strikes, 1u);
    EXPECT_GT(*std::max_element(rung.begin(), rung.end()), 1e-3f);
}

TEST(HerbarioBells, PitchRetunesOnlyPastItsThreshold) {
    Rig rig;
    rig.node.process(rig.node);
    const float tuned = rig.state().tuned_pitch;
    const float a1 = rig.state().bells[0].tuning[0].a1;
    // The offsets 0.005 and 0.02 lie on either side of the threshold. tuned_pitch is the pitch the
    // coefficients were last worked out from, so it and a1 must stay together or move together.
    rig.data().pitch.value = tuned + 0.005f;
    rig.node.process(rig.node);
    EXPECT_EQ(rig.state().tuned_pitch, tuned);
    EXPECT_EQ(rig.state().bells[0].tuning[0].a1, a1);
    rig.data().pitch.value = tuned + 0.02f;
    rig.node.process(rig.node);
    EXPECT_EQ(rig.state().tuned_pitch, tuned + 0.02f);
    EXPECT_NE(rig.state().bells[0].tuning[0].a1, a1);
}

TEST(HerbarioBells, PartialsAtOrAbove048SrFallSilent) {
    Rig rig(22050);
    rig.data().pitch.value = 3000;
    rig.data().irregular.value = 1;
    rig.node.process(rig.node);
    int silenced = 0;
    for (const Bell& bell : rig.state().bells) {
        for (size_t j = 0; j < partials_per_bell; ++j) {
            const double hz = 3000.0 * bell.base * double(bell.ratios[j]);
            const lc_dsp::ResonatorCoefficients& c = bell.tuning[j];
            // The limit is 0.48 x 22,050 = 10,584 Hz. Partials within a millionth of it are not
            // judged, since rounding could put them on either side.
            if (hz >= 0.48 * 22050 * (1 + 1e-6)) {
                ++silenced;
                EXPECT_TRUE(c.a1 == 0 && c.a2 == 0 && c.sine == 0 && c.gain == 0);
            } else if (hz < 0.48 * 22050 * (1 - 1e-6)) {
                EXPECT_NE(c.a2, 0.0f);
            }
        }
    }
    EXPECT_GT(silenced, 20);
    rig.data().density.value = 1;
    for (float v : rig.bench.run(rig.node, 400)) ASSERT_TRUE(std::isfinite(v));
}

TEST(HerbarioBells, TheSeedIsHeldInsideItsRange) {
    struct Case {
        int32_t stored;
        int16_t mod;  // 0: not cabled
        int32_t plays;
    };
    // The modulation is added before the sum is held to 0..99: 7 - 500 plays 0, 7 + 30 plays 37,
    // and 90 + 30 = 120 plays 99. The stored setting itself must stay as it was.
    for (const Case c : {Case{250, 0, 99}, Case{-4, 0, 0}, Case{7, -500, 0}, Case{7, 30, 37}, Case{90, 30, 99}}) {
        SCOPED_TRACE(testing::Message() << c.stored << " " << c.mod);
        Rig rig;
        rig.data().seed.value = c.stored;
        if (c.mod != 0) {
            // The offset 5 reaches the seed, the sixth parameter in the order of the saved record.
            int16_t* mod = rig.bench.integerInput(rig.node, input_first_mod + 5);
            std::fill(mod, mod + block, c.mod);
        }
        rig.node.process(rig.node);
        EXPECT_EQ(rig.state().grown_from, c.plays);
        EXPECT_EQ(rig.data().seed.value, c.stored);
    }
}

TEST(HerbarioBells, RingingOutLeavesNoSubnormalState) {
    Rig rig;
    rig.data().decay.value = 30;
    rig.data().rustle.value = 0;
    rig.data().density.value = 0;
    uint8_t* trig = rig.bench.gateInput(rig.node, input_trig);
    for (int press = 0; press < 6; ++press) {
        // Presses 0, 2 and 4 are high and those between are low, which gives three separate rising
        // edges.
        std::fill(trig, trig + block, uint8_t(press % 2 == 0));
        rig.node.process(rig.node);
    }
    std::fill(trig, trig + block, uint8_t(0));
    rig.bench.run(rig.node, int(420 * 44100 / block));  // 60 dB in at most 45 s: 420 dB
    for (const Bell& bell : rig.state().bells) {
        for (const lc_dsp::ResonatorState& p : bell.partials) {
            // A decaying feedback loop can sink into the subnormal range, where arithmetic is much
            // slower on many processors. The check for exactly 0 shows that the ring ended instead
            // of lingering at a tiny level.
            EXPECT_NE(std::fpclassify(p.y1), FP_SUBNORMAL);
            EXPECT_NE(std::fpclassify(p.y2), FP_SUBNORMAL);
            EXPECT_EQ(p.y1, 0.0f);
        }
    }
}

TEST(HerbarioBells, TheRecordSavesTheSeedAsAnIntegerAndRandomiseRegrowsTheBells) {
    Rig rig;
    // 0.3 and 0.6 appear as their nearest single-precision values written out in double precision,
    // while the seed is a whole number. Comparing the full string also fixes the names and order
    // of the keys.
    EXPECT_EQ(test_support::savedJson(rig.node),
              R"({"HerbarioBells":{"density":0.30000001192092896,"pitch":520,"irregular":0.6000000238418579,)"
              R"("decay":6,"rustle":0.25,"seed":7,"level":0.5}})");
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"HerbarioBells":{"seed":42}})").has_value());
    EXPECT_EQ(rig.data().seed.value, 42);
    rig.node.process(rig.node);
    EXPECT_EQ(rig.state().grown_from, 42);
    // Randomise draws the seed too (over a few draws, not always 42), and the bells regrow.
    RandomizePrng prng;
    prng.seed(11);
    bool moved = false;
    for (int i = 0; i < 4; ++i) {
        // One draw could land on 42 by chance, so moved stays set once any of the four differs.
        // The generator's fixed seed 11 makes the outcome the same on each run.
        randomizeParameters(rig.node, prng);
        moved |= rig.data().seed.value != 42;
        EXPECT_GE(rig.data().seed.value, 0);
        EXPECT_LE(rig.data().seed.value, 99);
    }
    EXPECT_TRUE(moved);
    // The bells regrow while a block is processed, so one has to run before grown_from can match
    // the drawn seed.
    rig.node.process(rig.node);
    EXPECT_EQ(rig.state().grown_from, rig.data().seed.value);
}

TEST(HerbarioBells, StaysBoundedUnderFullScaleNoiseAndRendersAgainBitForBit) {
    const test_support::OutputBound bounds[] = {{output_out, -1, 1}};
    test_support::expectBoundedUnderNoise(NodeType::HerbarioBells, bounds);
    // Density is raised to 1 so that the two renders being compared contain plenty of strikes.
    test_support::expectRepeatableRender(NodeType::HerbarioBells, 60,
                                         [](Node& n) { n.data<State>().data.density.value = 1; });
}

}  // namespace
}  // namespace graph::nodes::lowercase::herbario_bells
