// Ball Pit: the starting balls, hits and their notes, pitches from the list, note
// lengths, the list outputs, bounded settings and the pool buffers it owns.
#include "graph/nodes/simulations/ball_pit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/registry/node_registry.h"
#include "graph/services/global_context.h"
#include "support/audio_node_harness.h"
#include "support/list_source.h"
#include "support/pool_fixture.h"

namespace graph::nodes::simulations::ball_pit {
namespace {

using test_support::AudioNodeHarness;
using test_support::ListSource;

// Each block is simulated in six sub-steps, and 256 / 6 cut to a whole number gives the 42 frames
// between possible hits.
constexpr uint64_t block = 256;

// A constant in place of the clock makes the node's random seed predictable.
uint64_t fixedClock() { return 1234567; }

// One Ball Pit node with its Notes output cabled to a sink. The cable matters, because without it
// the node writes no events. The accessors look buffers up again on each call and show the latest
// block only.
struct Rig {
    AudioNodeHarness h;
    uint16_t id = 0;
    uint16_t sink = 0;  // takes the notes
    Rig() {
        id = h.addReal(NodeType::BallPit);
        sink = h.add({SignalKind::Note}, {});
        h.connect(id, output_notes, sink, 0);
    }
    State& state() { return h.node(id).data<State>(); }
    Data& data() { return state().data; }
    void run(int blocks = 1) {
        for (int b = 0; b < blocks; ++b) h.process(id);
    }
    const NoteBuffer& notes() { return h.graph.pool().note(h.node(id).outputs[output_notes].buffer_index); }
    const ListBuffer& list(uint8_t output) { return h.graph.pool().list(h.node(id).outputs[output].buffer_index); }
    // Ball i's value of a list output at frame 0.
    float controlOf(uint8_t output, uint8_t i) { return h.graph.pool().control(list(output).elementAt(i, 0))[0]; }
    int gateOf(uint8_t i) { return h.graph.pool().gate(list(output_gate).elementAt(i, 0))[0]; }
    int pitchOf(uint8_t i) { return h.graph.pool().integer(list(output_pitch).elementAt(i, 0))[0]; }
    // The time one sub-step moves a ball at speed 1.
    float dt() const { return float(block) / sampleRate() / 6.0f; }

