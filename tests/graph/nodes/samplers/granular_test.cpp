// Granular driven frame by frame and block by block: when grains start (at a rate, on
// the tempo grid, under Freeze, with every grain busy), the live recorder and its swap,
// bounded output under hostile modulation, the display records, the saved record and
// the long buffers.
#include "graph/nodes/samplers/granular.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/core/long_buffer_sizes.h"
#include "graph/core/sample_drop.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/services/global_context.h"
#include "support/audio_node_harness.h"
#include "gui/nodes/gui_node.h"
#include "support/pool_fixture.h"

namespace graph::nodes::samplers::granular {
namespace {

// Only the hostile-modulation test feeds these two in. A comparison with NaN is false, so its
// bounds checks fail on a NaN output as well as on one that is too large.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// A Granular node on a pool of `block_length`-frame blocks, with cables a test fills.
struct Rig {
    test_support::PoolFixture fixture;
    Node node;
    gui::GUINode gui_node;
    uint64_t frame = 0;  // frames run so far

    // The engine rate is stored before the node is made, and every frame count in the tests below
    // is worked out at 44,100 Hz. Reseeding the shared generator gives each Rig the same sequence
    // to begin from, whichever tests ran earlier.
    explicit Rig(uint64_t block_length = 256) : fixture(64, block_length) {
        engine_sample_rate.store(44100.0f);
        random::shared_rng_state.seed(12345);
        auto made = Node::initWith(1, init, fixture.arena(), fixture.pool);
        EXPECT_TRUE(made.has_value());
        if (made) node = *made;
    }
    // The body runs before the members are destroyed, so deinit still finds the pool and arena of
    // `fixture` alive. The null check covers a failed initWith, which leaves `node` as it was
    // default-constructed.
    ~Rig() {
        if (node.deinit) node.deinit(node);
    }
    State& s() { return node.data<State>(); }
    Data& d() { return s().data; }
    SignalDataPool& pool() { return fixture.pool; }
    uint64_t block() const { return fixture.pool.blockLength(); }

    // Wires an input by hand: takes a pool buffer of the given kind and marks the input as having
    // one connection. The result of allocateBuffer is dereferenced unchecked, so the pool must
    // have a buffer left. A second call for the same input points it at a new buffer, and pointers
    // from the first call then no longer feed the node.
    uint64_t cable(uint8_t input, SignalKind kind) {
        const uint64_t index = *pool().allocateBuffer(kind);
        node.inputs[input].buffer_index = index;
        node.inputs[input].connection_count = 1;
        return index;
    }
    float* control(uint8_t input) { return pool().control(cable(input, SignalKind::Control)); }
    uint8_t* gate(uint8_t input) { return pool().gate(cable(input, SignalKind::Gate)); }
    AudioBuffer in() { return pool().audio(cable(input_in, SignalKind::Audio)); }
    AudioBuffer out() const { return fixture.pool.audio(node.outputs[output_out].buffer_index); }

