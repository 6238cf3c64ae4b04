// The delay line driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/utilities/delay_line.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "support/audio_node_harness.h"

namespace graph::nodes::utilities::delay_line {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Frames per processed block; run() also uses it to turn block numbers into absolute frame
// numbers.
constexpr uint64_t block = 256;

// Source -> Delay Line -> sink, all of one kind.
struct Bench {
    AudioNodeHarness h;
    K kind;
    uint16_t src, delay, sink;

    explicit Bench(K k) : kind(k) {
        src = h.source(k);
        delay = h.addReal(NodeType::DelayLine);
        sink = h.add({k}, {});
        h.connect(src, 0, delay, input_in);
        h.connect(delay, output_out, sink, 0);
    }
    // Tests write the stored time straight into this data, which is how they reach times outside
    // the knob's range.
    Data& data() { return h.node(delay).data<Data>(); }
    SignalDataPool& pool() { return h.graph.pool(); }

    // Runs `blocks` blocks with `input(n)` on every channel at frame n (right channel:
    // the value shifted by `right_shift` frames); returns the left (or only) output.
    template <typename F>
    std::vector<float> run(uint64_t blocks, F input, std::vector<float>* right = nullptr, uint64_t right_shift = 0) {
        // Output is appended block after block, so out[n] lines up with input(n). Numbering
        // restarts at 0 on each call while the node keeps its ring, so a second call continues
        // from what the first one left in the line.
        std::vector<float> out;
        const uint64_t in_index = h.node(src).outputs[0].buffer_index;
        const uint64_t out_index = h.node(delay).outputs[0].buffer_index;
        for (uint64_t b = 0; b < blocks; ++b) {
            for (uint64_t f = 0; f < block; ++f) {
                const uint64_t n = b * block + f;
                switch (kind) {
                    case K::Audio:
                        pool().audio(in_index).left[f] = input(n);
                        // The guard keeps the unsigned subtraction from wrapping on the first
                        // frames, where the shifted channel has no input yet.
                        pool().audio(in_index).right[f] = n >= right_shift ? input(n - right_shift) : 0.0f;
                        break;
                    case K::Control: pool().control(in_index)[f] = input(n); break;
                    default: pool().gate(in_index)[f] = input(n) != 0.0f ? 1 : 0; break;
                }
            }
            // The whole input block must be written before this call and the output read before
            // the next one, since the same buffers are reused for each block.
            h.process(delay);
            for (uint64_t f = 0; f < block; ++f) {
                switch (kind) {
                    case K::Audio:
                        out.push_back(pool().audio(out_index).left[f]);
                        if (right) right->push_back(pool().audio(out_index).right[f]);
                        break;
                    case K::Control: out.push_back(pool().control(out_index)[f]); break;
                    default: out.push_back(float(pool().gate(out_index)[f])); break;
                }
            }
        }
        return out;
    }
};

// Captures the frame by value, so the returned function stays valid after this call ends.
auto impulseAt(uint64_t at) {
    return [at](uint64_t n) { return n == at ? 1.0f : 0.0f; };
}

TEST(DelayLine, AnImpulseComesOutAfterTheDelayForEveryKind) {
    struct Case {
        K kind;
        float seconds;
        uint64_t expected;  // round(seconds x 44,100) frames later
    };
    const Case cases[] = {
        {K::Audio, 0.25f, 11025},
        {K::Control, 0.25f, 11025},
        {K::Gate, 0.25f, 11025},
        {K::Control, 0.001f, 44},  // the shortest time: 44.1 samples, one tenth towards 45
        {K::Audio, 2.0f, 88200},   // the longest
        {K::Gate, 0.01f, 441},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << ", " << c.seconds << " s");
        Bench bench(c.kind);
        bench.data().delay_time.value = c.seconds;
        constexpr uint64_t at = 10;
        // Enough blocks to cover the expected frame and the one after it: for 11025 this is 11035
        // / 256 + 2 = 45 blocks, or 11520 frames.
        const auto out = bench.run((at + c.expected) / block + 2, impulseAt(at));
        // The part of the delay between two whole frames. 0.001 s is 44.1 samples, so the impulse
        // splits into 0.9 on frame 54 and 0.1 on frame 55.
        const float fraction = c.seconds * 44100.0f - std::floor(c.seconds * 44100.0f);
        for (uint64_t n = 0; n < out.size(); ++n) {
            float expected = 0.0f;
            if (n == at + c.expected) expected = 1.0f - fraction;
            if (n == at + c.expected + 1) expected = fraction;
            // A gate cannot carry a fraction, so it is expected on the nearer frame alone.
            if (c.kind == K::Gate) expected = expected > 0.5f ? 1.0f : 0.0f;
            ASSERT_NEAR(out[n], expected, 1e-3f) << "frame " << n;
        }
    }
}

