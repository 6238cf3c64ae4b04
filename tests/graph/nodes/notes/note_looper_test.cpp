// The Note Looper driven block by block (256 frames, 44,100 Hz): action points on the
// beat grid and on every frame, the loop's length and start, playback across passes and
// the loop end, Clear and stop releasing what sounds on its own channel, the bounce into
// a clip, and its saved record.
#include "graph/nodes/notes/note_looper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/nodes/notes/note_rig.h"
#include "graph/stores/piano_roll_clips.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::nodes::notes::note_looper {
namespace {

using test_support::Note;
using test_support::Notes;
using test_support::off;
using test_support::on;
namespace store = graph::piano_roll_clips;

constexpr uint64_t block = test_support::NoteRig::block;

// A looper with its output listened to, a note source on Notes In and gate sources on
// Rec, Play and Clear whose rising edges the test places at absolute frames.
struct Looper : test_support::NoteRig {
    std::vector<uint64_t> edges[5];  // per input: frames where the gate is on (one frame each)

    Looper() : NoteRig(NodeType::NoteLooper) {
        plugNotes(input_notes);
        for (uint8_t input : {input_rec, input_play, input_clear}) {
            plugGate(input, [this, input](uint64_t f) {
                for (uint64_t at : edges[input]) {
                    if (f == at) return 1;
                }
                return 0;
            });
        }
        listen(output_notes);
    }
    State& s() { return data<State>(); }
    void set(int32_t mode, int32_t quantise, int32_t post_record) {
        s().data.mode.value = mode;
        s().data.quantise.value = quantise;
        s().data.post_record.value = post_record;
    }
    void edge(uint8_t input, uint64_t block_index, uint64_t offset) { edges[input].push_back(block_index * block + offset); }
    // Runs up to (not including) block `index`.
    void runTo(uint64_t index) {
        ASSERT_GE(index, frame / block);
        run(index - frame / block);
    }
    // Sends `notes` (frames within the block) in block `index`, running up to it first.
    void sendAt(uint64_t index, const Notes& notes) {
        runTo(index);
        send(input_notes, notes);
    }
    // What came out in [from, to) absolute frames.
    Notes outIn(uint64_t from, uint64_t to) {
        Notes out;
        for (const Note& n : recorded[output_notes]) {
            if (n.frame >= from && n.frame < to) out.push_back(n);
        }
        return out;
    }
};

Note at(Note n, uint64_t block_index) {
    n.frame += block_index * block;
    return n;
}

TEST(NoteLooper, AQuarterGridHoldsRecordForTheBlockOfTheNextBeat) {
    Looper rig;
    rig.set(mode_overdub, 3, after_play);  // "1/4"
    rig.play(120);                         // a beat is 22,050 frames: beat 1 in block 86, beat 2 in block 172
    rig.run(10);
    rig.s().rec_toggle = true;
    rig.sendAt(10, {on(50, 100, 3)});  // before the beat: passes through unrecorded
    rig.runTo(86);
    EXPECT_EQ(rig.s().state, state_stopped);
    rig.sendAt(86, {on(60, 100, 5)});  // the beat's block: recorded from its first frame
    rig.runTo(87);
    EXPECT_EQ(rig.s().state, state_recording);
    rig.s().rec_toggle = false;  // closes the loop on beat 2
    rig.runTo(173);
    EXPECT_EQ(rig.s().loop_length, 86 * block);
    EXPECT_EQ(rig.s().state, state_playing);
    ASSERT_EQ(rig.s().event_count, 2u) << "60 and the note-off the close gave it, its key still down";
    EXPECT_EQ(rig.outIn(172 * block, 173 * block), Notes{at(on(60, 100, 5), 172)});
}

TEST(NoteLooper, WithoutAGridRecordTakesItsBlockFromFrameZeroAndTheLoopIsWholeBlocks) {
    Looper rig;
    rig.edge(input_rec, 0, 100);
    rig.edge(input_rec, 10, 7);
    rig.sendAt(0, {on(60, 90, 50), off(60, 120)});
    rig.runTo(11);
    EXPECT_EQ(rig.s().loop_length, 10 * block);
    // After Rec "Play": the loop plays from its start in the block that closed it.
    EXPECT_EQ(rig.outIn(10 * block, 11 * block), (Notes{at(on(60, 90, 50), 10), at(off(60, 120), 10)}));
}

TEST(NoteLooper, PlaysFromTheStartOverdubsOnTheNextPassAndEndsANoteAcrossTheLoopEnd) {
    Looper rig;
    rig.set(mode_overdub, 0, after_stop);
    rig.edge(input_rec, 0, 0);
    rig.sendAt(0, {on(60, 100, 10)});
    rig.sendAt(1, {off(60, 10)});
    rig.sendAt(3, {on(62, 100, 200)});  // held over the loop end
    rig.edge(input_rec, 4, 0);
    rig.runTo(5);
    EXPECT_EQ(rig.s().state, state_stopped);
    EXPECT_EQ(rig.s().loop_length, 4 * block);
    EXPECT_TRUE(rig.outIn(4 * block, 5 * block).empty());

    rig.edge(input_play, 5, 0);
    rig.edge(input_rec, 9, 0);  // second pass: overdub
    rig.sendAt(9, {off(62, 20), on(64, 80, 30)});
    rig.runTo(14);
    // 62 was held at the close: the loop ends it on its last frame.
    EXPECT_EQ(rig.outIn(5 * block, 9 * block),
              (Notes{at(on(60, 100, 10), 5), at(off(60, 10), 6), at(on(62, 100, 200), 8), at(off(62, 255), 8)}));
    // What is played in comes through once: the loop does not echo it in the same pass.
    EXPECT_EQ(rig.outIn(9 * block, 10 * block), (Notes{at(off(62, 20), 9), at(on(64, 80, 30), 9), at(on(60, 100, 10), 9)}));
    EXPECT_EQ(rig.outIn(13 * block, 14 * block),
              (Notes{at(on(60, 100, 10), 13), at(off(62, 20), 13), at(on(64, 80, 30), 13)}));
}

TEST(NoteLooper, EveryNoteALoopPlaysEndsAndVoicesNeverPileUp) {
    // Each story leaves a key down as a loop closes; the key comes up later (through the
    // thru), the loop plays three passes of two blocks and Play stops it. Nothing may be
    // left sounding, and each pass ends the 60 it starts.
    struct Case {
        const char* name;
        void (*story)(Looper&);  // ends with a two-block loop playing from block `first_pass`
        uint64_t first_pass;
    };
    const Case cases[] = {
        {"held across the close of a recording",
         [](Looper& rig) {
             rig.edge(input_rec, 0, 0);
             rig.sendAt(0, {on(60, 100, 10)});
             rig.edge(input_rec, 2, 0);
         },
         2},
        {"held as an overdub ends",
         [](Looper& rig) {
             rig.edge(input_rec, 0, 0);
             rig.edge(input_rec, 2, 0);  // an empty loop plays from block 2
             rig.edge(input_rec, 4, 0);  // overdub from its second pass
             rig.sendAt(4, {on(60, 100, 10)});
             rig.edge(input_rec, 6, 0);  // back to playing, the key still down
         },
         6},
        {"an overdub re-record shortens the loop",
         [](Looper& rig) {
             rig.set(mode_overdub, 0, after_stop);
             rig.edge(input_rec, 0, 0);
             rig.sendAt(0, {on(60, 100, 10)});
             rig.sendAt(3, {off(60, 100)});  // a four-block loop with 60 ended at 868
             rig.edge(input_rec, 4, 0);
             rig.edge(input_rec, 5, 0);  // recorded again over the old one: two blocks
             rig.edge(input_rec, 7, 0);
             rig.edge(input_play, 8, 0);
         },
         8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Looper rig;
        c.story(rig);
        rig.sendAt(c.first_pass + 1, {off(60, 50)});  // the key comes up
        rig.edge(input_play, c.first_pass + 6, 0);
        rig.runTo(c.first_pass + 8);
        for (uint64_t pass = 0; pass < 3; ++pass) {
            const uint64_t from = (c.first_pass + 2 * pass) * block;
            const Notes played = rig.outIn(from, from + 2 * block);
            EXPECT_EQ(test_support::pitchesOn(played), std::vector<int>{60}) << "pass " << pass;
            EXPECT_EQ(played.back(), off(60, from + 2 * block - 1)) << "pass " << pass;
        }
        EXPECT_EQ(test_support::openNotes(rig.recorded[output_notes]), Notes{});
        EXPECT_EQ(rig.s().state, state_stopped);
    }
}

TEST(NoteLooper, APlayedBackNoteStillSoundingEndsBeforeItSoundsAgain) {
    Looper rig;
    rig.edge(input_rec, 0, 0);
    rig.sendAt(0, {on(60, 100, 10), on(60, 90, 100), off(60, 200)});  // struck twice, ended once
    rig.edge(input_rec, 1, 0);
    rig.runTo(3);
    EXPECT_EQ(rig.outIn(1 * block, 2 * block),
              (Notes{at(on(60, 100, 10), 1), at(off(60, 100), 1), at(on(60, 90, 100), 1), at(off(60, 200), 1)}));
    EXPECT_EQ(test_support::openNotes(rig.outIn(1 * block, 3 * block)), Notes{});
}

TEST(NoteLooper, ClearAndStopEndEverySoundingNoteOnItsOwnChannel) {
    struct Case {
        const char* name;
        uint8_t input;
        bool forgets;
    };
    for (const Case c : {Case{"clear", input_clear, true}, Case{"stop", input_play, false}}) {
        SCOPED_TRACE(c.name);
        Looper rig;
        rig.edge(input_rec, 0, 0);
        rig.sendAt(0, {on(64, 100, 1, 5), on(60, 100, 2, 3), on(60, 100, 3, 5)});
        rig.edge(input_rec, 2, 0);  // a two-block loop, playing from block 2
        rig.edge(c.input, 3, 77);
        rig.runTo(4);
        EXPECT_EQ(rig.outIn(3 * block, 4 * block), (Notes{at(off(60, 77, 3), 3), at(off(60, 77, 5), 3), at(off(64, 77, 5), 3)}));
        rig.runTo(8);
        EXPECT_TRUE(rig.outIn(4 * block, 8 * block).empty());
        EXPECT_EQ(rig.s().state, state_stopped);
        EXPECT_EQ(rig.s().has_loop, !c.forgets);
    }
}

TEST(NoteLooper, APanelButtonActsOncePerPress) {
    Looper rig;
    rig.set(mode_overdub, 0, after_stop);
    rig.edge(input_rec, 0, 0);
    rig.sendAt(0, {on(60, 100, 0)});
    rig.edge(input_rec, 1, 0);
    rig.runTo(2);
    ASSERT_EQ(rig.s().state, state_stopped);
    rig.s().play_button = true;  // held for five blocks
    rig.run(5);
    EXPECT_EQ(rig.s().state, state_playing);
    EXPECT_EQ(test_support::pitchesOn(rig.outIn(2 * block, 7 * block)), (std::vector<int>{60, 60, 60, 60, 60}));
    rig.s().play_button = false;
    rig.run(1);
    rig.s().play_button = true;  // a second press stops
    rig.run(1);
    EXPECT_EQ(rig.s().state, state_stopped);
    rig.s().clear_button = true;
    rig.run(3);
    EXPECT_FALSE(rig.s().has_loop);
}

TEST(NoteLooper, RecordWaitsForACableOnNotesOutAndKeepsAtMost1024Events) {
    test_support::NoteRig rig(NodeType::NoteLooper);
    rig.plugNotes(input_notes);
    State& s = rig.data<State>();
    s.rec_toggle = true;
    rig.run(3);
    EXPECT_EQ(s.state, state_stopped);
    rig.listen(output_notes);
    for (int b = 0; b < 5; ++b) {
        Notes many;
        for (uint16_t i = 0; i < 250; ++i) many.push_back(on(uint8_t(i % 128), 100, i));
        rig.send(input_notes, many);
        rig.run();
        EXPECT_EQ(rig.last[output_notes].size(), 250u);  // everything passes through
    }
    EXPECT_EQ(s.state, state_recording);
    EXPECT_EQ(s.event_count, max_events);
}

TEST(NoteLooper, APauseForgetsTheLoopSilentlyAndTheRecordIsTheThreeParameters) {
    Looper rig;
    rig.edge(input_rec, 0, 0);
    rig.sendAt(0, {on(60, 100, 0)});
    rig.edge(input_rec, 1, 0);
    rig.runTo(2);
    rig.s().rec_toggle = true;
    onPause(rig.node());
    rig.runTo(4);
    EXPECT_TRUE(rig.outIn(2 * block, 4 * block).empty());
    EXPECT_EQ(rig.s().state, state_stopped);  // the toggle's state before the pause raises nothing
    EXPECT_EQ(rig.s().event_count, 0u);

    EXPECT_EQ(test_support::savedJson(rig.node()), R"({"NoteLooper":{"mode":0,"quantise":0,"post_record":0}})");
    Looper other;
    ASSERT_TRUE(test_support::restoreJson(other.node(), R"({"NoteLooper":{"quantise":5}})"));
    EXPECT_EQ(other.s().data.quantise.value, 5);
    EXPECT_EQ(other.s().data.post_record.value, after_play);
}

// --- The bounce ---------------------------------------------------------------------------

struct Bounce : ::testing::Test {
    void SetUp() override {
        store::initArena(allocators::general_memory_source);
        store::newProjectStore();  // slot 0 is "Clip 1"
    }
    void TearDown() override {
        store::newProjectStore();
        store::deinitArena();
    }
    // At 120 BPM a loop of `blocks` blocks: 60 for the first beat (22,050 frames), 64
    // from beat 2 and left open.
    static void recordLoop(Looper& rig, uint64_t blocks) {
        rig.play(120);
        rig.edge(input_rec, 0, 0);
        rig.sendAt(0, {on(60, 90, 0)});
        rig.sendAt(86, {off(60, 34)});
        rig.sendAt(172, {on(64, 70, 68)});
        rig.edge(input_rec, blocks, 0);
        rig.runTo(blocks + 1);
    }
    static void press(Looper& rig) {
        rig.s().bounce_button = true;
        rig.run();
        rig.s().bounce_button = false;
        rig.run();
    }
};

TEST_F(Bounce, TheLoopBecomesAClipOfWholeBarsWithNotesAtTheirBeats) {
    for (const auto& [blocks, bars] : {std::pair<uint64_t, uint32_t>{344, 1}, {345, 2}}) {
        SCOPED_TRACE(blocks);
        store::newProjectStore();
        Looper rig;
        recordLoop(rig, blocks);
        press(rig);
        const auto slot = collectBounce(rig.s());
        ASSERT_TRUE(slot);
        EXPECT_EQ(*slot, 1u);
        const store::Clip& clip = store::clips[*slot];
        EXPECT_EQ(clip.length_bars, bars);
        ASSERT_EQ(clip.note_count, 2u);
        const double b = 2.0 / 44100;
        const store::PianoRollNote first = clip.notes[0], second = clip.notes[1];
        EXPECT_EQ(first.start, 0.0f);
        EXPECT_FLOAT_EQ(first.duration, 1.0f);
        EXPECT_EQ(first.pitch, 60);
        EXPECT_EQ(first.velocity, 90);
        EXPECT_FLOAT_EQ(second.start, 2.0f);
        EXPECT_FLOAT_EQ(second.duration, float(b * double(blocks * block - 1 - 44100)));  // ended on the loop's last frame
        EXPECT_EQ(second.velocity, 70);
        EXPECT_FALSE(collectBounce(rig.s()));  // handled once
    }
}

TEST_F(Bounce, APressBeforeTheLastIsCollectedIsDroppedAndNoFreeClipMakesNothing) {
    Looper rig;
    recordLoop(rig, 344);
    press(rig);
    press(rig);
    EXPECT_EQ(rig.s().bounce_counter.load(), 1u);
    ASSERT_TRUE(collectBounce(rig.s()));
    press(rig);
    EXPECT_EQ(rig.s().bounce_counter.load(), 2u);

    while (store::createClip()) {
    }
    EXPECT_FALSE(collectBounce(rig.s()));
    press(rig);  // the area is free again
    EXPECT_EQ(rig.s().bounce_counter.load(), 3u);
}

TEST_F(Bounce, TheBouncedClipIsSavedWithTheProjectAndComesBack) {
    Looper rig;
    recordLoop(rig, 344);
    press(rig);
    ASSERT_TRUE(collectBounce(rig.s()));
    json::Writer writer;
    store::writeSection(writer);
    const std::string text = writer.take();

    store::newProjectStore();
    std::vector<store::SavedClip> saved;
    json::Reader reader(text);
    ASSERT_TRUE(store::readSection(reader, saved));
    store::applySaved(saved);
    ASSERT_TRUE(store::clips[1].isUsed());
    EXPECT_EQ(store::clips[1].nameView(), "Clip 2");
    EXPECT_EQ(store::clips[1].noteCount(), 2u);
    EXPECT_EQ(store::clips[1].length_bars, 1u);
}

}  // namespace
}  // namespace graph::nodes::notes::note_looper
