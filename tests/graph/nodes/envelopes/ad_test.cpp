#include "graph/nodes/envelopes/ad.h"

#include <gtest/gtest.h>

#include "envelope_driver.h"

namespace graph::nodes::envelopes::ad {
namespace {

using test::EnvelopeDriver;
using test::gateOn;

void setAd(EnvelopeDriver& e, float a, float d) {
    e.data<Data>().attack_time.value = a;
    e.data<Data>().decay_time.value = d;
}

TEST(Ad, RisingEdgePlaysALinearAttackToOneAndDecayToZero) {
    // A 10 ms (441 frames), D 20 ms (882 frames); a one-frame trigger.
    EnvelopeDriver e(NodeType::AD, input_trig);
    setAd(e, 0.01f, 0.02f);
    e.run(2048, gateOn(0, 1));
    const auto& env = e.out[output_env];
    EXPECT_NEAR(env[0], 1.0f / 441.0f, 1e-6f);
    EXPECT_NEAR(env[220], 221.0f / 441.0f, 1e-4f);
    // The attack's last frame outputs exactly 1.
    uint64_t peak = 0;
    while (peak < env.size() && env[peak] != 1.0f) ++peak;
    EXPECT_NEAR(double(peak), 440.0, 1.0);
    EXPECT_NEAR(env[peak + 441], 1.0f - 441.0f / 882.0f, 1e-3f);  // mid-decay
    uint64_t end = peak + 1;
    while (end < env.size() && env[end] != 0.0f) ++end;
    EXPECT_NEAR(double(end), double(peak + 882), 1.0);
    EXPECT_EQ(e.data<Data>().stage, AdStage::idle);
    for (uint64_t f = end; f < env.size(); ++f) ASSERT_EQ(env[f], 0.0f) << f;
}

TEST(Ad, HeldTriggerFiresOnceAndARetriggerRestartsFromZero) {
    EnvelopeDriver e(NodeType::AD, input_trig);
    setAd(e, 0.01f, 0.02f);
    // Held high for 1500 frames (one shot), low, then high again at 1800 mid-decay of...
    e.run(4096, [](uint64_t f) { return f < 1500 || (f >= 1800 && f < 1801) || (f >= 2500 && f < 2501); });
    const auto& env = e.out[output_env];
    EXPECT_EQ(env[1400], 0.0f);                       // the held trigger did not retrigger
    EXPECT_NEAR(env[1800], 1.0f / 441.0f, 1e-6f);     // a new edge
    ASSERT_GT(env[2499], 0.3f);                       // in that shot's decay
    EXPECT_NEAR(env[2500], 1.0f / 441.0f, 1e-6f);     // drops at once to the attack start
}

TEST(Ad, UnconnectedTriggerOutputsZeroAndFreezesTheStage) {
    EnvelopeDriver e(NodeType::AD, input_trig);
    setAd(e, 0.01f, 0.02f);
    e.run(256, gateOn(0, 1));
    const float last = e.out[output_env].back();
    ASSERT_GT(last, 0.0f);
    ASSERT_TRUE(e.h.graph.disconnectPorts(e.gate_src, 0, e.id, input_trig).has_value());
    const uint16_t src = e.gate_src;
    e.gate_src = 0;
    e.run(512, gateOn(0, 0));
    for (uint64_t f = 256; f < 768; ++f) ASSERT_EQ(e.out[output_env][f], 0.0f);
    EXPECT_EQ(e.data<Data>().stage, AdStage::attack);
    // Reconnected with a low trigger, it resumes where it stopped.
    e.h.connect(src, 0, e.id, input_trig);
    e.gate_src = src;
    e.run(256, gateOn(0, 0));
    EXPECT_NEAR(e.out[output_env][768], last + 1.0f / 441.0f, 1e-4f);
}

TEST(Ad, StagesShorterThanAFrameEndOnTheirFirstFrame) {
    EnvelopeDriver e(NodeType::AD, input_trig);
    setAd(e, 0.00001f, 0.00001f);
    e.run(256, gateOn(0, 1));
    EXPECT_EQ(e.out[output_env][0], 1.0f);
    EXPECT_EQ(e.out[output_env][1], 0.0f);
}

}  // namespace
}  // namespace graph::nodes::envelopes::ad
