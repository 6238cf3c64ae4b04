#include "graph/nodes/envelopes/ad2.h"

#include <gtest/gtest.h>

#include <cmath>

#include "envelope_driver.h"

namespace graph::nodes::envelopes::ad2 {
namespace {

using test::EnvelopeDriver;
using test::gateOn;

void setTimes(EnvelopeDriver& e, float a, float d, uint32_t mode) {
    e.data<Data>().attack_time.value = a;
    e.data<Data>().decay_time.value = d;
    e.data<Data>().trigger_mode = mode;
}

TEST(Ad2, CurveShapesTheDecayAtMidStage) {
    // A 100 ms (4410 frames), D 200 ms (8820): the decay falls from the level the
    // attack reached (just under 1) along 1 - p^(3^-c); halfway is frame 4410 + 4409.
    for (float c : {-1.0f, 0.0f, 1.0f}) {
        EnvelopeDriver e(NodeType::AD2, input_trig);
        setTimes(e, 0.1f, 0.2f, trigger_mode::trig);
        e.data<Data>().decay_curve.value = c;
        e.run(9216, gateOn(0, 1));
        const float start = e.data<Data>().decay_start_level;
        EXPECT_NEAR(start, 1.0f, 2e-3f);
        EXPECT_NEAR(e.out[output_env][4410 + 4409], start * (1.0f - std::pow(0.5f, std::pow(3.0f, -c))), 2e-3f)
            << "curve " << c;
    }
}

TEST(Ad2, TrigPlaysTheWholeShapeAndGateCutsTheAttackShort) {
    struct Case {
        const char* name;
        uint32_t mode;
        float expected_decay_start;
    };
    // A 100 ms with a 1,000-frame trigger: TRIG finishes the attack; GATE starts the
    // decay from the level at the falling edge: 1000 / 4410 on the attack line, still
    // 1000 / 2205 of the way through the blend from 0.
    const Case cases[] = {
        {"TRIG", trigger_mode::trig, 4409.0f / 4410.0f},
        {"GATE", trigger_mode::gate, (1000.0f / 4410.0f) * (1000.0f / 2205.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EnvelopeDriver e(NodeType::AD2, input_trig);
        setTimes(e, 0.1f, 0.1f, c.mode);
        e.run(12288, gateOn(0, 1000));
        EXPECT_NEAR(e.data<Data>().decay_start_level, c.expected_decay_start, 2e-3f);
        EXPECT_EQ(e.data<Data>().stage, AdStage::idle);
        EXPECT_EQ(e.out[output_env].back(), 0.0f);
    }
}

TEST(Ad2, ShortAttackPeaksNearItsShareOfTheBlend) {
    // The default 10 ms attack ends before the 50 ms blend: it peaks near 0.2.
    EnvelopeDriver e(NodeType::AD2, input_trig);
    e.run(2048, gateOn(0, 1));
    float peak = 0;
    for (float v : e.out[output_env]) peak = std::max(peak, v);
    EXPECT_NEAR(peak, 0.2f, 0.01f);
}

TEST(Ad2, RetriggerBlendsFromTheCurrentLevelAndIdleShowsNoMarker) {
    EnvelopeDriver e(NodeType::AD2, input_trig);
    setTimes(e, 0.1f, 0.3f, trigger_mode::trig);
    e.run(8192, [](uint64_t f) { return f == 0 || f == 6000; });
    const auto& env = e.out[output_env];
    const float before = env[5999];
    ASSERT_GT(before, 0.5f);
    EXPECT_NEAR(env[6000], before + (1.0f / 4410.0f - before) / 2205.0f, 1e-4f);
    e.run(32768, gateOn(0, 0));
    EXPECT_EQ(e.data<Data>().display_position, -1.0f);
}

}  // namespace
}  // namespace graph::nodes::envelopes::ad2