TEST(DelayLine, FractionalDelayInterpolatesAndGatesKeepTheirLength) {
    // One graph at a time: a fixture's teardown releases all graph memory.
    {
    // 1.5 samples: the average of the inputs one and two frames back.
    Bench control(K::Control);
    control.data().delay_time.value = 1.5f / 44100.0f;  // below the knob's range
    // Starts checking at frame 2, the first whose two source frames both exist: the mean of inputs
    // 0 and 1 is 0.5, which is 2 - 1.5.
    const auto ramp = control.run(2, [](uint64_t n) { return float(n); });
    for (uint64_t n = 2; n < ramp.size(); ++n) ASSERT_NEAR(ramp[n], float(n) - 1.5f, 1e-3f) << n;
    }

    // A three-frame gate pulse stays three frames long at a fractional delay.
    Bench gate(K::Gate);
    // 100.4 samples act as 100 for a gate, so frames 20 to 22 come out as 120 to 122. Were the
    // rise and fall rounded differently, the pulse would grow or shrink.
    gate.data().delay_time.value = 100.4f / 44100.0f;
    const auto pulse = gate.run(2, [](uint64_t n) { return n >= 20 && n < 23 ? 1.0f : 0.0f; });
    for (uint64_t n = 0; n < pulse.size(); ++n) {
        ASSERT_EQ(pulse[n], n >= 120 && n < 123 ? 1.0f : 0.0f) << n;
    }
}

TEST(DelayLine, BothAudioChannelsAreDelayedAlikeThroughTheirOwnRings) {
    Bench bench(K::Audio);
    bench.data().delay_time.value = 0.01f;  // 441 frames
    std::vector<float> right;
    // The left impulse enters at 5 and leaves at 446; the right one enters at 12 and leaves at
    // 453. Silence on the right at 446 shows that the left ring does not leak into it.
    const auto left = bench.run(4, impulseAt(5), &right, 7);
    EXPECT_EQ(left[446], 1.0f);
    EXPECT_EQ(right[453], 1.0f);
    EXPECT_EQ(right[446], 0.0f);
}

