// Resonant Objects driven block by block: silence until struck, the gate level after
// one strike at each rate, strikes from Trig, Auto and Random (with its re-roll), the
// fundamental from Pitch, Drift 0 holding pitch and ratio, the gate's output at tone 0,
// sine reads at awkward phases, bounds under noise and a repeatable render.
#include "graph/nodes/lowercase/resonant_objects.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "graph/core/pools.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"
#include "support/repeat_render.h"

namespace graph::nodes::lowercase::resonant_objects {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;

    explicit Rig(float rate = NodeBench::rate) : bench(rate, 246u), node(bench.make(NodeType::ResonantObjects)) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
};

// The comparison is exact: before any strike the output has to be zero itself, not merely very
// small. The strike count then shows that nothing fired during the minute.
TEST(ResonantObjects, UntouchedItStaysExactlySilent) {
    Rig rig;
    for (int b = 0; b < int(60 * 44100 / block); ++b) {
        rig.node.process(rig.node);
        const AudioBuffer out = rig.bench.pool().audio(rig.node.outputs[output_out].buffer_index);
        for (uint64_t f = 0; f < block; ++f) ASSERT_TRUE(out.left[f] == 0.0f && out.right[f] == 0.0f) << b;
    }
    EXPECT_EQ(rig.state().strikes, 0u);
}

TEST(ResonantObjects, OneStrikeOpensAClosedGateTo0Point70) {
    struct Case {
        float rate;
        int32_t pulse;
    };
    // The pulse is about 3 ms at each rate: 66 / 22,050, 132 / 44,100 and 288 / 96,000.
    for (const Case c : {Case{22050, 66}, Case{44100, 132}, Case{96000, 288}}) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate);
        // A trigger placed so that its pulse ends with the second block.
        uint8_t* trig = rig.bench.gateInput(rig.node, input_trig);
        // The pulse covers the frames from here to the end of the second block, so the state is
        // read at the top of the rise, before any fall. Two blocks must be longer than the longest
        // pulse, 288 frames, or this unsigned subtraction would wrap.
        const uint64_t at = 2 * block - uint64_t(c.pulse);
        for (uint64_t b = 0; b < 2; ++b) {
            // Both blocks write the whole buffer, comparing absolute frame numbers, so exactly one
            // frame in the two is high and no trigger is left over for the second.
            for (uint64_t f = 0; f < block; ++f) trig[f] = b * block + f == at;
            rig.node.process(rig.node);
        }
        EXPECT_EQ(rig.state().strikes, 1u);
        EXPECT_EQ(rig.state().pulse, 0);
        // The rig's own pulse has already counted down to 0, so a fresh state is struck to read
        // the starting count. strike() is given no rate although its count differs by rate, so
        // this belongs inside the loop while this rig's bench is in place.
        State probe{};
        strike(probe);
        EXPECT_EQ(probe.pulse, c.pulse);
        // 1 - (1 - 1 / (0.0025 sr))^pulse: 0.6996 at 44,100 Hz.
        const double k = 1.0 / (0.0025 * c.rate);
        EXPECT_NEAR(rig.state().vactrol, 1 - std::pow(1 - k, c.pulse), 2e-5);
        if (c.rate == 44100) { EXPECT_NEAR(rig.state().vactrol, 0.6996f, 0.0005f); }
    }
}

TEST(ResonantObjects, TrigStrikesOnRisingEdgesOnly) {
    struct Case {
        uint8_t (*gate)(uint64_t);
        uint32_t strikes;  // over four blocks
    };
    // The buffer is filled once and read for four blocks. A gate held high must not strike again
    // at a block border, so the last level has to carry over. Alternating frames give block / 2
    // edges a block, hence 2 x block in four.
    const Case cases[] = {
        {[](uint64_t) { return uint8_t(1); }, 1},
        {[](uint64_t f) { return uint8_t(f % 2); }, 2 * block},
        {[](uint64_t) { return uint8_t(2); }, 0},  // bit 0 clear
    };
    for (const Case& c : cases) {
        Rig rig;
        uint8_t* trig = rig.bench.gateInput(rig.node, input_trig);
        for (uint64_t f = 0; f < block; ++f) trig[f] = c.gate(f);
        for (int b = 0; b < 4; ++b) rig.node.process(rig.node);
        EXPECT_EQ(rig.state().strikes, c.strikes);
    }
}

