// The Delay and the Delay (Synced) driven block by block at 44,100 Hz with 256-frame
// blocks: where echoes land once the glide has settled, tempo-synced targets, values
// beyond their ranges, non-finite samples, and what happens to the long buffers.
#include "graph/nodes/audio_effects_general/delay.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graph/core/commands.h"
#include "graph/services/global_context.h"
#include "graph/core/long_buffer_sizes.h"
#include "graph/nodes/audio_effects_general/chorus.h"
#include "graph/nodes/audio_effects_general/delay_synced.h"
#include "graph/nodes/filters/filter_rig.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::audio_effects_general {
namespace {

using filters::test::Noise;
using filters::test::ScopedSampleRate;
using test_support::AudioNodeHarness;

// Frames per process call. Rig::run works in whole blocks, so a requested length is rounded up to
// a multiple of this.
constexpr uint64_t block = 256;

// Sets the tempo for one scope. The old value is read in the member initializer, which runs before
// the constructor body changes it. The tempo is global, so without the restore a later test would
// inherit it.
struct ScopedTempo {
    float saved = global_context::global_bpm.load();
    explicit ScopedTempo(float bpm) { global_context::setTempo(bpm); }
    ~ScopedTempo() { global_context::global_bpm.store(saved); }
};

// A source wired to one real node under test. Members are built in declaration order and destroyed
// in reverse, so the sample rate is in place before the harness and node exist and outlives both;
// keep it first.
struct Rig {
    ScopedSampleRate rate{44100};
    AudioNodeHarness h;
    uint16_t src = h.source();
    uint16_t node;
    explicit Rig(NodeType type = NodeType::Delay) : node(h.addReal(type)) { h.connect(src, 0, node, delay::input_in); }
    // Valid for NodeType::Delay alone: a synced node stores a delay_synced::State instead, and its
    // tests must fetch that type.
    delay::Data& data() { return h.node(node).data<delay::Data>(); }

