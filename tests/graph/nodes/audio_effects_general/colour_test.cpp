// The saturation, tape, vinyl and console colour effects driven block by block at
// 44,100 Hz with 256-frame blocks: identities, values of their laws, the vinyl
// high-pass against its own stages, bounded output and recovery from non-finite input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "graph/registry/node_registry.h"
#include "graph/nodes/audio_effects_general/buss_colors.h"
#include "graph/nodes/audio_effects_general/density.h"
#include "graph/nodes/audio_effects_general/effect_rig.h"
#include "graph/nodes/audio_effects_general/iron_oxide.h"
#include "graph/nodes/audio_effects_general/to_vinyl.h"

namespace graph::nodes::audio_effects_general {
namespace {

using test::EffectRig;
using test::Noise;
using test::ScopedSampleRate;
using K = SignalKind;

constexpr double pi = std::numbers::pi;

// The rate is fixed here, so freq is the true frequency only in a rig running at 44,100 Hz. The
// phase is worked out in double and only the result is narrowed, which keeps late frames accurate.
float sine(double freq, uint64_t n, double amplitude = 1.0) {
    return float(amplitude * std::sin(2.0 * pi * freq * double(n) / 44100.0));
}

// A fixed stretch of full-scale noise, the same for every node it feeds.
std::vector<float> noiseBlock(uint64_t frames, uint32_t seed = 0x9E3779B9u) {
    // The generator starts from the seed on each call, so equal seeds give equal noise; a second
    // seed gives the right channel a signal of its own.
    Noise noise{seed};
    std::vector<float> v(frames);
    for (float& x : v) x = noise.next();
    return v;
}

TEST(Colour, NeutralSettingsPassTheSignal) {
    const std::vector<float> in = noiseBlock(4 * 256);
    const std::vector<float> in_r = noiseBlock(4 * 256, 12345);
    struct Case {
        const char* name;
        NodeType type;
        std::function<void(Node&)> set;
        float tolerance;  // 0: bit for bit
    };
    // Density 0.2 is the point where the curve bends neither way, but the sample still goes
    // through arithmetic. Neighbouring floats above 0.25 lie at least 2.98e-8 apart, so a
    // tolerance of 2e-8 lets only smaller samples move at all.
    const Case cases[] = {
        {"Density 0.2, HP 0, out 1, mix 1 (within single precision)", NodeType::Density,
         [](Node& n) { n.data<density::Data>().density.value = 0.2f; }, 2e-8f},
        {"To Vinyl with every control 0 and mix 1, the noise's slew no matter", NodeType::ToVinyl,
         [](Node& n) {
             auto& d = n.data<to_vinyl::Data>();
             d.mid_freq.value = d.side_freq.value = d.de_ess.value = d.groove.value = 0;
         },
         0},
        {"Iron Oxide at mix 0", NodeType::IronOxide, [](Node& n) { n.data<iron_oxide::Data>().mix.value = 0; }, 0},
        {"Buss Colors at mix 0", NodeType::BussColors, [](Node& n) { n.data<buss_colors::Data>().mix.value = 0; }, 0},
        {"Density at mix 0", NodeType::Density, [](Node& n) { n.data<density::Data>().mix.value = 0; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig r(c.type);
        c.set(r.node());
        // Four blocks of 256 frames use up the 1,024 noise samples exactly; running more blocks
        // would read past the end of both vectors.
        r.run(4, [&](uint64_t n) { return in[n]; }, [&](uint64_t n) { return in_r[n]; });
        for (uint64_t n = 0; n < in.size(); ++n) {
            if (c.tolerance == 0) {
                ASSERT_EQ(r.left[n], in[n]) << n;
                ASSERT_EQ(r.right[n], in_r[n]) << n;
            } else {
                ASSERT_NEAR(r.left[n], in[n], c.tolerance) << n;
                ASSERT_NEAR(r.right[n], in_r[n], c.tolerance) << n;
            }
        }
    }
}

TEST(Colour, DeEssOnlyActsAboveItsSlewThreshold) {
    // The same noise at De-Ess 1 (threshold 32) is untouched, at 0.01 (0.32) it is
    // smoothed; quiet material stays under even the low threshold.
    struct Case {
        float de_ess;
        float level;
        bool changed;
    };
    // Full-scale noise moves by at most 2 between samples, far under 32 but often over 0.32. At
    // level 0.01 the largest move is 0.02, which stays under 0.32 as well.
    const Case cases[] = {{1.0f, 1.0f, false}, {0.01f, 1.0f, true}, {0.01f, 0.01f, false}};
    const std::vector<float> in = noiseBlock(2 * 256);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "De-Ess " << c.de_ess << ", level " << c.level);
        EffectRig r(NodeType::ToVinyl);
        auto& d = r.data<to_vinyl::Data>();
        d.mid_freq.value = d.side_freq.value = d.groove.value = 0;
        d.de_ess.value = c.de_ess;
        r.run(2, [&](uint64_t n) { return c.level * in[n]; });
        bool changed = false;
        // The product repeats the one fed in, so untouched samples compare equal to the bit and a
        // single altered sample sets the flag.
        for (uint64_t n = 0; n < in.size(); ++n) changed |= r.left[n] != c.level * in[n];
        EXPECT_EQ(changed, c.changed);
    }
}

TEST(Colour, DensityCurveAtKnownPoints) {
    struct Case {
        float density;
        float in;
        double expected;
    };
    // Density 1 (c = 4): fifteen sine stages, then the last one at full weight.
    auto sixteenStages = [](double a) {
        // Each stage holds its argument to a quarter turn, so the result never passes 1 and the
        // curve cannot fold back. The sign is dropped, which is fine for the positive 0.1 used
        // here.
        for (int i = 0; i < 16; ++i) a = std::sin(std::min(std::abs(a) * pi / 2, pi / 2));
        return a;
    };
    // The curve follows c = 5 x (density - 0.2): 0.4 gives c = 1, one full sine, so 0.5 becomes
    // sin(pi/4) = 0.707. Density 0 gives c = -1, the opposite bend, 1 - cos(pi/4) = 0.293. Inputs
    // past full scale come out at 1 with their sign kept.
    const Case cases[] = {
        {0.4f, 0.5f, std::sin(pi / 4)},        {0.4f, 1.0f, 1.0},  {0.4f, 3.0f, 1.0}, {0.4f, -2.0f, -1.0},
        {0.0f, 0.5f, 1.0 - std::cos(pi / 4)},  {0.0f, -0.5f, -(1.0 - std::cos(pi / 4))},
        {1.0f, 0.1f, sixteenStages(0.1)},      {0.2f, 0.3f, 0.3},
        // density 0.3: c = 0.5, half the way from the sample to its sine.
        {0.3f, 0.5f, 0.5 * 0.5 + 0.5 * std::sin(pi / 4)},
        // A stored density far past the range stops at density 1's sixteen stages.
        {1e6f, 0.1f, sixteenStages(0.1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "density " << c.density << ", in " << c.in);
        EffectRig r(NodeType::Density);
        r.data<density::Data>().density.value = c.density;
        // The right channel gets the negated sample, so each case also checks that the curve is
        // odd.
        r.once(c.in, -c.in);
        EXPECT_NEAR(r.left[0], c.expected, 2e-6);
        EXPECT_NEAR(r.right[0], -c.expected, 2e-6);
    }
}

TEST(Colour, DensityHighpassStaysStableAtEveryRate) {
    // h^3 / S, held to 1: the literal coefficient is 2 at 22,050 Hz (no decay) and 2.76
    // at 16,000 Hz (divergence).
    EXPECT_DOUBLE_EQ(density::highpassCoefficient(1.0, 1.0), 1.0);
    // The second argument is the rate over 44,100. A one-pole smoother multiplies its remaining
    // error by 1 - k on each frame: k = 2 gives -1, which never dies away, and 2.76 gives -1.76,
    // which grows. Holding k to 1 rules out both, and a negative setting gives 0.
    EXPECT_DOUBLE_EQ(density::highpassCoefficient(1.0, 2.0), 0.5);
    EXPECT_DOUBLE_EQ(density::highpassCoefficient(0.5, 1.0), 0.125);
    EXPECT_DOUBLE_EQ(density::highpassCoefficient(1.0, 0.5), 1.0);
    EXPECT_DOUBLE_EQ(density::highpassCoefficient(1.0, 16000.0 / 44100.0), 1.0);
    EXPECT_DOUBLE_EQ(density::highpassCoefficient(-2.0, 1.0), 0.0);

    for (float rate : {16000.0f, 22050.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        ScopedSampleRate scoped(rate);
        EffectRig r(NodeType::Density);
        auto& d = r.data<density::Data>();
        d.highpass.value = 1;
        // At 0.2 the density curve leaves samples as they are, so what comes out is the high-pass
        // alone.
        d.density.value = 0.2f;
        r.run(8, [](uint64_t n) { return n < 300 ? 1.0f : 0.0f; });
        // A step passes only at its edges, then silence: nothing grows.
        float peak = 0;
        for (float v : r.left) peak = std::max(peak, std::abs(v));
        EXPECT_LE(peak, 1.0f);
        // The input drops to zero at frame 300, which leaves the filter 100 frames to die away
        // before the check starts.
        for (uint64_t n = 400; n < r.left.size(); ++n) ASSERT_LT(std::abs(r.left[n]), 1e-6f) << n;
    }
}

TEST(Colour, BussColorsGainLawAndFirstSampleAfterSilence) {
    // The law is 10^((36g - 18) / 14): the control's ends give 0.0518 and 19.31, and its middle
    // gives exactly 1.
    EXPECT_NEAR(buss_colors::gainFor(0.0), std::pow(10.0, -18.0 / 14.0), 1e-12);
    EXPECT_NEAR(buss_colors::gainFor(0.0), 0.0518, 1e-4);
    EXPECT_DOUBLE_EQ(buss_colors::gainFor(0.5), 1.0);
    EXPECT_NEAR(buss_colors::gainFor(1.0), 19.31, 1e-2);

    for (int model = 0; model < buss_colors::model_count; ++model) {
        SCOPED_TRACE(buss_colors::mode_options[model]);
        EffectRig r(NodeType::BussColors);
        r.data<buss_colors::Data>().mode.value = model;
        // Two silent blocks fill frames 0 to 511, so the single sample fed next comes out at index
        // 512.
        r.run(2, [](uint64_t) { return 0.0f; });
        const double v = 0.3;
        r.once(float(v), -float(v));
        // After silence the models' history adds nothing, so each model must give the bare curve.
        // 0.3 becomes y = sin(0.3) = 0.2955, and y - (1 - cos(y)) is about 0.2522. The cast to
        // float matches the rounding of the sample as it was fed.
        const double y = std::sin(double(float(v)));
        EXPECT_NEAR(r.left[512], y - (1.0 - std::cos(y)), 1e-6);
        EXPECT_NEAR(r.right[512], -(y - (1.0 - std::cos(y))), 1e-6);
    }
}

TEST(Colour, BussColorsOutputGainScalesTheWetSignalAlone) {
    std::vector<float> outputs[2];
    for (int i = 0; i < 2; ++i) {
        EffectRig r(NodeType::BussColors);
        r.data<buss_colors::Data>().output_gain.value = i == 0 ? 0.5f : 1.0f;
        r.run(4, [](uint64_t n) { return sine(440, n, 0.3); });
        outputs[i] = r.left;
    }
    // From 0.5 to 1 the output gain grows by 10^(18/14) = 19.31. A constant ratio at every level
    // shows that the gain sits after the curves; placed before them it would change their shape.
    // The tolerance grows by the same factor because rounding in the quieter output is magnified
    // too.
    const double law = std::pow(10.0, 18.0 / 14.0);
    for (uint64_t n = 0; n < outputs[0].size(); n += 7) {
        ASSERT_NEAR(outputs[1][n], law * outputs[0][n], 1e-5 * law) << n;
    }
}

TEST(Colour, BussColorsKeepsSavedGainsAndBoundsThemWhereUsed) {
    // Saved gains past the range come back as saved and play as the range's ends.
    std::vector<float> outputs[2];
    // The text is compared as a whole after saving, so the order of the keys and the way numbers
    // are written count as well as the values.
    const char* records[] = {R"({"BussColors":{"mode":1,"input_gain":1,"output_gain":1,"mix":1}})",
                             R"({"BussColors":{"mode":1,"input_gain":7,"output_gain":16,"mix":1}})"};
    for (int i = 0; i < 2; ++i) {
        EffectRig r(NodeType::BussColors);
        ASSERT_TRUE(test_support::restoreJson(r.node(), records[i]).has_value());
        EXPECT_EQ(test_support::savedJson(r.node()), records[i]);
        r.run(4, [](uint64_t n) { return sine(440, n, 0.3); });
        outputs[i] = r.left;
    }
    for (uint64_t n = 0; n < outputs[1].size(); ++n) {
        ASSERT_TRUE(std::isfinite(outputs[1][n])) << n;
        // Equality is exact: 7 and 16 are held to 1 before any arithmetic, so both nodes compute
        // with the same numbers.
        ASSERT_EQ(outputs[1][n], outputs[0][n]) << n;
    }
    EXPECT_DOUBLE_EQ(buss_colors::gainFor(-3.0), buss_colors::gainFor(0.0));
}

TEST(Colour, BussColorsModeModulationIsHeldToTheModels) {
    struct Case {
        int32_t set;
        int16_t mod;
        int32_t model;
    };
    // The modulation is added to the set model and the sum is held to 0 to 7: 3 - 9 = -6 plays
    // model 0, and 0 + 100 plays model 7.
    const Case cases[] = {{0, 8, 7}, {0, 100, 7}, {3, -9, 0}, {1, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " + " << c.mod);
        EffectRig r(NodeType::BussColors);
        r.data<buss_colors::Data>().mode.value = c.set;
        const uint16_t mod = r.source(buss_colors::input_mode_mod, K::Integer);
        std::fill_n(r.integer(mod), blockLength(), c.mod);
        EffectRig plain(NodeType::BussColors);
        plain.data<buss_colors::Data>().mode.value = c.model;
        for (int b = 0; b < 20; ++b) {
            r.run(1, [](uint64_t n) { return sine(1000, n, 0.5); });
            plain.run(1, [](uint64_t n) { return sine(1000, n, 0.5); });
        }
        // A second node set directly to the expected model gives the reference, so the whole
        // output has to match and not just the model number shown on the knob.
        EXPECT_EQ(r.left, plain.left);
        EXPECT_EQ(r.data<buss_colors::Data>().mode.display, float(c.model));
    }
    // A stored model past the list is Tube as well.
    EffectRig stored(NodeType::BussColors), tube(NodeType::BussColors);
    stored.data<buss_colors::Data>().mode.value = 12;
    tube.data<buss_colors::Data>().mode.value = 7;
    stored.run(10, [](uint64_t n) { return sine(1000, n, 0.5); });
    tube.run(10, [](uint64_t n) { return sine(1000, n, 0.5); });
    EXPECT_EQ(stored.left, tube.left);
}

TEST(Colour, BussColorsEveryModelStaysUnderTheKneeCeiling) {
    // A -6 dBFS 1 kHz sine; at unity input gain the knee is never reached, at full input
    // gain (+18 dB) the hottest models would reach +17 dBFS without the ceiling.
    for (float input_gain : {0.5f, 1.0f}) {
        for (int model = 0; model < buss_colors::model_count; ++model) {
            SCOPED_TRACE(testing::Message() << buss_colors::mode_options[model] << ", input " << input_gain);
            EffectRig r(NodeType::BussColors);
            auto& d = r.data<buss_colors::Data>();
            d.mode.value = model;
            d.input_gain.value = input_gain;
            r.run(200, [](uint64_t n) { return sine(1000, n, 0.5); });
            float peak = 0;
            // Only the second half of the 200 blocks counts, which leaves the start-up of the
            // models out of the peak.
            for (uint64_t n = r.left.size() / 2; n < r.left.size(); ++n) peak = std::max(peak, std::abs(r.left[n]));
            EXPECT_LE(peak, buss_colors::knee_ceiling + 1e-6);
            // A silent node would pass the ceiling check, hence the lower limit at unity gain.
            if (input_gain == 0.5f) {
                EXPECT_GT(peak, 0.3f) << "the signal still comes through";
            }
            std::printf("%s input %.1f: peak %.4f\n", std::string(buss_colors::mode_options[model]).c_str(),
                        input_gain, peak);
        }
    }
}

TEST(Colour, BussColorsKneeIsTheConsoleCurveUpToItsTurningPoint) {
    // The slope of the curve is 1 - sin(y), which falls to 0 at pi/2, where the value is pi/2 - 1
    // = 0.5708. The knee therefore meets its ceiling without a corner, and negative inputs mirror
    // positive ones.
    for (double y : {0.0, 0.1, 0.5, 1.0, 1.5, pi / 2}) {
        EXPECT_DOUBLE_EQ(buss_colors::knee(y), y - (1.0 - std::cos(y))) << y;
        EXPECT_DOUBLE_EQ(buss_colors::knee(-y), -y + (1.0 - std::cos(y))) << y;
    }
    // From there on the output is held, however large the input: 2 and 1e30 give the same value.
    for (double y : {2.0, 9.0, 1e30}) {
        EXPECT_DOUBLE_EQ(buss_colors::knee(y), buss_colors::knee_ceiling) << y;
        EXPECT_DOUBLE_EQ(buss_colors::knee(-y), -buss_colors::knee_ceiling) << y;
    }
}

// The magnitude of the vinyl high-pass at `freq`: the product of its 26 one-pole stages.
double stagesResponse(double a, double freq, double rate = 44100.0) {
    const std::complex<double> z_inv = std::polar(1.0, -2.0 * pi * freq / rate);
    // One stage is the input minus a one-pole smoother with coefficient a. Towards 0 Hz the
    // smoother follows the input completely and the stage goes to 0; far above the corner little
    // is subtracted.
    const std::complex<double> stage = 1.0 - a / (1.0 - (1.0 - a) * z_inv);
    // The stages are alike, so their product is the 26th power of one magnitude.
    return std::pow(std::abs(stage), 26);
}

// The steady amplitude at `freq` of a sine through To Vinyl's mid (side false: the same
// signal on both channels) or side (side true: opposite signals) high-pass alone.
double vinylGain(double freq, float setting, bool side) {
    EffectRig r(NodeType::ToVinyl);
    auto& d = r.data<to_vinyl::Data>();
    d.de_ess.value = d.groove.value = 0;
    // Equal channels leave the side empty and opposite ones leave the mid empty, so only the
    // filter under test sees the sine. The other is set to 0, which switches it out.
    d.mid_freq.value = side ? 0.0f : setting;
    d.side_freq.value = side ? setting : 0.0f;
    const uint64_t blocks = 200;
    r.run(blocks, [&](uint64_t n) { return sine(freq, n); },
          [&](uint64_t n) { return side ? -sine(freq, n) : sine(freq, n); });
    // Amplitude by correlation over the last half second.
    double s = 0, c = 0;
    // 200 blocks are 51,200 frames, so the filters have 29,150 frames to settle before the
    // measurement begins.
    const uint64_t from = r.left.size() - 22050;
    for (uint64_t n = from; n < r.left.size(); ++n) {
        const double phase = 2.0 * pi * freq * double(n) / 44100.0;
        s += r.left[n] * std::sin(phase);
        c += r.left[n] * std::cos(phase);
    }
    // For an output A sin(phase + p), the sums are about A x 22050 / 2 times cos(p) and sin(p), so
    // their hypotenuse gives A whatever the filter's phase shift. The double-frequency parts
    // cancel because half a second holds a whole number of their cycles when freq is a whole
    // number of hertz.
    return 2.0 * std::hypot(s, c) / 22050.0;
}

TEST(Colour, VinylHighpassIsItsTwentySixStagesWithCornersNear477HzAnd2kHz) {
    struct Case {
        bool side;
        float setting;
        double freq;
    };
    const Case cases[] = {
        {false, 0.15f, 300}, {false, 0.15f, 477}, {false, 0.15f, 1000}, {false, 0.15f, 5000},
        {true, 0.35f, 1000}, {true, 0.35f, 2042}, {true, 0.35f, 6000},  {false, 1.0f, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.side ? "side " : "mid ") << c.setting << " at " << c.freq << " Hz");
        // At 44,100 Hz a setting of 0.15 gives a = 0.009, and 0.35 gives 0.021.
        const double a = double(c.setting) * 0.06;
        const double expected = stagesResponse(a, c.freq);
        const double got = vinylGain(c.freq, c.setting, c.side);
        // Decibels make the tolerance relative, so a strongly damped frequency is held to the same
        // accuracy as one that passes.
        EXPECT_NEAR(20.0 * std::log10(got), 20.0 * std::log10(expected), 0.05);
    }
    // The corners the defaults give: -3 dB at about 477 Hz (mid) and 2,042 Hz (side).
    EXPECT_NEAR(20.0 * std::log10(stagesResponse(0.15 * 0.06, 477.3)), -3.0, 0.01);
    EXPECT_NEAR(20.0 * std::log10(stagesResponse(0.35 * 0.06, 2042.1)), -3.0, 0.01);
    // A stored setting far above the range keeps each stage a smoother (coefficient 1).
    EXPECT_DOUBLE_EQ(to_vinyl::highpassCoefficient(0.15, 1.0), 0.15 * 0.06);
    EXPECT_DOUBLE_EQ(to_vinyl::highpassCoefficient(0.15, 2.0), 0.15 * 0.03);
    EXPECT_DOUBLE_EQ(to_vinyl::highpassCoefficient(500.0, 1.0), 1.0);
}

// --- Every setting ---------------------------------------------------------------------

struct Corners {
    NodeType type;
    // The pointers lead into the given node's own data, so they must be fetched anew for each rig
    // and not kept past its life.
    std::vector<ModParam*> (*params)(Node&);
    // The largest output magnitude allowed on either channel, for full-scale input at any corner.
    float bound;
    // Looks inside the node's memory, since a NaN held in a filter could spoil blocks still to
    // come.
    std::function<bool(Node&)> state_finite;
};

bool allFinite(const double* values, size_t count) {
    // The arrays arrive as bare pointers, so count must match the real length; a field that grows
    // needs its number changed in the table below.
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) return false;
    }
    return true;
}
template <typename T>
bool recordFinite(const T& record) {
    // The record is read as a plain run of doubles. The size check cannot tell an eight-byte
    // integer from a double, so a record passed here must hold doubles and nothing else.
    static_assert(sizeof(T) % sizeof(double) == 0);
    return allFinite(reinterpret_cast<const double*>(&record), sizeof(T) / sizeof(double));
}

const Corners corners[] = {
    {NodeType::Density,
     [](Node& n) -> std::vector<ModParam*> {
         auto& d = n.data<density::Data>();
         return {&d.density, &d.highpass, &d.output, &d.mix};
     },
     2.0f,  // the dry share of a full-scale input and a wet sample of at most 2
     [](Node& n) {
         auto& d = n.data<density::Data>();
         return allFinite(d.slots_left, 2) && allFinite(d.slots_right, 2);
     }},
    {NodeType::IronOxide,
     [](Node& n) -> std::vector<ModParam*> {
         auto& d = n.data<iron_oxide::Data>();
         return {&d.drive, &d.speed, &d.flutter, &d.mix};
     },
     2.1f,
     [](Node& n) {
         auto& d = n.data<iron_oxide::Data>();
         return recordFinite(d.left) && recordFinite(d.right);
     }},
    {NodeType::ToVinyl,
     [](Node& n) -> std::vector<ModParam*> {
         auto& d = n.data<to_vinyl::Data>();
         return {&d.mid_freq, &d.side_freq, &d.de_ess, &d.groove, &d.mix};
     },
     8.0f,
     [](Node& n) {
         auto& d = n.data<to_vinyl::Data>();
         return recordFinite(d.left) && recordFinite(d.right) && allFinite(d.mid_chain, 26) &&
                allFinite(d.side_chain, 26) && allFinite(d.mid_slopes, 10) && allFinite(d.side_slopes, 10) &&
                std::isfinite(d.last_mid) && std::isfinite(d.last_side);
     }},
    {NodeType::BussColors,
     [](Node& n) -> std::vector<ModParam*> {
         auto& d = n.data<buss_colors::Data>();
         return {&d.input_gain, &d.output_gain, &d.mix};
     },
     1.0f + 19.31f * float(buss_colors::knee_ceiling),
     [](Node& n) {
         auto& d = n.data<buss_colors::Data>();
         return recordFinite(d.left) && recordFinite(d.right);
     }},
};

TEST(Colour, FullScaleNoiseStaysBoundedAtEveryCornerOfTheControls) {
    const std::vector<float> in = noiseBlock(6 * 256);
    for (const Corners& t : corners) {
        const int models = t.type == NodeType::BussColors ? buss_colors::model_count : 1;
        float loudest = 0;
        for (int model = 0; model < models; ++model) {
            // Serves only to count the controls; each corner below gets a fresh rig, so no filter
            // state carries over from one setting to the next.
            EffectRig probe(t.type);
            const size_t count = t.params(probe.node()).size();
            for (uint32_t corner = 0; corner < (1u << count); ++corner) {
                SCOPED_TRACE(testing::Message() << nodeTypeTagName(t.type) << " model " << model << " corner " << corner);
                EffectRig r(t.type);
                if (t.type == NodeType::BussColors) r.data<buss_colors::Data>().mode.value = model;
                const std::vector<ModParam*> params = t.params(r.node());
                // Bit i of corner picks the end of control i. For Density, corner 5 is binary
                // 0101: density and output at their maximum, high-pass and mix at their minimum.
                for (size_t i = 0; i < count; ++i) params[i]->value = corner & (1u << i) ? params[i]->max : params[i]->min;
                r.run(6, [&](uint64_t n) { return in[n]; }, [&](uint64_t n) { return -in[n]; });
                for (uint64_t n = 0; n < r.left.size(); ++n) {
                    ASSERT_TRUE(std::isfinite(r.left[n]) && std::isfinite(r.right[n])) << n;
                    loudest = std::max({loudest, std::abs(r.left[n]), std::abs(r.right[n])});
                }
            }
        }
        std::printf("%s: loudest %.3f (bound %.3f)\n", std::string(nodeTypeTagName(t.type)).c_str(), loudest, t.bound);
        EXPECT_LE(loudest, t.bound) << nodeTypeTagName(t.type);
    }
}

TEST(Colour, NonFiniteInputDoesNotStayInTheFilters) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (const Corners& t : corners) {
        for (float bad : {nan, inf, -inf}) {
            SCOPED_TRACE(testing::Message() << nodeTypeTagName(t.type) << " fed " << bad);
            EffectRig r(t.type);
            // De-esser, high-passes and groove all at work.
            if (t.type == NodeType::Density) r.data<density::Data>().highpass.value = 0.5f;
            if (t.type == NodeType::ToVinyl) r.data<to_vinyl::Data>().de_ess.value = 0.05f;
            // Two clean blocks come first, so the filters hold a running signal when the bad
            // sample arrives at frame 10 of the third block. Ten clean blocks then give them time
            // to recover.
            r.run(2, [](uint64_t n) { return sine(440, n, 0.5); });
            r.run(1, [&](uint64_t n) { return n % 256 == 10 ? bad : sine(440, n, 0.5); });
            r.run(10, [](uint64_t n) { return sine(440, n, 0.5); });
            EXPECT_TRUE(t.state_finite(r.node()));
            // Blocks count from 0: block 2 carries the bad sample, block 3 may still show it, and
            // from block 4, frame 1,024, the output must be finite and within the effect's usual
            // bound.
            const uint64_t later = 4 * 256;  // a block after the one that carried it
            for (uint64_t n = later; n < r.left.size(); ++n) {
                ASSERT_TRUE(std::isfinite(r.left[n]) && std::isfinite(r.right[n])) << n;
                ASSERT_LE(std::abs(r.left[n]), t.bound) << n;
            }
        }
    }
}