    // `count` balls of radius 0.02 in a column clear of each other, each reaching the left
    // wall at `leftwards` in sub-step `step` (from 0): the ball crosses the wall halfway
    // through that step's move. Gravity 0, bounce 1, no size jitter.
    void lineUp(size_t count, int step, float leftwards = 0.5f) {
        data().ball_count.value = int32_t(count);
        data().gravity.value = 0.0f;
        data().bounce.value = 1.0f;
        // Equal limits leave no range of sizes, so the radius is exactly 0.02 and the hit times
        // can be worked out.
        data().min_size.value = data().max_size.value = 0.02f;
        // All sixteen slots are placed, not just the active ones. Centres are 0.06 apart against a
        // diameter of 0.04, so neighbours cannot touch, and the last sits at 0.95.
        for (size_t k = 0; k < ball_count; ++k) {
            state().radii[k] = 0.02f;
            // A ball touches the wall when its centre is at x = 0.02. For step 0 at speed 0.5 the
            // extra distance is half of one sub-step's travel, about 0.00024. Aiming for the
            // middle of the move keeps rounding from shifting the hit to a neighbouring sub-step.
            state().positions[k] = {0.02f + (float(step) + 0.5f) * dt() * leftwards, 0.05f + 0.06f * float(k)};
            state().velocities[k] = {-leftwards, 0.0f};
        }
    }
    // A copy, so a test can keep the events of one block while it renders the next.
    std::vector<NoteEvent> events() { return {notes().events, notes().events + notes().count}; }
};

// Changes the engine-wide sample rate for one scope and sets 44,100 on the way out, even when an
// assertion leaves the test early. Declare it before the Rig, so the node is created at the new
// rate.
struct SampleRate {
    explicit SampleRate(float rate) { engine_sample_rate.store(rate); }
    ~SampleRate() { engine_sample_rate.store(44100.0f); }
};

TEST(BallPit, BallsStartOnAGridHeadingAGoldenAngleApartWithSeededRadii) {
    const SeedClockFn real = seed_clock;
    // The clock is read while the node is created, so the replacement is needed only around the
    // Rig's construction. It is put back before any assertion can leave the test.
    seed_clock = fixedClock;
    Rig rig;
    seed_clock = real;
    RandomizePrng expected;
    // The node id is mixed into the seed, so two nodes created at the same clock value start with
    // different radii.
    expected.seed(fixedClock() ^ rig.id);
    for (size_t k = 0; k < ball_count; ++k) {
        SCOPED_TRACE(k);
        const Vec2 p = rig.state().positions[k];
        const Vec2 v = rig.state().velocities[k];
        // Four balls to a row: ball 5 is at column 1, row 1, which is (0.38, 0.38).
        EXPECT_NEAR(p.x, 0.15 + 0.23 * double(k % 4), 1e-6);
        EXPECT_NEAR(p.y, 0.15 + 0.23 * double(k / 4), 1e-6);
        // Speeds cycle through 0.35, 0.40 and 0.45 with the ball index.
        const double heading = double(k) * 2.39996323, speed = 0.35 + 0.05 * double(k % 3);
        EXPECT_NEAR(v.x, std::cos(heading) * speed, 1e-5);
        EXPECT_NEAR(v.y, std::sin(heading) * speed, 1e-5);
        // This generator must stay in step with the node's, with one draw per ball in index order
        // and none in between. An extra draw during creation would shift every later radius.
        EXPECT_EQ(rig.state().radii[k], 0.03f + 0.06f * drawUnitFloat(expected));
    }
    // Before the first block the face shows nothing.
    EXPECT_EQ(rig.state().view.count, 0u);
    // The view keeps its own starting values, pitch 60 and radius 0.05, whatever radii were drawn
    // for the balls.
    EXPECT_EQ(rig.state().view.pitches[3], 60);
    EXPECT_EQ(rig.state().view.radii[3], 0.05f);
}

TEST(BallPit, HitsLandOnTheSixSubStepFramesWithVelocityFromTheSpeed) {
    // Sub-step n reports its hits at frame 42n, its start, and not at the moment of contact within
    // the move.
    const int frames[] = {0, 42, 84, 126, 168, 210};
    for (int step = 0; step < 6; ++step) {
        SCOPED_TRACE(step);
        Rig rig;
        rig.lineUp(1, step);
        rig.run();
        const auto events = rig.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].frame, frames[step]);
        EXPECT_EQ(events[0].kind, note_on);
        EXPECT_EQ(events[0].channel, 0);
        EXPECT_EQ(events[0].velocity, 85) << "0.5 x 90 + 40";
    }
    struct Speed {
        float speed;
        int velocity;
    };
    // Velocity is speed x 90 + 40 with the fraction dropped and a ceiling of 127: 0.9 gives 121,
    // 0.01 gives 40.9 and so 40, and 1.5 gives 175, held at 127.
    for (const Speed s : {Speed{0.9f, 121}, Speed{0.01f, 40}, Speed{1.5f, 127}, Speed{20.0f, 127}}) {
        SCOPED_TRACE(s.speed);
        Rig rig;
        rig.lineUp(1, 0, s.speed);
        rig.run();
        ASSERT_EQ(rig.events().size(), 1u);
        EXPECT_EQ(rig.events()[0].velocity, s.velocity);
    }
}

TEST(BallPit, ACornerHitPlaysOneNoteAndCollidingBallsPlayOneEach) {
    {
        Rig rig;
        rig.lineUp(1, 0);
        // With equal coordinates and equal speeds the ball reaches both walls in the same
        // sub-step, which must still count as a single hit.
        rig.state().positions[0].y = rig.state().positions[0].x;  // the top-left corner
        rig.state().velocities[0].y = -0.5f;
        rig.run();
        EXPECT_EQ(rig.events().size(), 1u);
    }
    // Two balls meeting head on at 0.5 each: a - b = 1, so 130, held at 127.
    Rig rig;
    // Used here for its settings and radii; the positions and velocities of both balls are
    // replaced below.
    rig.lineUp(2, 0);
    // The centres are 0.0402 apart and touch at 0.04. Closing at speed 1 they cover about 0.00097
    // in a sub-step, so they meet in the first one.
    rig.state().positions[0] = {0.5f - 0.0201f, 0.5f};
    rig.state().positions[1] = {0.5f + 0.0201f, 0.5f};
    rig.state().velocities[0] = {0.5f, 0.0f};
    rig.state().velocities[1] = {-0.5f, 0.0f};
    rig.run();
    const auto events = rig.events();
    ASSERT_EQ(events.size(), 2u);
    for (const NoteEvent& e : events) {
        EXPECT_EQ(e.kind, note_on);
        EXPECT_EQ(e.velocity, 127);
    }
    // The small allowance is for rounding in the separated positions.
    EXPECT_GT(rig.state().positions[1].x - rig.state().positions[0].x, 0.04f - 1e-6f) << "pushed apart";
    EXPECT_LT(rig.state().velocities[0].x, 0.0f) << "and parted";
}