    // Runs whole blocks of `input(n)` on both channels until `frames`; returns the left output.
    template <typename F>
    std::vector<float> run(uint64_t frames, F input) {
        // The frame number given to the input starts at 0 in each call, while the node keeps its
        // line and glide from earlier calls. That is why a test can settle first and then send an
        // impulse. Asking for 2,206 frames yields 9 blocks, 2,304 samples.
        std::vector<float> out;
        for (uint64_t n0 = 0; n0 < frames; n0 += block) {
            const AudioBuffer in = h.audioOut(src);
            for (uint64_t f = 0; f < block; ++f) in.left[f] = in.right[f] = input(n0 + f);
            h.process(node);
            const AudioBuffer o = h.audioOut(node);
            for (uint64_t f = 0; f < block; ++f) {
                // NaN does not compare equal to itself, so a NaN in the output fails here too.
                EXPECT_EQ(o.left[f], o.right[f]);
                out.push_back(o.left[f]);
            }
        }
        return out;
    }
    // Silence until the glide has settled (it starts at half a second).
    void settle(uint64_t frames = 1000 * block) { run(frames, [](uint64_t) { return 0.0f; }); }
};

auto impulse = [](uint64_t n) { return n == 0 ? 1.0f : 0.0f; };

// Mix 1 removes the dry signal, so frame 0 must be silent. With feedback 0.5 the echoes at 441,
// 882, 1,323 and 1,764 are 1, 0.5, 0.25 and 0.125, with zeros between them.
TEST(Delay, OnceSettledEchoKComesAfterKDelaysWithTheFeedbackToThePowerKLessOne) {
    for (float feedback : {0.0f, 0.5f, 0.99f, 5.0f}) {
        SCOPED_TRACE(feedback);
        Rig rig;
        rig.data().mix.value = 1;
        rig.data().feedback.value = feedback;
        rig.data().delay_time.value = 0.01f;  // 441 frames
        rig.settle();
        const float g = std::min(feedback, 0.99f);  // a saved value beyond the range is held at its end
        const auto out = rig.run(5 * 441 + 1, impulse);
        for (uint64_t n = 0; n <= 4 * 441; ++n) {
            // At feedback 0 this relies on pow(0, 0) being 1: the first echo is at full level and
            // the later ones are 0.
            const float expected = n > 0 && n % 441 == 0 ? std::pow(g, float(n / 441 - 1)) : 0.0f;
            ASSERT_NEAR(out[n], expected, 1e-6f) << "frame " << n;
        }
    }
}

// Frame 441 reads 441.25 frames back, at position -0.25, so the impulse at 0 weighs 0.75. Frame
// 442 reads at position 0.75 and gives it the remaining 0.25.
TEST(Delay, AFractionalDelayInterpolatesBetweenTheTwoNearestSamples) {
    Rig rig;
    rig.data().mix.value = 1;
    rig.data().feedback.value = 0;
    rig.data().delay_time.value = 441.25f / 44100.0f;
    // Starting the glide on its target makes settling unnecessary. All four numbers are equal, so
    // target and smoothed value agree on both channels.
    rig.data().glide = {{441.25, 441.25}, {441.25, 441.25}};
    const auto out = rig.run(2 * block, impulse);
    EXPECT_NEAR(out[441], 0.75f, 1e-5f);
    EXPECT_NEAR(out[442], 0.25f, 1e-5f);
    // The neighbours stay silent, which an interpolator using more than two samples would not
    // ensure.
    EXPECT_NEAR(out[440] + out[443], 0.0f, 1e-6f);
}

TEST(Delay, MixZeroIsTheExactDryInput) {
    Rig rig;
    rig.data().mix.value = 0;
    rig.data().feedback.value = 0.9f;
    Noise noise;
    // The length must be a multiple of the block: run asks for input up to the end of its last
    // block and would otherwise read past this vector.
    std::vector<float> input(20 * block);
    for (float& v : input) v = noise.next();
    const auto out = rig.run(input.size(), [&](uint64_t n) { return input[n]; });
    for (size_t n = 0; n < input.size(); ++n) ASSERT_EQ(out[n], input[n]) << n;
}

// Checks the target the node computes, not the sound, so one block is enough and no settling is
// needed.
TEST(Delay, SyncedTargetsFollowTheTempoAndTheNoteValue) {
    struct Case {
        NodeType type;
        float bpm;
        int32_t division;  // Delay: index; Delay (Synced): the enumeration
        float modulation;  // first frame of Time Mod (Delay only); NaN: unplugged
        double seconds;
    };
    // NaN marks an unplugged input because every real number, 0 included, is a possible
    // modulation. It must be tested with isnan, since == fails on NaN.
    const float none = std::numeric_limits<float>::quiet_NaN();
    // Modulation counts in steps of a twelfth: 0.25 moves index 8 to 11, and 0.05 gives 8.6, which
    // rounds to 9, or 29,400 frames. The eighth triplet at 90 BPM lasts 0.222 s, 9,800 frames.
    const Case cases[] = {
        {NodeType::Delay, 120, 8, none, 0.5},           // "1/4": 22,050 frames
        {NodeType::Delay, 120, 12, none, 2.0},          // "1/1": 88,200
        {NodeType::Delay, 120, 20, none, 0.5},          // a saved index beyond the list: one beat
        {NodeType::Delay, 120, 8, 0.25f, 1.0},          // moved three steps, to "1/2"
        {NodeType::Delay, 120, 8, -1.0f, 0.5 / 6},      // moved to the shortest, "1/16T"
        {NodeType::Delay, 120, 8, 0.05f, 0.5 * 4 / 3},  // 8.6 steps: the nearest is "1/2T"
        {NodeType::DelaySynced, 90, int32_t(delay_synced::Division::EighthTriplet), none, 60.0 / 90 * 0.5 * 2 / 3},
        {NodeType::DelaySynced, 120, int32_t(delay_synced::Division::HalfDotted), none, 1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, division " << c.division << ", mod " << c.modulation);
        ScopedTempo tempo{c.bpm};
        Rig rig(c.type);
        // Points into the node's own storage, so it is good for as long as this round's rig. The
        // two types keep their glide in different structs, hence the branch.
        delay_lines::Glide* glide;
        if (c.type == NodeType::Delay) {
            rig.data().sync = true;
            rig.data().division = c.division;
            glide = &rig.data().glide;
            if (!std::isnan(c.modulation)) {
                const uint16_t mod = rig.h.source(SignalKind::Control);
                rig.h.connect(mod, 0, rig.node, delay::input_time_mod);
                rig.h.fill(rig.h.controlOut(mod), c.modulation);
            }
        } else {
            auto& state = rig.h.node(rig.node).data<delay_synced::State>();
            state.data.division = delay_synced::Division(c.division);
            glide = &state.glide;
        }
        rig.run(block, impulse);
        EXPECT_NEAR(glide->target[0], c.seconds * 44100, 0.01);
        EXPECT_EQ(glide->target[1], glide->target[0]);
        if (c.type == NodeType::Delay) {
            // The shown division is NaN exactly when nothing is plugged into Time Mod; with a
            // modulation it holds a number.
            EXPECT_EQ(std::isnan(rig.data().shown_division), std::isnan(c.modulation));
        }
    }
}

TEST(Delay, AWholeNoteAtOneBeatPerMinuteIsHeldAtTheEndOfTheLine) {
    ScopedTempo tempo{1};  // a whole note is 240 s, 10,584,000 frames
    Rig rig;
    rig.data().sync = true;
    rig.data().division = 12;
    rig.data().mix.value = 1;
    rig.data().feedback.value = 0;
    // A short settle will do here: the impulse needs 959,999 frames to come back, and the glide
    // finishes long before that.
    rig.settle(20 * block);
    const auto out = rig.run(960000 + block, impulse);
    // max_element returns the first maximum, so an equally loud echo arriving earlier would move
    // the peak and fail the test.
    const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
    EXPECT_EQ(peak, 959999);
    EXPECT_EQ(out[959999], 1.0f);
}

TEST(Delay, SavedValuesBeyondTheirRangesAreHeldInsideThem) {
    // A time of 1e30 plays as 5 s, NaN as the shortest time; a smoothing factor of 1 or
    // more still glides, and NaN glides at the default rate.
    struct Case {
        float time, smoothing;
        double target;      // frames
        double after_block;  // the glide after one block from half a second
    };
    const double half = 22050;
    // Repeats the node's one-pole smoothing frame by frame in double. From 22,050 towards 441, a
    // factor of 0.9999 reaches about 21,504 after one block, while 0.999999 moves less than 6
    // frames.
    auto glided = [&](double factor, double target) {
        double d = half;
        for (uint64_t f = 0; f < block; ++f) d = (1 - factor) * target + factor * d;
        return d;
    };
    // The factors are written as floats and then widened, as the node's float setting is. Plain
    // double literals differ enough to miss the 0.01 tolerance over 256 frames. A factor of -2 is
    // held at 0, so the glide lands on its target at once.
    const Case cases[] = {
        {1e30f, 0.9999f, 5 * 44100.0, glided(double(0.9999f), 5 * 44100.0)},
        {std::numeric_limits<float>::quiet_NaN(), 0.9999f, 441, glided(double(0.9999f), 441)},
        {0.01f, 1.0f, 441, glided(double(0.999999f), 441)},
        {0.01f, 7.0f, 441, glided(double(0.999999f), 441)},
        {0.01f, -2.0f, 441, 441},
        {0.01f, std::numeric_limits<float>::quiet_NaN(), 441, glided(double(0.9999f), 441)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "time " << c.time << ", smoothing " << c.smoothing);
        Rig rig;
        rig.data().delay_time.value = c.time;
        rig.data().smoothing_factor = c.smoothing;
        rig.run(block, impulse);
        EXPECT_NEAR(rig.data().glide.target[0], c.target, 0.01);
        EXPECT_NEAR(rig.data().glide.smoothed[0], c.after_block, 0.01);
    }
}

TEST(Delay, ANonFiniteSampleNeverEntersTheLine) {
    for (float bad : {NAN, INFINITY}) {
        Rig rig;
        rig.data().mix.value = 1;
        rig.data().feedback.value = 0.5f;
        rig.data().delay_time.value = 0.01f;
        rig.settle();
        // The impulse enters at frame 0 and the bad sample at frame 10, so their echoes would fall
        // on different frames, 441 and 451.
        const auto out = rig.run(6 * block, [bad](uint64_t n) { return n == 0 ? 1.0f : n == 10 ? bad : 0.0f; });
        for (float v : out) ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(out[441], 1.0f, 1e-6f) << "what the line held before goes on";
        EXPECT_NEAR(out[882], 0.5f, 1e-6f);
        // Frame 10 + 441 is where the bad sample would return; silence there shows that it went
        // into the line as zero.
        EXPECT_EQ(out[451], 0.0f);
    }
}

// --- Long buffers ---------------------------------------------------------------------

TEST(DelayLongBuffers, AMissingBufferFailsWithOutOfBuffersAndNothingStaysTaken) {
    for (NodeType type : {NodeType::Delay, NodeType::DelaySynced, NodeType::Chorus}) {
        // With none reserved the first buffer already fails. With one reserved the node gets its
        // first and fails on the second, so the first has to be given back.
        for (size_t reserved : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << int(type) << " with " << reserved << " buffer(s) reserved");
            allocators::ArenaMemorySource graph_source;
            // Long buffers get a source of their own, so that they can be made to fail while the
            // pool's other memory still works.
            allocators::ArenaMemorySource long_source;
            SignalDataPool pool;
            GraphConfig config;
            config.max_nodes = 4;
            ASSERT_TRUE(pool.init(config, block, graph_source, long_source));
            const auto sizes = longBufferSizes(type);
            ASSERT_EQ(sizes.size(), 2u);
            ASSERT_EQ(pool.preallocateLongBuffers(1, sizes.data(), reserved), reserved);
            // Must come after the reservation, which draws on the same source.
            long_source.failAfter(0);  // nothing more to be had
            auto arena = std::make_unique<std::byte[]>(node_arena_size + 64);
            // Rounds up to a multiple of 64, for which the 64 spare bytes above make room: an
            // address ending in 48 moves up 16 bytes, an aligned one stays put.
            void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(arena.get()) + 63) & ~uintptr_t(63));
            const auto made = Node::init(1, type, aligned, pool);
            ASSERT_FALSE(made.has_value());
            EXPECT_EQ(made.error(), Error::OutOfBuffers);
            // Released buffers wait in a queue until drained, so counting live blocks before this
            // would still include them.
            pool.drainLongBufferFrees();
            EXPECT_EQ(long_source.liveBlocks(), 0u);
            pool.deinit();
        }
    }
}

