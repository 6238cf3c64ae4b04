// The Arpeggiator and the Arpeggiator++ driven block by block: held notes, orders,
// octaves, internal timing from the transport, clock and reset edges, and their ends.
#include "graph/nodes/notes/arpeggiator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "graph/nodes/notes/arpeggiator_pp.h"
#include "graph/nodes/notes/note_rig.h"

namespace graph::nodes::notes {
namespace {

using namespace test_support;
namespace gc = graph::global_context;
using arpeggiator::Mode;

// An Arpeggiator holding `held`, listened to.
struct ArpRig : NoteRig {
    // Sets the node up completely but runs no block, so a test can still change the rate, seed or
    // clock before the first step. The mode is stored as a plain int32_t, which lets a test pass a
    // value outside the enum.
    explicit ArpRig(const std::vector<uint8_t>& held, Mode mode = Mode::Up, int32_t octaves = 1)
        : NoteRig(NodeType::Arpeggiator) {
        plugNotes(arpeggiator::input_notes);
        listen(arpeggiator::output_notes);
        data<arpeggiator::Data>().mode.value = int32_t(mode);
        data<arpeggiator::Data>().octaves.value = octaves;
        Notes keys;
        // Velocity is pitch + 10, so an output event shows which key it came from: key 60 must
        // come out with velocity 70.
        for (uint8_t p : held) keys.push_back(on(p, uint8_t(p + 10)));
        send(arpeggiator::input_notes, keys);
    }
    // A clock pulse every 8 frames from frame 0 on "Clock".
    void clockFast() { plugGate(arpeggiator::input_clock, pulses(8, 1)); }
    // Covers the blocks run so far, not just the latest one, which the tests read through last.
    const Notes& out() { return recorded[arpeggiator::output_notes]; }
};

// Calls press and release directly, without a node. Pressing 60 twice leaves three entries: the
// pitches stay sorted and the velocities move along with them, giving 9, 1, 3.
TEST(HeldChord, KeepsUpTo32DistinctPitchesAscendingWithTheirVelocities) {
    arpeggiator::HeldChord held;
    held.press(64, 1);
    held.press(60, 2);
    held.press(67, 3);
    held.press(60, 9);  // again: the new velocity
    EXPECT_EQ(std::vector<uint8_t>(held.pitches, held.pitches + held.count), (std::vector<uint8_t>{60, 64, 67}));
    EXPECT_EQ(std::vector<uint8_t>(held.velocities, held.velocities + held.count), (std::vector<uint8_t>{9, 1, 3}));
    // The result tells whether the pitch was held, so a second release of 64 returns false and
    // changes nothing.
    EXPECT_TRUE(held.release(64));
    EXPECT_FALSE(held.release(64));
    EXPECT_EQ(std::vector<uint8_t>(held.pitches, held.pitches + held.count), (std::vector<uint8_t>{60, 67}));
    // Two pitches are still held, so 80 to 109 fill the remaining 30 places and 110 to 119 are
    // dropped. Nothing already held is pushed out.
    for (uint8_t p = 0; p < 40; ++p) held.press(uint8_t(80 + p), 1);
    EXPECT_EQ(held.count, 32);
    EXPECT_EQ(held.pitches[31], 109) << "the 33rd distinct pitch is ignored";
}

TEST(Arpeggiator, QuarterBeatStepsFromTheTransportCycleTheHeldNotes) {
    ArpRig rig({60, 64, 67});
    auto& d = rig.data<arpeggiator::Data>();
    // The rate is a fraction of a beat, here 1/4. With no clock plugged in, the steps come from
    // the transport's beat position.
    d.rate_num.value = 1;
    d.rate_den.value = 4;
    rig.play(120);
    rig.run(200);  // 51,200 frames, about 9.3 steps
    const std::vector<uint64_t> ons = framesOn(rig.out());
    ASSERT_GE(ons.size(), 9u);
    for (size_t k = 0; k < ons.size(); ++k) {
        // A quarter of a beat at 120 BPM is 5,512.5 frames: each step on the first frame
        // at or past its beat position.
        EXPECT_EQ(ons[k], uint64_t(std::ceil(5512.5 * double(k)))) << k;
    }
    const std::vector<int> pitches = pitchesOn(rig.out());
    const int cycle[] = {60, 64, 67};
    for (size_t k = 0; k < pitches.size(); ++k) EXPECT_EQ(pitches[k], cycle[k % 3]) << k;
    // From the second on, each note-on comes right after the last note's off.
    const Notes& out = rig.out();
    ASSERT_EQ(out[0], on(60, 70, 0));
    // After the opening note-on the events come in pairs, a note-off and then the next note-on, so
    // e walks the odd entries. The bound e + 1 leaves out a last event without a partner.
    for (size_t e = 1; e + 1 < out.size(); e += 2) {
        EXPECT_EQ(out[e].kind, note_off);
        EXPECT_EQ(out[e].frame, out[e + 1].frame);
        EXPECT_EQ(out[e].pitch, out[e - 1].pitch);
    }
}

// Expected lists start at the first clock. Down also begins on the lowest note and then wraps to
// the top: 60, 76, 72, 64. Up-Down over n notes repeats after 2n - 2 steps, so four notes take
// six. In the clamping case the fourth octave of 100 would be 136 and is sent as 127.
TEST(Arpeggiator, OrdersOverOctaves) {
    struct Case {
        const char* name;
        std::vector<uint8_t> held;  // a list that outlives the table it is written in
        Mode mode;
        int32_t octaves;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"Up, 2 octaves", {60, 64}, Mode::Up, 2, {60, 64, 72, 76, 60, 64}},
        {"Down, 2 octaves", {60, 64}, Mode::Down, 2, {60, 76, 72, 64, 60, 76}},
        {"Up-Down, the ends once a turn", {60, 64, 67}, Mode::UpDown, 1, {60, 64, 67, 64, 60, 64, 67}},
        {"Up-Down over two octaves", {60, 64}, Mode::UpDown, 2, {60, 64, 72, 76, 72, 64, 60, 64}},
        {"Up-Down, one note", {62}, Mode::UpDown, 1, {62, 62, 62}},
        {"above 127 is sent as 127", {100}, Mode::Up, 4, {100, 112, 124, 127, 100}},
        {"a mode only a file holds repeats the note", {60, 64}, Mode(9), 1, {60, 60, 60}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArpRig rig(c.held, c.mode, c.octaves);
        rig.clockFast();
        rig.run();
        std::vector<int> pitches = pitchesOn(rig.out());
        // One block of 256 frames with a pulse every 8 gives 32 steps, more than the longest
        // expected list, so the played list is cut to the expected length before comparing.
        ASSERT_GE(pitches.size(), c.expected.size());
        pitches.resize(c.expected.size());
        EXPECT_EQ(pitches, c.expected);
    }
}

TEST(Arpeggiator, ReleasingTheLastKeyOrUnpluggingTheNotesEndsTheNoteAtFrameZero) {
    for (const bool unplug : {false, true}) {
        SCOPED_TRACE(unplug ? "Notes unplugged" : "keys released");
        ArpRig rig({60, 64});
        rig.clockFast();
        rig.run();
        // The last pulse of the block is at frame 248 and its note is still held at the block's
        // end, which leaves a note-on as the final event. It is copied because the next run
        // replaces last.
        const Note sounding = rig.last[0].back();
        ASSERT_EQ(sounding.kind, note_on);
        if (unplug) {
            rig.unplug(arpeggiator::input_notes);
        } else {
            // The keys go up at frames 30 and 100, yet the note must end at frame 0: the whole
            // block's key changes count before its clock pulses do. Otherwise the pulses at 0, 8,
            // 16 and 24 would still play.
            rig.send(arpeggiator::input_notes, {off(64, 30), off(60, 100)});
        }
        rig.run();
        EXPECT_EQ(rig.last[0], (Notes{off(sounding.pitch, 0)}));
        rig.run(3);
        EXPECT_TRUE(rig.last[0].empty()) << "nothing follows";
    }
}

TEST(Arpeggiator, KeysChangedWhileTheOutputIsUnheardAreFollowed) {
    ArpRig rig({60, 64});
    rig.clockFast();
    rig.run();
    rig.unlisten(arpeggiator::output_notes);
    // These events arrive in a block where nobody listens to the output. If the node skipped its
    // input then, 60 and 64 would still be held and would sound once it is heard again.
    rig.send(arpeggiator::input_notes, {off(60), off(64), on(67, 90)});
    rig.run();
    rig.listen(arpeggiator::output_notes);
    rig.run();
    const std::vector<int> pitches = pitchesOn(rig.last[0]);
    ASSERT_FALSE(pitches.empty());
    EXPECT_EQ(std::set<int>(pitches.begin(), pitches.end()), std::set<int>{67}) << "only the key still down";
}

TEST(Arpeggiator, TheTransportRestartsThePatternAndItsStopEndsTheNote) {
    ArpRig rig({60, 64, 67});
    rig.clockFast();
    rig.run();
    ASSERT_EQ(rig.last[0].back().kind, note_on);
    // The first block plays 32 steps of a three-note cycle, so it ends on 64 (31 mod 3 = 1). The
    // pitch is taken now because last changes with the next run.
    const uint8_t sounding = rig.last[0].back().pitch;
    rig.stop();
    rig.run();
    ASSERT_FALSE(rig.last[0].empty());
    // Only the first event is checked: the sounding note ends as soon as the block starts, ahead
    // of any clock pulse in it.
    EXPECT_EQ(rig.last[0][0], off(sounding, 0));

    rig.play(120);  // a jump: first held note, lowest octave, at the next step
    rig.run();
    EXPECT_EQ(pitchesOn(rig.last[0]).front(), 60);
}

TEST(Arpeggiator, RandomPlaysOnlyHeldPitchesInTheChosenOctavesFromItsOwnSeed) {
    auto played = [](uint64_t seed) {
        ArpRig rig({60, 64}, Mode::Random, 2);
        // The generator belongs to the node's data, so seeding it before the first block fixes the
        // whole sequence for this rig alone.
        rig.data<arpeggiator::Data>().rng.seed(seed);
        rig.clockFast();
        rig.run(8);  // 256 steps
        return pitchesOn(rig.out());
    };
    const std::vector<int> a = played(7);
    ASSERT_EQ(a.size(), 256u);
    std::map<int, int> counts;
    for (int p : a) ++counts[p];
    // The size is checked before the loop below, because counts[p] would insert a missing pitch.
    // Four pitches over 256 steps average 64 each, and each must pass half of that, 32.
    EXPECT_EQ(counts.size(), 4u);
    for (const int p : {60, 64, 72, 76}) EXPECT_GT(counts[p], 256 / 4 / 2) << p;
    EXPECT_EQ(played(7), a) << "the same seed plays the same notes";
    EXPECT_NE(played(8), a);
}

// An Arpeggiator++ holding 60, 64 and 67, listened to, clocked once per block at frame 10.
struct PPRig : NoteRig {
    PPRig() : NoteRig(NodeType::ArpeggiatorPP) {
        plugNotes(arpeggiator_pp::input_notes);
        listen(arpeggiator_pp::output_notes);
        // Velocities 1, 2 and 3 mark the lowest, middle and highest key, so an event shows which
        // held note was picked.
        send(arpeggiator_pp::input_notes, {on(60, 1), on(64, 2), on(67, 3)});
    }
    arpeggiator_pp::Data& d() { return data<arpeggiator_pp::Data>(); }
    // Left out of the constructor so that a test can run with the clock input unplugged.
    void clockEachBlock() { plugGate(arpeggiator_pp::input_clock, pulses(256, 5, 10)); }
    // Returns every lit step rather than the first, so comparing with a one-element list also
    // proves that no other light is on.
    std::vector<int> lights() {
        std::vector<int> lit;
        for (size_t k = 0; k < arpeggiator_pp::step_count; ++k) {
            if (d().step_lights[k]) lit.push_back(int(k));
        }
        return lit;
    }
};

TEST(ArpeggiatorPP, AnIndexPicksAHeldNoteAndOctave) {
    struct Case {
        int32_t index, octaves;
        Notes expected;
        Notes extra_keys = {};
    };
    // The index wraps over held notes times octaves, then splits into octave and note: 4 over
    // three notes is octave 1, note 1, so 64 + 12 = 76. With 120 added there are four notes, and
    // 15 is octave 3, note 3: 120 + 36 = 156, which is left silent and not clamped as in the plain
    // Arpeggiator.
    const Case cases[] = {
        {0, 1, {on(60, 1, 10)}},
        {4, 2, {on(76, 2, 10)}},   // 4 of 6: the second note, an octave up
        {16, 1, {on(64, 2, 10)}},  // 16 mod 3 = 1
        {-1, 1, {on(67, 3, 10)}},  // a negative index from a file wraps downward
        {15, 8, {}, {on(120, 4)}},  // 3 octaves over 120: above 127, a silent step
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " over " << c.octaves);
        PPRig rig;
        // Adds to the three keys sent by the constructor, and an empty list leaves them as they
        // are.
        rig.send(arpeggiator_pp::input_notes, c.extra_keys);
        rig.d().indices[0].value = c.index;
        rig.d().octave_range.value = c.octaves;
        rig.clockEachBlock();
        rig.run();
        EXPECT_EQ(rig.last[0], c.expected);
        EXPECT_EQ(rig.lights(), std::vector<int>{1}) << "the step moves on, sounding or not";
    }
}

TEST(ArpeggiatorPP, LengthLoopsTheStepsAndTheLightShowsTheStepTheNextClockPlays) {
    PPRig rig;
    // Index k on step k makes the pitch reveal which step played.
    for (int32_t k = 0; k < 16; ++k) rig.d().indices[k].value = k;
    rig.d().length.value = 3;
    rig.clockEachBlock();
    const std::vector<int> pitches = {60, 64, 67, 60, 64};
    for (size_t b = 0; b < pitches.size(); ++b) {
        rig.run();
        EXPECT_EQ(pitchesOn(rig.last[0]), std::vector<int>{pitches[b]}) << b;
        EXPECT_EQ(rig.lights(), std::vector<int>{int((b + 1) % 3)}) << b;
    }
    EXPECT_EQ(rig.last[0].front(), off(60, 10)) << "the last note ends at the clock";

    rig.d().length.value = 0;  // as 1
    // Five clocks have left the pattern at step 2, outside a one-step loop. Two blocks give it
    // time to settle, and just the last note and the light are checked.
    rig.run(2);
    EXPECT_EQ(pitchesOn(rig.recorded[0]).back(), 60);
    EXPECT_EQ(rig.lights(), std::vector<int>{0});
}

TEST(ArpeggiatorPP, WithoutKeysTheClocksStillAdvanceAndAResetStartsAtStepZero) {
    PPRig rig;
    for (int32_t k = 0; k < 16; ++k) rig.d().indices[k].value = k;
    rig.clockEachBlock();
    rig.run();
    rig.send(arpeggiator_pp::input_notes, {off(60), off(64), off(67)});
    rig.run();
    EXPECT_EQ(rig.last[0], (Notes{off(60, 0)})) << "the note ends at frame 0";
    rig.run(2);
    EXPECT_TRUE(rig.last[0].empty());
    // Four clocks have passed, one sounding and three with no key held, and each moved the light
    // on by one.
    EXPECT_EQ(rig.lights(), std::vector<int>{4}) << "steps 1 to 3 ran silently";

    // Pulse positions count from the rig's first block. Four blocks have run, so 4 * 256 + 10 is
    // frame 10 of the fifth, the same frame as its clock.
    rig.plugGate(arpeggiator_pp::input_reset, pulsesAt({4 * 256 + 10}, 5));
    rig.send(arpeggiator_pp::input_notes, {on(60, 1), on(64, 2), on(67, 3)});
    rig.run();  // the reset on the clock's frame: no note, and the clock is not counted
    EXPECT_TRUE(rig.last[0].empty());
    EXPECT_EQ(rig.lights(), std::vector<int>{0});
    // The next clock plays step 0. Had the earlier clock been counted after the reset, step 1
    // would sound here as 64.
    rig.run();
    EXPECT_EQ(pitchesOn(rig.last[0]), std::vector<int>{60});
}

TEST(ArpeggiatorPP, AnUnpluggedNotesInputHoldsNoKeys) {
    PPRig rig;
    rig.clockEachBlock();
    rig.run();
    ASSERT_EQ(pitchesOn(rig.last[0]), std::vector<int>{60});
    rig.unplug(arpeggiator_pp::input_notes);
    rig.run();
    EXPECT_EQ(rig.last[0], (Notes{off(60, 0)})) << "the sounding note ends at frame 0";
    rig.run(2);
    EXPECT_TRUE(rig.last[0].empty()) << "the steps run on silently";
    rig.plugNotes(arpeggiator_pp::input_notes);
    rig.send(arpeggiator_pp::input_notes, {on(67, 4)});
    // With a single key down, whichever step the pattern has reached can pick only 67, unless keys
    // from before the unplugging were kept.
    rig.run();
    EXPECT_EQ(pitchesOn(rig.last[0]), std::vector<int>{67}) << "the chord held before is gone";
}

TEST(ArpeggiatorPP, WithClockUnpluggedItFollowsTheGlobalClock) {
    PPRig rig;
    std::vector<uint8_t> clock(256, 0);
    // Two high frames in a row make one rising edge, so the pulse at 100 and 101 triggers once.
    clock[100] = clock[101] = 1;
    clock[200] = 1;
    gc::global_clock_buffer = clock.data();
    rig.run();
    // The global points into a vector local to this test, so it is cleared before that memory goes
    // away.
    gc::global_clock_buffer = nullptr;
    // The first two steps pick the same note, so at frame 200 the note-off has to come before the
    // new note-on, or the new note would be cut at once.
    EXPECT_EQ(rig.last[0], (Notes{on(60, 1, 100), off(60, 200), on(60, 1, 200)}));
}

}  // namespace
}  // namespace graph::nodes::notes