TEST(BallPit, PitchesComeFromEachBallsOwnElementOfTheList) {
    struct Case {
        const char* name;
        std::vector<int16_t> list;  // empty: unconnected
        bool plain = false;         // a plain integer cabled in
        std::vector<int> expected;  // per ball, for 6 balls
    };
    const Case cases[] = {
        {"unconnected", {}, false, {60, 60, 60, 60, 60, 60}},
        {"one element", {72}, false, {72, 72, 72, 72, 72, 72}},
        {"three elements", {61, 62, 63}, false, {61, 62, 63, 60, 60, 60}},
        {"above 127", {200}, false, {127, 127, 127, 127, 127, 127}},
        {"negative", {-5, 64}, false, {0, 64, 60, 60, 60, 60}},
        {"a plain integer", {55}, true, {55, 55, 55, 55, 55, 55}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        std::optional<ListSource> source;
        if (c.plain) {
            const uint16_t src = rig.h.source(SignalKind::Integer);
            rig.h.connect(src, 0, rig.id, input_pitches);
            // A plain integer has a single buffer, and its value serves all the balls, as a
            // one-element list does.
            std::fill_n(rig.h.graph.pool().integer(rig.h.node(src).outputs[0].buffer_index), block, c.list[0]);
        } else if (!c.list.empty()) {
            // The source is created only for the list cases, so the unconnected case leaves the
            // input without a cable.
            source.emplace(rig.h, SignalKind::IntegerList, c.list.size());
            rig.h.connect(source->id, 0, rig.id, input_pitches);
            for (size_t e = 0; e < c.list.size(); ++e)
                std::fill_n(rig.h.graph.pool().integer(source->elements[e]), block, c.list[e]);
        }
        // All six balls hit in sub-step 0, so their events share one frame and come in ball order.
        // That is why event k can be matched to ball k below.
        rig.lineUp(6, 0);
        rig.run();
        const auto events = rig.events();
        ASSERT_EQ(events.size(), 6u);
        for (uint8_t k = 0; k < 6; ++k) {
            // With two or more elements, a ball past the end of the list falls back to 60. Values
            // outside 0..127 are held to the nearer end, so 200 plays 127 and -5 plays 0.
            EXPECT_EQ(events[k].pitch, c.expected[k]) << "ball " << int(k);
            EXPECT_EQ(rig.pitchOf(k), c.expected[k]);
            EXPECT_EQ(rig.state().view.pitches[k], c.expected[k]);
        }
    }
}

TEST(BallPit, ANoteLastsItsLengthFromTheBlockAfterItsStart) {
    // At 48 kHz the default 80 ms is 3,840 frames, exactly 15 blocks, so the end of the note falls
    // on a block boundary.
    const SampleRate rate(48000.0f);
    Rig rig;
    rig.lineUp(1, 5);  // the note starts at frame 210
    rig.run();
    ASSERT_EQ(rig.events().size(), 1u);
    ASSERT_EQ(rig.events()[0].frame, 210);
    // The countdown is still full after the block in which the note began: the 46 frames left
    // after frame 210 are not taken off.
    EXPECT_EQ(rig.state().countdowns[0], 3840u) << "80 ms at 48 kHz";
    // In these 80 ms the ball moves only 0.04 away from the wall, so no second hit disturbs the
    // count.
    for (int b = 1; b <= 15; ++b) {
        rig.run();
        // This reads the gate at frame 0. In the last block it is already low there, although the
        // note-off comes at the end of that block.
        EXPECT_EQ(rig.gateOf(0), b < 15 ? 1 : 0) << "block " << b;
        if (b < 15) {
            ASSERT_TRUE(rig.events().empty()) << "block " << b;
            continue;
        }
        const auto events = rig.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].kind, note_off);
        // A countdown of n at the start of a block ends the note at frame n - 1. Here 256 frames
        // remain, which gives 255.
        EXPECT_EQ(events[0].frame, 255);
        EXPECT_EQ(events[0].velocity, 0);
        EXPECT_EQ(events[0].pitch, 60);
    }
}

