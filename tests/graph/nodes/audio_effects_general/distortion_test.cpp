// The waveshaping distortions, the bitcrusher and the ring modulator driven block by
// block at 44,100 Hz with 256-frame blocks: their transfer curves at known points,
// what they read per block or per frame, and bounded output at every setting.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/audio_effects_general/bitcrusher.h"
#include "graph/nodes/audio_effects_general/clipper.h"
#include "graph/nodes/audio_effects_general/effect_rig.h"
#include "graph/nodes/audio_effects_general/ring_modulator.h"
#include "graph/nodes/audio_effects_general/sizzle.h"
#include "graph/nodes/audio_effects_general/wavefolder.h"
#include "graph/nodes/audio_effects_general/waveshaper.h"

namespace graph::nodes::audio_effects_general {
namespace {

using test::EffectRig;
using K = SignalKind;

// A row sets the node's parameters through `set`, then feeds `in` on the left channel and its
// negative on the right. `expected` is the left output for the whole block. Rows with huge results
// bring their own tolerance, because neighbouring floats near 1e18 or 1e37 lie much further apart
// than 1e-6.
struct ShaperCase {
    const char* name;
    NodeType type;
    std::function<void(Node&)> set;
    float in;
    float expected;
    float tolerance = 1e-6f;
};

// The mode is stored as a plain number, so the table can pass values such as M(7) or M(-4) that no
// enumerator has. Mix is left alone: the rows rely on a new node starting at mix 1, so that the
// output is the curve by itself.
void waveshaper(Node& n, waveshaper::Mode mode, float drive) {
    auto& d = n.data<waveshaper::Data>();
    d.mode.value = int32_t(mode);
    d.drive.value = drive;
}
// Unlike the waveshaper's mode, this one is a bare integer without a `.value`, which is how the
// table can store 9 in it.
void clipper(Node& n, uint32_t mode, float drive, float threshold) {
    auto& d = n.data<clipper::Data>();
    d.mode = mode;
    d.drive.value = drive;
    d.threshold.value = threshold;
}
// The curve table passes rate 1, so that each frame is captured and quantising is the one effect
// left. The hold tests pass 16 bits instead, where their input levels are exact multiples of the
// step.
void crusher(Node& n, float bits, float rate) {
    auto& d = n.data<bitcrusher::Data>();
    d.bits.value = bits;
    d.rate.value = rate;
}
// Drive 2 and bias 0.25 take an input of 0.25 to 2 * (0.25 + 0.25) = 1, the edge where folding
// starts; symmetry 0.5 shifts nothing there.
void folder(Node& n, float drive, float bias, float symmetry) {
    auto& d = n.data<wavefolder::Data>();
    d.drive.value = drive;
    d.bias.value = bias;
    d.symmetry.value = symmetry;
}

// The soft curve is u (u^2 + 27) / (9 u^2 + 27), where u is the input times the gain. The
// waveshaper's gain runs from 1 at drive 0 to 20 at drive 1, so input 1 at full drive gives 20 *
// 427 / 3627 = 2.3546. The clipper multiplies by its drive directly and scales the soft result by
// the threshold.
TEST(Distortion, TransferCurvesAtKnownPoints) {
    using M = waveshaper::Mode;
    // The bitcrusher rows round to steps of 1 / 2^(bits - 1): at 8 bits 0.3 * 128 = 38.4 becomes
    // 38 / 128, and at 4 bits 0.3 * 8 = 2.4 becomes 2 / 8. With 4.5 bits the step is that of 5
    // bits, so 0.3 * 16 = 4.8 becomes 5 / 16. One bit leaves steps of 1, and 0.3 rounds to 0.
    const ShaperCase cases[] = {
        {"Waveshaper Soft, drive 0: 1 -> 28/36", NodeType::Waveshaper, [](Node& n) { waveshaper(n, M::Soft, 0); }, 1.0f,
         28.0f / 36.0f},
        {"Waveshaper Soft, drive 1 (gain 20): 1 -> 2.3546, past 1", NodeType::Waveshaper,
         [](Node& n) { waveshaper(n, M::Soft, 1); }, 1.0f, 20.0f * 427.0f / 3627.0f, 1e-5f},
        {"Waveshaper Soft reaches exactly 1 at u = 3", NodeType::Waveshaper, [](Node& n) { waveshaper(n, M::Soft, 0); },
         3.0f, 1.0f},
        {"Waveshaper Hard, drive 1: 0.1 -> 1", NodeType::Waveshaper, [](Node& n) { waveshaper(n, M::Hard, 1); }, 0.1f,
         1.0f},
        {"Waveshaper Hard, drive 0: -3 -> -1", NodeType::Waveshaper, [](Node& n) { waveshaper(n, M::Hard, 0); }, -3.0f,
         -1.0f},
        {"Waveshaper Fold, drive 0: identity inside -1..1", NodeType::Waveshaper,
         [](Node& n) { waveshaper(n, M::Fold, 0); }, 0.3f, 0.3f},
        {"Waveshaper Fold, drive 0: 1.5 folds to 0.5", NodeType::Waveshaper, [](Node& n) { waveshaper(n, M::Fold, 0); },
         1.5f, 0.5f},
        {"Waveshaper Fold, drive 0: -1.5 folds to -0.5", NodeType::Waveshaper,
         [](Node& n) { waveshaper(n, M::Fold, 0); }, -1.5f, -0.5f},
        {"Waveshaper Crush, drive 0: 256 levels, 0.3 -> 0.30078125", NodeType::Waveshaper,
         [](Node& n) { waveshaper(n, M::Crush, 0); }, 0.3f, 0.30078125f},
        {"Waveshaper Crush, drive 1: steps of 0.5, 0.25 -> 0.5 (half away from zero)", NodeType::Waveshaper,
         [](Node& n) { waveshaper(n, M::Crush, 1); }, 0.25f, 0.5f},
        {"Waveshaper with a stored mode past the list is soft", NodeType::Waveshaper,
         [](Node& n) { waveshaper(n, M(7), 0); }, 1.0f, 28.0f / 36.0f},
        {"Waveshaper with a negative stored mode is soft", NodeType::Waveshaper, [](Node& n) { waveshaper(n, M(-4), 0); },
         1.0f, 28.0f / 36.0f},
        {"Waveshaper Soft far out follows the curve's limit u / 9", NodeType::Waveshaper,
         [](Node& n) { waveshaper(n, M::Soft, 1); }, 1e18f, 20e18f / 9.0f, 1e12f},
        {"Clipper Soft far out follows the curve's limit u / 9", NodeType::Clipper,
         [](Node& n) { clipper(n, clipper::mode_soft, 20, 0.5f); }, 1e37f, 0.5f * 20.0f * 1e37f / 9.0f, 1e31f},
        {"Wavefolder defaults: identity inside -1..1", NodeType::Wavefolder, [](Node&) {}, -0.7f, -0.7f},
        {"Wavefolder defaults: 1.25 folds back to 0.75", NodeType::Wavefolder, [](Node&) {}, 1.25f, 0.75f},
        {"Wavefolder symmetry 0 turns silence into -1", NodeType::Wavefolder, [](Node& n) { folder(n, 1, 0, 0); }, 0.0f,
         -1.0f},
        {"Wavefolder symmetry 1 turns silence into +1", NodeType::Wavefolder, [](Node& n) { folder(n, 1, 0, 1); }, 0.0f,
         1.0f},
        {"Wavefolder drive 2, bias 0.25: 0.25 reaches the top fold at 1", NodeType::Wavefolder,
         [](Node& n) { folder(n, 2, 0.25f, 0.5f); }, 0.25f, 1.0f},
        {"Clipper Soft, drive 1, threshold 0.5: 1 -> 0.3889", NodeType::Clipper,
         [](Node& n) { clipper(n, clipper::mode_soft, 1, 0.5f); }, 1.0f, 0.5f * 28.0f / 36.0f},
        {"Clipper Hard, drive 2, threshold 0.5: 0.3 -> 0.5", NodeType::Clipper,
         [](Node& n) { clipper(n, clipper::mode_hard, 2, 0.5f); }, 0.3f, 0.5f},
        {"Clipper Hard, drive 2, threshold 0.5: -0.2 -> -0.4", NodeType::Clipper,
         [](Node& n) { clipper(n, clipper::mode_hard, 2, 0.5f); }, -0.2f, -0.4f},
        {"Clipper with a mode other than Hard is soft", NodeType::Clipper, [](Node& n) { clipper(n, 9, 1, 0.5f); }, 1.0f,
         0.5f * 28.0f / 36.0f},
        {"Bitcrusher 8 bits: 0.3 -> 38/128", NodeType::Bitcrusher, [](Node& n) { crusher(n, 8, 1); }, 0.3f, 0.296875f},
        {"Bitcrusher 4 bits: 0.3 -> 2/8", NodeType::Bitcrusher, [](Node& n) { crusher(n, 4, 1); }, 0.3f, 0.25f},
        {"Bitcrusher 4.5 bits quantise with 5: 0.3 -> 5/16", NodeType::Bitcrusher, [](Node& n) { crusher(n, 4.5f, 1); },
         0.3f, 0.3125f},
        {"Bitcrusher 16 bits: steps of 1/32768", NodeType::Bitcrusher, [](Node& n) { crusher(n, 16, 1); }, 0.3f,
         9830.0f / 32768.0f},
        {"Bitcrusher with stored bits above 16 stays at 16", NodeType::Bitcrusher, [](Node& n) { crusher(n, 99, 1); },
         0.3f, 9830.0f / 32768.0f},
        {"Bitcrusher with stored bits below 1 keeps one bit: 0.3 -> 0", NodeType::Bitcrusher,
         [](Node& n) { crusher(n, -5, 1); }, 0.3f, 0.0f},
    };
    // A new rig for each row keeps held samples and parameters of one case out of the next.
    for (const ShaperCase& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig r(c.type);
        c.set(r.node());
        // Opposite signs on the two channels let a single block check the curve on both sides of
        // zero.
        r.h.fill(r.input(), c.in, -c.in);
        r.step();
        for (uint64_t f = 0; f < blockLength(); ++f) {
            ASSERT_NEAR(r.left[f], c.expected, c.tolerance) << f;
            // Odd curves give the negated value on the negated right channel.
            if (c.type != NodeType::Wavefolder) {
                // The wavefolder is left out because bias and symmetry make its curve lopsided:
                // with symmetry 0, silence gives -1 on both channels, not -1 and +1.
                ASSERT_NEAR(r.right[f], -c.expected, c.tolerance) << f;
            }
        }
    }
}

// The points are chosen by where a direct evaluation in float would break. The cube of 7e12 is
// about 3.43e38, just past the largest float, the square of 2e19 is 4e38, and 3.4e38 is itself
// almost the largest. Three points close to 1e6 would show a jump in the curve there.
TEST(Distortion, SoftCurveIsFiniteAndMeetsItsLimitForEveryFiniteInput) {
    // u (u^2 + 27) / (9 u^2 + 27) = u / 9 + 24 u / (9 u^2 + 27), so the curve lies within
    // 3 / |u| of u / 9; near the largest floats it must not overflow on the way.
    const float points[] = {3.0f, 1e3f, 999999.9f, 1e6f, 1.0000001e6f, 7e12f, 1e18f, 2e19f, 3.4e38f};
    // Both signs are tried, so the negative half has to stay finite and follow u / 9 as well.
    for (float u : points) {
        for (float x : {u, -u}) {
            SCOPED_TRACE(x);
            const float y = waveshaper::softCurve(x);
            ASSERT_TRUE(std::isfinite(y));
            // The first part of the tolerance is the true distance from u / 9, which is below 24 /
            // (9 |u|), and it matters for small u: at 3 the curve is 1 and u / 9 is 0.333. The
            // second part is float rounding, which takes over for large u. The sum is done in
            // double so that the check itself cannot overflow.
            EXPECT_NEAR(double(y), double(x) / 9.0, 3.0 / std::fabs(double(x)) + std::fabs(double(x)) * 1e-6);
        }
    }
}

TEST(Distortion, WaveshaperPlaysSoftForASavedModeOutsideTheList) {
    // Drive 0.5 gives gain 10.5: 0.2 becomes u = 2.1 on the soft curve.
    const float soft = 2.1f * (2.1f * 2.1f + 27.0f) / (9.0f * 2.1f * 2.1f + 27.0f);
    // Mode 0 is soft by the list and serves as the reference; the others lie outside 0 to 3 on
    // either side and must sound the same.
    for (int mode : {0, 4, 7, -1, 255}) {
        SCOPED_TRACE(mode);
        EffectRig r(NodeType::Waveshaper);
        // The result is compared as text below, so key order and number format here have to be
        // exactly what the writer produces.
        const std::string record = R"({"Waveshaper":{"drive":0.5,"mode":)" + std::to_string(mode) + R"(,"mix":1}})";
        ASSERT_TRUE(test_support::restoreJson(r.node(), record).has_value());
        EXPECT_EQ(test_support::savedJson(r.node()), record);  // kept as saved
        r.h.fill(r.input(), 0.2f, -0.2f);
        r.step();
        // The formula and the written-out number are both checked, so a slip in the formula above
        // would not pass unnoticed: 2.1 * 31.41 / 66.69 = 0.98907.
        EXPECT_NEAR(r.left[0], soft, 1e-6f);
        EXPECT_NEAR(r.left[0], 0.9890689f, 1e-6f);
        EXPECT_NEAR(r.right[blockLength() - 1], -soft, 1e-6f);
    }
}

// Mix 0 must give back the input bit for bit, which is why the comparison is exact. With no cable
// on the input, the node must write zeros over its output buffer.
TEST(Distortion, MixZeroPassesTheInputAndNoInputIsSilence) {
    const NodeType types[] = {NodeType::Waveshaper, NodeType::Wavefolder, NodeType::Clipper,
                              NodeType::Sizzle,     NodeType::Bitcrusher};
    for (NodeType type : types) {
        SCOPED_TRACE(nodeTypeTagName(type));
        EffectRig dry(type);
        const NodeDataDesc& desc = nodeDataDesc(type);
        // The five nodes have different Data types, so the mix parameter is found by name in the
        // node's field table and written through its byte offset. This holds as long as a field
        // called "mix" is a ModParam. A node without one would keep its effect and fail the exact
        // comparison below.
        for (size_t i = 0; i < desc.field_count; ++i) {
            if (desc.fields[i].name == "mix") {
                reinterpret_cast<ModParam*>(static_cast<char*>(dry.node().state) + desc.fields[i].offset)->value = 0;
            }
        }
        // Two blocks of a sine are enough to show that the dry path has no step at the block edge.
        dry.run(2, [](uint64_t n) { return 0.9f * std::sin(0.05f * float(n)); });
        for (uint64_t n = 0; n < dry.left.size(); ++n) ASSERT_EQ(dry.left[n], 0.9f * std::sin(0.05f * float(n))) << n;

        EffectRig unplugged(type, false);
        // The non-zero fill matters: a node that returned without writing would otherwise leave
        // zeros that were there already, and the check would pass.
        unplugged.h.fill(unplugged.output(), 0.5f, 0.5f);  // what a previous block left
        unplugged.step();
        EXPECT_TRUE(test_support::blockIs(unplugged.output(), 0, 0, 0));
    }
}

// The sources change value after frame 0 in such a way that reading mode or mix at a later frame
// would alter the output, while drive changes in mid-block and has to be followed.
TEST(Distortion, WaveshaperReadsModeAndMixAtFrameZeroAndDrivePerFrame) {
    EffectRig r(NodeType::Waveshaper);
    auto& d = r.data<waveshaper::Data>();
    d.mode.value = 0;
    const uint16_t mode = r.source(waveshaper::input_mode_mod, K::Integer);
    const uint16_t mix = r.source(waveshaper::input_mix_mod, K::Control);
    const uint16_t drive = r.source(waveshaper::input_drive_mod, K::Control);
    for (uint64_t f = 0; f < blockLength(); ++f) {
        // If the mode were read per frame, the later frames would be soft, and 0.25 at gain 1
        // would give about 0.2455 instead of 0.25.
        r.integer(mode)[f] = f == 0 ? 5 : 0;  // 0 + 5, held to Crush
        // The stored mix is 1, so -1 would bring it down to the dry signal. That shows in the
        // second half of the block, where dry is 0.25 and wet is 0.5; in the first half both are
        // 0.25.
        r.control(mix)[f] = f == 0 ? 0.0f : -1.0f;
        // The offsets push the drive past both ends of its range, so it is held at exactly 0 and
        // exactly 1 whatever value is stored.
        r.control(drive)[f] = f < 128 ? -1.0f : 1.0f;  // drive 0, then 1
    }
    r.h.fill(r.input(), 0.25f, 0.25f);
    r.step();
    for (uint64_t f = 0; f < blockLength(); ++f) {
        ASSERT_FLOAT_EQ(r.left[f], f < 128 ? 0.25f : 0.5f) << f;  // 256 levels, then steps of 0.5
    }
    // The displayed values are those of frame 0: mode 5 held to 3, mix 1 + 0, and drive held to 0,
    // even though the drive ended the block at 1.
    EXPECT_EQ(d.mode.display, 3.0f);
    EXPECT_EQ(d.mix.display, 1.0f);
    EXPECT_EQ(d.drive.display, 0.0f);
}

TEST(Distortion, BitcrusherHoldsEachCapturedFrameAcrossBlockEdges) {
    struct Case {
        float rate;
        uint64_t hold;
    };
    // Rate 2.5 holds for 3 frames, and 100 is limited to 32. A hold of 3 does not divide the block
    // of 256, so frame 256 must still play frame 255; a counter that restarted with the block
    // would capture 256 instead.
    const Case cases[] = {{4, 4}, {3, 3}, {2.5f, 3}, {1, 1}, {100, 32}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        EffectRig r(NodeType::Bitcrusher);
        crusher(r.node(), 16, c.rate);
        // A step of 1/1024 is 32 steps of the 16-bit quantiser, so rounding changes nothing and
        // the comparison can be exact. The three blocks end at frame 767, before the ramp wraps at
        // 1000.
        const auto level = [](uint64_t n) { return float(n % 1000) / 1024.0f; };  // exact at 16 bits
        r.run(3, level);
        // `n - n % hold` is the latest frame at or before n that was captured, counted from the
        // rig's start.
        for (uint64_t n = 0; n < r.left.size(); ++n) ASSERT_EQ(r.left[n], level(n - n % c.hold)) << n;
    }
}

// Mix 0 makes the effect inaudible but must not stop it: the counter runs on and frames are still
// captured, so that raising the mix again finds a current held value.
TEST(Distortion, BitcrusherCountsOnAtMixZeroAndRestartsWhenTheHoldShortens) {
    EffectRig r(NodeType::Bitcrusher);
    crusher(r.node(), 16, 32);
    r.data<bitcrusher::Data>().mix.value = 0;
    r.run(1, [](uint64_t) { return 0.5f; });
    // The block is a whole number of holds, so the counter ends at 0. The held value in the next
    // check is what proves that captures took place.
    EXPECT_EQ(r.data<bitcrusher::Data>().hold_counter, 256u % 32u);
    EXPECT_EQ(r.data<bitcrusher::Data>().held_left, 0.5f);

    // Counter 20 of a 32-frame hold, then a hold of 4: the next frame captures.
    r.data<bitcrusher::Data>().hold_counter = 20;
    // The held 0.5 from the first run is still in place, and with mix 1 it becomes audible.
    r.data<bitcrusher::Data>().mix.value = 1;
    crusher(r.node(), 16, 4);
    // The rig's frame count goes on from 256, so `n % 256` is the position inside this block and
    // the outputs start at index 256 of `left`.
    r.run(1, [](uint64_t n) { return float(n % 256) / 256.0f; });
    EXPECT_EQ(r.left[256], 0.5f);  // frame 0 still holds
    // Counter 20 is already past the new hold of 4, so the hold ends after one frame. Frame 257
    // captures 1/256 and plays through 260, then 261 captures 5/256.
    EXPECT_EQ(r.left[257], 1.0f / 256.0f);
    EXPECT_EQ(r.left[260], 1.0f / 256.0f);
    EXPECT_EQ(r.left[261], 5.0f / 256.0f);
}

TEST(Distortion, RingModulatorMultipliesCarrierByBiasPlusModulator) {
    // Carrier 0.5 on both channels, modulator -0.4 left and 0.4 right.
    struct Case {
        const char* name;
        // When false, the modulator input stays without a cable.
        bool modulator;
        float mix, bias;
        float left, right;
    };
    // The wet value is carrier * (bias + modulator), blended with the carrier by mix. With bias 1
    // the left channel is 0.5 * (1 - 0.4) = 0.3, and at half mix it is 0.5 * 0.5 + 0.5 * -0.2 =
    // 0.15. The last row uses mix 0 on purpose: the dry carrier would pass there, yet a missing
    // modulator means silence.
    const Case cases[] = {
        {"bias 0, mix 1: the product", true, 1, 0, -0.2f, 0.2f},
        {"bias 1: amplitude modulation", true, 1, 1, 0.3f, 0.7f},
        {"mix 0: the carrier", true, 0, 0, 0.5f, 0.5f},
        {"half mix", true, 0.5f, 0, 0.15f, 0.35f},
        {"only the carrier connected: silence", false, 0, 0, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig r(NodeType::RingModulator);
        auto& d = r.data<ring_modulator::Data>();
        d.mix.value = c.mix;
        d.bias.value = c.bias;
        if (c.modulator) {
            // The rig connects just the first input, the carrier, so the modulator gets a source
            // of its own here.
            const uint16_t mod = r.h.source();
            r.h.connect(mod, 0, r.fx, ring_modulator::input_modulator);
            r.h.fill(r.h.audioOut(mod), -0.4f, 0.4f);
        }
        r.h.fill(r.input(), 0.5f, 0.5f);
        r.step();
        EXPECT_TRUE(test_support::blockIs(r.output(), c.left, c.right, 1e-6f));
    }
}

// Noise of up to 8 times full scale is combined with a drive of 40, beyond the knob's range, over
// the whole span of tone.
TEST(Distortion, SizzleWetPathNeverLeavesPlusMinusOne) {
    for (float drive : {0.0f, 0.5f, 1.0f, 40.0f}) {
        for (float tone : {0.0f, 0.15f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << "drive " << drive << ", tone " << tone);
            EffectRig r(NodeType::Sizzle);
            auto& d = r.data<sizzle::Data>();
            d.drive.value = drive;
            d.tone.value = tone;
            d.mix.value = 1;
            test::Noise noise;
            // The noise is captured by reference and drawn for both channels in turn, so left and
            // right get different samples of one sequence.
            r.run(20, [&](uint64_t) { return 8.0f * noise.next(); });
            // A NaN fails this comparison too, so the check also covers values that are not
            // numbers.
            for (float v : r.left) ASSERT_LE(std::abs(v), 1.0f);
        }
    }
}

TEST(Distortion, SizzleToneTiltsThePreFilterFromFlatTowardsTheTop) {
    // The pre-filter's gain on a steady level is k, at the top 2 - k; at tone 0 k is
    // close to 1 (200 Hz), at tone 1 well below (10 kHz).
    const float low = sizzle::toneCoefficient(0.0f, 44100.0f);
    const float high = sizzle::toneCoefficient(1.0f, 44100.0f);
    // A one-pole's coefficient is rc / (rc + dt), with rc = 1 / (2 pi f) and dt one frame. At
    // 44,100 Hz that gives about 0.972 for 200 Hz and 0.412 for 10 kHz.
    const double rc_low = 1.0 / (2.0 * M_PI * 200.0), rc_high = 1.0 / (2.0 * M_PI * 10000.0);
    EXPECT_NEAR(low, rc_low / (rc_low + 1.0 / 44100.0), 1e-6);
    EXPECT_NEAR(high, rc_high / (rc_high + 1.0 / 44100.0), 1e-6);
    // A steady 0.01 with drive 0 and mix 1: the clip is nearly linear there.
    for (float tone : {0.0f, 1.0f}) {
        EffectRig r(NodeType::Sizzle);
        auto& d = r.data<sizzle::Data>();
        d.drive.value = 0;
        d.tone.value = tone;
        d.mix.value = 1;
        r.run(1, [](uint64_t) { return 0.01f; });
        const float k = sizzle::toneCoefficient(tone, 44100.0f);
        EXPECT_NEAR(r.left[0], 0.01f, 1e-6f) << "the first frame follows silence";
        // By frame 100 the filter has settled on the steady level: about 0.0097 at tone 0 and
        // 0.0041 at tone 1.
        EXPECT_NEAR(r.left[100], 0.01f * k, 1e-6f);
        // An alternating input at the top of the band.
        EffectRig top(NodeType::Sizzle);
        auto& t = top.data<sizzle::Data>();
        t.drive.value = 0;
        t.tone.value = tone;
        t.mix.value = 1;
        // A sign change on each frame is the highest frequency the sample rate can carry.
        top.run(1, [](uint64_t n) { return n % 2 ? 0.01f : -0.01f; });
        // The output alternates in sign as well, so its size is compared: about 0.0103 at tone 0
        // and 0.0159 at tone 1.
        EXPECT_NEAR(std::abs(top.left[100]), 0.01f * (2.0f - k), 1e-6f);
    }
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general

namespace graph::nodes::audio_effects_general {
namespace {

// Records are compared as text, so a renamed key, a changed order or a different default breaks
// the test. Any of these would also change what saved projects look like.
TEST(DistortionRecords, SavedKeysComeInWriterOrderAndRestoreKeepsTheRest) {
    struct Case {
        NodeType type;
        const char* fresh;   // a new node's record (floats as the writer gives them)
        const char* stored;  // a saved record to restore, written back unchanged
    };
    // The stored records differ from the fresh ones in each field, so a key that restore ignored
    // would come back as its default and show up. Their fractions, such as 0.25 and 0.75, are
    // exact in binary and print unchanged, while a default such as 0.1f prints as the double
    // 0.10000000149011612.
    const Case cases[] = {
        {NodeType::Stutter, R"({"Stutter":{"length":0.10000000149011612,"repeats":4,"mix":1,"sync":false,"division":7}})",
         R"({"Stutter":{"length":0.25,"repeats":9,"mix":0.5,"sync":true,"division":12}})"},
        {NodeType::BufferScrambler,
         R"({"BufferScrambler":{"size":0.5,"chunks":8,"scatter":1,"mix":1,"sync":false,"smooth":0,"reverse":false,)"
         R"("freeze":false,"division":7}})",
         R"({"BufferScrambler":{"size":1.5,"chunks":3,"scatter":0.5,"mix":0.25,"sync":true,"smooth":0.75,)"
         R"("reverse":true,"freeze":true,"division":0}})"},
        {NodeType::Waveshaper, R"({"Waveshaper":{"drive":0.5,"mode":0,"mix":1}})",
         R"({"Waveshaper":{"drive":0.75,"mode":2,"mix":0.5}})"},
        {NodeType::Wavefolder, R"({"Wavefolder":{"drive":1,"bias":0,"symmetry":0.5,"mix":1}})",
         R"({"Wavefolder":{"drive":4,"bias":-0.5,"symmetry":0.25,"mix":0.75}})"},
        {NodeType::Clipper, R"({"Clipper":{"drive":1,"threshold":1,"mode":0,"mix":1}})",
         R"({"Clipper":{"drive":3,"threshold":0.5,"mode":1,"mix":0.5}})"},
        {NodeType::Sizzle, R"({"Sizzle":{"drive":0.5,"tone":0.15000000596046448,"mix":0.5}})",
         R"({"Sizzle":{"drive":1,"tone":0.5,"mix":1}})"},
        {NodeType::Bitcrusher, R"({"Bitcrusher":{"bits":8,"rate":4,"mix":1}})",
         R"({"Bitcrusher":{"bits":12,"rate":2,"mix":0.5}})"},
        {NodeType::RingModulator, R"({"RingModulator":{"mix":1,"bias":0}})",
         R"({"RingModulator":{"mix":0.5,"bias":0.25}})"},
        {NodeType::Density, R"({"Density":{"density":0.4000000059604645,"highpass":0,"output":1,"mix":1}})",
         R"({"Density":{"density":0.75,"highpass":0.5,"output":0.25,"mix":0.5}})"},
        {NodeType::IronOxide, R"({"IronOxide":{"drive":0.5,"speed":0.5,"flutter":0.15000000596046448,"mix":1}})",
         R"({"IronOxide":{"drive":1,"speed":0.25,"flutter":0,"mix":0.5}})"},
        {NodeType::ToVinyl,
         R"({"ToVinyl":{"mid_freq":0.15000000596046448,"side_freq":0.3499999940395355,)"
         R"("de_ess":0.30000001192092896,"groove":0.20000000298023224,"mix":1}})",
         R"({"ToVinyl":{"mid_freq":0,"side_freq":1,"de_ess":0.5,"groove":0.75,"mix":0.25}})"},
        {NodeType::BussColors, R"({"BussColors":{"mode":1,"input_gain":0.5,"output_gain":0.5,"mix":1}})",
         R"({"BussColors":{"mode":7,"input_gain":0.25,"output_gain":1,"mix":0.5}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        test::EffectRig r(c.type);
        // This must come before the restore, while the node still has its defaults.
        EXPECT_EQ(test_support::savedJson(r.node()), c.fresh);
        ASSERT_TRUE(test_support::restoreJson(r.node(), c.stored).has_value());
        EXPECT_EQ(test_support::savedJson(r.node()), c.stored);
    }
    // A record missing keys keeps the defaults for them.
    test::EffectRig r(NodeType::Stutter);
    // Of the five keys, `repeats` alone is given; the other four must read as they do in a new
    // node.
    ASSERT_TRUE(test_support::restoreJson(r.node(), R"({"Stutter":{"repeats":2}})").has_value());
    EXPECT_EQ(test_support::savedJson(r.node()),
              R"({"Stutter":{"length":0.10000000149011612,"repeats":2,"mix":1,"sync":false,"division":7}})");
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general