    void run() {
        node.process(node);
        frame += block();
    }
    // Loading goes on in the background, so the wait has to come before the refresh; otherwise
    // refreshGUI could run before the file is ready. Tests that restore a record repeat the same
    // order.
    void drop(const std::string& path) {
        node.onSampleDrop(node, path, SampleDropInfo{});
        assets::asset_manager.waitIdle();
        node.refreshGUI(gui_node, node);
    }
    size_t activeGrains() const {
        size_t n = 0;
        for (size_t k = 0; k < grain_count; ++k) n += node.data<State>().grains[k].active ? 1 : 0;
        return n;
    }
    // Runs single-frame blocks until `frames` frames have run; returns the frames at
    // which a grain started (it has rendered exactly one frame when the block ends).
    // `before(frame)` runs before each frame.
    template <typename Before>
    std::vector<uint64_t> starts(uint64_t frames, Before before) {
        // Blocks must be one frame long: in a longer block a grain could start and age several
        // frames before the check below sees it, and its start would be missed.
        EXPECT_EQ(block(), 1u);
        std::vector<uint64_t> found;
        for (uint64_t f = 0; f < frames; ++f) {
            before(f);
            run();
            // A new grain renders in the frame it starts and so ends it at age 1; a frame later it
            // is at 2, which is why each start is found once. The frames returned count from this
            // call, not from `frame`.
            for (size_t k = 0; k < grain_count; ++k)
                if (s().grains[k].active && s().grains[k].age == 1.0f) found.push_back(f);
        }
        return found;
    }
    std::vector<uint64_t> starts(uint64_t frames) {
        return starts(frames, [](uint64_t) {});
    }
};

struct GranularTest : test_support::StoreFixture {
    // A 10 s mono sine: every grain stays inside it.
    std::string longFile() const { return sineFile("long.wav", 441000, 100.0f); }
};

// The countdown begins spent, so frame 0 starts a grain. At 10 a second it is reset to 0.1 s,
// ideally 4,410 frames, but subtracting 1/44100 in single precision leaves a trace above zero at
// that point, and the grain comes one frame later. The run of 4 x 4411 + 1 frames ends exactly on
// the fifth start, 17644.
TEST_F(GranularTest, FreeRunningGrainsStartAtTheFirstFrameAndEvery4411FramesAtDensity10) {
    Rig rig(1);
    rig.drop(longFile());
    EXPECT_EQ(rig.starts(4 * 4411 + 1), (std::vector<uint64_t>{0, 4411, 8822, 13233, 17644}));
}

TEST_F(GranularTest, FreezeHoldsTheCountdownAndItResumesWhereItStopped) {
    struct Case {
        uint64_t from, to;  // Freeze high on [from, to)
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {1000, 3000, {0, 6411}},        // 2,000 frames held: the next grain 2,000 frames later
        {4000, 9000, {0, 9411}},        // due while frozen: none, then 411 frames after release
        {0, 100, {100, 4511}},          // nothing at all while frozen from the start
    };
    // Each frozen frame pushes the pending start back by one: 4411 + 2000 = 6411 in the first case
    // and 4411 + 5000 = 9411 in the second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        Rig rig(1);
        rig.drop(longFile());
        uint8_t* freeze = rig.gate(input_freeze);
        // The run ends on the last expected frame, so a late start is missing from the list and an
        // early one shows up as an extra.
        const auto found = rig.starts(c.expected.back() + 1, [&](uint64_t f) { freeze[0] = f >= c.from && f < c.to; });
        EXPECT_EQ(found, c.expected);
    }
}

TEST_F(GranularTest, WithEveryGrainPlayingADueGrainIsDroppedNotPostponed) {
    // Grains of 500 ms at about 187 per second: 64 are busy long before the first ends.
    auto configure = [](Rig& rig, float size) {
        rig.d().grain_density.value = 100.0f;
        rig.d().grain_size.value = size;
        float* dens = rig.control(input_density_mod);
        for (uint64_t f = 0; f < rig.block(); ++f) dens[f] = 0.9f;
    };
    const std::string file = longFile();
    // A 1 ms grain lasts about 44 frames and is over well before the next is due, so this rig's
    // starts are the complete schedule to compare with.
    Rig reference(1);  // short grains: every due grain starts
    reference.drop(file);
    configure(reference, 1.0f);
    Rig busy(1);
    busy.drop(file);
    configure(busy, 500.0f);
    const uint64_t frames = 30000;
    const std::vector<uint64_t> due = reference.starts(frames);
    std::set<uint64_t> full;  // frames at which all 64 were playing before the frame
    // The callback runs ahead of the frame, so it records the slots as the scheduler will find
    // them. Comparing with the other rig's schedule works because a dropped start still resets the
    // countdown: later due frames stay the same.
    const std::vector<uint64_t> started = busy.starts(frames, [&](uint64_t f) {
        if (busy.activeGrains() == grain_count) full.insert(f);
    });
    ASSERT_GT(due.size(), 100u);
    std::vector<uint64_t> expected;
    for (uint64_t f : due) {
        // A grain ending at this frame frees its slot only as the frame renders.
        if (!full.contains(f)) expected.push_back(f);
    }
    EXPECT_EQ(started, expected);
    EXPECT_LT(started.size(), due.size()) << "some due grains were dropped";
    EXPECT_GT(started.size(), grain_count) << "grains start again once slots are free";
}

TEST_F(GranularTest, TempoSyncStartsAGrainAtEveryTickChangeInEitherDirection) {
    struct Case {
        int32_t division;
        std::vector<double> beats;  // the beat position of each one-frame block
        std::vector<uint64_t> expected;
    };
    // The tick is the beat position divided by the grid, rounded down. In the first row 0.2 is
    // tick 0, 0.3 is tick 1 (frame 3), 0.6 is tick 2 (frame 6) and the jump back to 0.1 is tick 0
    // again (frame 7). Opening on tick 0 starts nothing.
    const Case cases[] = {
        {2, {0.0, 0.1, 0.2, 0.3, 0.3, 0.3, 0.6, 0.1, 0.1}, {3, 6, 7}},  // 0.25-beat grid, back to tick 0
        {4, {0.0, 0.5, 1.2, 1.9, 2.0, 0.5}, {2, 4, 5}},                  // one beat
        {6, {0.0, 3.9, 4.0, 7.9, 8.0}, {2, 4}},                          // a bar of four beats
        {9, {0.0, 0.1, 0.3, 0.3, 0.5}, {2, 4}},                          // unknown: 0.25 beats
        {-1, {0.0, 0.26, 0.4}, {1}},
    };
    const std::string file = longFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.division);
        Rig rig(1);
        rig.drop(file);
        rig.d().tempo_sync = true;
        rig.d().sync_division = c.division;
        // With no advance per frame, the beat moves only where the callback below stores a new
        // position.
        global_context::beats_per_frame.store(0.0);
        const auto found = rig.starts(c.beats.size(), [&](uint64_t f) { global_context::beat_position.store(c.beats[f]); });
        EXPECT_EQ(found, c.expected);
    }
    // The beat position is global and outlives the rig, so it is put back for the tests that
    // follow.
    global_context::beat_position.store(0.0);
}