TEST(BallPit, AHitBeforeTheSoundingNoteRunsOutEndsItAtTheHit) {
    Rig rig;
    rig.lineUp(1, 1);  // hits the wall at frame 42
    // The stop counter is shared by the whole process and other tests raise it. Taking its current
    // value keeps the node from seeing an earlier stop as new and ending the planted note at frame
    // 0.
    rig.state().seen_stop_count = global_context::transport_stop_count.load();
    rig.state().countdowns[0] = 201;  // its note would run out at frame 200
    rig.state().sounding_pitches[0] = 60;
    rig.run();
    const auto events = rig.events();
    ASSERT_EQ(events.size(), 2u);
    // The note-off has to come before the note-on at the shared frame, or it would cut the new
    // note. There is also no second note-off at frame 200, because the hit replaced the old
    // countdown.
    EXPECT_EQ((std::vector<int>{events[0].kind, events[0].frame, events[1].kind, events[1].frame}),
              (std::vector<int>{note_off, 42, note_on, 42}));
}

TEST(BallPit, TheNoteOutputIsInFrameOrderAndEachBallsNotesNeverOverlap) {
    // Sixteen balls, each with its own pitch, long notes often cut by the next hit, over
    // 30 seconds: every block's events rise in frame, and per pitch note-ons and note-offs
    // take turns.
    Rig rig;
    ListSource source(rig.h, SignalKind::IntegerList, ball_count);
    rig.h.connect(source.id, 0, rig.id, input_pitches);
    // Ball e plays pitch 40 + e, so the pitches 40 to 55 identify the balls and the table below
    // can track each one by pitch.
    for (size_t e = 0; e < ball_count; ++e)
        std::fill_n(rig.h.graph.pool().integer(source.elements[e]), block, int16_t(40 + e));
    rig.data().ball_count.value = 16;
    rig.data().note_length_ms.value = 300.0f;
    rig.data().turbulence.value = 0.4f;
    bool sounding[128] = {};
    uint64_t ons = 0, out_of_order = 0, overlaps = 0;
    // 5,168 blocks of 256 frames are just over 30 seconds at 44,100 Hz.
    for (int b = 0; b < 5168; ++b) {
        rig.run();
        // Event frames restart from 0 in every block, so the order is checked within a block only.
        uint16_t last_frame = 0;
        for (const NoteEvent& e : rig.events()) {
            // Equal frames are in order; only a step backwards counts. The failures are summed and
            // checked once at the end instead of being reported for each event.
            out_of_order += e.frame < last_frame;
            last_frame = e.frame;
            if (e.kind == note_on) {
                ++ons;
                // A note-on for a pitch that is still sounding means its ball's previous note was
                // not ended first.
                overlaps += sounding[e.pitch];
                sounding[e.pitch] = true;
            } else {
                sounding[e.pitch] = false;
            }
        }
    }
    std::printf("%llu note-ons in 30 s\n", static_cast<unsigned long long>(ons));
    // A floor on the number of notes, so the two zero counts below cannot pass merely because
    // little happened.
    EXPECT_GT(ons, 1000u);
    EXPECT_EQ(out_of_order, 0u);
    EXPECT_EQ(overlaps, 0u);
}

TEST(BallPit, ATransportStopEndsEverySoundingNoteAtFrameZero) {
    Rig rig;
    rig.lineUp(3, 2);
    rig.run();
    ASSERT_EQ(rig.events().size(), 3u);
    // A stop is signalled by a change in this counter, which the node compares with the last value
    // it saw.
    global_context::transport_stop_count.fetch_add(1);
    rig.run();
    const auto events = rig.events();
    ASSERT_EQ(events.size(), 3u);
    // The stop also clears the countdowns and gates in the same block, so nothing is left to run
    // out later.
    for (uint8_t k = 0; k < 3; ++k) {
        EXPECT_EQ(events[k].kind, note_off);
        EXPECT_EQ(events[k].frame, 0);
        EXPECT_EQ(rig.state().countdowns[k], 0u);
        EXPECT_EQ(rig.gateOf(k), 0);
    }
    // The unchanged counter must not act twice: the next block sends no further note-offs.
    rig.run();
    EXPECT_TRUE(rig.events().empty());
}

