// The Tape Rewind driven block by block (or frame by frame where a frame matters): the
// plain pass-through of a fresh node, rewinding to the oldest audio and parking there,
// braking and spin-up with its wobble, the Live crossfade, the clunk and the motor, the
// level law, stored values beyond the knobs, and bounds under noise.
#include "graph/nodes/lowercase/tape_rewind.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "graph/core/pools.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::tape_rewind {
namespace {

using test_support::NodeBench;

// Wraps one Tape Rewind node together with its recorded input and output. A block length of 1
// exposes the state after every single frame, which the tests of frame counts and one-frame decays
// depend on. With `with_in` false the tape has only silence to record.
struct Rig : test_support::SignalRig {
    explicit Rig(uint64_t block_length = NodeBench::block, float rate = NodeBench::rate, bool with_in = true)
        : SignalRig(NodeType::TapeRewind, input_in, 4321u, rate, block_length, with_in) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // Runs `frames` frames (whole blocks) of `signal`, keeping input and output.
    void run(uint64_t frames, const test_support::Signal& signal) { runFrames(frames, signal); }
    uint64_t seconds(double s) const { return uint64_t(s * sampleRate()); }
};

test_support::Signal noise(uint32_t seed) { return test_support::whiteNoise(seed, 0.5f); }

// Advances 0.01 radian per frame, so a period is about 628 frames, or 70 Hz at 44,100 Hz.
float sine(uint64_t n) { return 0.5f * std::sin(0.01f * float(n)); }

TEST(TapeRewind, AFreshNodePassesItsInputThroughBitForBit) {
    Rig rig;
    rig.run(rig.seconds(1.0), noise(7));
    for (size_t n = 0; n < rig.input.size(); ++n) {
        ASSERT_EQ(rig.left[n], rig.input[n]) << n;
        ASSERT_EQ(rig.right[n], rig.input[n]) << n;
    }
    // The present is an offset of 1, not 0; the Live test expects the head to return to this same
    // value.
    EXPECT_EQ(rig.state().offset, 1.0);
}

TEST(TapeRewind, HeldRewindWindsBackToTheOldestAudioAndParksThere) {
    Rig rig;
    rig.data().inertia.value = 0.05f;
    rig.run(rig.seconds(5.0), noise(1));
    rig.data().rewind.value = 1;
    // At 8 times normal speed half a second winds through at most 4 s of tape, less than the 5 s
    // recorded, so the head is still at full speed when the velocity is checked.
    rig.run(rig.seconds(0.5), noise(2));
    EXPECT_EQ(rig.state().mode, mode_rewind);
    EXPECT_NEAR(rig.state().velocity, -8.0f, 0.08f);
    // By 3 s the head has reached the oldest recording: every frame there resets the
    // velocity, so every block ends with the tape standing at count - 3.
    rig.run(rig.seconds(2.0), noise(3));
    for (int b = 0; b < 80; ++b) {
        rig.step(noise(4));
        ASSERT_EQ(rig.state().velocity, 0.0f) << b;
        // The count is read again after each block, so the check holds even while recording
        // changes it.
        ASSERT_EQ(rig.state().offset, double(rig.state().loop.count - 3)) << b;
    }
}

TEST(TapeRewind, ReleaseBrakesAtHalfTheInertiaThenSpinsUpWithADecayingWobble) {
    const float sr = NodeBench::rate;
    Rig rig;
    rig.data().inertia.value = 0.05f;
    rig.run(rig.seconds(5.0), noise(1));
    rig.data().rewind.value = 1;
    rig.run(rig.seconds(0.4), noise(2));
    // Taken before the release, because the next step already brakes.
    const double before = rig.state().velocity;
    rig.data().rewind.value = 0;
    rig.step(noise(3));
    EXPECT_EQ(rig.state().mode, mode_brake);
    // Half of 0.05 s is 0.025 s, or 1,102.5 frames. One block of 256 frames therefore leaves
    // e^-0.232, about 0.79 of the speed: -8 becomes about -6.3.
    EXPECT_NEAR(rig.state().velocity, before * std::exp(-256.0 / (sr * 0.025)), 1e-3);

    while (rig.state().mode == mode_brake) rig.step(noise(4));
    ASSERT_EQ(rig.state().mode, mode_spin_up);
    // Spin-up may have begun anywhere inside the last block. The decay below is measured against
    // this reading, so that uncertainty drops out of the ratio.
    const double amplitude = rig.state().wobble_amplitude;
    EXPECT_GT(amplitude, 0.9);
    // The wobble's amplitude falls to 1/e in 1.5 s.
    const uint64_t blocks = 258;
    // 258 blocks are 66,048 frames, just short of the 66,150 in 1.5 s, so the expected ratio is
    // about 0.368.
    for (uint64_t b = 0; b < blocks; ++b) {
        rig.step(noise(5));
        // Play may begin only once the speed is within 1 % of normal, and it must stay there for
        // the rest of the loop.
        if (rig.state().mode == mode_play) {
            EXPECT_LT(std::fabs(rig.state().velocity - 1.0f), 0.01f);
        }
    }
    // The ratio spans all 258 blocks although the mode has become play by the end, so the wobble
    // must keep decaying at the same rate across that change.
    EXPECT_NEAR(rig.state().wobble_amplitude / amplitude, std::exp(-256.0 * blocks / (1.5 * sr)), 5e-3);
    EXPECT_EQ(rig.state().mode, mode_play);
}

TEST(TapeRewind, LiveCrossfadesToThePresentInThreeTwentiethsOfASecond) {
    struct Case {
        double offset;
        bool fades;
    };
    for (const Case c : {Case{4.0, false}, Case{5000.0, true}}) {
        SCOPED_TRACE(c.offset);
        Rig rig(1);
        // Records 8,820 frames, enough for an offset of 5,000 to lie on recorded tape.
        rig.run(rig.seconds(0.2), sine);
        // Moves the head directly instead of rewinding, so no brake or spin-up mixes with the
        // crossfade.
        rig.state().offset = c.offset;
        rig.data().live.value = 1;
        uint64_t frames = 0;
        // The crossfade is also 0 before it starts, hence the test for at least one frame. The
        // limit of 8,000 ends the loop if the fade never finishes, and the frame count below then
        // fails.
        while (frames < 8000 && !(c.fades && frames > 0 && rig.state().crossfade == 0.0)) {
            rig.step(sine);
            ++frames;
            if (!c.fades) {
                ASSERT_EQ(rig.state().crossfade, 0.0);
            }
        }
        if (!c.fades) {
            // Holding Live for 8,000 frames this close to the present neither fades nor moves the
            // head.
            EXPECT_EQ(rig.state().offset, 4.0);
            continue;
        }
        EXPECT_NEAR(double(frames), 6615.0, 1.0);  // 0.15 s at 44,100 Hz
        EXPECT_EQ(rig.state().mode, mode_play);
        EXPECT_EQ(rig.state().offset, 1.0);
        EXPECT_EQ(rig.state().velocity, 1.0f);
        EXPECT_EQ(rig.left.back(), rig.input.back());
        // With 100 frames to go, about 1.5 % of the fade is left, so old audio must still be mixed
        // in.
        EXPECT_NE(rig.left[rig.left.size() - 100], rig.input[rig.input.size() - 100]);
    }
}

TEST(TapeRewind, TheClunkStrikesOnlyOnEnteringRewindingOrSpinUp) {
    Rig rig(1);
    rig.data().inertia.value = 0.05f;
    const float strike = 1.0f - 1.0f / (0.03f * NodeBench::rate);  // 1, then one frame's decay
    rig.run(rig.seconds(0.5), sine);
    EXPECT_EQ(rig.state().clunk_envelope, 0.0f);
    rig.data().rewind.value = 1;
    rig.step(sine);
    EXPECT_EQ(rig.state().mode, mode_rewind);
    EXPECT_EQ(rig.state().clunk_envelope, strike);
    // Ten time constants of 0.03 s, which would take a strike of 1 down to about 0.00005.
    rig.run(rig.seconds(0.3), sine);
    const float faded = rig.state().clunk_envelope;
    EXPECT_LE(faded, 0.001f);
    rig.data().rewind.value = 0;
    rig.step(sine);
    EXPECT_EQ(rig.state().mode, mode_brake);
    // Exact equality across a frame needs an envelope that has stopped moving, so this rules out
    // both a new strike and any further decay.
    EXPECT_EQ(rig.state().clunk_envelope, faded);
    while (rig.state().mode == mode_brake) rig.step(sine);
    EXPECT_EQ(rig.state().mode, mode_spin_up);
    EXPECT_EQ(rig.state().clunk_envelope, strike);
    while (rig.state().mode == mode_spin_up) rig.step(sine);
    EXPECT_EQ(rig.state().mode, mode_play);
    EXPECT_LT(rig.state().clunk_envelope, strike);
}

TEST(TapeRewind, WithTheMotorAtZeroASilentTapeStaysSilentThroughRewindAndRelease) {
    // The run at 1 is the control: it shows that the same moves do make motor noise, so silence at
    // 0 means something.
    for (const float motor : {0.0f, 1.0f}) {
        SCOPED_TRACE(motor);
        Rig rig(NodeBench::block, NodeBench::rate, false);
        rig.data().motor.value = motor;
        rig.run(rig.seconds(1.0), sine);
        rig.data().rewind.value = 1;
        rig.run(rig.seconds(0.5), sine);
        rig.data().rewind.value = 0;
        rig.run(rig.seconds(2.0), sine);
        float loudest = 0;
        for (const float v : rig.left) loudest = std::max(loudest, std::fabs(v));
        if (motor == 0.0f) {
            EXPECT_EQ(loudest, 0.0f);
        } else {
            EXPECT_GT(loudest, 1e-3f);
        }
    }
}

TEST(TapeRewind, TheLevelLawFollowsTheTapeSpeed) {
    struct Case {
        float speed;
        float gain_at_0, gain_at_1;  // contact 0 and 1
        float blend;
    };
    // The sign of the speed does not matter. At 2.2, halfway from 1.2 to 3.2, the blend is 0.5 and
    // the gain has covered half its fall, to 0 without contact or to 0.6 with full contact.
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 0.0f},  {0.1f, 0.4f, 0.4f, 0.0f},   {-0.1f, 0.4f, 0.4f, 0.0f},
        {0.25f, 1.0f, 1.0f, 0.0f}, {1.2f, 1.0f, 1.0f, 0.0f},   {-2.2f, 0.5f, 0.8f, 0.5f},
        {3.2f, 0.0f, 0.6f, 1.0f},  {-30.0f, 0.0f, 0.6f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        for (const float contact : {0.0f, 0.35f, 1.0f}) {
            const TapeLevel level = tapeLevel(c.speed, contact);
            // Contact mixes the two gains linearly: at speed -2.2 and contact 0.35 the gain is 0.5
            // + 0.35 x 0.3 = 0.605.
            EXPECT_NEAR(level.gain, c.gain_at_0 + contact * (c.gain_at_1 - c.gain_at_0), 1e-6f);
            EXPECT_NEAR(level.blend, c.blend, 1e-6f);
        }
    }
}

