// Counterpoint and Note Counterpoint.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "graph/nodes/notes/note_common.h"
#include "graph/nodes/pitch_harmony/counterpoint.h"
#include "graph/nodes/pitch_harmony/note_counterpoint.h"
#include "pitch_rig.h"

namespace graph::nodes::pitch_harmony {
namespace {

using test_support::PitchRig;
using test_support::Pitches;
using K = SignalKind;
namespace cp = counterpoint;
namespace ncp = note_counterpoint;

// Checks how accompanying voices are chosen for a melody, first in the choice function itself and
// then in the two nodes built on it. The choice scores candidate pitches around the melody, and
// variety decides how far below the best score a pitch may still be drawn. Counterpoint writes its
// voices to a list of integer buffers, while Note Counterpoint turns them into note events and
// remembers them in slots until the note-off. Both keep earlier places and the last melody between
// blocks, so expected pitches depend on the order of the blocks before them.
const Pitches c_major = {0, 2, 4, 5, 7, 9, 11};

// --- The voice choice ----------------------------------------------------------------------------

// "1 Up", range 14, melody 60, C major, first choice: the candidates 62 .. 74 score
// 62 -35, 64 23, 65 7, 67 13, 69 23, 71 -20, 72 10, 74 -20 (worked out by hand).
cp::VoiceChoice firstChoiceOver60(float variety) {
    uint16_t mask = 0;
    // Bit c stands for pitch class c. C major sets bits 0, 2, 4, 5, 7, 9 and 11, which gives 2741.
    for (int16_t c : c_major) mask = uint16_t(mask | (1u << c));
    return {.melody = 60,
            .previous_melody = 0,
            .has_previous = false,
            .range = 14,
            .variety = variety,
            .shape = &cp::voicing_table[size_t(cp::Voicing::OneUp)],
            .scale_mask = mask};
}

// Checks the draw by statistics: many draws with the same request are counted per pitch and
// compared with the share its weight gives. The cutoff is the best score minus variety times the
// spread between best and worst. With variety 0.5, pitch 65 scores 7 and weighs 7 + 6 + 1 = 14 out
// of 111, while 71 with -20 falls below -6 and must not appear.
TEST(CounterpointChoice, VarietyDrawsAmongCandidatesAboveTheCutoffByWeight) {
    const struct {
        float variety;
        std::map<int, int> weights;  // score - cutoff + 1
    } cases[] = {
        // spread 58, cutoff -35: every candidate, the lowest with weight 1.
        {1.0f, {{62, 1}, {64, 59}, {65, 43}, {67, 49}, {69, 59}, {71, 16}, {72, 46}, {74, 16}}},
        // cutoff 23 - 29 = -6.
        {0.5f, {{64, 30}, {65, 14}, {67, 20}, {69, 30}, {72, 17}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variety);
        RandomizePrng generator = cp::startingGenerator();
        const cp::VoicePlaces places;
        std::map<int, int> counts;
        constexpr int draws = 20000;
        // Only the generator changes from draw to draw. The places stay const, so an earlier
        // result cannot influence a later one.
        for (int i = 0; i < draws; ++i) ++counts[cp::chooseVoice(firstChoiceOver60(c.variety), 0, {}, places, generator)];
        int total = 0;
        for (const auto& [pitch, weight] : c.weights) total += weight;
        for (const auto& [pitch, count] : counts) {
            ASSERT_TRUE(c.weights.contains(pitch)) << pitch << " is below the cutoff";
            const double expected = double(draws) * c.weights.at(pitch) / total;
            // The margin is five times the square root of the expected count, plus one. With
            // variety 0.5, pitch 64 is expected 20,000 x 30 / 111 = 5,405 times, give or take
            // about 369.
            EXPECT_NEAR(count, expected, 5 * std::sqrt(expected) + 1) << pitch;
        }
        // Pitches that were not drawn have no entry in counts, so the loop above cannot notice
        // them; comparing the sizes does.
        EXPECT_EQ(counts.size(), c.weights.size());
    }
}

TEST(CounterpointChoice, WithoutVarietyTheBestWinsAndTheGeneratorRests) {
    RandomizePrng generator = cp::startingGenerator();
    const cp::VoicePlaces places;
    EXPECT_EQ(cp::chooseVoice(firstChoiceOver60(0), 0, {}, places, generator), 64) << "64 and 69 tie; 64 is nearer 0";
    // An unchanged state shows that no random number was used up, so a choice without variety does
    // not shift later random ones.
    EXPECT_EQ(generator.state, cp::generator_start);
}

TEST(CounterpointChoice, IdealOffsetsFollowTheVoicingTable) {
    // The offsets divide the range of 14 evenly and drop the fraction: one voice on a side gets 14
    // / 2 = 7, two get 14 / 3 = 4 and 28 / 3 = 9, three get 3, 7 and 10. Voices below the melody
    // have the same values with a minus sign.
    const std::vector<int> offsets[8] = {{7}, {-7}, {4, 9}, {-4, -9}, {7, -7}, {3, 7, 10}, {4, 9, -7}, {4, 9, -4, -9}};
    for (size_t w = 0; w < 8; ++w) {
        const cp::VoicingShape& shape = cp::voicing_table[w];
        std::vector<int> got;
        for (uint8_t v = 0; v < shape.count; ++v) got.push_back(cp::idealOffset(shape.voices[v], 14));
        EXPECT_EQ(got, offsets[w]) << cp::voicing_names[w];
    }
}

// --- Counterpoint --------------------------------------------------------------------------------

struct CounterpointRig : PitchRig {
    CounterpointRig() : PitchRig(NodeType::Counterpoint) {}
    cp::Data& state() { return data<cp::Data>(); }
    // Voice v's sample at `frame` of the last block.
    int16_t voice(uint8_t v, uint64_t frame = 0) {
        const ListBuffer& list = pool().list(node().outputs[0].buffer_index);
        // The list element is the index of the voice's integer buffer. Without a scale the
        // elements are 0, so tests of that case look at the elements rather than calling this.
        return pool().integer(list.elementAt(v, 0))[frame];
    }
    void melody(int16_t pitch) { setInteger(cp::input_melody, pitch); }
};

TEST(Counterpoint, AFreshOneUpVoiceFollowsTheMelodyByTheRules) {
    CounterpointRig rig;
    rig.setList(cp::input_scale, c_major);
    rig.melody(60);
    rig.process();
    EXPECT_EQ(rig.voice(0), 64);
    // The last frame is checked as well, to show that the pitch fills the whole block.
    EXPECT_EQ(rig.voice(0, blockLength() - 1), 64);
    rig.melody(62);
    rig.process();
    EXPECT_EQ(rig.voice(0), 65) << "score 24";
    const ListBuffer& list = rig.pool().list(rig.node().outputs[0].buffer_index);
    // The list keeps four elements even though this voicing uses one voice.
    EXPECT_EQ(list.elementCount(), 4);
}

TEST(Counterpoint, ARepeatedMelodyNeverRerolls) {
    CounterpointRig rig;
    // Full variety makes a new choice likely to give another pitch, so one made by mistake on an
    // unchanged melody would show up within the 20 blocks.
    rig.state().variety.value = 1;
    rig.setList(cp::input_scale, c_major);
    rig.melody(60);
    rig.process();
    const int16_t first = rig.voice(0);
    const auto generator = rig.state().generator.state;
    for (int b = 0; b < 20; ++b) {
        rig.process();
        ASSERT_EQ(rig.voice(0), first);
    }
    EXPECT_EQ(rig.state().generator.state, generator);
}

TEST(Counterpoint, AClockedVoiceWalksOneScaleTonePerPulseThenHolds) {
    CounterpointRig rig;
    rig.setList(cp::input_scale, c_major);
    rig.melody(60);
    rig.process();  // no clock yet: the voice moves to 64 at once
    // Plugging the clock in changes the voice from moving at once to moving on pulses. It happens
    // after the first block so that the walk starts from 64.
    uint8_t* clock = rig.pool().gate(rig.single(cp::input_clock_1, K::Gate));
    rig.melody(72);  // target 76 (20, nearer 64 than 81)
    rig.process();
    EXPECT_EQ(rig.voice(0, blockLength() - 1), 64) << "waits for a pulse";
    std::vector<int> walked;
    for (int pulse = 0; pulse < 9; ++pulse) {
        std::fill_n(clock, blockLength(), uint8_t(0));
        // Frames 0 to 99 are low and 100 to 119 high, so each block has one rising edge. The voice
        // must keep its old pitch at frame 99 and have the new one at frame 100.
        std::fill_n(clock + 100, 20, uint8_t(1));
        rig.process();
        EXPECT_EQ(rig.voice(0, 99), pulse == 0 ? 64 : walked.back());
        walked.push_back(rig.voice(0, 100));
    }
    // Seven pulses lead from 64 through the C major tones to 76, and the last two find it already
    // there.
    EXPECT_EQ(walked, (std::vector<int>{65, 67, 69, 71, 72, 74, 76, 76, 76}));
    // The stored interval is measured from the melody to the voice's target, 4 semitones here.
    EXPECT_EQ(rig.state().places.interval[0], 76 - 72);
}

TEST(Counterpoint, AVoiceWithoutCandidatesTakesTheIdealOffset) {
    CounterpointRig rig;
    rig.state().range.value = 7;  // candidates 61 .. 67: classes 1 .. 7
    // 8 and 20 are the same pitch class, 20 - 12 = 8, and the nearest such pitch above 60 is 68,
    // just outside the candidates. The voice then takes 60 + 3 = 63, although 63 is not in the
    // scale.
    rig.setList(cp::input_scale, {8, 20});
    rig.melody(60);
    rig.process();
    EXPECT_EQ(rig.voice(0), 60 + 7 / 2);
}

TEST(Counterpoint, WithoutAScaleTheFourElementsAreSilent) {
    CounterpointRig rig;
    rig.state().voicing = cp::Voicing::TwoUpOneDown;
    rig.melody(60);
    rig.process();
    const ListBuffer& list = rig.pool().list(rig.node().outputs[0].buffer_index);
    EXPECT_EQ(list.elementCount(), 4);
    // Index 0 marks a silent element. This holds for the voices the voicing uses as well as for
    // the spare fourth one.
    for (uint8_t v = 0; v < 4; ++v) EXPECT_EQ(list.elementAt(v, 0), 0) << int(v);
    rig.setList(cp::input_scale, {});
    rig.process();
    EXPECT_EQ(list.elementAt(0, 0), 0) << "an empty list is no scale";
}

TEST(Counterpoint, AVoicingWithFewerVoicesLeavesTheOthersWhereTheyWere) {
    CounterpointRig rig;
    rig.state().voicing = cp::Voicing::TwoUpTwoDown;
    rig.setList(cp::input_scale, c_major);
    rig.melody(60);
    rig.process();
    // Voices 0 and 1 lie above the melody and 2 and 3 below. Their pitches are copied because the
    // next block writes to the voice buffers again.
    const int16_t before[4] = {rig.voice(0), rig.voice(1), rig.voice(2), rig.voice(3)};
    EXPECT_GT(before[1], 60);
    EXPECT_LT(before[2], 60);
    EXPECT_LT(before[3], 60);
    rig.state().voicing = cp::Voicing::OneUp;
    rig.melody(67);
    rig.process();
    EXPECT_NE(rig.voice(0), before[0]);
    for (uint8_t v = 1; v < 4; ++v) EXPECT_EQ(rig.voice(v), before[v]) << int(v);
}

TEST(Counterpoint, RangeModActsWithoutAWindow) {
    CounterpointRig rig;
    rig.setList(cp::input_scale, c_major);
    // The stored range is 14, with which the voice would go to 64. The sum of 24 is used in full,
    // and its ideal offset is 24 / 2 = 12.
    rig.setInteger(cp::input_range_mod, 10);  // 14 + 10: offset 12, and 69 scores 23
    rig.melody(60);
    rig.process();
    EXPECT_EQ(rig.voice(0), 69);
}

// --- Note Counterpoint ---------------------------------------------------------------------------

struct Event {
    int frame, kind, pitch, velocity, channel;
    bool operator==(const Event&) const = default;
};
void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.kind == note_on ? "on " : "off ") << e.pitch << " v" << e.velocity << " ch" << e.channel << " @"
        << e.frame;
}
Event on(int pitch, int velocity, int channel, int frame = 0) { return {frame, note_on, pitch, velocity, channel}; }
// Note-offs are expected with velocity 0, and since == compares each field, an event with another
// release velocity would not match.
Event off(int pitch, int channel, int frame = 0) { return {frame, note_off, pitch, 0, channel}; }

// Puts a note source before the node and a sink after it, so that its output has a cable. Slots,
// places and the previous melody live in the node and carry over from one run to the next; only
// the input buffer is cleared.
struct NoteRig : PitchRig {
    uint16_t source;
    NoteRig() : PitchRig(NodeType::NoteCounterpoint), source(h.source(K::Note)) {
        h.connect(source, 0, id, ncp::input_notes);
        h.connect(id, ncp::output_notes, h.add({K::Note}, {}), 0);
    }
    ncp::Data& state() { return data<ncp::Data>(); }
    // One block with `events` on the input; the events out.
    std::vector<Event> run(const std::vector<Event>& events) {
        NoteBuffer& in = pool().note(h.node(source).outputs[0].buffer_index);
        in.clear();
        for (const Event& e : events) {
            in.push({.frame = uint16_t(e.frame), .kind = uint8_t(e.kind), .pitch = uint8_t(e.pitch),
                     .velocity = uint8_t(e.velocity), .channel = uint8_t(e.channel)});
        }
        process();
        const NoteBuffer& out = pool().note(node().outputs[0].buffer_index);
        std::vector<Event> got;
        for (uint16_t i = 0; i < out.count; ++i) {
            const NoteEvent& e = out.events[i];
            got.push_back({e.frame, e.kind, e.pitch, e.velocity, e.channel});
        }
        return got;
    }
};

TEST(NoteCounterpoint, VoicesTakeEightyFivePercentOfTheVelocity) {
    // The result is cut to a whole number and is at least 1: 127 x 0.85 = 107.95 gives 107, and 0
    // gives 1. The lower limit matters because MIDI treats a note-on with velocity 0 as a
    // note-off.
    const int cases[][2] = {{100, 85}, {1, 1}, {0, 1}, {127, 107}, {2, 1}, {3, 2}};
    for (const auto& c : cases) EXPECT_EQ(ncp::voiceVelocity(uint8_t(c[0])), c[1]) << c[0];
    NoteRig rig;
    rig.setList(ncp::input_scale, c_major);
    // The melody note passes through first and its voice follows on the same channel and frame.
    EXPECT_EQ(rig.run({on(60, 100, 3, 17)}), (std::vector<Event>{on(60, 100, 3, 17), on(64, 85, 3, 17)}));
}

TEST(NoteCounterpoint, WithoutAScaleEveryClassIsACandidate) {
    NoteRig rig;
    rig.state().voicing = cp::Voicing::OneDown;
    // With thru off the melody note is left out and only the voice comes out.
    rig.state().thru.value = 0;
    // 51, 52 and 56 score 23; 51 is nearest the voice's 0. C major would give 52.
    EXPECT_EQ(rig.run({on(60, 100, 1)}), (std::vector<Event>{on(51, 85, 1)}));
}

TEST(NoteCounterpoint, EachNoteOfAChordIsAMelodyNoteScoredAgainstTheOneBefore) {
    NoteRig rig;
    const std::vector<Event> out = rig.run({on(60, 100, 1), on(64, 100, 1), on(67, 100, 1)});
    // 64 first; then 68 (24) against 60 -> 64; then 70 (24, nearer 68 than 71).
    EXPECT_EQ(out, (std::vector<Event>{on(60, 100, 1), on(64, 85, 1), on(64, 100, 1), on(68, 85, 1),
                                       on(67, 100, 1), on(70, 85, 1)}));
    int in_use = 0;
    for (const ncp::Slot& slot : rig.state().slots) in_use += slot.in_use;
    EXPECT_EQ(in_use, 3);
    // Each held note has its own slot, so the note-off for 64 ends its voice 68 and leaves 64 and
    // 70, the voices of the other two notes, sounding.
    EXPECT_EQ(rig.run({off(64, 1, 5)}), (std::vector<Event>{off(64, 1, 5), off(68, 1, 5)}));
}

TEST(NoteCounterpoint, ANoteOffEndsTheVoicesOfItsPitchAndChannelOnly) {
    NoteRig rig;
    rig.setList(ncp::input_scale, c_major);
    const std::vector<Event> first = rig.run({on(60, 90, 1), on(60, 90, 2)});
    ASSERT_EQ(first.size(), 4u);
    // The events come as note, voice, note, voice, so index 3 is the voice on channel 2. Its pitch
    // is read from the output because it depends on the choice made for channel 1 just before.
    const int voice_on_2 = first[3].pitch;
    EXPECT_EQ(rig.run({off(60, 2, 9)}), (std::vector<Event>{off(60, 2, 9), off(voice_on_2, 2, 9)}));
    EXPECT_EQ(rig.run({off(60, 2, 9)}), (std::vector<Event>{off(60, 2, 9)})) << "already ended";
}

TEST(NoteCounterpoint, AVoiceOutsideMidiRangeIsNeitherSoundedNorEnded) {
    NoteRig rig;
    // The voice goes above the melody, and above 127 there is no MIDI pitch left. Only the melody
    // note appears, and its note-off later finds no voice to end.
    EXPECT_EQ(rig.run({on(127, 100, 1)}), (std::vector<Event>{on(127, 100, 1)}));
    EXPECT_EQ(rig.run({off(127, 1)}), (std::vector<Event>{off(127, 1)}));
}

TEST(NoteCounterpoint, APauseForgetsSoundingNotesWithoutNoteOffs) {
    NoteRig rig;
    rig.setList(ncp::input_scale, c_major);
    rig.run({on(60, 100, 1)});
    // The second note moves the voice and the stored melody on, so that the last check can tell a
    // real reset from state that happened to be unchanged.
    rig.run({on(62, 100, 1)});
    ncp::onPause(rig.node());
    EXPECT_EQ(rig.run({}), std::vector<Event>{});
    // The melody's note-off still passes through, but no voice follows it because the pause
    // emptied the slots.
    EXPECT_EQ(rig.run({off(60, 1)}), (std::vector<Event>{off(60, 1)}));
    EXPECT_EQ(rig.run({on(60, 100, 1)}), (std::vector<Event>{on(60, 100, 1), on(64, 85, 1)}))
        << "the first choice again: voice at 0, no previous melody";
}

TEST(NoteCounterpoint, AThirtyThirdHeldNoteEndsTheVoicesItDisplaces) {
    NoteRig rig;
    rig.state().thru.value = 0;
    const std::vector<Event> first = rig.run({on(40, 100, 7)});
    ASSERT_EQ(first.size(), 1u);
    // Pitches 41 to 71 on channel 1 fill the other 31 slots. No note-offs are sent, so the next
    // note has to take a slot that is in use.
    for (int n = 1; n < 32; ++n) ASSERT_EQ(rig.run({on(40 + n, 100, 1)}).size(), 1u) << n;
    const std::vector<Event> out = rig.run({on(90, 100, 1, 30)});
    ASSERT_EQ(out.size(), 2u);
    // The displaced voice ends at the frame of the new note but on its own channel 7, not on the
    // new note's channel 1. The note-off comes before the new voice starts.
    EXPECT_EQ(out[0], off(first[0].pitch, 7, 30));
    EXPECT_EQ(out[1].kind, note_on);
    EXPECT_EQ(rig.state().slots[0].melody, 90);
    EXPECT_EQ(rig.run({off(40, 7)}), std::vector<Event>{}) << "its slot is gone";
}

// --- What both types share -----------------------------------------------------------------------

TEST(CounterpointNodes, SaveTheVoicingByNameAndReadNameOrIndexOnly) {
    PitchRig counter(NodeType::Counterpoint);
    EXPECT_EQ(test_support::savedJson(counter.node()), R"({"Counterpoint":{"voicing":"OneUp","range":14,"variety":0}})");
    PitchRig notes(NodeType::NoteCounterpoint);
    EXPECT_EQ(test_support::savedJson(notes.node()),
              R"({"NoteCounterpoint":{"voicing":"OneUp","range":14,"variety":0,"thru":true}})");
    for (const char* text : {R"({"Counterpoint":{"voicing":"TwoUpTwoDown"}})", R"({"Counterpoint":{"voicing":7}})"}) {
        ASSERT_TRUE(test_support::restoreJson(counter.node(), text).has_value()) << text;
        EXPECT_EQ(counter.data<cp::Data>().voicing, cp::Voicing::TwoUpTwoDown);
        // The setting goes back to OneUp so that the second text, which uses the index 7, has to
        // change it by itself.
        counter.data<cp::Data>().voicing = cp::Voicing::OneUp;
    }
    // Index 8 is one past the last voicing, and the other text is not a known name. Both must fail
    // with an error and leave the stored voicing as it was.
    for (const char* text : {R"({"NoteCounterpoint":{"voicing":8}})", R"({"NoteCounterpoint":{"voicing":"TwoUp2"}})"}) {
        const Status restored = test_support::restoreJson(notes.node(), text);
        ASSERT_FALSE(restored.has_value()) << text;
        EXPECT_EQ(restored.error(), Error::InvalidEnumTag);
        EXPECT_EQ(notes.data<ncp::Data>().voicing, cp::Voicing::OneUp);
    }
}

TEST(CounterpointNodes, RemovalLeavesThePoolAsItWas) {
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::Counterpoint, 1000, K::Integer);
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::NoteCounterpoint, 1000, K::Note);
    test_support::AudioNodeHarness h(8, 40);
    while (h.freeCount(BufferFamily::Integer) > 3) (void)h.graph.pool().allocateBuffer(K::Integer);
    EXPECT_EQ(h.addReal(NodeType::Counterpoint), 0) << "four buffers needed";
    // The failed init must leave the three free buffers free, not keep some for a node that was
    // not added.
    EXPECT_EQ(h.freeCount(BufferFamily::Integer), 3u);
}

}  // namespace
}  // namespace graph::nodes::pitch_harmony
