#include "graph/nodes/envelopes/adsr.h"

#include <gtest/gtest.h>

#include <cmath>

#include "envelope_driver.h"

namespace graph::nodes::envelopes::adsr {
namespace {

using test::EnvelopeDriver;
using test::gateOn;
using test::sr;

void setAdsr(EnvelopeDriver& e, float a, float d, float s, float r, float interpolation) {
    Data& data = e.data<Data>();
    data.attack_time.value = a;
    data.decay_time.value = d;
    data.sustain_level.value = s;
    data.release_time.value = r;
    data.interpolation_time = interpolation;
}

// Exactly one pulse within a frame of `expected`.
void expectOnePulseNear(const EnvelopeDriver& e, uint8_t output, uint64_t expected) {
    const auto at = e.pulses(output);
    ASSERT_EQ(at.size(), 1u) << "output " << int(output);
    EXPECT_NEAR(double(at[0]), double(expected), 1.0) << "output " << int(output);
}

TEST(Adsr, HeldGateRunsTheStagesAtTheirDurationsWithDonePulses) {
    // A 10 ms (441 frames), D 20 ms (882), S 0.5, R 30 ms (1323), no blend; gate high
    // for 3000 frames. Frame k of a stage has been in it (k + 1) / sr seconds.
    EnvelopeDriver e(NodeType::ADSR, input_gate);
    setAdsr(e, 0.01f, 0.02f, 0.5f, 0.03f, 0.0f);
    e.run(5120, gateOn(0, 3000));
    const auto& env = e.out[output_env];

    expectOnePulseNear(e, output_attack_done, 440);
    expectOnePulseNear(e, output_decay_done, 440 + 882);
    expectOnePulseNear(e, output_sustain_done, 3000);
    expectOnePulseNear(e, output_release_done, 3000 + 1322);

    struct Probe {
        uint64_t frame;
        float level;
    };
    const Probe probes[] = {
        {0, 1.0f / 441.0f},
        {219, 220.0f / 441.0f},                  // attack line
        {440 + 441, 1.0f - 0.5f * 441.0f / 882.0f},  // mid-decay: halfway to S
        {2000, 0.5f},                            // sustain
        {3000, 0.5f * (1.0f - 1.0f / 1323.0f)},  // the release starts from S
        {3000 + 661, 0.5f * (1.0f - 662.0f / 1323.0f)},
        {4400, 0.0f},  // idle again
    };
    for (const Probe& p : probes) EXPECT_NEAR(env[p.frame], p.level, 2e-3f) << "frame " << p.frame;
    EXPECT_EQ(e.data<Data>().stage, EnvelopeStage::idle);
}

TEST(Adsr, BlendMultipliesAShortAttackAndCarriesIntoTheDecay) {
    // A 10 ms with a 50 ms blend: attack frame k is ((k + 1) / 441) x ((k + 1) / 2205),
    // about A / blend = 0.2 when the attack ends; the decay then keeps rising toward 1.
    EnvelopeDriver e(NodeType::ADSR, input_gate);
    setAdsr(e, 0.01f, 1.0f, 0.5f, 1.0f, 0.05f);
    e.run(4096, gateOn(0, 4096));
    const auto& env = e.out[output_env];
    for (uint64_t k : {0ull, 100ull, 439ull}) {
        const float x = float(k + 1);
        EXPECT_NEAR(env[k], (x / 441.0f) * (x / 2205.0f), 1e-4f) << "frame " << k;
    }
    EXPECT_NEAR(env[440], env[439], 1e-6f);  // the stage change repeats the level
    EXPECT_GT(env[440 + 2205], 0.95f);
    EXPECT_NEAR(env[440 + 2205], 1.0f - 0.5f * 2205.0f / 44100.0f, 2e-3f);  // on the decay line
}

TEST(Adsr, GateFallingBeforeSustainReleasesFromTheCurrentLevelWithoutSustainPulse) {
    EnvelopeDriver e(NodeType::ADSR, input_gate);
    setAdsr(e, 0.01f, 0.02f, 0.5f, 0.03f, 0.0f);
    e.run(2048, gateOn(0, 200));  // falls mid-attack
    const auto& env = e.out[output_env];
    const float reached = env[199];
    EXPECT_NEAR(reached, 200.0f / 441.0f, 1e-3f);
    EXPECT_NEAR(env[200], reached * (1.0f - 1.0f / 1323.0f), 1e-4f);
    EXPECT_TRUE(e.pulses(output_attack_done).empty());
    EXPECT_TRUE(e.pulses(output_sustain_done).empty());
    expectOnePulseNear(e, output_release_done, 200 + 1322);
}

TEST(Adsr, RetriggerDuringReleaseBlendsFromTheCurrentLevelIntoTheAttackLine) {
    EnvelopeDriver e(NodeType::ADSR, input_gate);
    setAdsr(e, 0.1f, 0.1f, 0.5f, 1.0f, 0.05f);
    e.run(9216, [](uint64_t f) { return f < 2000 || f >= 5000; });
    const auto& env = e.out[output_env];
    const float before = env[4999];
    ASSERT_GT(before, 0.1f);
    EXPECT_NEAR(env[5000], before + (1.0f / 4410.0f - before) / 2205.0f, 1e-4f);
    // After the 50 ms blend the output is on the attack line, which started at 0.
    EXPECT_NEAR(env[5000 + 2400], 2401.0f / 4410.0f, 2e-3f);
    EXPECT_TRUE(e.pulses(output_sustain_done).empty());  // the gate fell during the attack
}

TEST(Adsr, UnconnectedGateLetsTheStageMachineRunOn) {
    EnvelopeDriver e(NodeType::ADSR, input_gate);
    setAdsr(e, 0.01f, 0.01f, 0.6f, 0.01f, 0.0f);
    e.run(2048, gateOn(0, 2048));
    ASSERT_EQ(e.data<Data>().stage, EnvelopeStage::sustain);
    ASSERT_TRUE(e.h.graph.disconnectPorts(e.gate_src, 0, e.id, input_gate).has_value());
    e.gate_src = 0;
    e.run(2048, gateOn(0, 0));
    EXPECT_EQ(e.data<Data>().stage, EnvelopeStage::sustain);
    EXPECT_NEAR(e.out[output_env].back(), 0.6f, 1e-6f);
    EXPECT_TRUE(e.pulses(output_sustain_done).empty());
}

TEST(Adsr, SustainAtItsLimitsEndsTheDecayThere) {
    for (float s : {0.001f, 1.0f}) {
        EnvelopeDriver e(NodeType::ADSR, input_gate);
        setAdsr(e, 0.01f, 0.01f, s, 0.01f, 0.0f);
        e.run(2048, gateOn(0, 2048));
        EXPECT_NEAR(e.out[output_env].back(), s, 1e-6f) << "S " << s;
    }
}

}  // namespace
}  // namespace graph::nodes::envelopes::adsr