TEST(BallPit, WithoutACableOnNotesTheGatesAndCountdownsStillRun) {
    Rig rig;
    (void)rig.h.graph.disconnectPorts(rig.id, output_notes, rig.sink, 0);
    rig.lineUp(2, 0);
    rig.run();
    // The hits still happen, but no events are written when nothing is connected to read them.
    EXPECT_EQ(rig.notes().count, 0);
    for (uint8_t k = 0; k < 2; ++k) {
        EXPECT_EQ(rig.gateOf(k), 1);
        EXPECT_GT(rig.state().countdowns[k], 0u);
        // The flash for the face is set to full on a hit, independently of the Notes cable.
        EXPECT_EQ(rig.state().view.flashes[k], 1.0f);
    }
}

TEST(BallPit, ListOutputsHoldOneElementPerActiveBall) {
    struct Case {
        int32_t stored;
        uint8_t balls;
    };
    // The stored count is held to 1..16, so 0 and -7 still leave one ball and 40 gives sixteen.
    for (const Case c : {Case{0, 1}, Case{-7, 1}, Case{6, 6}, Case{16, 16}, Case{40, 16}}) {
        SCOPED_TRACE(c.stored);
        Rig rig;
        rig.data().ball_count.value = c.stored;
        rig.run();
        // Walks the outputs by number, which relies on the list outputs being numbered without a
        // gap from pitch to size.
        for (uint8_t output = output_pitch; output <= output_size; ++output)
            EXPECT_EQ(rig.list(output).element_count, c.balls);
        EXPECT_EQ(rig.state().view.count, c.balls);
        for (uint8_t k = 0; k < c.balls; ++k) {
            // Positions run from 0 to 1 and the outputs from -1 to 1. The comparison is with the
            // state after the block, so frame 0 already carries the block's final position.
            EXPECT_EQ(rig.controlOf(output_x, k), 2.0f * rig.state().positions[k].x - 1.0f);
            EXPECT_EQ(rig.controlOf(output_y, k), 2.0f * rig.state().positions[k].y - 1.0f);
            EXPECT_EQ(rig.state().view.positions[k].x, rig.state().positions[k].x);
            const float size = rig.controlOf(output_size, k);
            EXPECT_TRUE(size >= 0.0f && size <= 1.0f);
        }
    }
}

TEST(BallPit, NoRandomDrawWithoutTurbulenceOrARangeOfSizes) {
    Rig rig;
    rig.data().min_size.value = 0.1f;  // above max_size: no range
    rig.data().max_size.value = 0.05f;
    rig.data().turbulence.value = 0.0f;
    // Comparing the generator's state detects even a draw whose result goes unused.
    const auto before = rig.state().prng.state;
    bool hit = false;
    for (int b = 0; b < 200; ++b) {
        rig.run();
        hit |= rig.notes().count > 0;
        // With no range to place a radius in, the size output rests at its middle value, 0.5.
        for (uint8_t k = 0; k < 6; ++k) ASSERT_EQ(rig.controlOf(output_size, k), 0.5f);
    }
    // Confirms that balls hit something during the run, so the unchanged generator covers hits as
    // well as free movement.
    EXPECT_TRUE(hit);
    EXPECT_EQ(rig.state().prng.state, before);
    // Turbulence draws two values per ball and sub-step.
    rig.data().turbulence.value = 0.5f;
    // One block is enough: six balls, six sub-steps and two values each make 72 draws.
    rig.run();
    EXPECT_NE(rig.state().prng.state, before);
}

