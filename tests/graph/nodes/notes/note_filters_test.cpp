// The note-stream filters driven block by block: Vel Normalize, Sustain, Note Trigger,
// Note Merge, Note Range and Note Split, and the saved records of the filters and the
// arpeggiators.
#include "graph/nodes/notes/note_filters.h"

#include <gtest/gtest.h>

#include "graph/nodes/notes/note_conversions.h"
#include "graph/signals/list.h"
#include "graph/nodes/notes/note_rig.h"

namespace graph::nodes::notes::note_filters {
namespace {

using namespace test_support;

// The target is the velocity parameter times 127, and the amount is how far a note-on moves toward
// it. A result of 0 is raised to 1, because MIDI reads a note-on with velocity 0 as a note-off.
TEST(VelNormalize, PullsNoteOnVelocitiesTowardTheTargetAndNeverSendsZero) {
    struct Case {
        float velocity, amount;
        uint8_t in, out;
    };
    // In the first row the sum is 0.5 x -36.5 + 100 = 81.75, and truncation gives 81 where
    // rounding would give 82. The last row aims at 0 and comes out as 1.
    const Case cases[] = {
        {0.5f, 0.5f, 100, 81},        // trunc(0.5 x (63.5 - 100) + 100)
        {0.5f, 0.0f, 0, 1},           // amount 0 passes, but never velocity 0
        {0.5f, 0.0f, 90, 90},
        {100.0f / 127.0f, 1.0f, 20, 100},  // amount 1 sets the target
        {1.0f, 1.0f, 5, 127},
        {0.0f, 1.0f, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.velocity << " " << c.amount << " " << int(c.in));
        NoteRig rig(NodeType::VelocityNormalizer);
        rig.plugNotes(0);
        rig.listen(0);
        rig.data<velocity_normalizer::Data>().velocity.value = c.velocity;
        rig.data<velocity_normalizer::Data>().amount.value = c.amount;
        // Only the note-on's velocity changes: its frame and channel stay, and the note-off passes
        // untouched.
        EXPECT_EQ(rig.block0({on(60, c.in, 3, 2), off(60, 9, 2)}), (Notes{on(60, c.out, 3, 2), off(60, 9, 2)}));
    }
}

// A Sustain with its output listened to, fed notes on input 0.
struct SustainRig : NoteRig {
    SustainRig() : NoteRig(NodeType::Sustain) {
        plugNotes(input_notes);
        listen(output_notes);
    }
    // Sets the node's own switch rather than the gate input. It takes effect in the next block
    // that is run.
    void setSwitch(bool on) { data<sustain::State>().data.sustain.value = on; }
};

// The gate falls at absolute frame 296, which is frame 40 of the second block, and the releases
// carry that frame. They are appended after the forwarded events, so a release at 40 follows a
// note-off at 100 and the output is not in frame order.
TEST(Sustain, AFallingGateReleasesEachHeldNoteOffWithItsChannelAfterTheForwardedEvents) {
    SustainRig rig;
    // High until frame 40 of the second block.
    rig.plugGate(sustain::input_sustain_mod, [](uint64_t f) { return f < 256 + 40 ? 1.0 : 0.0; });
    EXPECT_EQ(rig.block0({on(64, 90, 0, 3), on(60, 80, 0, 0), off(64, 10, 3), off(60, 10, 0)}),
              (Notes{on(64, 90, 0, 3), on(60, 80, 0, 0)}))
        << "the note-offs are held while the gate is high";
    EXPECT_EQ(rig.block0({on(70, 70, 5), off(70, 100)}),
              (Notes{on(70, 70, 5), off(70, 100), off(60, 40, 0), off(64, 40, 3)}))
        << "pitches ascending, each on its own channel, after the block's events";
    // The releases were sent once and forgotten, so a gate that stays low sends nothing more.
    EXPECT_TRUE(rig.block0().empty());
}

TEST(Sustain, ThePressAndReleaseStory) {
    // blocks and out run in parallel, one entry per block, so both lists of a case must have the
    // same length.
    struct Case {
        const char* name;
        std::vector<Notes> blocks;  // played with the switch on
        std::vector<Notes> out;     // what each of them sends
        Notes at_release;           // sent when the switch goes off
    };
    // In the first case the held note-off goes out at frame 7, the frame of the new note-on, and
    // just before it. That uses it up, so at_release is empty although the key is still down. Held
    // note-offs are kept per pitch and channel, as the last two cases show.
    const Case cases[] = {
        {"pressed again: the held note ends just before the new one",
         {{on(60)}, {off(60)}, {on(60, 90, 7)}},
         {{on(60)}, {}, {off(60, 7), on(60, 90, 7)}},
         {}},
        {"released again: one note-off",
         {{on(60)}, {off(60)}, {on(60, 90)}, {off(60)}},
         {{on(60)}, {}, {off(60), on(60, 90)}, {}},
         {off(60)}},
        {"two channels of one pitch are held apart",
         {{on(62, 50, 0, 1), on(62, 50, 0, 2)}, {off(62, 0, 1), off(62, 0, 2)}},
         {{on(62, 50, 0, 1), on(62, 50, 0, 2)}, {}},
         {off(62, 0, 1), off(62, 0, 2)}},
        {"a note-on of another channel leaves the held note-off alone",
         {{on(62, 50, 0, 1)}, {off(62, 0, 1)}, {on(62, 50, 0, 2)}},
         {{on(62, 50, 0, 1)}, {}, {on(62, 50, 0, 2)}},
         {off(62, 0, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SustainRig rig;
        rig.setSwitch(true);
        for (size_t b = 0; b < c.blocks.size(); ++b) EXPECT_EQ(rig.block0(c.blocks[b]), c.out[b]) << "block " << b;
        rig.setSwitch(false);
        EXPECT_EQ(rig.block0(), c.at_release);
        // A second block with the switch off shows that the release is not repeated.
        EXPECT_TRUE(rig.block0().empty());
    }
}

TEST(Sustain, EveryNoteEndsOnceTheKeysAreUpAndTheSwitchIsOff) {
    // Struck, released under the switch, struck and released again, then the switch off:
    // a voice allocator downstream is left with nothing sounding.
    SustainRig rig;
    rig.setSwitch(true);
    rig.block0({on(60)});
    rig.block0({off(60)});
    rig.block0({on(60)});
    // The key is down at this point and nothing is held: the second strike already sent the first
    // note-off. The note-off at frame 20 therefore passes straight through.
    rig.setSwitch(false);
    rig.block0({off(60, 20)});
    // recorded covers all the blocks, so this pairs every note-on with a note-off over the whole
    // story.
    EXPECT_EQ(openNotes(rig.recorded[output_notes]), Notes{});
}

TEST(Sustain, ADeviceNoteHeldByTheSwitchEndsInANotesToPitchesDownstream) {
    SustainRig rig;
    const uint16_t pitches = rig.h.addReal(NodeType::NotesToPitches);
    rig.h.connect(rig.id, output_notes, pitches, 0);
    // Runs the downstream node on the Sustain's current output and counts the pitches it holds.
    // Call it once after each block, or the downstream node misses that block's events.
    auto held = [&] {
        rig.h.process(pitches);
        return rig.h.graph.pool().list(rig.h.node(pitches).outputs[0].buffer_index).elementCount();
    };
    rig.setSwitch(true);
    rig.block0({on(67, 100, 0, 3)});
    EXPECT_EQ(held(), 1);
    rig.block0({off(67, 0, 3)});
    EXPECT_EQ(held(), 1) << "held by the switch";
    rig.setSwitch(false);
    rig.block0();
    EXPECT_EQ(held(), 0) << "the release carries channel 3, so the note ends";
}

TEST(Sustain, APauseForgetsHeldNoteOffsWithoutSendingThem) {
    SustainRig rig;
    rig.setSwitch(true);
    rig.block0({on(60)});
    rig.block0({off(60)});
    // The switch goes off only after the pause. Had the note-off for 60 survived, the next block
    // would send it.
    rig.node().onPause(rig.node());
    rig.setSwitch(false);
    EXPECT_TRUE(rig.block0().empty());
}

TEST(NoteTrigger, APulseOf44FramesFromEachNoteOnOfItsPitchCarriedAcrossBlocks) {
    NoteRig rig(NodeType::NoteTrigger);
    rig.plugNotes(0);
    const uint16_t sink = rig.h.add({SignalKind::Gate}, {});
    rig.h.connect(rig.id, note_trigger::output_gate, sink, 0);
    // Looked up once the output has its cable, and read again after each block through the lambda
    // below.
    const uint8_t* gate = rig.h.graph.pool().gate(rig.node().outputs[note_trigger::output_gate].buffer_index);
    auto high = [&] {
        std::vector<int> frames;
        for (int f = 0; f < 256; ++f) {
            if (gate[f]) frames.push_back(f);
        }
        return frames;
    };
    auto span = [](int first, int last) {
        std::vector<int> frames;
        for (int f = first; f <= last; ++f) frames.push_back(f);
        return frames;
    };
    // The second note-on restarts the count: one pulse from frame 0 to 53.
    rig.block0({on(60, 100, 0), on(61, 100, 5), off(60, 8), on(60, 100, 10)});
    // The restart at frame 10 gives 10 + 43 = 53 as the last high frame. Pitch 61 starts nothing,
    // and the note-off at 8 does not cut the pulse short.
    EXPECT_EQ(high(), span(0, 53));
    rig.block0({on(60, 100, 250)});
    // Six frames fit before the block ends, which leaves 38 for the next one, frames 0 to 37.
    EXPECT_EQ(high(), span(250, 255));
    rig.block0();
    EXPECT_EQ(high(), span(0, 37)) << "44 frames in all";
    rig.data<note_trigger::State>().data.note.value = 300;  // read as 127
    rig.block0({on(127, 100, 0)});
    EXPECT_EQ(high(), span(0, 43));
}

TEST(NoteMerge, OffersOneFreeInputBelowTheLastConnectedOneAndJoinsInInputOrder) {
    NoteRig rig(NodeType::NoteMerge);
    rig.plugNotes(0);
    rig.plugNotes(5);
    rig.listen(0);
    // Called directly because no face is refreshed here. The count has to be current before run,
    // which merges only the inputs it covers.
    note_merge::syncChannels(rig.node());
    const auto& data = rig.data<note_merge::Data>();
    EXPECT_EQ(data.num_channels, 7u) << "inputs 0 to 6, 6 the free one";
    EXPECT_EQ(data.max_channels, 7u);
    rig.send(5, {on(70, 100, 1), off(70, 2)});
    rig.send(0, {on(60, 100, 200)});
    rig.run();
    EXPECT_EQ(rig.last[0], (Notes{on(60, 100, 200), on(70, 100, 1), off(70, 2)})) << "by input, not by frame";

    rig.unplug(0);
    rig.unplug(5);
    note_merge::syncChannels(rig.node());
    // Without cables the count falls back to two, its lower limit. data is a reference, so it
    // shows the new value.
    EXPECT_EQ(data.num_channels, 2u);
}

TEST(NoteMerge, SavedCountsAreKeptAsSavedAndBoundedWhereTheyAreRead) {
    struct Case {
        const char* json;
        size_t merged;  // inputs whose events pass
    };
    // Reading bounds the count to 2 to 16: 40 merges 16 inputs, 0 merges 2, and 5 stays 5.
    const Case cases[] = {
        {R"({"NoteMerge":{"num_channels":40,"max_channels":0}})", 16},
        {R"({"NoteMerge":{"num_channels":0,"max_channels":0}})", 2},
        {R"({"NoteMerge":{"num_channels":5,"max_channels":5}})", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        NoteRig rig(NodeType::NoteMerge);
        rig.listen(0);
        // All inputs get one event each, so the size of the output is the number of inputs merged.
        for (uint8_t i = 0; i < note_merge::input_count; ++i) {
            rig.plugNotes(i);
            rig.send(i, {on(uint8_t(40 + i))});
        }
        // Restored after the cables are plugged and without syncChannels, which would replace the
        // saved count with one taken from the cables.
        ASSERT_TRUE(restoreJson(rig.node(), c.json));
        EXPECT_EQ(savedJson(rig.node()), c.json);
        rig.run();
        EXPECT_EQ(rig.last[0].size(), c.merged);
    }
}

TEST(NoteRangeAndSplit, PitchesAreJudgedAgainstTheBoundsWithNoteOffsAlike) {
    NoteRig range(NodeType::NoteRange);
    range.plugNotes(0);
    range.listen(0);
    auto& bounds = range.data<note_range::Data>();
    bounds.lo.value = 60;
    bounds.hi.value = 64;
    // Both bounds are inclusive. A note-off is judged by its pitch just like a note-on, so off 65
    // is dropped along with any note-on of 65.
    EXPECT_EQ(range.block0({on(59), on(60), on(64), off(65), off(62, 3)}), (Notes{on(60), on(64), off(62, 3)}));
    // With hi still at 64, even 70 fails: it meets lo but lies above hi.
    bounds.lo.value = 70;
    EXPECT_TRUE(range.block0({on(60), on(64), on(70), off(65)}).empty()) << "lo above hi passes nothing";

    NoteRig split(NodeType::NoteSplit);
    split.plugNotes(0);
    split.listen(note_split::output_above);
    split.listen(note_split::output_below);
    // The split point is left at its default. A pitch equal to it goes above, so 60 goes up and 59
    // down, and a note-off follows its note-on to the same output.
    split.send(0, {on(59, 90, 1), on(60, 80, 2), off(59, 3), off(127, 4)});
    split.run();
    EXPECT_EQ(split.last[note_split::output_below], (Notes{on(59, 90, 1), off(59, 3)}));
    EXPECT_EQ(split.last[note_split::output_above], (Notes{on(60, 80, 2), off(127, 4)}));
}

TEST(NoteNodes, SavedRecordsReadAndWriteTheirKeysInOrder) {
    // Compared as text after a round trip, so the order of the keys and the form of the numbers
    // matter too.
    const char* records[] = {
        R"({"VelocityNormalizer":{"velocity":0.5,"amount":0.25}})",
        R"({"Sustain":{"sustain":true}})",
        R"({"NoteTrigger":{"note":61}})",
        R"({"NoteRange":{"lo":10,"hi":20}})",
        R"({"NoteSplit":{"split_point":72}})",
        R"({"Arpeggiator":{"mode":2,"octaves":3,"rate_num":1,"rate_den":8}})",
        R"({"ArpeggiatorPP":{"indices":[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,16],"length":3,"octave_range":2}})",
    };
    for (const char* json : records) {
        SCOPED_TRACE(json);
        json::Reader reader(json);
        allocators::ArenaMemorySource memory;
        auto data = parseNodeData(reader, memory);
        ASSERT_TRUE(data.has_value());
        AudioNodeHarness h;
        // The node's type comes from the parsed record, so the outer key is tested along with the
        // fields.
        const uint16_t id = h.addReal(data->tag);
        ASSERT_TRUE(applyNodeData(h.node(id), *data));
        EXPECT_EQ(savedJson(h.node(id)), json);
    }
    // Missing keys take the defaults.
    AudioNodeHarness h;
    const uint16_t arp = h.addReal(NodeType::Arpeggiator);
    // An empty record is valid. The defaults are not all zero: octaves is 1 and the rate is 1 over
    // 4.
    ASSERT_TRUE(restoreJson(h.node(arp), R"({"Arpeggiator":{}})"));
    EXPECT_EQ(savedJson(h.node(arp)), R"({"Arpeggiator":{"mode":0,"octaves":1,"rate_num":1,"rate_den":4}})");
}

}  // namespace
}  // namespace graph::nodes::notes::note_filters
