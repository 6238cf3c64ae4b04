// Pitch, Pitch Shift, Vibrato, Pitch Quantise, Pitches, Pitch Grid, Random Pitch and
// Tonal Chord.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "graph/nodes/pitch_harmony/pitch.h"
#include "graph/nodes/pitch_harmony/pitch_grid.h"
#include "graph/nodes/pitch_harmony/pitch_quantise.h"
#include "graph/nodes/pitch_harmony/pitch_shift.h"
#include "graph/nodes/pitch_harmony/pitches.h"
#include "graph/nodes/pitch_harmony/random_pitch.h"
#include "graph/nodes/pitch_harmony/tonal_chord.h"
#include "graph/nodes/pitch_harmony/vibrato.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/services/global_context.h"
#include "pitch_rig.h"

namespace graph::nodes::pitch_harmony {
namespace {

using test_support::PitchRig;
using test_support::Pitches;
using K = SignalKind;

// First frame of an Integer output; the last is at blockLength() - 1. It suits only nodes whose
// output 0 is a single Integer signal, as list outputs are read with listOut().
int16_t* integerOut(PitchRig& rig) { return rig.pool().integer(rig.node().outputs[0].buffer_index); }

// The project's root pitch in every frame while the object lives.
struct ProjectRoot {
    std::vector<int16_t> frames;
    // The member initialiser runs before the constructor body, so this catches the pointer that
    // was in force before the body replaces it.
    int16_t* saved = global_context::global_pitch_buffer;
    explicit ProjectRoot(int16_t pitch) : frames(blockLength(), pitch) { global_context::global_pitch_buffer = frames.data(); }
    // The body runs before frames is destroyed, so the global never points at freed memory.
    // Objects of this type have to end in the reverse order of their creation for the right
    // pointer to come back.
    ~ProjectRoot() { global_context::global_pitch_buffer = saved; }
};

// --- Pitch, Pitch Shift ------------------------------------------------------------------------

TEST(Pitch, ModulationMovesThePitchFrameByFrameWithinMidiRange) {
    PitchRig rig(NodeType::Pitch);
    rig.process();
    EXPECT_EQ(integerOut(rig)[blockLength() - 1], 60);
    // With nothing plugged into the modulation input there is no modulated value to show, and NaN
    // marks that.
    EXPECT_TRUE(std::isnan(rig.data<pitch::Data>().pitch.display));
    rig.data<pitch::Data>().pitch.value = 120;
    int16_t* mod = rig.integerIn(pitch::input_pitch_mod);  // bound at init: no window needed
    // A ramp from -10 to 9 repeating every 20 frames, so the sum runs from 110 to 129. Frames 18
    // and 19 of each ramp would reach 128 and 129 and show the clamp at 127.
    for (uint64_t f = 0; f < blockLength(); ++f) mod[f] = int16_t(int(f % 20) - 10);
    rig.process();
    for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_EQ(integerOut(rig)[f], std::min(127, 110 + int(f % 20))) << f;
    // 110 is the pitch of frame 0, 120 - 10, and not the knob's own 120.
    EXPECT_EQ(rig.data<pitch::Data>().pitch.display, 110.0f);
}

TEST(PitchShift, ShiftsAnIntegerPitchWithinMidiRange) {
    PitchRig rig(NodeType::PitchShift);
    rig.setInteger(pitch_shift::input_in, 125);
    rig.data<pitch_shift::Data>().semitone_shift.value = 12;
    rig.process();
    // 125 + 12 = 137 is beyond the range and stops at 127.
    EXPECT_EQ(integerOut(rig)[0], 127);
    rig.setInteger(pitch_shift::input_semi_mod, -24);  // 12 - 24, clamped to -12; bound at init
    rig.data<pitch_shift::Data>().octave_shift.value = -1;
    rig.process();
    // The knob's 12 and the modulation's -24 leave -12 semitones, and octave -1 takes off 12 more:
    // 125 - 24 = 101.
    EXPECT_EQ(integerOut(rig)[blockLength() - 1], 125 - 12 - 12);
}

TEST(PitchShift, AnUnpluggedInputOfIntegerKindGivesZero) {
    PitchRig rig(NodeType::PitchShift);
    // Plugging an Integer sink into the output settles the kind of a node whose input is still
    // empty; the ASSERT below checks that the input has taken it.
    rig.h.connect(rig.id, pitch_shift::output_out, rig.h.add({K::Integer}, {}), 0);
    ASSERT_EQ(rig.node().inputs[pitch_shift::input_in].signalKind(), K::Integer);
    // A leftover value in the buffer proves that the zeros checked below are written by process()
    // and were not simply there already.
    std::fill_n(integerOut(rig), blockLength(), int16_t(33));
    rig.process();
    EXPECT_EQ(integerOut(rig)[0], 0);
    EXPECT_EQ(integerOut(rig)[blockLength() - 1], 0);
}

TEST(PitchShift, ShiftsNoteEventsKeepingEverythingElse) {
    PitchRig rig(NodeType::PitchShift);
    const uint16_t notes = rig.h.source(K::Note);
    rig.h.connect(notes, 0, rig.id, pitch_shift::input_in);
    rig.data<pitch_shift::Data>().octave_shift.value = 1;
    NoteBuffer& in = rig.pool().note(rig.h.node(notes).outputs[0].buffer_index);
    in.clear();
    in.push({.frame = 7, .kind = note_on, .pitch = 60, .velocity = 99, .channel = 3});
    // This release has no press before it, so it takes the current shift: 120 + 12 = 132, held at
    // 127. The press gives 60 + 12 = 72.
    in.push({.frame = 200, .kind = note_off, .pitch = 120, .velocity = 0, .channel = 5});
    rig.process();
    const NoteBuffer& out = rig.pool().note(rig.node().outputs[0].buffer_index);
    ASSERT_EQ(out.count, 2);
    const NoteEvent on = out.events[0], off = out.events[1];
    // Widening the fields to int makes a mismatch print as numbers, where byte-sized fields could
    // print as characters.
    EXPECT_EQ((std::vector<int>{on.frame, on.kind, on.pitch, on.velocity, on.channel}),
              (std::vector<int>{7, note_on, 72, 99, 3}));
    EXPECT_EQ((std::vector<int>{off.frame, off.kind, off.pitch, off.velocity, off.channel}),
              (std::vector<int>{200, note_off, 127, 0, 5}));
}

TEST(PitchShift, ANoteOffCarriesThePitchItsNoteOnWasSentWith) {
    // 60 on channel 2 and 60 on channel 4 struck at shift 0; the shift moves to +2 (by
    // the knob or its Mod input) before they are released: the note-offs end 60.
    for (const bool by_mod : {false, true}) {
        SCOPED_TRACE(by_mod ? "Mod" : "knob");
        PitchRig rig(NodeType::PitchShift);
        const uint16_t notes = rig.h.source(K::Note);
        rig.h.connect(notes, 0, rig.id, pitch_shift::input_in);
        NoteBuffer& in = rig.pool().note(rig.h.node(notes).outputs[0].buffer_index);
        // The reference is kept over several blocks, so the test relies on the node writing to the
        // same output buffer throughout.
        const NoteBuffer& out = rig.pool().note(rig.node().outputs[0].buffer_index);
        // Plays one block and returns what was sent as kind, pitch and channel. Clearing first
        // matters, or the events of the block before would be played again.
        const auto block = [&](std::vector<NoteEvent> events) {
            in.clear();
            for (const NoteEvent& e : events) in.push(e);
            rig.process();
            std::vector<std::vector<int>> sent;
            for (uint16_t i = 0; i < out.count; ++i) sent.push_back({out.events[i].kind, out.events[i].pitch, out.events[i].channel});
            return sent;
        };
        const auto shiftBy = [&](int16_t semis) {
            // The first call, with 0, already plugs in the source, so in the Mod case the input is
            // connected from the first press on.
            if (by_mod) rig.setInteger(pitch_shift::input_semi_mod, semis);
            else rig.data<pitch_shift::Data>().semitone_shift.value = semis;
        };
        shiftBy(0);
        EXPECT_EQ(block({{.kind = note_on, .pitch = 60, .velocity = 90, .channel = 2},
                         {.kind = note_on, .pitch = 60, .velocity = 90, .channel = 4}}),
                  (std::vector<std::vector<int>>{{note_on, 60, 2}, {note_on, 60, 4}}));
        // The release on channel 4 still sends 60, while the new press of 64 in the same block
        // takes the new shift and sends 66.
        shiftBy(2);
        EXPECT_EQ(block({{.kind = note_off, .pitch = 60, .channel = 4}, {.kind = note_on, .pitch = 64, .velocity = 90}}),
                  (std::vector<std::vector<int>>{{note_off, 60, 4}, {note_on, 66, 0}}));
        // Neither release follows the -5: they send 60 and 66, the pitches their presses went out
        // with. The channel 2 press was not disturbed by the earlier release on channel 4.
        shiftBy(-5);
        EXPECT_EQ(block({{.kind = note_off, .pitch = 60, .channel = 2}, {.kind = note_off, .pitch = 64}}),
                  (std::vector<std::vector<int>>{{note_off, 60, 2}, {note_off, 66, 0}}));
        // The press of 64 was used up by the release just before, so this one finds none and
        // becomes 64 - 5 = 59.
        EXPECT_EQ(block({{.kind = note_off, .pitch = 64}}), (std::vector<std::vector<int>>{{note_off, 59, 0}}))
            << "a note-off with no note-on before it takes the shift in force";
    }
}

// A key struck again before its release, the shift changed between the presses: every
// note-on that goes out gets its note-off, the first release ending the first press.
// Struck more often than the node keeps presses of one key, its oldest note ends at the
// new press, and the release that would have ended it is not sent again.
TEST(PitchShift, EveryPressOfAKeyGetsItsOwnNoteOff) {
    PitchRig rig(NodeType::PitchShift);
    const uint16_t notes = rig.h.source(K::Note);
    rig.h.connect(notes, 0, rig.id, pitch_shift::input_in);
    NoteBuffer& in = rig.pool().note(rig.h.node(notes).outputs[0].buffer_index);
    const NoteBuffer& out = rig.pool().note(rig.node().outputs[0].buffer_index);
    // The tally must not drop below zero at any event and must be zero for every pitch at the end;
    // otherwise a note was ended twice or left hanging.
    std::vector<int> sounding(128);  // note-ons less note-offs sent, per pitch
    // One block of events on key 60 at `shift`: true for a press, false for a release.
    const auto play = [&](int16_t shift, std::vector<bool> presses) {
        rig.data<pitch_shift::Data>().semitone_shift.value = shift;
        in.clear();
        for (const bool press : presses)
            in.push({.kind = press ? note_on : note_off, .pitch = 60, .velocity = uint8_t(press ? 90 : 0)});
        rig.process();
        std::vector<int> sent;
        for (uint16_t i = 0; i < out.count; ++i) {
            const NoteEvent& e = out.events[i];
            sounding[e.pitch] += e.kind == note_on ? 1 : -1;
            EXPECT_GE(sounding[e.pitch], 0) << "a note-off for no note " << int(e.pitch);
            // A positive number is a note-on and a negative one a note-off of that pitch, so a
            // whole block reads as a short list of ints.
            sent.push_back(e.kind == note_on ? e.pitch : -e.pitch);
        }
        return sent;
    };
    // Presses at shifts 0 and 2 send 60 and 62. The releases come back in the order of the
    // presses, and the shift of 5 in force at the second one does not alter its -62.
    EXPECT_EQ(play(0, {true}), (std::vector<int>{60}));
    EXPECT_EQ(play(2, {true}), (std::vector<int>{62}));
    EXPECT_EQ(play(2, {false}), (std::vector<int>{-60}));
    EXPECT_EQ(play(5, {false}), (std::vector<int>{-62}));
    EXPECT_EQ(sounding, std::vector<int>(128));

    // Six presses at shifts 0 to 5, then six releases.
    std::vector<int> sent;
    for (int16_t shift = 0; shift < 6; ++shift) {
        const std::vector<int> block = play(shift, {true});
        sent.insert(sent.end(), block.begin(), block.end());
    }
    // Four presses are held at once. The fifth, sending 64, first ends 60, and the sixth, sending
    // 65, first ends 61; each note-off goes out ahead of the new note-on.
    EXPECT_EQ(sent, (std::vector<int>{60, 61, 62, 63, -60, 64, -61, 65}));
    // Six releases give only four note-offs, as 60 and 61 were already ended. The two spare ones
    // must stay silent instead of being sent at the current shift like a release that never had a
    // press.
    EXPECT_EQ(play(0, {false, false, false, false, false, false}), (std::vector<int>{-62, -63, -64, -65}));
    EXPECT_EQ(sounding, std::vector<int>(128));
}

TEST(PitchShift, ShiftsAListIntoItsOwnBuffers) {
    PitchRig rig(NodeType::PitchShift);
    rig.setList(pitch_shift::input_in, {60, 64, 67});
    rig.data<pitch_shift::Data>().semitone_shift.value = -2;
    EXPECT_EQ(rig.run(), (Pitches{58, 62, 65}));
    const ListBuffer& out = rig.pool().list(rig.node().outputs[0].buffer_index);
    // The output elements have to be the node's own buffers; writing the shifted pitches into the
    // source's elements would change them for every other reader.
    for (uint8_t e = 0; e < 3; ++e) EXPECT_EQ(out.elementAt(e, 0), rig.data<pitch_shift::Data>().element_buffers[e]);
}

// --- Vibrato -------------------------------------------------------------------------------------

struct VibratoRun {
    // The blocks joined end to end, so an index here is the frame counted from the start of the
    // run.
    std::vector<float> out;
    explicit VibratoRun(float input, float depth, float rate, size_t blocks) {
        PitchRig rig(NodeType::Vibrato);
        auto& data = rig.data<vibrato::Data>();
        data.depth.value = depth;
        data.rate.value = rate;
        float* in = rig.pool().control(rig.single(vibrato::input_freq, K::Control));
        std::fill_n(in, blockLength(), input);
        // One rig serves all blocks so that the phase carries on. Each block is copied out at once
        // because the next process() writes the output again.
        for (size_t b = 0; b < blocks; ++b) {
            rig.process();
            const float* o = rig.pool().control(rig.node().outputs[0].buffer_index);
            out.insert(out.end(), o, o + blockLength());
        }
    }
};

TEST(Vibrato, WithoutDepthPassesTheControlClampedToItsRange) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Values outside 0 to 1 go to the nearer end and NaN goes to 1. EXPECT_NEAR also fails on a
    // NaN result, so a NaN passed through would be noticed.
    const float cases[][2] = {{-0.5f, 0}, {0.3f, 0.3f}, {1.7f, 1}, {nan, 1}};
    for (const auto& c : cases) {
        VibratoRun run(c[0], 0, 5, 1);
        EXPECT_NEAR(run.out[0], c[1], 1e-6f) << c[0];
        EXPECT_NEAR(run.out.back(), c[1], 1e-6f) << c[0];
    }
}

TEST(Vibrato, SwingsByTheDepthInSemitonesAtTheRate) {
    // 2 semitones are 2/12 of an octave, over a range of log2(1000) octaves.
    const float swing = 2.0f / 12.0f / std::log2(1000.0f);  // 0.016723
    // 44100 / 5 = 8820 frames, which puts the upper peak at frame 2205 and the lower at 6615.
    // Frame 8820 is read as well, so 36 blocks need at least 246 frames each.
    const float rate = 5, period = 44100.0f / rate;
    VibratoRun run(0.5f, 2, rate, 36);  // a full period and more
    EXPECT_NEAR(run.out[0], 0.5f, 1e-5f);
    EXPECT_NEAR(run.out[size_t(period / 4)], 0.5f + swing, 1e-4f);
    EXPECT_NEAR(run.out[size_t(3 * period / 4)], 0.5f - swing, 1e-4f);
    EXPECT_NEAR(run.out[size_t(period)], 0.5f, 1e-4f) << "the phase runs on across blocks";
    const auto [lo, hi] = std::minmax_element(run.out.begin(), run.out.end());
    EXPECT_NEAR(*hi - 0.5f, swing, 1e-4f);
    EXPECT_NEAR(0.5f - *lo, swing, 1e-4f);

    // From the top of the range the upward half has no room and stays at 1, while the downward
    // half must keep its full depth.
    VibratoRun top(1.0f, 2, rate, 36);
    EXPECT_NEAR(*std::max_element(top.out.begin(), top.out.end()), 1.0f, 1e-6f) << "20 kHz cuts the upward half";
    EXPECT_NEAR(*std::min_element(top.out.begin(), top.out.end()), 1.0f - swing, 1e-4f);
}

TEST(Vibrato, WithoutInputOutputsZeroAndHoldsItsPhase) {
    PitchRig rig(NodeType::Vibrato);
    rig.process();
    EXPECT_EQ(rig.pool().control(rig.node().outputs[0].buffer_index)[0], 0.0f);
    // A phase that ran on without input would have left 0 after this block, since the default rate
    // is not zero.
    EXPECT_EQ(rig.data<vibrato::Data>().phase, 0.0f);
}

// --- Pitch Quantise ------------------------------------------------------------------------------

TEST(PitchQuantise, SnapsToTheNearestClassThenFoldsIntoTheRange) {
    struct Case {
        std::string name;
        // No value means the input stays unplugged, which is a different case from a plugged list.
        std::optional<Pitches> scale;
        int lo, hi;
        int16_t in, expected;
    };
    // Without a scale only the folding by octaves acts: 50 + 12 = 62 and 90 - 24 = 66. With one,
    // distance is measured around the octave, so 71 goes up to 72, and -20 counts as class 4,
    // which takes 62 to 64. Pitch 62 lies two from both 0 and 4, and 0 wins as the earlier
    // element. For -32000, folding all the way would give 64; the expected 60 is the low end of
    // the range.
    const Case cases[] = {
        {"no scale, folded up", {}, 60, 71, 50, 62},
        {"no scale, folded down", {}, 60, 71, 90, 66},
        {"nearest of 0 4 7", Pitches{60, 64, 67}, 0, 127, 66, 67},
        {"a semitone up", Pitches{60}, 0, 127, 71, 72},
        {"a tritone moves up", Pitches{48}, 0, 127, 66, 72},
        {"a tie keeps the earlier class", Pitches{60, 64}, 0, 127, 62, 60},
        {"classes of any octave and sign", Pitches{-20}, 0, 127, 62, 64},
        {"max below min acts as min", {}, 64, 10, 30, 64},
        {"a pitch beyond 20 octaves is clamped", {}, 60, 71, -32000, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::PitchQuantise);
        rig.data<pitch_quantise::Data>().min.value = c.lo;
        rig.data<pitch_quantise::Data>().max.value = c.hi;
        if (c.scale) rig.setList(pitch_quantise::input_scale, *c.scale);
        rig.setInteger(pitch_quantise::input_pitch, c.in);
        rig.process();
        EXPECT_EQ(integerOut(rig)[0], c.expected);
        EXPECT_EQ(integerOut(rig)[blockLength() - 1], c.expected);
    }
}

TEST(PitchQuantise, QuantisesEveryFrameAndOutputsZeroUnplugged) {
    PitchRig rig(NodeType::PitchQuantise);
    rig.process();
    EXPECT_EQ(integerOut(rig)[0], 0);
    rig.setList(pitch_quantise::input_scale, {0, 7});
    int16_t* in = rig.integerIn(pitch_quantise::input_pitch);
    for (uint64_t f = 0; f < blockLength(); ++f) in[f] = int16_t(60 + f % 12);
    rig.process();
    // Classes 0 to 3 are nearest to 0 and 4 to 9 nearest to 7. From 10 on the next root is closer,
    // two semitones up against three down, so the pitch rises to 72.
    const int16_t expected[12] = {60, 60, 60, 60, 67, 67, 67, 67, 67, 67, 72, 72};
    for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_EQ(integerOut(rig)[f], expected[f % 12]) << f;
}

// --- Pitches, Pitch Grid -------------------------------------------------------------------------

TEST(Pitches, RowsSwitchedOnPackFromTheFirstElement) {
    struct Case {
        std::string name;
        // Counted from 1 like the node's row names, hence the k - 1 where rows is indexed.
        std::vector<size_t> rows_on;  // 1 to 8
        std::optional<int16_t> root;  // the project's root (64) otherwise
        Pitches expected;
    };
    // The default offsets of rows 1 to 4 are 0, 7, 12 and -12, so root 60 gives 60, 67, 72 and 48.
    // Row 3 alone still lands in element 0, and 120 + 12 is held at 127.
    const Case cases[] = {
        {"defaults", {1}, {}, {64}},
        {"rows 1 to 4", {1, 2, 3, 4}, 60, {60, 67, 72, 48}},
        {"row 3 alone", {3}, 60, {72}},
        {"clamped at 127", {3}, 120, {127}},
        {"none", {}, 60, {}},
    };
    // Created before the loop so that the buffer outlives every rig that reads it. Only the first
    // case leaves the root unplugged and so sees 64.
    ProjectRoot project(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::Pitches);
        rig.listen();
        auto& data = rig.data<pitches::Data>();
        // Row 1 is on by default, so all rows are switched off before the case's own are set.
        for (const pitches::Row& row : pitches::rows) (data.*row.on).value = 0;
        for (size_t k : c.rows_on) (data.*pitches::rows[k - 1].on).value = 1;
        if (c.root) rig.setInteger(pitches::input_root, *c.root);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(Pitches, FollowsTheRootWithinTheBlockAndRestsWhileUnheard) {
    PitchRig rig(NodeType::Pitches);
    int16_t* root = rig.integerIn(pitches::input_root);
    for (uint64_t f = 0; f < blockLength(); ++f) root[f] = int16_t(f < 100 ? 50 : 55);
    rig.process();
    EXPECT_EQ(rig.pool().list(rig.node().outputs[0].buffer_index).element_count, 0) << "no cable: no work";
    rig.listen();
    rig.process();
    const ListBuffer& out = rig.pool().list(rig.node().outputs[0].buffer_index);
    ASSERT_EQ(out.element_count, 1);
    // The buffer is read directly because listOut() expects an element to hold one pitch over the
    // whole block, and here it changes at frame 100.
    const int16_t* pitch = rig.pool().integer(out.elementAt(0, 0));
    EXPECT_EQ(pitch[99], 50);
    EXPECT_EQ(pitch[100], 55);
}

TEST(PitchGrid, CellsAboveTheRootInOrderWithinMidiRange) {
    struct Case {
        std::string name;
        bool all;
        int base;
        Pitches expected;
    };
    Pitches low, high;
    // Both ranges hold sixteen pitches, the most the list takes. 60 - 48 = 12 runs up to 27, and
    // 60 + 48 = 108 runs up to 123, where the count ends it.
    for (int16_t p = 12; p <= 27; ++p) low.push_back(p);
    for (int16_t p = 108; p <= 123; ++p) high.push_back(p);
    const Case cases[] = {
        {"defaults", false, 0, {60}},
        {"all cells from 4 octaves down stop at 16", true, -4, low},
        {"all cells 4 octaves up stop at 127", true, 4, high},
        {"a base from a file is clamped", false, 9, {108}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::PitchGrid);
        auto& data = rig.data<pitch_grid::Data>();
        if (c.all) {
            for (ModToggle& cell : data.cells) cell.value = 1;
        }
        // The value is written past the control's limits: 9 is brought down to 4 octaves, giving
        // 60 + 48 = 108.
        data.base.value = c.base;
        rig.setInteger(pitch_grid::input_root, 60);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(PitchGrid, AnUnpluggedRootKeepsTheLastOne) {
    PitchRig rig(NodeType::PitchGrid);
    rig.setInteger(pitch_grid::input_root, 50);
    EXPECT_EQ(rig.run(), (Pitches{50}));
    // Only the cable goes; the node itself has to remember 50. No listen() is needed here, as this
    // node fills its list without a cable on the output.
    rig.unplug(pitch_grid::input_root);
    EXPECT_EQ(rig.run(), (Pitches{50}));
}

// --- Random Pitch --------------------------------------------------------------------------------

struct RandomRig : PitchRig {
    // Points into the gate source plugged in by the constructor, so tests can write clock frames
    // directly between blocks.
    uint8_t* clock;
    RandomRig() : PitchRig(NodeType::RandomPitch) {
        // The generator is shared by the whole program, so each rig seeds it afresh. The draws
        // then do not depend on which tests ran before.
        random::shared_rng_state.seed(12345);
        clock = pool().gate(single(random_pitch::input_clock, K::Gate));
        std::fill_n(clock, blockLength(), uint8_t(0));
    }
    random_pitch::Data& state() { return data<random_pitch::Data>(); }
    // Switches every step off before enabling the given ones, because step 0 is on in a new node.
    // An empty list leaves none enabled.
    void only(std::vector<size_t> steps) {
        for (ModToggle& t : state().enabled_pitches) t.value = 0;
        for (size_t k : steps) state().enabled_pitches[k].value = 1;
    }
    // One block with a rising edge at frame 10; the pitch after it.
    int16_t trigger() {
        // The gate falls again at frame 20, so the next call's frame 10 is a new rising edge. If
        // it stayed high, a second call would have no clean edge to trigger on.
        for (uint64_t f = 0; f < blockLength(); ++f) clock[f] = f >= 10 && f < 20;
        process();
        EXPECT_EQ(integerOut(*this)[9], integerOut(*this)[0]) << "the pitch changes only at the edge";
        return integerOut(*this)[10];
    }
};

TEST(RandomPitch, DrawsOnlyEnabledStepsWithWeight) {
    RandomRig rig;
    rig.setInteger(random_pitch::input_root, 60);
    rig.only({0, 7});
    rig.state().pitch_probabilities[7].value = 0;
    // Step 7 is enabled but has weight 0, so fifty draws must all give step 0. One draw of 67
    // would end the test.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(rig.trigger(), 60);
    EXPECT_EQ(rig.state().last_class, 0u);

    rig.only({5, 7});
    rig.state().pitch_probabilities[7].value = 1;
    std::set<int16_t> seen;
    // With equal weights both steps should turn up long before a hundred draws, and the fixed seed
    // makes the outcome the same in every run.
    for (int i = 0; i < 100; ++i) seen.insert(rig.trigger());
    EXPECT_EQ(seen, (std::set<int16_t>{65, 67}));
}

TEST(RandomPitch, ForceChangeAlternatesByAnOctaveWhenOneStepIsLeft) {
    for (int16_t root : {60, 118}) {
        SCOPED_TRACE(root);
        RandomRig rig;
        rig.setInteger(random_pitch::input_root, root);
        rig.state().force_change.value = 1;
        std::vector<int16_t> got;
        for (int i = 0; i < 4; ++i) got.push_back(rig.trigger());
        const int16_t up = int16_t(root + 12);
        // The first block draws the root at frame 0, so the edge at frame 10 already has to move
        // away from it, and the sequence starts an octave up. For root 118 the expected upper
        // pitch is 130, not held to 127.
        EXPECT_EQ(got, (std::vector<int16_t>{up, root, up, root}));
    }
}

TEST(RandomPitch, AGateHeldHighTriggersOnce) {
    RandomRig rig;
    rig.setInteger(random_pitch::input_root, 60);
    // With this set a second trigger cannot go unnoticed by drawing the same pitch again.
    rig.state().force_change.value = 1;  // every trigger changes the pitch
    std::fill_n(rig.clock, blockLength(), uint8_t(1));
    rig.process();
    const int16_t first = integerOut(rig)[0];
    for (int b = 0; b < 3; ++b) {
        rig.process();
        EXPECT_EQ(integerOut(rig)[blockLength() - 1], first);
    }
}

TEST(RandomPitch, RepairsWeightsAndFallsBackToTheRoot) {
    RandomRig rig;
    auto& weights = rig.state().pitch_probabilities;
    weights[0].value = 3.5f;
    weights[1].value = std::numeric_limits<float>::quiet_NaN();
    weights[2].value = -1;
    // Called directly, without a block, to show that the draw itself repairs the weights. Step 0
    // is the only one enabled, so the result is the root whatever the other weights are.
    EXPECT_EQ(random_pitch::getRandomPitch(rig.state(), 60), 60);
    EXPECT_EQ(weights[0].value, 1.0f);
    EXPECT_EQ(weights[1].value, 1.0f);
    EXPECT_EQ(weights[2].value, 0.0f);

    rig.only({});
    // The state is compared because the generator is shared: a number drawn for nothing would
    // shift the results of every other user of it.
    const uint32_t before = random::shared_rng_state.state();
    EXPECT_EQ(int16_t(random_pitch::getRandomPitch(rig.state(), -5)), -5) << "the root, unclamped";
    EXPECT_EQ(random::shared_rng_state.state(), before) << "no number drawn";

    // Step 12 on root 120 is already 132 before any octave is added, so the upper limit has to act
    // on these draws.
    rig.only({12});
    rig.state().octave_range.value = 4;
    for (int i = 0; i < 20; ++i) ASSERT_LE(random_pitch::getRandomPitch(rig.state(), 120), 127);
}

TEST(RandomPitch, DrawsAtOnceAndFollowsTheProjectRootUnplugged) {
    // Declared before the rig and so destroyed after it; the buffer stays valid for as long as the
    // node may read it.
    ProjectRoot project(62);
    RandomRig rig;
    // The clock is all zero here, so the pitch comes from the draw of the first block and not from
    // an edge.
    rig.process();
    EXPECT_EQ(integerOut(rig)[0], 62);
    EXPECT_EQ(integerOut(rig)[blockLength() - 1], 62);
}

// --- Tonal Chord ---------------------------------------------------------------------------------

TEST(TonalChord, StacksScaleStepsOnThePitch) {
    using M = tonal_chord::HarmonyMode;
    struct Case {
        std::string name;
        M mode;
        int16_t pitch;
        // The total number of notes in the chord, the first one included.
        int notes;
        bool borrow;
        Pitches expected;
    };
    // In Major the notes are every second degree, so 62 gives 62, 65, 69 and 72. A pitch outside
    // the scale uses fixed steps instead: 4 and 3 semitones from 61, or fourths of 5 in Quartal.
    // In the eight-note scale the fifth note is eight degrees up, which is the octave, 72.
    // Borrowing turns the third at 64 into 63.
    const Case cases[] = {
        {"Major on the root", M::Major, 60, 3, false, {60, 64, 67}},
        {"borrowed minor", M::Major, 60, 3, true, {60, 63, 67}},
        {"second degree, four notes", M::Major, 62, 4, false, {62, 65, 69, 72}},
        {"below the root", M::Major, 57, 3, false, {57, 60, 64}},
        {"outside the scale: tertian", M::Major, 61, 3, false, {61, 65, 68}},
        {"Quartal steps by three degrees", M::Quartal, 60, 3, false, {60, 65, 71}},
        {"Quartal outside the scale: fourths", M::Quartal, 61, 4, false, {61, 66, 71, 76}},
        {"Blues ignores the root", M::Blues, 63, 3, false, {63, 67, 70}},
        {"seven notes wrap past the octave", M::Major, 60, 7, false, {60, 64, 67, 71, 74, 77, 81}},
        {"an eight-note scale", M::ZorvMaj6, 60, 5, false, {60, 64, 67, 69, 72}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::TonalChord);
        auto& data = rig.data<tonal_chord::Data>();
        data.harmony_mode = c.mode;
        data.extensions.value = c.notes;
        rig.setInteger(tonal_chord::input_root, 60);
        rig.setInteger(tonal_chord::input_pitch, c.pitch);
        // The input is plugged in only when borrowing, so the other cases also cover an absent
        // gate.
        if (c.borrow) rig.setGate(tonal_chord::input_borrow, 1);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(TonalChord, HeldInputsExtModAndALowBorrow) {
    PitchRig rig(NodeType::TonalChord);
    EXPECT_EQ(rig.run(), (Pitches{60, 64, 67})) << "root and pitch 60 before any arrive";
    // A plugged gate that stays low must act like an unplugged one; the cable alone must not
    // switch the borrowing on.
    rig.setGate(tonal_chord::input_borrow, 0);
    rig.setInteger(tonal_chord::input_pitch, 62);
    EXPECT_EQ(rig.run(), (Pitches{62, 65, 69})) << "a low Borrow borrows nothing";
    rig.unplug(tonal_chord::input_pitch);
    EXPECT_EQ(rig.run(), (Pitches{62, 65, 69})) << "the last pitch is kept";
    rig.data<tonal_chord::Data>().extensions.value = 5;
    rig.setInteger(tonal_chord::input_ext_mod, 10);  // bound at init: no window needed
    // 5 + 10 = 15 is more than the node allows, and the chord stops at seven notes.
    EXPECT_EQ(rig.run().size(), 7u);
}

TEST(TonalChord, TheModeLoadsByNameOrIndexAndNothingElse) {
    for (const char* text : {R"({"TonalChord":{"harmony_mode":"Quartal"}})", R"({"TonalChord":{"harmony_mode":7}})"}) {
        PitchRig rig(NodeType::TonalChord);
        ASSERT_TRUE(test_support::restoreJson(rig.node(), text).has_value()) << text;
        EXPECT_EQ(rig.data<tonal_chord::Data>().harmony_mode, tonal_chord::HarmonyMode::Quartal);
    }
    // Index 8 is one past Quartal, the last mode at 7, and "Lydian" is not a mode's name. Both
    // must be refused with the same error.
    for (const char* text : {R"({"TonalChord":{"harmony_mode":8}})", R"({"TonalChord":{"harmony_mode":"Lydian"}})"}) {
        PitchRig rig(NodeType::TonalChord);
        const Status restored = test_support::restoreJson(rig.node(), text);
        ASSERT_FALSE(restored.has_value()) << text;
        EXPECT_EQ(restored.error(), Error::InvalidEnumTag);
        // A refused record leaves the mode as it was in the new node, not half changed.
        EXPECT_EQ(rig.data<tonal_chord::Data>().harmony_mode, tonal_chord::HarmonyMode::Major);
    }
}

// --- What every type shares ---------------------------------------------------------------------

TEST(PitchSourceNodes, SaveTheirSettingsInRecordOrder) {
    // The whole text is compared, so the order of the keys, the way numbers are written and the
    // default values are all fixed here. Adding or moving a field changes saved files and shows up
    // in this table.
    const std::pair<NodeType, std::string> cases[] = {
        {NodeType::Pitch, R"({"Pitch":{"pitch":60}})"},
        {NodeType::PitchShift, R"({"PitchShift":{"octave_shift":0,"semitone_shift":0}})"},
        {NodeType::Vibrato, R"({"Vibrato":{"rate":5,"depth":0.5}})"},
        {NodeType::PitchQuantise, R"({"PitchQuantise":{"min":0,"max":127}})"},
        {NodeType::Pitches, R"({"Pitches":{"en_1":true,"off_1":0,"en_2":false,"off_2":7,"en_3":false,"off_3":12,)"
                            R"("en_4":false,"off_4":-12,"en_5":false,"off_5":0,"en_6":false,"off_6":0,"en_7":false,)"
                            R"("off_7":0,"en_8":false,"off_8":0}})"},
        {NodeType::RandomPitch, R"({"RandomPitch":{"enabled_pitches":[true,false,false,false,false,false,false,)"
                                R"(false,false,false,false,false,false],"octave_range":0,"pitch_probabilities":)"
                                R"([1,1,1,1,1,1,1,1,1,1,1,1,1],"force_change":false}})"},
        {NodeType::TonalChord, R"({"TonalChord":{"harmony_mode":"Major","extensions":3}})"},
    };
    for (const auto& [type, saved] : cases) {
        PitchRig rig(type);
        EXPECT_EQ(test_support::savedJson(rig.node()), saved);
    }
    PitchRig grid(NodeType::PitchGrid);
    const std::string grid_json = test_support::savedJson(grid.node());
    // The grid has sixty cells, so its text is put together here: the first cell on, the other 59
    // off.
    std::string cells = R"({"PitchGrid":{"cells":[true)";
    for (int i = 1; i < 60; ++i) cells += ",false";
    EXPECT_EQ(grid_json, cells + R"(],"base":0}})");
}

TEST(RandomPitch, ASavedRecordWithoutTheOctaveRangeTakesOne) {
    PitchRig rig(NodeType::RandomPitch);
    ASSERT_TRUE(test_support::restoreJson(rig.node(), R"({"RandomPitch":{"force_change":true}})").has_value());
    // A new node starts with 0, as the saved text above shows. The 1 is what a record without the
    // key gets, so the two defaults must be kept apart.
    EXPECT_EQ(rig.data<random_pitch::Data>().octave_range.value, 1);
    EXPECT_EQ(rig.data<random_pitch::Data>().force_change.value, 1);
}

TEST(PitchSourceNodes, RemovalReturnsTheElementBuffers) {
    for (NodeType type : {NodeType::PitchShift, NodeType::Pitches, NodeType::PitchGrid, NodeType::TonalChord}) {
        SCOPED_TRACE(int(type));
        // Adding and removing the node must leave the pool with as many free buffers as before; a
        // lost element buffer would show up as a difference.
        test_support::expectAddRemoveLeavesPoolUnchanged(type, 1000, K::Integer);
        test_support::AudioNodeHarness h(8, 40);
        while (h.freeCount(BufferFamily::Integer) > 6) (void)h.graph.pool().allocateBuffer(K::Integer);
        // With six Integer buffers left none of these nodes can get all it needs, and addReal()
        // answers 0, meaning that no node was added.
        EXPECT_EQ(h.addReal(type), 0) << "fewer buffers than the node needs";
        // Still six free, so the buffers taken before the allocation failed have been given back.
        EXPECT_EQ(h.freeCount(BufferFamily::Integer), 6u);
    }
}

}  // namespace
}  // namespace graph::nodes::pitch_harmony