TEST_F(GranularTest, TheRecorderFillsTheLiveBufferStopsAtItsEndAndSwaps) {
    Rig rig;
    const AudioBuffer in = rig.in();
    for (uint64_t f = 0; f < rig.block(); ++f) {
        in.left[f] = 0.5f;
        in.right[f] = -0.25f;
    }
    rig.s().rec_toggle = true;
    rig.run();
    EXPECT_TRUE(rig.s().recording);
    // `playback` is the index of the buffer that sounds; the other one takes the recording until
    // the swap exchanges their roles.
    EXPECT_EQ(rig.s().live[1 - rig.s().playback].frames, rig.block());
    while (rig.s().recording && rig.frame < 2 * live_frames) rig.run();
    // 768,000 is exactly 3,000 blocks of 256, so the recording ends on a block boundary and the
    // counts can be equal. The loop's limit of twice that length keeps a recorder that never stops
    // from hanging the test.
    EXPECT_EQ(rig.frame, live_frames) << "768,000 frames end the recording";
    const LiveBuffer& played = rig.s().live[rig.s().playback];
    EXPECT_EQ(played.frames, live_frames);
    // Samples are interleaved, left then right: index 0 is the first left value and 2 x
    // live_frames - 1 the last right one.
    EXPECT_EQ(played.samples[0], 0.5f);
    EXPECT_EQ(played.samples[2 * live_frames - 1], -0.25f);
    EXPECT_EQ(rig.s().live[1 - rig.s().playback].frames, 0u) << "the old playback buffer records next";

    rig.node.refreshGUI(rig.gui_node, rig.node);
    const Data& d = rig.d();
    EXPECT_EQ(std::string_view(d.display_name, d.display_name_len), "Live");
    EXPECT_EQ(rig.s().waveform_view.peak_count, 64u);
    EXPECT_FLOAT_EQ(rig.s().waveform_view.peaks[63], 0.5f);
    EXPECT_EQ(rig.s().waveform_view.drag_path_len, 0u);

    // With In connected the take is the source: grains sound without any sample.
    for (int b = 0; b < 20; ++b) rig.run();
    // The 20 blocks make 5,120 frames, more than the 4,411 between grains at the default density,
    // so a start must fall among them.
    EXPECT_GT(rig.activeGrains(), 0u);
    EXPECT_NE(rig.out().left[rig.block() - 1], 0.0f);
    rig.node.refreshGUI(rig.gui_node, rig.node);
    EXPECT_EQ(rig.s().waveform_view.play_marker_count, rig.activeGrains());
    // Play markers are fractions of the source, and the position knob defaults to 0.5. The
    // tolerance leaves room for jitter and for how far the grain has travelled.
    EXPECT_NEAR(rig.s().waveform_view.play_markers[0], 0.5f, 0.1f);
}