TEST(DelayLongBuffers, RemovingANodeHandsBothLinesBack) {
    for (NodeType type : {NodeType::Delay, NodeType::DelaySynced, NodeType::Chorus}) {
        AudioNodeHarness h;
        // Removal queues the two lines instead of freeing them on the spot, so the test compares
        // the queue's length before and after.
        const size_t before = h.graph.pool().pendingLongBufferFrees();
        const uint16_t id = h.addReal(type);
        ASSERT_NE(id, 0);
        h.graph.removeNode(id);
        EXPECT_EQ(h.graph.pool().pendingLongBufferFrees(), before + 2) << int(type);
    }
}

TEST(DelayLongBuffers, TwoHundredDelaysMadeAndRemovedThroughTheCommandRingLeaveMemoryWhereItWas) {
    AudioNodeHarness h(300);
    // Large blocks may be mapped on their own, which glibc counts in hblkhd and not in uordblks,
    // so both are needed. Converting to double lets the later subtraction go below zero.
    auto inUse = [] {
        const struct mallinfo2 info = mallinfo2();
        return double(info.uordblks + info.hblkhd);
    };
    auto answer = [&] {
        GraphResponse r;
        EXPECT_TRUE(h.responses.pop(r));
        return r;
    };
    // Clears frees left from setup, which would otherwise lower the later reading and could hide a
    // leak.
    h.graph.pool().drainLongBufferFrees();
    const double before = inUse();
    for (int i = 0; i < 200; ++i) {
        const uint16_t id = h.graph.reserveNodeId(NodeType::Delay);  // main thread: the lines are made here
        ASSERT_NE(id, 0);
        ASSERT_TRUE(postGraphCommand(h.commands, GraphCommand::addNode(toIndex(NodeType::Delay), id)));
        h.graph.drainCommandQueue();  // what the audio thread does at the start of a block
        ASSERT_EQ(answer().ok, 1) << "round " << i;
        ASSERT_TRUE(postGraphCommand(h.commands, GraphCommand::removeNode(id)));
        h.graph.drainCommandQueue();
        // Takes the removal's response off the ring; left there, it would be read as the next
        // round's answer to its add command.
        answer();
        h.graph.pool().drainLongBufferFrees();  // the main loop, every frame
    }
    const double after = inUse();
    std::printf("heap in use: %.0f bytes before, %.0f after 200 Delays\n", before, after);
    // The bound lies below the size of a single line, so even one line lost in 200 rounds fails.
    EXPECT_LT(std::abs(after - before), 1e6) << "one line is 3.84 MB";
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general
