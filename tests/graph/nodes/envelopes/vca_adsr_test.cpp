/*
 * Renders an envelope node over thousands of frames and compares single samples, release pulses
 * and the final stage with values worked out by hand. Each test sets inputs or Data fields on an
 * EnvelopeDriver before run, passes run a length and a gate as a function of the frame, and reads
 * the recorded outputs afterwards. Frame numbers are times at 44,100 Hz: 441 is 10 ms, and 882 is
 * the 20 ms blend that smooths a change of stage.
 */
#include "graph/nodes/envelopes/vca_adsr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "envelope_driver.h"

namespace graph::nodes::envelopes::vca_adsr {
namespace {

using test::EnvelopeDriver;
using test::gateOn;

TEST(VcaAdsr, DefaultsWithAHeldGateFollowTheBlendedCurve) {
    // 10 ms attack under a 20 ms blend: about 0.5 when the attack ends, about 0.973
    // 30 ms after the gate, 0.8 after the 150 ms decay, 0 200 ms after the gate falls.
    EnvelopeDriver e(NodeType::VCAADSR, input_gate);
    e.constantInput(input_in, 0.5f, SignalKind::Audio);
    // The last frame read below is 20000 + 8830 + 882 = 29712, so the run must be longer than that
    // for the release and the blend into idle to finish.
    e.run(30720, gateOn(0, 20000));
    const auto& env = e.out[output_env];
    EXPECT_NEAR(env[439], 0.5f, 5e-3f);
    EXPECT_NEAR(env[1323], 0.9733f, 2e-3f);
    EXPECT_NEAR(env[441 + 6615 + 10], 0.8f, 1e-5f);
    EXPECT_NEAR(env[19999], 0.8f, 1e-6f);
    EXPECT_LT(env[20000 + 8830], 1e-4f);
    EXPECT_EQ(env[20000 + 8830 + 882], 0.0f);  // idle blends in too
    EXPECT_EQ(e.data<Data>().stage, EnvelopeStage::idle);
    for (uint64_t f : {439ull, 1323ull, 19999ull, 21000ull}) EXPECT_FLOAT_EQ(e.out[output_out][f], 0.5f * env[f]) << f;
    ASSERT_EQ(e.pulses(output_rel_trig).size(), 1u);
    EXPECT_EQ(e.pulses(output_rel_trig)[0], 20000u);
}

TEST(VcaAdsr, VelocityScalesTheEnvelope) {
    struct Case {
        const char* name;
        std::optional<float> vel;
        float scale;
    };
    // A velocity above 1 is divided by 127, and one from 0 to 1 is used as it is, so exactly 1
    // means full level and not 1/127. MIDI 100 settles at 0.8 * 100/127, about 0.63.
    const Case cases[] = {
        {"unconnected", std::nullopt, 1.0f}, {"MIDI 100", 100.0f, 100.0f / 127.0f}, {"0.5", 0.5f, 0.5f},
        {"exactly 1", 1.0f, 1.0f},           {"negative", -0.5f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvelopeDriver e(NodeType::VCAADSR, input_gate);
        if (c.vel) e.constantInput(input_vel, *c.vel);
        e.run(16384, gateOn(0, 16384));
        EXPECT_NEAR(e.out[output_env].back(), 0.8f * c.scale, 1e-5f);
    }
}

TEST(VcaAdsr, TrigModePulseRunsToTheReleaseAndMarksIt) {
    EnvelopeDriver e(NodeType::VCAADSR, input_gate);
    e.data<Data>().trigger_mode = int32_t(trigger_mode::trig);
    e.run(20480, gateOn(0, 44));  // a 1 ms pulse
    // The release starts when the 10 ms attack and the 150 ms decay are over.
    ASSERT_EQ(e.pulses(output_rel_trig).size(), 1u);
    // The gate falls at frame 44, well inside the attack. A release led by the gate would put the
    // pulse there instead of at 7056.
    EXPECT_NEAR(double(e.pulses(output_rel_trig)[0]), 441.0 + 6615.0, 2.0);
    EXPECT_EQ(e.data<Data>().stage, EnvelopeStage::idle);
}

TEST(VcaAdsr, GateFallingInTheAttackReleasesThereAndARetriggerGivesNoPulse) {
    EnvelopeDriver e(NodeType::VCAADSR, input_gate);
    e.run(4096, [](uint64_t f) { return f < 200 || (f >= 1000 && f < 1100); });
    const auto pulses = e.pulses(output_rel_trig);
    ASSERT_EQ(pulses.size(), 2u);
    EXPECT_EQ(pulses[0], 200u);
    EXPECT_EQ(pulses[1], 1100u);  // the retrigger at 1000 itself gave none
    const auto& env = e.out[output_env];
    EXPECT_GT(env[999], 0.0f);
    // The new attack starts from 0 and is worth 1/441 on its first frame, but the blend moves only
    // 1/882 of the way towards it, so the envelope leaves env[999] without a jump.
    EXPECT_NEAR(env[1000], env[999] + (0.0f - env[999]) / 882.0f + 1.0f / 441.0f / 882.0f, 1e-4f);
}

TEST(VcaAdsr, UnconnectedInputIsSilentWhileTheEnvelopeRuns) {
    EnvelopeDriver e(NodeType::VCAADSR, input_gate);
    e.run(2048, gateOn(0, 1000));
    // Frame 900 is past the attack with the gate still high, so the silence below comes from the
    // missing input and not from an idle envelope.
    EXPECT_GT(e.out[output_env][900], 0.5f);
    for (float v : e.out[output_out]) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(e.pulses(output_rel_trig).size(), 1u);
}

TEST(VcaAdsr, CurveSetsTheAttackExponentAndZeroBlendSwitchesAtOnce) {
    // A 20 ms (882 frames), no blend: halfway through the attack the level is
    // 0.5^(3^-c).
    for (float c : {-1.0f, 0.0f, 1.0f, 0.005f}) {
        EnvelopeDriver e(NodeType::VCAADSR, input_gate);
        Data& data = e.data<Data>();
        data.attack_time.value = 0.02f;
        data.attack_curve.value = c;
        data.interpolation_time = 0.0f;
        e.run(512, gateOn(0, 512));
        // Curve -1 gives exponent 3 and a level of 0.125, curve 1 gives 1/3 and about 0.79. A
        // curve within 0.01 of 0 counts as linear, which is why 0.005 is in the list.
        const float exponent = std::abs(c) < 0.01f ? 1.0f : std::pow(3.0f, -c);
        EXPECT_NEAR(e.out[output_env][440], std::pow(0.5f, exponent), 2e-3f) << "curve " << c;
    }
}

}  // namespace
}  // namespace graph::nodes::envelopes::vca_adsr
