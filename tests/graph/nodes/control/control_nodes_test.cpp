// Slew Limiter, Sample & Hold and Env Follower, block by block at 44,100 Hz.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graph/services/global_context.h"
#include "graph/nodes/control/envelope_follower.h"
#include "graph/nodes/control/sample_and_hold.h"
#include "graph/nodes/control/slew_limiter.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::control {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Frames filled and read per process call, about 5.8 ms at 44,100 Hz. The number is fixed here
// rather than asked of the graph, so it has to agree with the block length the harness runs at.
constexpr uint64_t block = 256;

// One Slew Limiter fed by a control source. The node keeps its state between calls to run, so a
// second run starts from the value the first one ended on; a test that needs a start from 0 builds
// a new rig.
struct SlewRig {
    AudioNodeHarness h;
    uint16_t node = 0, in = 0;
    SlewRig(int32_t curve, float knob) {
        node = h.addReal(NodeType::SlewLimiter);
        auto& data = h.node(node).data<slew_limiter::SlewLimiterState>();
        data.curve.value = curve;
        data.knob_value.value = knob;
        in = h.source(K::Control);
        h.connect(in, 0, node, slew_limiter::input_in);
    }
    // Runs `blocks` blocks with the input held at `x`; returns every output frame.
    std::vector<float> run(float x, int blocks) {
        std::vector<float> out;
        for (int b = 0; b < blocks; ++b) {
            h.fill(h.controlOut(in), x);
            h.process(node);
            out.insert(out.end(), h.controlOut(node), h.controlOut(node) + block);
        }
        return out;
    }
};

// The slew time is 1 ms * 2000^knob, so knob 0.5 gives 44.7 ms. A jump of 1 then advances by 1/n
// per frame, and frame f, having taken f + 1 steps, holds (f + 1) / n.
TEST(SlewLimiter, LinearMovesOneSlewTimeFractionPerFrame) {
    SlewRig rig(slew_limiter::curve_linear, 0.5f);
    const std::vector<float> out = rig.run(1.0f, 10);
    const double n = 44100.0 * 0.001 * std::sqrt(2000.0);  // 1,972.2 frames
    // Stops short of the arrival near frame 1,972, where the straight line no longer describes the
    // output. The tolerance leaves room for rounding that adds up over the steps.
    for (size_t f = 0; f < 1900; ++f) ASSERT_NEAR(out[f], (f + 1) / n, 1e-4) << f;
    // After 1,972 steps the line is at 0.9999; the next step would pass the target, so the output
    // must land on exactly 1.
    EXPECT_EQ(out[1972], 1.0f) << "arrives after about 45 ms";
}

// Equality is exact because no slewing may happen at all in this range, not even a very fast one.
// The negative knob shows that the test is a threshold and not a special case for 0.
TEST(SlewLimiter, AKnobAtOrBelowAThousandthPassesTheInputExactly) {
    for (float knob : {0.001f, 0.0f, -3.0f}) {
        SlewRig rig(slew_limiter::curve_expo, knob);
        std::vector<float> out = rig.run(0.731f, 1);
        for (float v : out) ASSERT_EQ(v, 0.731f) << knob;
    }
    // At knob 0 the time is 1 ms: within 2 ms the output is there.
    SlewRig fast(slew_limiter::curve_expo, 0.0011f);
    // Knob 0.0011 is just above the threshold, so the limiter runs with a time of about 1.008 ms,
    // or 44.5 frames. Frame 88 is the 89th step, two such times in; an exponential approach would
    // be at 1 - e^-2 = 0.865 there, just over the bar.
    const std::vector<float> out = fast.run(1.0f, 1);
    EXPECT_GT(out[88], 0.85f);
}

// Runs each curve number from 0 to 3 with a very short and a medium slew time, since a large jump
// is where a step formula could overshoot or blow up.
TEST(SlewLimiter, EveryCurveSettlesOnAJumpOfAHundredWithoutOvershoot) {
    for (int32_t curve = 0; curve < 4; ++curve) {
        for (float knob : {0.0011f, 0.5f}) {
            SCOPED_TRACE(testing::Message() << "curve " << curve << ", knob " << knob);
            SlewRig rig(curve, knob);
            // Both targets use the same rig, so the second run starts near 100 and covers a
            // distance of about 200. That is the largest distance there is, hence the limit on a
            // single frame's move.
            for (float target : {100.0f, -100.0f}) {
                const std::vector<float> out = rig.run(target, 300);  // 1.7 s
                // Starting from the run's own first frame makes the first difference 0, so the
                // move from the last run into this one is not measured.
                float previous = out.front();
                for (float v : out) {
                    ASSERT_TRUE(std::isfinite(v));
                    ASSERT_LE(std::fabs(v - previous), 200.0f);
                    if (target > 0) ASSERT_LE(v, target);
                    else ASSERT_GE(v, target);
                    previous = v;
                }
                if (knob < 0.01f) { // 1 ms: long settled
            EXPECT_NEAR(out.back(), target, 0.01f);
        }
            }
        }
    }
}