TEST(Colour, IronOxideSaturatesWithinOneAndScalesItsFlutterWithTheRate) {
    EffectRig r(NodeType::IronOxide);
    r.data<iron_oxide::Data>().drive.value = 1;
    r.run(20, [](uint64_t n) { return sine(200, n, 1.0); });
    float peak = 0;
    for (float v : r.left) peak = std::max(peak, std::abs(v));
    EXPECT_LE(peak, 1.002f);
    // Silence would satisfy the upper limit too, so the peak must also pass 0.5.
    EXPECT_GT(peak, 0.5f);

    // The flutter phase advances 0.00083 x S per frame.
    for (float rate : {44100.0f, 88200.0f}) {
        ScopedSampleRate scoped(rate);
        EffectRig t(NodeType::IronOxide);
        t.run(1, [](uint64_t) { return 0.0f; });
        // One block from a phase of 0 makes 256 x 0.00083 = 0.21248 at 44,100 Hz and twice that,
        // 0.42496, at 88,200 Hz.
        EXPECT_NEAR(t.data<iron_oxide::Data>().flutter_phase, 256 * 0.00083 * rate / 44100.0, 1e-12);
    }
}

TEST(Colour, IronOxideReadsDriveAndSpeedPerFrameOnlyWhenModulated) {
    // A zero on both Mod inputs gives the set values, bit for bit; a moving one does not.
    std::vector<float> outputs[3];
    for (int i = 0; i < 3; ++i) {
        EffectRig r(NodeType::IronOxide);
        // Run 0 has no cables, run 1 feeds zeros to both inputs, and run 2 ramps the drive from 0
        // to just under 0.4 within each block while the speed stays at zero.
        if (i > 0) {
            const uint16_t drive = r.source(iron_oxide::input_drive_mod, K::Control);
            const uint16_t speed = r.source(iron_oxide::input_speed_mod, K::Control);
            for (uint64_t f = 0; f < blockLength(); ++f) {
                r.control(drive)[f] = i == 1 ? 0.0f : 0.4f * float(f) / float(blockLength());
                r.control(speed)[f] = 0.0f;
            }
        }
        r.run(4, [](uint64_t n) { return sine(300, n, 0.5); });
        outputs[i] = r.left;
    }
    EXPECT_EQ(outputs[1], outputs[0]);
    // Guards against a node that ignores its Mod inputs, which would pass the equality above.
    EXPECT_NE(outputs[2], outputs[0]);
}