TEST(ResonantObjects, AutoStrikesSixTimesASecondAtFull) {
    Rig rig;
    rig.data().auto_rate.value = 1;
    rig.bench.run(rig.node, int(60 * 44100 / block));
    // Six a second for 60 s makes 360; for a random count of that mean the standard deviation is
    // about 19.
    EXPECT_NEAR(double(rig.state().strikes), 360.0, 60.0);  // about three standard deviations
}

TEST(ResonantObjects, ARandomPressRerollsFiveKnobsOnceAndStrikes) {
    for (const bool by_cable : {false, true}) {
        SCOPED_TRACE(by_cable);
        Rig rig;
        Data& d = rig.data();
        d.drift.value = 0.7f;
        d.auto_rate.value = 0;
        // With a cable the knob stays at 0 and the gate alone makes the press; without one, the
        // knob does. Both ways must give the same single strike.
        uint8_t* gate = by_cable ? rig.bench.gateInput(rig.node, input_random_mod) : nullptr;
        // A 0.175 s press: about 30 blocks high, then released.
        for (int b = 0; b < 60; ++b) {
            if (gate) {
                std::fill(gate, gate + block, uint8_t(b < 30));
            } else {
                d.randomize.value = b < 30;
            }
            rig.node.process(rig.node);
        }
        // Thirty blocks held high count as one press, since only the rise acts.
        EXPECT_EQ(rig.state().strikes, 1u);
        EXPECT_GE(d.pitch.value, 60.0f);
        EXPECT_LE(d.pitch.value, 1600.0f);
        // A ratio from the list is stored unchanged, so exact comparison finds it; any other value
        // must lie in the drawn range.
        const bool chosen = std::find(std::begin(ratio_choices), std::end(ratio_choices), d.ratio.value) !=
                            std::end(ratio_choices);
        EXPECT_TRUE(chosen || (d.ratio.value >= 0.3f && d.ratio.value <= 7.5f)) << d.ratio.value;
        EXPECT_GE(d.fm.value, 0.0f);
        EXPECT_LT(d.fm.value, 1.0f);
        EXPECT_GE(d.tone.value, 0.0f);
        EXPECT_LT(d.tone.value, 1.0f);
        EXPECT_GE(d.decay.value, 0.05f);
        EXPECT_LE(d.decay.value, 1.5f);
        // Drift and Auto were set by hand above and the level was left at its default, so these
        // three show which knobs a press must not touch.
        EXPECT_EQ(d.drift.value, 0.7f);
        EXPECT_EQ(d.auto_rate.value, 0.0f);
        EXPECT_EQ(d.level.value, 0.5f);
    }
    // Over many presses the ratio is sometimes chosen from the list, sometimes drawn.
    Rig rig;
    int listed = 0;
    // Each press takes one block high and one low. Without the low block there would be no new
    // rise, and the forty presses would count as one.
    for (int press = 0; press < 40; ++press) {
        rig.data().randomize.value = 1;
        rig.node.process(rig.node);
        rig.data().randomize.value = 0;
        rig.node.process(rig.node);
        const float r = rig.data().ratio.value;
        listed += std::find(std::begin(ratio_choices), std::end(ratio_choices), r) != std::end(ratio_choices);
    }
    EXPECT_EQ(rig.state().strikes, 40u);
    // The limits are wide on purpose: 6 to 34 listed ratios out of 40 pass, which rules out a draw
    // that nearly always takes one branch.
    EXPECT_GT(listed, 5);
    EXPECT_LT(listed, 35);
}

TEST(ResonantObjects, PitchInputSetsOscillatorAWhateverTheKnobSays) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float pitch;
        double hz;
    };
    // The input spans 20 Hz to 20,000 Hz. A value above 1 is held at the top and a NaN falls to
    // the bottom, and the knob's 300 Hz must not show in any case.
    for (const Case c : {Case{0, 20}, Case{1, 20000}, Case{nan, 20}, Case{5, 20000}}) {
        SCOPED_TRACE(c.pitch);
        Rig rig;
        rig.data().drift.value = 0;
        rig.data().pitch.value = 300;
        test_support::fillBlock(rig.bench.controlInput(rig.node, input_pitch), c.pitch);
        rig.node.process(rig.node);
        // The phase keeps only the part of a turn left over. A block of 256 frames at 20,000 Hz,
        // for example, would be 116.1 turns and leave about 0.1.
        const double turns = double(block) * c.hz / 44100.0;
        EXPECT_NEAR(rig.state().phase_a, turns - std::floor(turns), 2e-4);
    }
}