// The modulation input picks the curve, and values beyond either end stop at the nearest curve: 7
// gives curve_s and -2 gives curve_expo.
TEST(SlewLimiter, CurveModulationIsClampedAndAnUnconnectedInputGivesZeros) {
    struct Case {
        int16_t mod;
        int32_t curve;
    };
    for (const Case c : {Case{7, slew_limiter::curve_s}, Case{-2, slew_limiter::curve_expo}, Case{1, slew_limiter::curve_linear}}) {
        SlewRig rig(slew_limiter::curve_expo, 0.3f);
        const uint16_t mod = rig.h.source(K::Integer);
        rig.h.connect(mod, 0, rig.node, slew_limiter::input_curve_mod);
        std::fill_n(rig.h.graph.pool().integer(rig.h.node(mod).outputs[0].buffer_index), block, c.mod);
        const std::vector<float> out = rig.run(0.8f, 1);
        float y = 0;
        // Has to be worked out in float, since the outputs are compared for exact equality and a
        // double would round differently. Knob 0.3 gives 9.8 ms, about 431 frames.
        const float frames = 44100.0f * 0.001f * std::pow(2000.0f, 0.3f);
        for (uint64_t f = 0; f < block; ++f) {
            // Replays the block from 0 with the step function for the expected curve, so this
            // checks which curve was chosen and how the state is carried, not the shape of the
            // curve itself.
            y = slew_limiter::slewStep(c.curve, y, 0.8f, frames);
            ASSERT_EQ(out[f], y) << c.mod << " frame " << f;
        }
        // The display holds the curve in use after clamping, not the raw modulation value.
        EXPECT_EQ(rig.h.node(rig.node).data<slew_limiter::SlewLimiterState>().curve.display, float(c.curve));
    }
    SlewRig rig(slew_limiter::curve_expo, 0.3f);
    rig.run(0.8f, 2);
    // The two blocks before this left a value above 0 in the state. Without a cable the node must
    // overwrite its buffer with zeros and also clear the state, so that a new cable starts from 0.
    ASSERT_TRUE(rig.h.graph.disconnectPorts(rig.in, 0, rig.node, slew_limiter::input_in));
    rig.h.process(rig.node);
    for (uint64_t f = 0; f < block; ++f) ASSERT_EQ(rig.h.controlOut(rig.node)[f], 0.0f);
    EXPECT_EQ(rig.h.node(rig.node).data<slew_limiter::SlewLimiterState>().current, 0.0f);
}

// A NaN that got into the state would stay there, as arithmetic on it gives NaN again. The last
// run towards 0.9 shows that the state is still usable afterwards.
TEST(SlewLimiter, ASampleThatIsNotANumberLeavesTheOutputWhereItWas) {
    SlewRig rig(slew_limiter::curve_expo, 0.3f);
    rig.run(0.5f, 4);
    // Copied out before the next run, which writes over the same output buffer.
    const float held = rig.h.controlOut(rig.node)[block - 1];
    const std::vector<float> out = rig.run(std::nanf(""), 1);
    for (float v : out) ASSERT_EQ(v, held);
    EXPECT_GT(rig.run(0.9f, 1).back(), held);
}

// A Sample & Hold with a signal of the given kind. The trigger source exists even when it isn't
// connected, so gate() is valid in both cases, and it starts low throughout.
struct HoldRig {
    AudioNodeHarness h;
    uint16_t node = 0, signal = 0, trigger = 0;
    HoldRig(K kind, bool trigger_cable) {
        node = h.addReal(NodeType::SampleAndHold);
        signal = h.source(kind);
        h.connect(signal, 0, node, sample_and_hold::input_signal);
        trigger = h.source(K::Gate);
        if (trigger_cable) h.connect(trigger, 0, node, sample_and_hold::input_trigger);
        std::fill_n(gate(), block, uint8_t(0));
    }
    uint8_t* gate() { return h.graph.pool().gate(h.node(trigger).outputs[0].buffer_index); }
    // in() and out() give buffer indices rather than pointers, because the pool accessor to use
    // them with depends on the kind of signal.
    uint64_t in() { return h.node(signal).outputs[0].buffer_index; }
    uint64_t out() { return h.node(node).outputs[0].buffer_index; }
};