TEST_F(GranularTest, RecGateEdgesAndTheRecToggleEachFlipTheRecorder) {
    Rig rig;
    uint8_t* rec = rig.gate(input_rec);
    struct Step {
        uint8_t gate;
        bool toggle;
        bool recording;  // after the block
    };
    // The rows run on one rig and each builds on the state left by the one before, so their order
    // matters. It is a change of the toggle that flips the recorder, not its value: turning it on
    // stops a recording that the gate began.
    const Step steps[] = {
        {1, false, true},   // rising edge: starts
        {1, false, true},   // held: one recording
        {0, false, true},
        {1, false, false},  // next rising edge: stops
        {0, true, true},    // the toggle turned on: starts
        {0, false, false},  // turned off: stops
        {1, false, true},   // the gate starts one
        {1, true, false},   // the toggle stops it
        {0, false, true},   // turned off again: starts a new one
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        rec[0] = steps[i].gate;
        rig.s().rec_toggle = steps[i].toggle;
        rig.run();
        EXPECT_EQ(rig.s().recording, steps[i].recording);
    }
}

TEST_F(GranularTest, HostileModulationKeepsEveryGrainFiniteAndEndingAndTheOutputBelowOne) {
    for (float bad : {nan, inf, -inf, 200.0f, -200.0f}) {
        SCOPED_TRACE(bad);
        Rig rig;
        rig.drop(longFile());
        rig.d().grain_density.value = 100.0f;
        rig.d().octave_range.value = 3.0f;
        rig.d().reverse_chance.value = 0.5f;
        // Relies on the modulation inputs being numbered consecutively from position to reverse.
        for (uint8_t input = input_position_mod; input <= input_reverse_mod; ++input) {
            float* m = rig.control(input);
            // Two frames in three hold an ordinary 0.3, so grains can start from good values as
            // well as from bad ones. As an exponent, 200 overflows a float to infinity and -200
            // underflows to zero.
            for (uint64_t f = 0; f < rig.block(); ++f) m[f] = (f % 3 == 0) ? bad : 0.3f;
        }
        // 44.1 frames a millisecond times 500 ms gives 22,050 frames, the longest a grain may be
        // even when Size is modulated upwards.
        const float longest = 44.1f * 500.0f;
        for (int b = 0; b < 200; ++b) {
            rig.run();
            for (uint64_t f = 0; f < rig.block(); ++f) {
                ASSERT_LT(std::fabs(rig.out().left[f]), 1.0f);
                ASSERT_LT(std::fabs(rig.out().right[f]), 1.0f);
            }
            for (size_t k = 0; k < grain_count; ++k) {
                const Grain g = rig.s().grains[k];
                if (!g.active) continue;
                ASSERT_TRUE(std::isfinite(g.position) && std::isfinite(g.increment));
                ASSERT_TRUE(std::isfinite(g.length) && g.length <= longest) << g.length;
                // A grain is retired only when a later frame finds its age at or past its length,
                // so an active one may overshoot, but by less than one frame.
                ASSERT_LT(g.age, g.length + 1.0f);
            }
        }
        // Shown values stay inside what a knob can show.
        EXPECT_TRUE(std::isfinite(rig.d().grain_size.display));
        EXPECT_TRUE(std::isfinite(rig.d().pitch.display));
    }
}

TEST_F(GranularTest, ANewSampleStopsEveryGrainAndTheDisplayFollowsTheFile) {
    Rig rig;
    const std::string first = longFile();
    rig.drop(first);
    for (int b = 0; b < 40; ++b) rig.run();
    ASSERT_GT(rig.activeGrains(), 0u);
    rig.node.refreshGUI(rig.gui_node, rig.node);
    const assets::WaveformView& view = rig.s().waveform_view;
    EXPECT_EQ(view.peak_count, 64u);
    EXPECT_EQ(view.play_marker_count, rig.activeGrains());
    // The view holds the addresses of the node's own region fields, not copies of their values.
    EXPECT_EQ(view.markers[0], &rig.d().region_start);
    EXPECT_EQ(view.markers[1], &rig.d().region_end);
    EXPECT_EQ(view.single_marker, 0);
    EXPECT_EQ(std::string_view(view.drag_path, view.drag_path_len), first);

    rig.drop(sineFile("other.wav", 1000));
    EXPECT_EQ(std::string_view(rig.d().display_name, rig.d().display_name_len), "other.wav");
    rig.d().grain_density.value = 0.1f;  // no new grain for a while
    // Lowering the density does not shorten a countdown already running, so that is set by hand
    // too. One block lasts about 6 ms, so no new grain can hide whether the old ones stopped.
    rig.s().countdown = 5.0f;
    rig.run();
    EXPECT_EQ(rig.activeGrains(), 0u);
}

