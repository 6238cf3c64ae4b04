// The Stutter and the Buffer Scrambler driven block by block at 44,100 Hz with 256-frame
// blocks: which recorded frames come out, and when.
#include "graph/nodes/audio_effects_general/stutter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <vector>

#include "graph/services/global_context.h"
#include "graph/core/long_buffer_sizes.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/audio_effects_general/buffer_scrambler.h"
#include "graph/nodes/audio_effects_general/effect_rig.h"

namespace graph::nodes::audio_effects_general {
namespace {

using test::EffectRig;
using K = SignalKind;

// A ramp tells each recorded frame apart; the right channel runs negative.
float ramp(uint64_t n) { return float(n); }
// Floats hold whole numbers exactly up to 2^24, far above the roughly 36,000 frames of the longest
// run here, so recorded frames can be compared for equality.
float negativeRamp(uint64_t n) { return -float(n); }

// The member initializer reads the old tempo before the constructor body stores the new one, and
// the destructor puts it back, so a test that returns early on a failed assertion does not leak
// its tempo into the next.
struct ScopedTempo {
    float saved = global_context::global_bpm.load();
    explicit ScopedTempo(float bpm) { global_context::global_bpm.store(bpm); }
    ~ScopedTempo() { global_context::global_bpm.store(saved); }
};

// A Stutter with a gate source on Trig that is high on [on, off).
struct StutterRig : EffectRig {
    uint16_t trig;
    // Equal bounds make an empty window, so the gate stays low until a test sets both.
    uint64_t on = 0, off = 0;
    StutterRig() : EffectRig(NodeType::Stutter) { trig = source(stutter::input_trig, K::Gate); }
    stutter::Data& d() { return data<stutter::Data>(); }
    // The gate is rewritten before every block because the window is given in absolute frames,
    // counted from the start of the rig and not from the start of this call.
    void runFor(uint64_t blocks) {
        for (uint64_t b = 0; b < blocks; ++b) {
            for (uint64_t f = 0; f < blockLength(); ++f) gate(trig)[f] = frame + f >= on && frame + f < off ? 1 : 0;
            run(1, ramp, negativeRamp);
        }
    }
};

TEST(Stutter, ATriggerRepeatsTheSliceEndingThereThenTheDrySignalReturns) {
    // 0.01 s is 441 frames; four passes cover frames f to f + 1763.
    struct Case {
        const char* name;
        uint64_t gate_frames;
    };
    // The four passes end at frame 2764. The held gate stays high until frame 7000 and the run
    // covers 10,240 frames, so a repeat caused by the gate level would show up as a wrong frame.
    const Case cases[] = {
        {"a short trigger still plays every repeat", 10},
        {"a held gate does not retrigger", 6000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StutterRig r;
        r.d().length.value = 0.01f;
        r.d().repeats.value = 4;
        constexpr uint64_t f = 1000;
        r.on = f;
        r.off = f + c.gate_frames;
        r.runFor(40);
        for (uint64_t n = 0; n < r.left.size(); ++n) {
            float expected = ramp(n);
            // The slice includes the trigger frame itself, hence 440 and not 441. Frame 1000 plays
            // recorded frame 560, frame 1440 plays 1000, and frame 1441 is back at 560.
            if (n >= f && n < f + 1764) expected = ramp(f - 440 + (n - f) % 441);
            ASSERT_EQ(r.left[n], expected) << "frame " << n;
            ASSERT_EQ(r.right[n], -expected) << "frame " << n;
        }
    }
}

TEST(Stutter, PassesTheInputWithoutATriggerOrAtMixZero) {
    struct Case {
        const char* name;
        bool trig_connected;
        float mix;
    };
    // Mix 0.5 without a trigger must still give the full input, not half of it. At mix 0 the
    // trigger does arrive, but only the dry signal may be heard.
    const Case cases[] = {
        {"Trig unconnected, mix 1", false, 1.0f},
        {"Trig unconnected, mix 0.5", false, 0.5f},
        {"triggered at mix 0", true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EffectRig r(NodeType::Stutter);
        r.data<stutter::Data>().mix.value = c.mix;
        if (c.trig_connected) {
            const uint16_t trig = r.source(stutter::input_trig, K::Gate);
            std::fill_n(r.gate(trig), blockLength(), uint8_t(1));
        }
        r.run(3, ramp);
        for (uint64_t n = 0; n < r.left.size(); ++n) ASSERT_EQ(r.left[n], ramp(n)) << n;
    }
}

TEST(Stutter, SyncTakesTheSliceFromTheTempoAndLenModMovesTheDivision) {
    ScopedTempo tempo(120.0f);
    StutterRig r;
    r.d().sync = true;
    r.d().division = 7;  // "1/8": half a beat, 0.25 s
    r.d().repeats.value = 2;
    // At 120 BPM the slice is 0.25 x 44100 = 11025 frames, so the trigger has to come later than
    // that for the whole slice to be recorded. It starts at frame 976, and both passes end at
    // 34,050, inside the 35,840 frames of this run.
    r.on = 12000;
    r.off = 12001;
    r.runFor(140);
    EXPECT_EQ(r.d().slice_length, 11025u);
    EXPECT_EQ(r.left[12000], ramp(12000 - 11024));
    EXPECT_EQ(r.left[12000 + 11025], ramp(12000 - 11024));  // the second pass starts over
    EXPECT_EQ(r.left[12000 + 2 * 11025], ramp(12000 + 2 * 11025));
    // NaN stands for no modulated division to show while Len Mod is unconnected.
    EXPECT_TRUE(std::isnan(r.d().shown_division));

    // Len Mod at +0.25 moves "1/8" (7) by a quarter of the list to 10, "1/16": 0.125 s.
    const uint16_t mod = r.source(stutter::input_length_mod, K::Control);
    std::fill_n(r.control(mod), blockLength(), 0.25f);
    // The window moves to frame 10 of the next block, after both earlier passes are over, so this
    // trigger starts a new slice with the modulated length.
    r.on = r.frame + 10;
    r.off = r.on + 1;
    r.runFor(1);
    // 0.125 x 44100 is 5512.5, and the half frame is dropped.
    EXPECT_EQ(r.d().slice_length, 5512u);
    EXPECT_EQ(r.d().shown_division, 10.0f);
}

TEST(Stutter, StoredValuesOutsideTheirRangesAreBoundedBeforeTheyCount) {
    ScopedTempo tempo(120.0f);
    struct Case {
        const char* name;
        float length;
        int32_t repeats;
        bool sync;
        int32_t division;
        uint64_t slice;   // frames
        int32_t target;   // passes
    };
    // The stored values reach the node without passing through a control, so the bounds must be
    // applied at the trigger. For instance, 50 s would be 2,205,000 frames, while an out-of-range
    // division falls back to 0.25 s, or 11025 frames.
    const Case cases[] = {
        {"repeats above the range play 32 passes", 0.01f, 500, false, 7, 441, 32},
        {"repeats below the range play once", 0.01f, -7, false, 7, 441, 1},
        {"a length beyond the capture buffer takes all of it", 50.0f, 4, false, 7, 191999, 4},
        {"a length below the range takes one frame", -1.0f, 4, false, 7, 1, 4},
        {"a division past the list is an eighth note", 0.1f, 4, true, 40, 11025, 4},
        {"a negative division is an eighth note", 0.1f, 4, true, -3, 11025, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StutterRig r;
        r.d().length.value = c.length;
        r.d().repeats.value = c.repeats;
        r.d().sync = c.sync;
        r.d().division = c.division;
        r.on = 300;
        r.off = 301;
        // Two blocks reach frame 511, just past the trigger at 300, which is enough because only
        // the fields set by the trigger are read. They keep their values after playback: the
        // one-frame slice has finished its four passes by frame 304.
        r.runFor(2);
        EXPECT_EQ(r.d().slice_length, c.slice);
        EXPECT_EQ(r.d().repeat_target, c.target);
    }
}

TEST(Stutter, PauseStopsTheSliceAndAnUnpluggedInputChangesNothing) {
    StutterRig r;
    r.d().length.value = 0.01f;
    r.on = 300;
    r.off = 301;
    r.runFor(2);  // the slice plays
    ASSERT_EQ(r.d().active, 1);
    r.node().onPause(r.node());
    EXPECT_EQ(r.d().active, 0);
    r.runFor(1);
    // Even a single pass of 441 frames from frame 300 would last until 741, so dry input from
    // frame 512 on can only come from the pause.
    for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_EQ(r.left[512 + f], ramp(512 + f));

    // With the input unplugged the node must neither advance its recording nor play, so the write
    // position is kept for comparison and the last block must be zero.
    const uint64_t write = r.d().write_position;
    ASSERT_TRUE(r.h.graph.disconnectPorts(r.src, 0, r.fx, stutter::input_in).has_value());
    r.runFor(1);
    EXPECT_EQ(r.d().write_position, write);
    EXPECT_TRUE(std::all_of(r.left.end() - 256, r.left.end(), [](float v) { return v == 0.0f; }));
}

// --- Buffer Scrambler --------------------------------------------------------------

struct ScramblerRig : EffectRig {
    uint16_t trig;
    std::vector<uint64_t> triggers;  // frames with a one-frame trigger
    ScramblerRig() : EffectRig(NodeType::BufferScrambler) { trig = source(buffer_scrambler::input_trig, K::Gate); }
    buffer_scrambler::Data& d() { return data<buffer_scrambler::Data>(); }
    // The input is a template parameter so that tests can pass lambdas as well as ramp.
    template <typename F>
    void runFor(uint64_t blocks, F in) {
        for (uint64_t b = 0; b < blocks; ++b) {
            for (uint64_t f = 0; f < blockLength(); ++f) {
                const uint64_t n = frame + f;
                // Each listed frame gives one high sample, so neighbouring entries would join into
                // a single longer gate. Entries are absolute frames and may be set anew between
                // runs.
                gate(trig)[f] = std::find(triggers.begin(), triggers.end(), n) != triggers.end() ? 1 : 0;
            }
            run(1, in);
        }
    }
};

TEST(BufferScrambler, BeforeTheFirstTriggerOnlyTheDryShareIsHeard) {
    for (float mix : {1.0f, 0.25f}) {
        SCOPED_TRACE(mix);
        ScramblerRig r;
        r.d().mix.value = mix;
        // The input is never below 0.5, so a wet share leaking in, or a dry share missing, cannot
        // hide behind a zero sample. At mix 0.25 the output is 0.75 of the input.
        r.runFor(4, [](uint64_t n) { return 0.5f + float(n % 7); });
        for (uint64_t n = 0; n < r.left.size(); ++n) {
            ASSERT_FLOAT_EQ(r.left[n], (1.0f - mix) * (0.5f + float(n % 7))) << n;
        }
    }
}

TEST(BufferScrambler, ScatterZeroPlaysTheChunksInRecordedOrderFromTheSecondTrigger) {
    // 0.1 s: 4410 frames in 8 chunks of 551. The first trigger plays the bank that
    // recorded with a capture length of 1; the second plays what the first started.
    ScramblerRig r;
    r.d().size.value = 0.1f;
    r.d().scatter.value = 0.0f;
    // The triggers are exactly one capture length apart, so the bank started at t1 has just been
    // filled when t2 swaps it in.
    constexpr uint64_t t1 = 1000, t2 = t1 + 4410;
    r.triggers = {t1, t2};
    r.runFor(50, ramp);
    const uint64_t c = 4410 / 8;
    ASSERT_EQ(r.d().chunk_length, c);
    // Eight chunks of 551 play 4408 of the 4410 recorded frames; the last two are left out by the
    // integer division. Frame t2 + 551 plays recorded frame 1551, the start of the second chunk.
    for (uint64_t n = t2; n < t2 + 8 * c; ++n) ASSERT_EQ(r.left[n], ramp(t1 + (n - t2))) << n;
    // Then the order starts again from the first chunk.
    EXPECT_EQ(r.left[t2 + 8 * c], ramp(t1));
}

TEST(BufferScrambler, ScatterReordersWholeChunksAndReverseReadsThemBackwards) {
    for (bool reverse : {false, true}) {
        SCOPED_TRACE(reverse ? "reverse" : "forward");
        ScramblerRig r;
        r.d().size.value = 0.1f;
        r.d().scatter.value = 1.0f;
        r.d().reverse = reverse;
        constexpr uint64_t t1 = 1000, t2 = t1 + 4410;
        r.triggers = {t1, t2};
        r.runFor(50, ramp);
        const uint64_t c = r.d().chunk_length;
        std::vector<uint64_t> order;
        for (uint64_t slot = 0; slot < 8; ++slot) {
            const uint64_t start = t2 + slot * c;
            const float first = r.left[start];
            // On a ramp the first sample of a slot tells which chunk is playing. Reversed, it is
            // the last frame of the chunk, but the division still rounds down to the same number:
            // chunk 3 starts at offset 3 x 551 + 550 = 2203, and 2203 / 551 is 3.
            const uint64_t chunk = uint64_t(first - float(t1)) / c;
            order.push_back(chunk);
            for (uint64_t p = 0; p < c; ++p) {
                const uint64_t q = reverse ? c - 1 - p : p;
                ASSERT_EQ(r.left[start + p], ramp(t1 + chunk * c + q)) << "slot " << slot << ", frame " << p;
            }
        }
        // Sorting a copy shows that every chunk plays exactly once, and keeps the real order for
        // the check that something moved.
        std::vector<uint64_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint64_t> all(8);
        std::iota(all.begin(), all.end(), 0);
        EXPECT_EQ(sorted, all) << "a permutation of the eight chunks";
        EXPECT_NE(order, all) << "scatter 1 moves at least one chunk with the fixed seed";
    }
}

TEST(BufferScrambler, SmoothOneCrossfadesIntoTheNextChunkOverHalfAChunk) {
    // 0.01 s: 441 frames in 2 chunks of 220; the fade is min(220 / 2, 1024) = 110 frames.
    ScramblerRig r;
    r.d().size.value = 0.01f;
    r.d().chunks.value = 2;
    r.d().scatter.value = 0.0f;
    r.d().smooth.value = 1.0f;
    constexpr uint64_t t1 = 1000, t2 = t1 + 441;
    r.triggers = {t1, t2};
    r.runFor(10, ramp);
    constexpr uint64_t c = 220, x = 110;
    for (uint64_t p = 0; p < c - x; ++p) ASSERT_EQ(r.left[t2 + p], ramp(t1 + p)) << p;
    for (uint64_t p = c - x; p < c; ++p) {
        // The gain of the old chunk falls from 1 at p = 110 to 1/110 at p = 219, while the next
        // chunk is read from its start. At p = 165 both weigh one half: 0.5 x 1165 + 0.5 x 1275 =
        // 1220.
        const float g = float(c - p) / float(x);
        const float expected = g * ramp(t1 + p) + (1.0f - g) * ramp(t1 + c + (p - (c - x)));
        ASSERT_NEAR(r.left[t2 + p], expected, 1e-3f) << p;
    }
    // The next chunk carries on after the part already heard.
    EXPECT_EQ(r.left[t2 + c], ramp(t1 + c + x));
}

TEST(BufferScrambler, FreezeKeepsBothBanksAndStoredChunksAreBounded) {
    ScramblerRig r;
    r.d().size.value = 0.01f;
    r.d().scatter.value = 0.0f;
    r.d().chunks.value = 1000;  // from a file: limited to 64 at the trigger
    // The triggers are 600 frames apart, more than the 441 of a capture, so the second one plays a
    // full bank.
    r.triggers = {600, 1200};
    r.runFor(8, ramp);
    EXPECT_EQ(r.d().chunk_count, 64u);
    EXPECT_EQ(r.d().chunk_length, 441u / 64u);

    // Frozen, the banks swap on every trigger but keep what they held: nothing of the
    // negative input comes out, though each bank would have been rewritten by then.
    r.d().freeze = true;
    r.d().chunks.value = 2;
    const uint8_t playing = r.d().playing_bank;
    const uint64_t start = r.frame;
    // Two triggers swap the banks twice, which brings playing_bank back to its earlier value. The
    // new chunk count of 2 shows that triggers still take effect while frozen.
    r.triggers = {start + 100, start + 700};
    r.runFor(4, [](uint64_t) { return -1.0f; });
    EXPECT_EQ(r.d().chunk_count, 2u);
    EXPECT_EQ(r.d().playing_bank, playing);
    for (uint64_t n = start; n < r.frame; ++n) ASSERT_GE(r.left[n], 0.0f) << n;
}

// The first rig's output is the reference for the second. The orders must therefore not depend on
// the node instance or on state left behind by an earlier one.
TEST(BufferScrambler, EveryNodeDrawsTheSameOrders) {
    std::vector<float> first;
    for (int i = 0; i < 2; ++i) {
        ScramblerRig r;
        r.d().size.value = 0.1f;
        r.d().chunks.value = 16;
        r.triggers = {1000, 5410, 9820};
        r.runFor(60, ramp);
        if (i == 0) first = r.left;
        else EXPECT_EQ(r.left, first);
    }
}

TEST(GlitchEffects, MissingLongBuffersRefuseTheNodeAndGiveBackWhatWasTaken) {
    struct Case {
        NodeType type;
        int buffers;
    };
    const Case cases[] = {{NodeType::Stutter, 2}, {NodeType::BufferScrambler, 4}};
    for (const Case& c : cases) {
        // Every budget below the full need is tried, so the creation fails once at each buffer in
        // turn, including the very first.
        for (int budget = 0; budget < c.buffers; ++budget) {
            SCOPED_TRACE(testing::Message() << nodeTypeTagName(c.type) << " with " << budget << " buffers");
            // The node id's reserved buffers run out after `budget`, and the memory with them.
            GraphConfig config;
            config.max_nodes = 4;
            allocators::ArenaMemorySource graph_source;
            test::RationedMemory long_source(budget);
            SignalDataPool pool;
            ASSERT_TRUE(pool.init(config, 256, graph_source, long_source));
            const std::span<const uint64_t> sizes = longBufferSizes(c.type);
            ASSERT_EQ(sizes.size(), size_t(c.buffers));
            // The buffers are reserved for id 1, the same id that Node::init gets below; under
            // another id they would not be found.
            ASSERT_EQ(pool.preallocateLongBuffers(1, sizes.data(), size_t(budget)), budget);
            std::vector<std::byte> arena(node_arena_size + 64);
            // Rounds the address up to a multiple of 64. At most 63 bytes are skipped, which the
            // 64 extra bytes cover: an address of 16 becomes 79, and masking gives 64.
            void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(arena.data()) + 63) & ~uintptr_t(63));
            const Result<Node> made = Node::init(1, c.type, aligned, pool);
            ASSERT_FALSE(made.has_value());
            EXPECT_EQ(made.error(), Error::OutOfBuffers);
            // Each buffer obtained before the failure must be queued for freeing, so the count
            // equals the budget.
            EXPECT_EQ(pool.pendingLongBufferFrees(), size_t(budget));
            pool.deinit();
        }
    }
}

TEST(GlitchEffects, AddingAndRemovingLeavesThePoolAsItWas) {
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::Stutter, 20);
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::BufferScrambler, 20);
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general