// The right channel gets -1000 so that any use of it shows up: audio is sampled from the left and
// written to both sides.
TEST(SampleAndHold, FollowsWhileHighAndHoldsTheLastHighFrameForEveryKind) {
    for (K kind : {K::Audio, K::Control, K::Integer, K::Gate}) {
        SCOPED_TRACE(int(kind));
        HoldRig rig(kind, true);
        SignalDataPool& pool = rig.h.graph.pool();
        for (uint64_t f = 0; f < block; ++f) {
            switch (kind) {
                case K::Audio:
                    pool.audio(rig.in()).left[f] = float(f);
                    pool.audio(rig.in()).right[f] = -1000.0f;
                    break;
                case K::Control: pool.control(rig.in())[f] = float(f); break;
                case K::Integer: pool.integer(rig.in())[f] = int16_t(f); break;
                default: pool.gate(rig.in())[f] = uint8_t(f / 3 % 2); break;
            }
        }
        std::fill_n(rig.gate() + 10, 5, uint8_t(1));  // follows 10 .. 14, holds 14
        rig.h.process(rig.node);
        auto at = [&](uint64_t f) -> float {
            switch (kind) {
                case K::Audio: {
                    const AudioBuffer b = pool.audio(rig.out());
                    EXPECT_EQ(b.left[f], b.right[f]) << "the left channel on both";
                    return b.left[f];
                }
                case K::Control: return pool.control(rig.out())[f];
                case K::Integer: return pool.integer(rig.out())[f];
                default: return pool.gate(rig.out())[f];
            }
        };
        // 0 before the first high frame, the input itself on frames 10 to 14, and frame 14's value
        // from there on. For gates the input is f / 3 % 2, so the frames followed are 1, 1, 0, 0,
        // 0 and the held value is 0.
        const auto expected = [&](uint64_t f) -> float {
            const uint64_t from = f < 10 ? 0 : std::min<uint64_t>(f, 14);
            if (f < 10) return 0;
            return kind == K::Gate ? float(from / 3 % 2) : float(from);
        };
        for (uint64_t f = 0; f < block; ++f) ASSERT_EQ(at(f), expected(f)) << f;
    }
}

// The clock is high for frame 100 alone, so the output goes from 0 to 100 * 0.5 = 50 there and
// keeps it.
TEST(SampleAndHold, WithoutATriggerCableTheGlobalClockSamples) {
    HoldRig rig(K::Control, false);
    std::vector<uint8_t> clock(block, 0);
    clock[100] = 1;
    global_context::global_clock_buffer = clock.data();
    float* in = rig.h.graph.pool().control(rig.in());
    for (uint64_t f = 0; f < block; ++f) in[f] = float(f) * 0.5f;
    rig.h.process(rig.node);
    const float* out = rig.h.graph.pool().control(rig.out());
    EXPECT_EQ(out[99], 0.0f);
    EXPECT_EQ(out[100], 50.0f);
    EXPECT_EQ(out[255], 50.0f);
    // The global would otherwise point into the local vector after the test ends. The checks above
    // are EXPECT and not ASSERT, so a failed one still reaches this line.
    global_context::global_clock_buffer = nullptr;
}

// The square has magnitude 1 on each frame, so the follower sees a steady level of 1 and then
// silence, and its rise and fall are plain exponentials.
TEST(EnvFollower, ASquareRisesToSixtyThreePercentInTenMsAndFallsToThirtySevenIn100Ms) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::EnvFollower);
    const uint16_t src = h.source(K::Audio);
    h.connect(src, 0, node, envelope_follower::input_in);
    std::vector<float> env;
    uint64_t frame = 0;
    constexpr uint64_t on_frames = 44100;  // 1 s of a full-scale 100 Hz square
    // 400 blocks are about 2.3 s: one second of signal, then ample silence for the fall. The frame
    // counter runs on across blocks, so the square's phase doesn't restart with each block.
    for (int b = 0; b < 400; ++b) {
        const AudioBuffer in = h.audioOut(src);
        for (uint64_t f = 0; f < block; ++f, ++frame) {
            const float v = frame < on_frames ? ((frame / 220) % 2 ? -1.0f : 1.0f) : 0.0f;
            in.left[f] = in.right[f] = v;
        }
        h.process(node);
        env.insert(env.end(), h.controlOut(node), h.controlOut(node) + block);
    }
    // 10 ms are 441 frames, so the 441st output should be 1 - e^-1 = 0.632.
    EXPECT_NEAR(env[441 - 1], 0.632f, 0.01f);
    // 100 ms are 4,410 frames. After a full second the envelope is practically 1, so it falls to
    // e^-1 = 0.368.
    EXPECT_NEAR(env[on_frames + 4410 - 1], 0.368f, 0.01f);
    for (float v : env) ASSERT_TRUE(v >= 0 && v <= 1);
}

}  // namespace
}  // namespace graph::nodes::control