TEST_F(GranularTest, TheRecordRoundTripsAndReloadsItsFile) {
    const std::string file = longFile();
    Rig rig;
    rig.drop(file);
    rig.d().grain_size.value = 250.0f;
    rig.d().region_start = 0.25f;
    rig.d().tempo_sync = true;
    rig.d().sync_division = 5;
    const std::string saved = test_support::savedJson(rig.node);
    const char* keys[] = {"sample_path",     "sample_path_len", "display_name",   "display_name_len",
                          "grain_size",      "grain_density",   "position",       "position_jitter",
                          "pitch",           "pitch_jitter",    "spray",          "octave_range",
                          "reverse_chance",  "amplitude_jitter", "region_start",  "region_end",
                          "tempo_sync",      "sync_division"};
    size_t previous = 0;
    for (const char* key : keys) {
        // The quotes and colon keep "pitch" from matching "pitch_jitter". `previous` then requires
        // the keys to be saved in the order listed.
        const size_t at = saved.find("\"" + std::string(key) + "\":");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GE(at, previous) << key;
        previous = at;
    }

    Rig copy;
    ASSERT_TRUE(test_support::restoreJson(copy.node, saved));
    copy.node.onDeserialize(copy.node);
    assets::asset_manager.waitIdle();
    copy.node.refreshGUI(copy.gui_node, copy.node);
    EXPECT_EQ(copy.d().grain_size.value, 250.0f);
    EXPECT_EQ(copy.d().region_start, 0.25f);
    EXPECT_EQ(copy.d().sync_division, 5);
    EXPECT_EQ(copy.s().waveform_view.peak_count, 64u) << "the file was loaded again";
    // The marker must point into the copy's own data; an address carried over from the saved node
    // would fail here.
    EXPECT_EQ(copy.s().waveform_view.markers[0], &copy.d().region_start);

    // A missing key keeps its default; a record without a file leaves nothing sounding.
    ASSERT_TRUE(test_support::restoreJson(copy.node, R"({"Granular":{}})"));
    // No wait for the asset manager this time, because the restored record names no file to load.
    copy.node.onDeserialize(copy.node);
    EXPECT_EQ(copy.d().position.value, 0.5f);
    copy.node.refreshGUI(copy.gui_node, copy.node);
    for (int b = 0; b < 4; ++b) copy.run();
    EXPECT_TRUE(test_support::blockIs(copy.out(), 0, 0));
}

TEST(GranularLongBuffers, AMissingLiveBufferFailsWithOutOfBuffersAndNothingStaysTaken) {
    // The node needs two long buffers. With none reserved the first request fails; with one, init
    // already holds a buffer when the second fails and has to give it back.
    for (size_t reserved : {0u, 1u}) {
        SCOPED_TRACE(reserved);
        allocators::ArenaMemorySource graph_source;
        allocators::ArenaMemorySource long_source;
        SignalDataPool pool;
        GraphConfig config;
        config.max_nodes = 4;
        ASSERT_TRUE(pool.init(config, 256, graph_source, long_source));
        const auto sizes = longBufferSizes(NodeType::Granular);
        ASSERT_EQ(sizes.size(), 2u);
        ASSERT_EQ(pool.preallocateLongBuffers(1, sizes.data(), reserved), reserved);
        // Must follow the preallocation, which needs a working source. From here on every new long
        // allocation fails, so init can use only what was reserved.
        long_source.failAfter(0);
        auto arena = std::make_unique<std::byte[]>(node_arena_size + 64);
        // Rounds the address up to a multiple of 64 by adding 63 and clearing the low six bits, so
        // one ending in 0x10 moves up to 0x40. The shift is at most 63 bytes, which the 64 spare
        // bytes cover.
        void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(arena.get()) + 63) & ~uintptr_t(63));
        const auto made = Node::init(1, NodeType::Granular, aligned, pool);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), Error::OutOfBuffers);
        // Returned buffers wait in a queue, so it has to be drained before the source's live
        // blocks are counted.
        pool.drainLongBufferFrees();
        EXPECT_EQ(long_source.liveBlocks(), 0u);
        pool.deinit();
    }
}

TEST(GranularLongBuffers, RemovingANodeHandsBothLiveBuffersBack) {
    test_support::AudioNodeHarness h;
    // Removal is measured against this baseline, so frees already pending in the harness do not
    // count towards the two expected.
    const size_t before = h.graph.pool().pendingLongBufferFrees();
    const uint16_t id = h.addReal(NodeType::Granular);
    ASSERT_NE(id, 0);
    h.graph.removeNode(id);
    EXPECT_EQ(h.graph.pool().pendingLongBufferFrees(), before + 2);
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::Granular, 10);
}

}  // namespace
}  // namespace graph::nodes::samplers::granular