// A stored time is limited just by the ring, so it may lie outside the knob's range. Modulation,
// in contrast, ends inside that range: +1 gives 2 s or 88200 frames, and minus infinity gives
// 0.001 s or 44 frames.
TEST(DelayLine, TimesAreBoundedByWhatTheLineHoldsNotByTheKnob) {
    struct Case {
        const char* name;
        float stored;
        // Empty means that Time Mod stays uncabled, which is a different case from a cable
        // carrying zero or NaN.
        std::optional<float> mod;
        uint64_t expected;  // frames
    };
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"a stored time beyond the line reads as far back as the line holds", 50.0f, {}, ring_capacity - 1},
        {"a negative stored time reads the input itself", -3.0f, {}, 0},
        {"a NaN on Time Mod reads as no modulation", 0.25f, nan, 11025},
        {"Time Mod at +1 reaches the top of the knob's range", 0.25f, 1.0f, 88200},
        {"Time Mod at -Inf reaches its bottom", 0.25f, -std::numeric_limits<float>::infinity(), 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench(K::Control);
        bench.data().delay_time.value = c.stored;
        if (c.mod) {
            const uint16_t mod = bench.h.source(K::Control);
            bench.h.connect(mod, 0, bench.delay, input_time_mod);
            bench.h.fill(bench.h.controlOut(mod), *c.mod);
        }
        const auto out = bench.run(c.expected / block + 2, impulseAt(0));
        // The bound is 0.8 and not 1 because the shortest time is 44.1 samples, which leaves about
        // 0.9 of the impulse on frame 44.
        ASSERT_GT(out[c.expected], 0.8f);
        // A NaN or infinite modulation value must not reach the output on any frame, not just the
        // expected one.
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(DelayLine, ASavedTimeIsRestoredAsSavedAndDelaysByIt) {
    {
        // 1.5 samples at 44,100 Hz, far below the knob's shortest time.
        Bench bench(K::Control);
        ASSERT_TRUE(test_support::restoreJson(bench.h.node(bench.delay),
                                              R"({"DelayLine":{"delay_time":3.4013605e-05}})"));
        // Exact equality is intended: loading must neither clamp the time to the knob's range nor
        // round it.
        EXPECT_EQ(bench.data().delay_time.value, 3.4013605e-05f);
        const auto ramp = bench.run(2, [](uint64_t n) { return float(n); });
        for (uint64_t n = 2; n < ramp.size(); ++n) ASSERT_NEAR(ramp[n], float(n) - 1.5f, 1e-3f) << n;
        // Written back as stored: the saved text reads back to the very same value.
        const std::string saved = test_support::savedJson(bench.h.node(bench.delay));
        // Overwrites the time first, so the value checked next can come from the saved text alone.
        bench.data().delay_time.value = 0.25f;
        ASSERT_TRUE(test_support::restoreJson(bench.h.node(bench.delay), saved)) << saved;
        EXPECT_EQ(bench.data().delay_time.value, 3.4013605e-05f) << saved;
    }
    // The other end of the range: 9 s is beyond the knob's 2 s and is still kept and saved
    // unchanged.
    Bench bench(K::Control);
    ASSERT_TRUE(test_support::restoreJson(bench.h.node(bench.delay), R"({"DelayLine":{"delay_time":9}})"));
    EXPECT_EQ(bench.data().delay_time.value, 9.0f);
    EXPECT_EQ(test_support::savedJson(bench.h.node(bench.delay)), R"({"DelayLine":{"delay_time":9}})");
}

TEST(DelayLine, UnpluggingTheInputSilencesTheOutputAndReplugKeepsTheRing) {
    Bench bench(K::Control);
    bench.data().delay_time.value = 0.01f;  // 441 frames
    // Puts 256 frames into the ring. With a delay of 441 none of them has come out yet.
    bench.run(1, [](uint64_t) { return 0.75f; });
    ASSERT_TRUE(bench.h.graph.disconnectPorts(bench.src, 0, bench.delay, input_in));
    // Processes one block with no cable on the input. It must be silent, and it does not count
    // towards the 441 frames.
    bench.h.process(bench.delay);
    const float* out = bench.h.controlOut(bench.delay);
    for (uint64_t f = 0; f < block; ++f) ASSERT_EQ(out[f], 0.0f) << f;

    // The ring kept what it held and paused while unplugged: reconnected, the old
    // block comes out 441 written frames after it went in.
    bench.h.connect(bench.src, 0, bench.delay, input_in);
    // Frame n here is written frame 256 + n. The old block, written as 0 to 255, comes out at 441
    // to 696, which is 185 to 440 in this run; the checks sit on both sides of each edge.
    const auto later = bench.run(2, [](uint64_t) { return 0.0f; });
    EXPECT_EQ(later[441 - 256 - 1], 0.0f);
    EXPECT_EQ(later[441 - 256], 0.75f);
    EXPECT_EQ(later[440], 0.75f);
    EXPECT_EQ(later[441], 0.0f);
}

// Removing the node queues its long buffers for release, one per audio channel, so the pending
// count rises by exactly two.
TEST(DelayLine, RemovingTheNodeHandsBothRingsBack) {
    {
        // The scope ends this graph before the helper below runs.
        AudioNodeHarness h;
        const size_t before = h.graph.pool().pendingLongBufferFrees();
        const uint16_t id = h.addReal(NodeType::DelayLine);
        ASSERT_NE(id, 0);
        EXPECT_EQ(h.node(id).data<Data>().left_ring.size, ring_capacity);
        h.graph.removeNode(id);
        EXPECT_EQ(h.graph.pool().pendingLongBufferFrees(), before + 2);
    }
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::DelayLine, 50);
}

}  // namespace
}  // namespace graph::nodes::utilities::delay_line