TEST(ResonantObjects, DriftZeroHoldsPitchAndRatio) {
    Rig rig;
    rig.data().drift.value = 0;
    for (int b = 0; b < 2000; ++b) {
        rig.node.process(rig.node);
        ASSERT_EQ(rig.state().pitch_factor, 1.0f);
        ASSERT_EQ(rig.state().ratio_factor, 1.0f);
        ASSERT_EQ(rig.state().depth_offset, 0.0f);
    }
    // Full drift has to move the pitch factor, which shows that the 1.0 held above comes from the
    // knob and not from a factor that is never updated.
    rig.data().drift.value = 1;
    rig.bench.run(rig.node, 2000);
    EXPECT_NE(rig.state().pitch_factor, 1.0f);
}

TEST(ResonantObjects, ToneZeroIsAPlainCubicGate) {
    for (const float v : {0.0f, 0.1f, 0.5f, 0.93f, 1.0f}) {
        for (const float mix : {-0.8f, 0.0f, 0.37f}) {
            // With tone 0 the low argument must have no effect. The match is exact, so the cube
            // has to be multiplied in this order: v = 0.5 and mix = 0.37 give 0.125 x 0.37 =
            // 0.04625.
            for (const float low : {-3.0f, 0.2f}) EXPECT_EQ(gateOutput(v, mix, 0.0f, low), v * v * v * mix);
        }
    }
    // Tone 1: the filtered gate, c^1.5 x low with c = 0.65 v.
    EXPECT_FLOAT_EQ(gateOutput(1.0f, 0.5f, 1.0f, 0.4f), std::pow(0.65f, 1.5f) * 0.4f);
}

TEST(ResonantObjects, OscillatorsAtAwkwardPhasesReadInsideTheTable) {
    // Just below 0 (x - floor(x) gives exactly 1 in single precision), just below 1, and
    // far beyond any cycle; a phase that is not finite starts again at 0.
    const float inf = std::numeric_limits<float>::infinity();
    for (const float phase : {-1e-9f, 0.99999994f, 1e30f, inf}) {
        SCOPED_TRACE(phase);
        Rig rig;
        // The strike opens the gate, so the oscillators reach the output that is checked and a bad
        // table read would be heard.
        strike(rig.state());
        rig.state().phase_a = rig.state().phase_b = rig.state().phase_c = phase;
        const std::vector<float> out = rig.bench.run(rig.node, 2);
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
        EXPECT_TRUE(std::isfinite(rig.state().phase_a));
        EXPECT_GE(rig.state().phase_a, 0.0f);
        EXPECT_LT(rig.state().phase_a, 1.0f);
    }
    // A pitch far beyond its range from a file plays at the top of the range.
    Rig rig;
    // Pitch times ratio would be 1e76, past the largest float, so both must be limited before an
    // infinity gets into a phase. Auto at 1 supplies the strikes.
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"ResonantObjects":{"pitch":1e38,"ratio":1e38,"auto":1}})")
                    .has_value());
    const std::vector<float> out = rig.bench.run(rig.node, 200);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(ResonantObjects, TheRecordKeepsTheRandomSwitchAndRandomiseLeavesIt) {
    Rig rig;
    // These are a fresh node's defaults in record order. Floats are written widened to double,
    // which is why 1.41 reads 1.409999966621399; changing a default or the order of the fields
    // changes this string.
    EXPECT_EQ(test_support::savedJson(rig.node),
              R"({"ResonantObjects":{"pitch":220,"ratio":1.409999966621399,"fm":0.30000001192092896,)"
              R"("tone":0.6000000238418579,"decay":0.4000000059604645,"drift":0.20000000298023224,"auto":0,)"
              R"("level":0.5,"randomize":false}})");
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"ResonantObjects":{"auto":0.25,"randomize":true}})")
                    .has_value());
    EXPECT_EQ(rig.data().auto_rate.value, 0.25f);
    EXPECT_EQ(rig.data().randomize.value, 1);
}

TEST(ResonantObjects, StaysBoundedUnderFullScaleNoiseAndRendersAgainBitForBit) {
    const test_support::OutputBound bounds[] = {{output_out, -1, 1}};
    test_support::expectBoundedUnderNoise(NodeType::ResonantObjects, bounds);
    // Auto at full keeps strikes coming; with none, both renders would be silent and match
    // trivially.
    test_support::expectRepeatableRender(NodeType::ResonantObjects, 60,
                                         [](Node& n) { n.data<State>().data.auto_rate.value = 1; });
}

}  // namespace
}  // namespace graph::nodes::lowercase::resonant_objects
