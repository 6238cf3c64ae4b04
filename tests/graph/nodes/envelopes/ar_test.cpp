/*
 * Runs one AR envelope node through EnvelopeDriver and checks its recorded output at chosen
 * frames, with times that land on whole frame counts at 44.1 kHz (0.1 s is 4410 frames). Each test
 * sets the times and trigger mode first and then plays gate patterns. The driver carries its frame
 * count and output from one run to the next, so gate frames and output indexes count from the
 * driver's start.
 */
#include "graph/nodes/envelopes/ar.h"

#include <gtest/gtest.h>

#include <cmath>

#include "envelope_driver.h"

namespace graph::nodes::envelopes::ar {
namespace {

using test::EnvelopeDriver;
using test::gateOn;

void setTimes(EnvelopeDriver& e, float a, float r, uint32_t mode) {
    e.data<Data>().attack_time.value = a;
    e.data<Data>().release_time.value = r;
    e.data<Data>().trigger_mode = mode;
}

TEST(Ar, GateHoldsExactlyOneAndTheCurveShapesTheRelease) {
    // A 100 ms, R 200 ms; gate high for 6000 frames. The hold is exactly 1.0 and the
    // release falls 1 - p^(3^-c), halfway at frame 6000 + 4409.
    for (float c : {-1.0f, 0.0f, 1.0f}) {
        EnvelopeDriver e(NodeType::AR, input_gate);
        setTimes(e, 0.1f, 0.2f, trigger_mode::gate);
        e.data<Data>().release_curve.value = c;
        e.run(16384, gateOn(0, 6000));
        const auto& env = e.out[output_env];
        EXPECT_EQ(env[5000], 1.0f);
        EXPECT_EQ(e.data<Data>().release_start_level, 1.0f);
        // With c = 1 the exponent is 1/3 and the halfway level is 1 - 0.794 = 0.206; with c = -1
        // it is 3 and the level is 0.875.
        EXPECT_NEAR(env[6000 + 4409], 1.0f - std::pow(0.5f, std::pow(3.0f, -c)), 2e-3f) << "curve " << c;
        EXPECT_EQ(env[6000 + 8820 + 2], 0.0f);
    }
}

TEST(Ar, TrigReleasesRightAfterTheAttackWhateverTheGateLength) {
    for (uint64_t gate_frames : {1ull, 10000ull}) {
        EnvelopeDriver e(NodeType::AR, input_gate);
        setTimes(e, 0.1f, 0.1f, trigger_mode::trig);
        e.run(12288, gateOn(0, gate_frames));
        const auto& env = e.out[output_env];
        EXPECT_NEAR(env[4410 + 2205], 0.5f, 3e-3f) << gate_frames;  // mid-release
        EXPECT_EQ(env[9000], 0.0f) << gate_frames;
    }
}

TEST(Ar, DisplayPositionMarksEachStage) {
    EnvelopeDriver e(NodeType::AR, input_gate);
    setTimes(e, 0.1f, 0.1f, trigger_mode::gate);
    const Data& data = e.data<Data>();
    e.run(256, gateOn(0, 100000));
    EXPECT_NEAR(data.display_position, 256.0f / 4410.0f, 1e-3f);
    e.run(4864, gateOn(0, 100000));
    EXPECT_EQ(data.display_position, 2.5f);
    // gateOn(0, 0) is low on every frame, so the release starts with this run's first frame.
    e.run(256, gateOn(0, 0));
    EXPECT_NEAR(data.display_position, 3.0f + 256.0f / 4410.0f, 1e-3f);
    e.run(4608, gateOn(0, 0));
    EXPECT_EQ(data.display_position, -1.0f);
}

}  // namespace
}  // namespace graph::nodes::envelopes::ar