TEST(Colour, IronOxideTapSumWeighsItsGroupsByHalves) {
    // One history value at k frames back at a time: its weight in the sum.
    struct Case {
        uint64_t k;
        double weight;
    };
    // Distances 0, 4 and 128 must weigh nothing: the newest value, a gap between taps, and a place
    // beyond the last tap at 127. The weights are powers of two, so they are exact in binary.
    const Case cases[] = {{1, 1.0 / 128},  {2, 1.0 / 128},  {3, 1.0 / 256},  {7, 1.0 / 256},   {11, 1.0 / 512},
                          {23, 1.0 / 512}, {29, 1.0 / 1024}, {79, 1.0 / 1024}, {83, 1.0 / 2048}, {127, 1.0 / 2048},
                          {4, 0.0},        {0, 0.0},        {128, 0.0}};
    for (const Case& c : cases) {
        double history[iron_oxide::history_length] = {};
        const uint64_t index = 30;
        // The length is added before subtracting because the indices are unsigned: 30 - 127 would
        // otherwise wrap to a huge number and pick a cell by accident.
        history[(index + iron_oxide::history_length - c.k) % iron_oxide::history_length] = 1.0;
        EXPECT_DOUBLE_EQ(iron_oxide::tapSum(history, index), c.weight) << "k " << c.k;
    }
    double ones[iron_oxide::history_length];
    std::fill(std::begin(ones), std::end(ones), 1.0);
    ones[0] = 0.0;  // the newest value is not a tap
    // With ones everywhere else the result is the sum of all the weights, which catches a missing
    // or extra tap that the table does not probe. The taps at 1 and 2 alone supply 32 of the 111
    // parts.
    EXPECT_DOUBLE_EQ(iron_oxide::tapSum(ones, 0), 111.0 / 2048.0);
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general