TEST(TapeRewind, AStoredSpeedBeyondTheKnobWindsAtThirty) {
    Rig rig;
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"TapeRewind":{"max_speed":1e9,"inertia":0.05}})"));
    rig.run(rig.seconds(6.0), noise(9));
    rig.data().rewind.value = 1;
    float fastest = 0;
    for (int b = 0; b < 40; ++b) {
        rig.step(noise(10));
        // Forty blocks last 0.23 s, in which a speed of 30 could wind through the whole 6 s.
        // Reaching the end resets the velocity to 0, so the extreme is kept rather than the last
        // value.
        fastest = std::min(fastest, rig.state().velocity);
    }
    EXPECT_NEAR(fastest, -30.0f, 0.3f);
    EXPECT_GE(fastest, -30.0f);
    for (const float v : rig.left) ASSERT_TRUE(std::isfinite(v));
}

TEST(TapeRewind, ASavedRewindStartsRewindingOnTheFirstFrame) {
    Rig rig(1);
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"TapeRewind":{"rewind":true}})"));
    rig.step(sine);
    EXPECT_EQ(rig.state().mode, mode_rewind);
}

TEST(TapeRewind, StaysWithinTwoUnderNoiseOnEveryInput) {
    const test_support::OutputBound bounds[] = {{output_out, -2.0f, 2.0f}};
    test_support::expectBoundedUnderNoise(NodeType::TapeRewind, bounds, {.redraw_seconds = 5});
}

}  // namespace
}  // namespace graph::nodes::lowercase::tape_rewind