TEST(BallPit, StoredSettingsFarOutOfRangeStayFiniteAndBounded) {
    const SampleRate rate(48000.0f);
    Rig rig;
    rig.data().note_length_ms.value = 1e30f;
    rig.data().speed.value = 1e9f;
    // This is close to the largest float, so one unguarded multiplication could overflow to
    // infinity and then spread as NaN through positions and velocities.
    rig.data().gravity.value = 3e38f;
    rig.data().turbulence.value = 3e38f;
    rig.data().ball_count.value = 16;
    for (int b = 0; b < 300; ++b) {
        rig.run();
        for (size_t k = 0; k < ball_count; ++k) {
            // The length is limited to 500 ms before it becomes frames: 0.5 x 48,000 = 24,000.
            ASSERT_LE(rig.state().countdowns[k], 24000u) << "at most 500 ms";
            ASSERT_TRUE(std::isfinite(rig.state().positions[k].x) && std::isfinite(rig.state().positions[k].y));
            ASSERT_TRUE(std::isfinite(rig.state().velocities[k].x) && std::isfinite(rig.state().velocities[k].y));
        }
    }
}

TEST(BallPit, CreationTakesEightyBuffersAndRemovalGivesThemBack) {
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::BallPit, 1000, SignalKind::IntegerList);

    // A pool that cannot supply them all refuses the node and keeps what it had.
    test_support::PoolFixture fx(40);
    // The node needs eighty buffers and this pool is made with 40, so creation fails part of the
    // way through. The counts are taken first to show that the buffers already claimed are
    // returned.
    const auto free_before = fx.freeCount(BufferFamily::Control);
    const auto gates_before = fx.freeCount(BufferFamily::Gate);
    auto made = Node::init(1, NodeType::BallPit, fx.arena(), fx.pool);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error(), Error::OutOfBuffers);
    EXPECT_EQ(fx.freeCount(BufferFamily::Control), free_before);
    EXPECT_EQ(fx.freeCount(BufferFamily::Gate), gates_before);
}

TEST(BallPit, TheRecordHoldsTheEightSettingsAndRandomiseDrawsThemAll) {
    Rig rig;
    // The long decimals are the nearest floats to 0.6, 0.9, 0.03 and 0.09 written out in full.
    // Positions, velocities and radii are not part of the record.
    EXPECT_EQ(test_support::savedJson(rig.h.node(rig.id)),
              R"({"BallPit":{"speed":1,"gravity":0.6000000238418579,"bounce":0.8999999761581421,"turbulence":0,)"
              R"("min_size":0.029999999329447746,"max_size":0.09000000357627869,)"
              R"("ball_count":6,"note_length_ms":80}})");
    const Vec2 start = rig.state().positions[5];
    // A record may name only some settings; here two are loaded, and the balls keep their places.
    ASSERT_TRUE(test_support::restoreJson(rig.h.node(rig.id), R"({"BallPit":{"ball_count":12,"speed":2.5}})"));
    EXPECT_EQ(rig.data().ball_count.value, 12);
    EXPECT_EQ(rig.data().speed.value, 2.5f);
    EXPECT_EQ(rig.state().positions[5].x, start.x) << "balls untouched";
    // Text where a number belongs makes the whole restore fail.
    EXPECT_FALSE(test_support::restoreJson(rig.h.node(rig.id), R"({"BallPit":{"ball_count":"many"}})"));

    RandomizePrng prng;
    // A fixed seed makes the fifty draws the same on each run, so the spread checked below cannot
    // vary by chance.
    prng.seed(99);
    std::vector<int32_t> counts;
    for (int i = 0; i < 50; ++i) {
        randomizeParameters(rig.h.node(rig.id), prng);
        counts.push_back(rig.data().ball_count.value);
        // These seven and the ball count are the eight settings. Each must stay within its own
        // limits on each draw.
        for (const ModParam* p : {&rig.data().speed, &rig.data().gravity, &rig.data().bounce, &rig.data().turbulence,
                                  &rig.data().min_size, &rig.data().max_size, &rig.data().note_length_ms}) {
            ASSERT_GE(p->value, p->min);
            ASSERT_LE(p->value, p->max);
        }
    }
    EXPECT_GE(*std::min_element(counts.begin(), counts.end()), 1);
    EXPECT_LE(*std::max_element(counts.begin(), counts.end()), 16);
    // More than five different counts show that the ball count is drawn afresh each time, not
    // merely kept within its limits.
    EXPECT_GT(std::set<int32_t>(counts.begin(), counts.end()).size(), 5u);
}

}  // namespace
}  // namespace graph::nodes::simulations::ball_pit
