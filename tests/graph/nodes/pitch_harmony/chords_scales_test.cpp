// Scale, Scale Builder, Chord, Diatonic Chord, Chord Builder, Inversion, Voicing and
// Chord Range.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "graph/nodes/pitch_harmony/chord.h"
#include "graph/nodes/pitch_harmony/chord_builder.h"
#include "graph/nodes/pitch_harmony/chord_range.h"
#include "graph/nodes/pitch_harmony/chord_voicing.h"
#include "graph/nodes/pitch_harmony/diatonic_chord.h"
#include "graph/nodes/pitch_harmony/inversion.h"
#include "graph/nodes/pitch_harmony/scale.h"
#include "graph/nodes/pitch_harmony/scale_builder.h"
#include "graph/services/global_context.h"
#include "pitch_rig.h"

namespace graph::nodes::pitch_harmony {
namespace {

using test_support::PitchRig;
using test_support::Pitches;
using K = SignalKind;

// Checks nodes that turn a root, a scale or a chord into a list of pitches, and that their
// settings and buffers are handled alike. Most tests build a fresh PitchRig for one node type,
// write stored settings through data, feed inputs with setInteger, setList or setGate, and compare
// the pitches that run returns. Inputs and node state stay in the rig between runs, so the order
// of calls matters where one rig is run several times. The tests at the end go through one table
// of node types to cover saving, removal and a failed init.
Pitches range(int16_t first, int16_t last) {
    Pitches p;
    for (int16_t x = first; x <= last; ++x) p.push_back(x);
    return p;
}

// --- Scale -------------------------------------------------------------------------------

TEST(Scale, BuildsTheChosenScaleOnTheRootWithoutFoldingHighPitches) {
    PitchRig rig(NodeType::Scale);
    EXPECT_EQ(rig.run(), (Pitches{60, 62, 64, 65, 67, 69, 71})) << "unplugged root: 60";
    rig.setInteger(scale::input_root, 120);
    // The top pitches, 129 and 131, lie above the MIDI limit of 127 and must come out unchanged,
    // neither clamped nor moved down an octave.
    EXPECT_EQ(rig.run(), (Pitches{120, 122, 124, 125, 127, 129, 131}));
    // The stored type is changed between two runs of the same node, so the list must be built
    // again from the current setting and shrink or grow with it.
    rig.data<scale::Data>().scale_type.value = 13;
    EXPECT_EQ(rig.run().size(), 12u) << "Chromatic";
    rig.data<scale::Data>().scale_type.value = 9;
    EXPECT_EQ(rig.run(), (Pitches{120, 122, 124, 127, 129})) << "PentatonicMajor";
}

TEST(Scale, ModInputWrapsIntoTheTableWithoutAWindow) {
    PitchRig rig(NodeType::Scale);
    rig.setInteger(scale::input_scale_mod, 17);
    EXPECT_EQ(rig.run(), (Pitches{60, 62, 63, 65, 67, 68, 70})) << "0 + 17 wraps to NaturalMinor";
    // A negative value must wrap to the end of the table, which C++'s % alone would not do, since
    // -1 % n is -1.
    rig.setInteger(scale::input_scale_mod, -1);
    EXPECT_EQ(rig.run(), (Pitches{60, 63, 64, 67, 68, 71})) << "-1 wraps to Augmented";
}

// --- Scale Builder -------------------------------------------------------------------------

TEST(ScaleBuilder, RepeatsTheStepsOverOctavesWithinMidiRange) {
    struct Case {
        std::string name;
        std::vector<int> steps;  // steps switched on besides c
        int down, up;
        int16_t root;
        Pitches expected;
    };
    const std::vector<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // With c and the octave step on and one octave up, the pitches are 60 and 72, then 72 and 84;
    // the second 72 is dropped. With every step on and two octaves up there would be 37 pitches
    // from 60 to 96, and the list stops after 16. In the last two rows, pitches outside 0 to 127
    // are left out rather than clamped, so only the root remains.
    const Case cases[] = {
        {"defaults", {}, 0, 0, 60, {60}},
        {"octave step met once", {12}, 0, 1, 60, {60, 72, 84}},
        {"16 at most", all, 0, 2, 60, range(60, 75)},
        {"no negative pitch", {}, 2, 0, 0, {0}},
        {"no pitch above 127", {12}, 0, 2, 120, {120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::ScaleBuilder);
        auto& data = rig.data<scale_builder::Data>();
        // The steps table holds pointers to members, indexed by semitones above the root, so 12
        // picks the octave step. The c step is on by default and needs no entry in a case.
        for (int k : c.steps) (data.*scale_builder::steps[k]).value = 1;
        data.down.value = c.down;
        data.up.value = c.up;
        rig.setInteger(scale_builder::input_root, c.root);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(ScaleBuilder, ASavedRecordLoadsItsStepsAndAnOctaveCountActsWithinItsRange) {
    PitchRig rig(NodeType::ScaleBuilder);
    ASSERT_TRUE(test_support::restoreJson(rig.node(), R"({"ScaleBuilder":{"c":false,"e":true,"down":20}})").has_value());
    // Only e is on, so the highest pitch is 120 + 4 = 124. Eight octaves down end at 124 - 96 =
    // 28; if 20 were taken as it stands, 16 and 4 would be in the list too.
    rig.setInteger(scale_builder::input_root, 120);
    EXPECT_EQ(rig.run(), (Pitches{28, 40, 52, 64, 76, 88, 100, 112, 124})) << "down 20 acts as 8";
}

// --- Chord ----------------------------------------------------------------------------------

TEST(Chord, BuildsTheChosenShapeWithoutClampingHighPitches) {
    struct Case {
        int chord_type;
        int16_t root;
        Pitches expected;
    };
    // Each shape is a set of offsets from the root: type 15 adds 0, 4, 7, 11 and 14, so root 120
    // reaches 134. Nothing limits the result to 127 here, unlike in the Chord Builder.
    const Case cases[] = {
        {0, 60, {60, 64, 67}},
        {16, 60, {60, 63, 67, 70, 74}},        // Min9
        {15, 120, {120, 124, 127, 131, 134}},  // Maj9, above 127 passed on
        {14, 60, {60, 64, 67, 74}},            // Add9
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(chord::chord_names[size_t(c.chord_type)]));
        PitchRig rig(NodeType::Chord);
        rig.data<chord::Data>().chord_type.value = c.chord_type;
        rig.setInteger(chord::input_root, c.root);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(Chord, ModInputWrapsAndAnUnpluggedRootKeepsTheLastOne) {
    PitchRig rig(NodeType::Chord);
    EXPECT_EQ(rig.run(), (Pitches{60, 64, 67})) << "root 60 before any arrives";
    // Type 16 is the last entry, as the -1 below shows, so the table has 17 entries and 20 becomes
    // 20 - 17 = 3.
    rig.setInteger(chord::input_chord_mod, 20);
    EXPECT_EQ(rig.run(), (Pitches{60, 64, 68})) << "20 wraps to Aug";
    rig.setInteger(chord::input_chord_mod, -1);
    EXPECT_EQ(rig.run(), (Pitches{60, 63, 67, 70, 74})) << "-1 wraps to Min9";
    // Without the mod cable the stored type 0 counts again, so the next list is a plain major
    // chord on the new root.
    rig.unplug(chord::input_chord_mod);
    rig.setInteger(chord::input_root, 50);
    EXPECT_EQ(rig.run(), (Pitches{50, 54, 57}));
    rig.unplug(chord::input_root);
    EXPECT_EQ(rig.run(), (Pitches{50, 54, 57})) << "the last root is kept";
}

// --- Diatonic Chord --------------------------------------------------------------------------

TEST(DiatonicChord, StacksThirdsInsideTheIncomingScale) {
    const Pitches major = {60, 62, 64, 65, 67, 69, 71};
    struct Case {
        std::string name;
        Pitches scale;
        int degree, notes;
        std::optional<int16_t> degree_input;
        Pitches expected;
    };
    // Note i takes scale place degree + 2i, and each pass beyond the end of the scale adds an
    // octave. Degree 4 with four notes takes places 4, 6, 8 and 10, that is 67, 71, 62 + 12 and 65
    // + 12. Place -1 is the last note an octave lower, 71 - 12 = 59. In the unsorted scale 64 lies
    // below 67 and becomes 76; then 60 + 12 = 72 lies below 76 and becomes 84.
    const Case cases[] = {
        {"degree 0", major, 0, 3, {}, {60, 64, 67}},
        {"degree 4, four notes", major, 4, 4, {}, {67, 71, 74, 77}},
        {"degree input -1 wraps below", major, 0, 3, int16_t(-1), {59, 62, 65}},
        {"short scale repeats by octaves", {60, 67}, 0, 3, {}, {60, 72, 84}},
        {"five notes past the octave", major, 5, 5, {}, {69, 72, 76, 79, 83}},
        {"unsorted scale raised once per note", {67, 60, 64}, 0, 3, {}, {67, 76, 84}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::DiatonicChord);
        auto& data = rig.data<diatonic_chord::Data>();
        data.degree.value = c.degree;
        data.note_count.value = c.notes;
        rig.setList(diatonic_chord::input_scale, c.scale);
        // An empty optional leaves the degree input unplugged, so the stored degree is used alone.
        if (c.degree_input) rig.setInteger(diatonic_chord::input_degree, *c.degree_input);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(DiatonicChord, NotesModIsClampedAndNoScaleGivesAnEmptyList) {
    PitchRig rig(NodeType::DiatonicChord);
    EXPECT_TRUE(rig.run().empty()) << "no scale";
    rig.setList(diatonic_chord::input_scale, {});
    EXPECT_TRUE(rig.run().empty()) << "empty scale";
    rig.setList(diatonic_chord::input_scale, {60, 62, 64, 65, 67, 69, 71});
    // The stored note count is 3 by default. Inputs of 7 and -4 push it past the two ends of its
    // range, which are 5 and 3 notes.
    rig.setInteger(diatonic_chord::input_notes_mod, 7);
    EXPECT_EQ(rig.run().size(), 5u);
    rig.setInteger(diatonic_chord::input_notes_mod, -4);
    EXPECT_EQ(rig.run().size(), 3u);
}

// --- Chord Builder ---------------------------------------------------------------------------

TEST(ChordBuilder, TonesFollowTheSwitchesAndGatesAndAreClamped) {
    namespace cb = chord_builder;
    struct Case {
        std::string name;
        int16_t root;
        std::vector<uint8_t> high_gates;
        bool root_on, seventh_on;
        Pitches expected;
    };
    // A flat or sharp gate moves its tone by one semitone: the third 64 becomes 63 or 65. Clamping
    // comes after the offset is added, so root -3 gives 0, -3 + 4 = 1 and -3 + 7 = 4, not 0, 4 and
    // 7. Tones that clamp to the same pitch both stay in the list, as with 127 twice.
    const Case cases[] = {
        {"defaults", 60, {}, true, false, {60, 64, 67}},
        {"a flat third wins over a sharp one", 60, {cb::input_flat_third, cb::input_sharp_third}, true, false, {60, 63, 67}},
        {"sharp third and fifth", 60, {cb::input_sharp_third, cb::input_sharp_fifth}, true, false, {60, 65, 68}},
        {"flat seventh", 60, {cb::input_flat_seventh}, true, true, {60, 64, 67, 70}},
        {"root off: the third leads", 60, {}, false, true, {64, 67, 71}},
        {"clamped at 127", 125, {}, true, false, {125, 127, 127}},
        {"clamped at 0", -3, {}, true, false, {0, 1, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::ChordBuilder);
        // The node does its work only when something is connected to its output, so listen must
        // come before run in tests that expect pitches.
        rig.listen();
        auto& data = rig.data<cb::Data>();
        data.en_root.value = c.root_on;
        data.en_7th.value = c.seventh_on;
        rig.setInteger(cb::input_root, c.root);
        // Gates that are not listed stay unplugged, which leaves their tones unaltered.
        for (uint8_t g : c.high_gates) rig.setGate(g, 1);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(ChordBuilder, FollowsTheRootFrameByFrameButReadsGatesAtFrameZero) {
    PitchRig rig(NodeType::ChordBuilder);
    rig.listen();
    int16_t* root = rig.integerIn(chord_builder::input_root);
    uint8_t* flat_third = rig.pool().gate(rig.single(chord_builder::input_flat_third, K::Gate));
    for (uint64_t f = 0; f < blockLength(); ++f) {
        // The root changes on each frame and repeats after 50, so a root read once per block would
        // give wrong pitches from frame 1 on.
        root[f] = int16_t(40 + f % 50);
        flat_third[f] = f >= 10;  // high only after frame 0: not this block
    }
    rig.process();
    const ListBuffer& out = rig.pool().list(rig.node().outputs[0].buffer_index);
    ASSERT_EQ(out.element_count, 3);
    // List elements are buffer indices, not pitches. Element 1 is the third, whose samples lie in
    // that integer buffer.
    const int16_t* third = rig.pool().integer(out.elementAt(1, 0));
    // The natural third, root + 4, holds for the whole block although the flat gate rises at frame
    // 10. For frame 10 that is 50 + 4 = 54; a gate read per frame would give 53.
    for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_EQ(third[f], int(44 + f % 50)) << f;
}

TEST(ChordBuilder, WithoutACableOnItsOutputDoesNothing) {
    PitchRig rig(NodeType::ChordBuilder);
    rig.setInteger(chord_builder::input_root, 60);
    EXPECT_TRUE(rig.run().empty());
}

TEST(ChordBuilder, UnpluggedRootReadsTheProjectRoot) {
    PitchRig rig(NodeType::ChordBuilder);
    rig.listen();
    std::vector<int16_t> project_root(blockLength(), 62);
    // The buffer pointer is global, so it is put back at the end. Otherwise it would point into
    // project_root after that vector is destroyed, and later tests would read freed memory.
    int16_t* saved = global_context::global_pitch_buffer;
    global_context::global_pitch_buffer = project_root.data();
    EXPECT_EQ(rig.run(), (Pitches{62, 66, 69}));
    global_context::global_pitch_buffer = saved;
}

// --- Inversion, Voicing, Chord Range ---------------------------------------------------------

TEST(Inversion, MovesNotesByOctavesUpRotatingOrDownInPlace) {
    struct Case {
        Pitches chord;
        int amount;
        Pitches expected;
    };
    const Pitches triad = {60, 64, 67};
    // Going up, the lowest note moves up an octave and to the end of the list, so amount 3 raises
    // the whole triad by an octave and 4 begins again from there. Going down, notes drop an octave
    // from the last to the first but keep their places, so -1 gives 60, 64, 55 and the list is no
    // longer sorted. With a single note, each step is one octave.
    const Case cases[] = {
        {triad, 0, {60, 64, 67}},      {triad, 1, {64, 67, 72}},   {triad, 2, {67, 72, 76}},
        {triad, 3, {72, 76, 79}},      {triad, 4, {76, 79, 84}},   {triad, -1, {60, 64, 55}},
        {triad, -3, {48, 52, 55}},     {triad, -4, {48, 52, 43}},  {{60}, 2, {84}},
        {{60}, -1, {48}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        PitchRig rig(NodeType::Inversion);
        rig.data<inversion::Data>().inversion.value = c.amount;
        rig.setList(inversion::input_chord, c.chord);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(Inversion, TheInvInputIsNotLimitedByTheKnobsRange) {
    PitchRig rig(NodeType::Inversion);
    rig.setList(inversion::input_chord, {60, 64, 67});
    // 20 = 6 x 3 + 2: six full turns raise the triad to 132, 136, 139, and two more move 132 and
    // 136 up to 144 and 148. The result may pass 127.
    rig.setInteger(inversion::input_inv, 20);  // 6 octaves and 2 inversions
    EXPECT_EQ(rig.run(), (Pitches{139, 144, 148}));
}

TEST(ChordVoicing, SortsThenAppliesTheVoicing) {
    struct Case {
        std::string name;
        Pitches chord;
        int voicing;
        Pitches expected;
    };
    // In close voicing 76 folds to 64, which is taken, and ends at 68, one above 67. Drop voicings
    // count from the top: drop-2 lowers 67 to 55, and drop-2-and-4 also lowers 60 to 48, both
    // without sorting again. Two notes have no third from the top, so drop-3 only sorts them. A
    // stored 9 only sorts as well; clamped to 4 it would have given 48, 64.
    const Case cases[] = {
        {"sorted", {67, 60, 64}, 0, {60, 64, 67}},
        {"close, a repeated class moves up", {60, 60, 79}, 1, {60, 61, 67}},
        {"close, the octave's repeat", {60, 64, 67, 76}, 1, {60, 64, 67, 68}},
        {"drop-2 stays in place", {60, 64, 67, 71}, 2, {60, 64, 55, 71}},
        {"drop-2 of two notes", {60, 64}, 2, {48, 64}},
        {"drop-3 of two notes", {64, 60}, 3, {60, 64}},
        {"drop-2-and-4", {60, 64, 67, 71}, 4, {48, 64, 55, 71}},
        {"one note is left alone", {70}, 2, {70}},
        {"a stored value out of range", {64, 60}, 9, {60, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::ChordVoicing);
        rig.data<chord_voicing::Data>().voicing.value = c.voicing;
        rig.setList(chord_voicing::input_chord, c.chord);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(ChordVoicing, ModInputIsClampedWithoutAWindow) {
    PitchRig rig(NodeType::ChordVoicing);
    rig.setList(chord_voicing::input_chord, {60, 64, 67, 71});
    // Unlike a stored value out of range, an input beyond the table acts as its last voicing.
    rig.setInteger(chord_voicing::input_voicing_mod, 9);
    EXPECT_EQ(rig.run(), (Pitches{48, 64, 55, 71})) << "9 acts as drop-2-and-4";
}

TEST(ChordRange, FoldsIntoTheWindowAndSorts) {
    struct Case {
        std::string name;
        Pitches chord;
        std::optional<int16_t> lo, rg;  // inputs; stored values otherwise
        Pitches expected;
    };
    // Notes move by whole octaves until they lie in the window, whose upper end is excluded: in 60
    // to 72, 59 becomes 71 and 72 becomes 60. The last two rows reach the ends of int16_t. A
    // minimum of 32000 plus a range of 32767 is 64767, which does not fit in 16 bits, yet 60 must
    // still land on 60 + 2662 x 12 = 32004.
    const Case cases[] = {
        {"defaults 48, 24", {30, 90, 60}, {}, {}, {54, 60, 66}},
        {"one octave", {59, 72}, 60, 12, {60, 71}},
        {"never narrower than an octave", {59, 72}, 60, 3, {60, 71}},
        {"far below and above", {-30000, 30000}, 60, 12, {60, 60}},
        {"a window near the top of 16 bits", {60}, 32000, 32767, {32004}},
        {"the lowest window", {60}, -32768, 12, {-32760}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PitchRig rig(NodeType::ChordRange);
        rig.setList(chord_range::input_chord, c.chord);
        if (c.lo) rig.setInteger(chord_range::input_min, *c.lo);
        if (c.rg) rig.setInteger(chord_range::input_range, *c.rg);
        EXPECT_EQ(rig.run(), c.expected);
    }
}

TEST(ChordShaping, AnUnpluggedOrEmptyChordGivesAnEmptyList) {
    // All three read their chord on input 0.
    for (NodeType type : {NodeType::Inversion, NodeType::ChordVoicing, NodeType::ChordRange}) {
        SCOPED_TRACE(int(type));
        PitchRig rig(type);
        EXPECT_TRUE(rig.run().empty());
        // The same rig goes from no cable to a filled list to an empty one, so the last check also
        // shows that no notes are left over from the run before.
        rig.setList(0, {60, 64});
        EXPECT_EQ(rig.run().size(), 2u);
        rig.setList(0, {});
        EXPECT_TRUE(rig.run().empty());
    }
}

// --- What every type shares ---------------------------------------------------------------------

struct TypeCase {
    NodeType type;
    SignalKind first_input;
    std::string saved;
};
const TypeCase all_types[] = {
    {NodeType::Scale, K::Integer, R"({"Scale":{"scale_type":0}})"},
    {NodeType::ScaleBuilder, K::Integer,
     R"({"ScaleBuilder":{"c":true,"cs":false,"d":false,"ds":false,"e":false,"f":false,"fs":false,"g":false,)"
     R"("gs":false,"a":false,"as":false,"b":false,"oct":false,"down":0,"up":0}})"},
    {NodeType::Chord, K::Integer, R"({"Chord":{"chord_type":0}})"},
    {NodeType::DiatonicChord, K::IntegerList, R"({"DiatonicChord":{"degree":0,"note_count":3}})"},
    {NodeType::ChordBuilder, K::Integer, R"({"ChordBuilder":{"en_root":true,"en_3rd":true,"en_5th":true,"en_7th":false}})"},
    {NodeType::Inversion, K::IntegerList, R"({"Inversion":{"inversion":0}})"},
    {NodeType::ChordVoicing, K::IntegerList, R"({"ChordVoicing":{"voicing":0}})"},
    {NodeType::ChordRange, K::IntegerList, R"({"ChordRange":{"min_pitch":48,"range":24}})"},
};

TEST(PitchListNodes, SaveTheirSettingsInRecordOrder) {
    for (const TypeCase& c : all_types) {
        PitchRig rig(c.type);
        // The texts are compared whole, so a changed default, a renamed key or another order of
        // fields fails here. Saved records depend on these names.
        EXPECT_EQ(test_support::savedJson(rig.node()), c.saved);
    }
}

TEST(PitchListNodes, RemovalReturnsTheElementBuffers) {
    for (const TypeCase& c : all_types) {
        SCOPED_TRACE(c.saved);
        test_support::expectAddRemoveLeavesPoolUnchanged(c.type, 1000, c.first_input);
    }
}

TEST(PitchListNodes, AnInitShortOfBuffersTakesNone) {
    for (const TypeCase& c : all_types) {
        SCOPED_TRACE(c.saved);
        test_support::AudioNodeHarness h(8, 40);
        // Leave three integer buffers: fewer than any of these types needs.
        std::vector<uint64_t> held;
        while (h.freeCount(BufferFamily::Integer) > 3) held.push_back(*h.graph.pool().allocateBuffer(K::Integer));
        // addReal returns 0 when the node could not be added. The free count must still be 3
        // afterwards, so an init that runs out partway has to give back what it had already taken.
        EXPECT_EQ(h.addReal(c.type), 0);
        EXPECT_EQ(h.freeCount(BufferFamily::Integer), 3u);
    }
}

}  // namespace
}  // namespace graph::nodes::pitch_harmony
