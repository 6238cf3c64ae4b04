#include "graph/nodes/envelopes/adsr2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "envelope_driver.h"
#include "graph/nodes/envelopes/adsr.h"

namespace graph::nodes::envelopes::adsr2 {
namespace {

using test::EnvelopeDriver;
using test::gateOn;

void setTimes(EnvelopeDriver& e, float a, float d, float s, float r, float interpolation) {
    Data& data = e.data<Data>();
    data.attack_time.value = a;
    data.decay_time.value = d;
    data.sustain_level.value = s;
    data.release_time.value = r;
    data.interpolation_time = interpolation;
}

TEST(Adsr2, CurveShapesTheAttackAtMidStage) {
    // A 20 ms (882 frames), no blend: frame 440 is halfway, where the level is
    // 0.5^(3^-c).
    for (float c : {-1.0f, 0.0f, 1.0f}) {
        EnvelopeDriver e(NodeType::ADSR2, input_gate);
        setTimes(e, 0.02f, 1.0f, 0.5f, 1.0f, 0.0f);
        e.data<Data>().attack_curve.value = c;
        e.run(512, gateOn(0, 512));
        EXPECT_NEAR(e.out[output_env][440], std::pow(0.5f, std::pow(3.0f, -c)), 2e-3f) << "curve " << c;
    }
}

TEST(Adsr2, GateModeWithStraightCurvesFollowsTheAdsr) {
    // One graph at a time: the test graphs share one memory source.
    const auto gate = [](uint64_t f) { return f < 3000 || (f >= 3500 && f < 3700); };
    std::vector<float> plain_env;
    {
        EnvelopeDriver plain(NodeType::ADSR, adsr::input_gate);
        adsr::Data& p = plain.data<adsr::Data>();
        p.attack_time.value = 0.01f;
        p.decay_time.value = 0.02f;
        p.sustain_level.value = 0.4f;
        p.release_time.value = 0.03f;
        plain.run(6144, gate);
        plain_env = plain.out[adsr::output_env];
    }
    EnvelopeDriver curved(NodeType::ADSR2, input_gate);
    setTimes(curved, 0.01f, 0.02f, 0.4f, 0.03f, 0.05f);
    curved.run(6144, gate);
    // The two compare stage ends differently in single precision (t >= d against
    // t / d >= 1), which may move a stage change by one frame.
    for (uint64_t f = 0; f < 6144; ++f) {
        ASSERT_NEAR(curved.out[output_env][f], plain_env[f], 3e-3f) << "frame " << f;
    }
}

TEST(Adsr2, TrigModeRunsAttackDecayThenReleaseWithoutSustain) {
    // A 10 ms, D 10 ms, R 10 ms (441 frames each), no blend, gate held high.
    EnvelopeDriver e(NodeType::ADSR2, input_gate);
    setTimes(e, 0.01f, 0.01f, 0.5f, 0.01f, 0.0f);
    e.data<Data>().trigger_mode = trigger_mode::trig;
    e.run(2048, gateOn(0, 2048));
    const auto& env = e.out[output_env];
    EXPECT_NEAR(env[220], 221.0f / 441.0f, 2e-3f);                  // attack
    EXPECT_NEAR(env[441 + 220], 1.0f - 0.5f * 221.0f / 441.0f, 3e-3f);  // decay toward S
    EXPECT_NEAR(env[882 + 220], 0.5f * (1.0f - 221.0f / 441.0f), 3e-3f);  // release from S
    EXPECT_EQ(env[1400], 0.0f);
    EXPECT_EQ(e.data<Data>().stage, EnvelopeStage::idle);  // a held gate does not restart it

    // A new rising edge restarts the attack from the current level.
    e.run(1024, [](uint64_t f) { return f >= 2100 && f < 2600; });
    EXPECT_NEAR(e.out[output_env][2100], 1.0f / 441.0f, 1e-5f);
}

TEST(Adsr2, DisplayPositionFollowsTheStageFromTheSetValues) {
    EnvelopeDriver e(NodeType::ADSR2, input_gate);
    setTimes(e, 0.1f, 0.1f, 0.5f, 0.1f, 0.05f);
    const Data& data = e.data<Data>();
    EXPECT_EQ(data.display_position, -1.0f);
    e.run(2048, gateOn(0, 1u << 20));  // 2048 frames of a 4410-frame attack
    EXPECT_NEAR(data.display_position, 2048.0f / 4410.0f, 1e-3f);
    e.run(6144, gateOn(0, 1u << 20));  // 8192 frames: in the decay
    EXPECT_NEAR(data.display_position, 1.0f + (8192.0f - 4410.0f) / 4410.0f, 2e-3f);
    e.run(4096, gateOn(0, 1u << 20));
    EXPECT_EQ(data.display_position, 2.5f);
    e.run(256, gateOn(0, 0));
    EXPECT_NEAR(data.display_position, 3.0f + 256.0f / 4410.0f, 1e-3f);
}

}  // namespace
}  // namespace graph::nodes::envelopes::adsr2
