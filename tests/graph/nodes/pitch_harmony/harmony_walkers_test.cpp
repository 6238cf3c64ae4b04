// Voice Leading, Fifths Walker, Negative Harmony, Harmonic Field and Melodic Transform.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/nodes/pitch_harmony/fifths_walker.h"
#include "graph/nodes/pitch_harmony/harmonic_field.h"
#include "graph/nodes/pitch_harmony/melodic_transform.h"
#include "graph/nodes/pitch_harmony/negative_harmony.h"
#include "graph/nodes/pitch_harmony/voice_leading.h"
#include "graph/services/global_context.h"
#include "pitch_rig.h"

namespace graph::nodes::pitch_harmony {
namespace {

using test_support::PitchRig;
using test_support::Pitches;
using K = SignalKind;

// --- Voice Leading -------------------------------------------------------------------------------

TEST(VoiceLeading, EachVoiceTakesTheNearestNoteAndUntakenNotesFollow) {
    // One node plays all the rows, so each chord is led from the voicing the row above left
    // behind. Moving or removing a row changes what the later ones must give.
    PitchRig rig(NodeType::VoiceLeading);
    const struct {
        Pitches chord, voiced;
    } steps[] = {
        {{60, 64, 67}, {60, 64, 67}},          // the first chord as it comes
        {{62, 65, 69}, {62, 65, 69}},
        {{59, 62, 67, 65}, {62, 65, 67, 59}},  // 59, taken by no voice, goes last
        {{65, 59, 67, 62}, {62, 65, 67, 59}},  // the same notes in another order
        {{66, 60}, {66, 60}},                  // voices 65 and 59 are nearest; 62 and 67 drop out
    };
    // In the last row 65 to 66 and 59 to 60 are one semitone each, while 62 is two away from 60.
    // Letting the voices choose in order would give 62 the 60 and yield 60 66; the expected 66 60
    // needs the closest pairs matched first, then written in voice order.
    for (const auto& step : steps) {
        rig.setList(voice_leading::input_chord, step.chord);
        EXPECT_EQ(rig.run(), step.voiced);
    }
}

TEST(VoiceLeading, AnEmptyOrUnpluggedChordKeepsTheVoicing) {
    PitchRig rig(NodeType::VoiceLeading);
    EXPECT_EQ(rig.run(), Pitches{});
    rig.setList(voice_leading::input_chord, {67, 60, 64});
    rig.run();
    rig.setList(voice_leading::input_chord, {});
    EXPECT_EQ(rig.run(), Pitches{});
    // Voice 67 moves to 69, 60 stays and 64 moves to 65. Had the empty chord cleared the voicing,
    // this chord would come out as given, 65 69 60.
    rig.setList(voice_leading::input_chord, {65, 69, 60});
    EXPECT_EQ(rig.run(), (Pitches{69, 60, 65})) << "led from 67 60 64";
}

// --- Fifths Walker -------------------------------------------------------------------------------

// The engine's clock gate for the block while the object lives.
struct GlobalClock {
    std::vector<uint8_t> frames = std::vector<uint8_t>(blockLength(), 0);
    // Initialised before the constructor body swaps the pointer, so it holds the earlier buffer.
    // The destructor must put it back, because the global would otherwise point into the freed
    // vector.
    uint8_t* saved = global_context::global_clock_buffer;
    GlobalClock() { global_context::global_clock_buffer = frames.data(); }
    ~GlobalClock() { global_context::global_clock_buffer = saved; }
};

// One clock pulse over frames [10, 20) of the next block.
void pulse(uint8_t* gate) {
    // Clearing the whole block keeps frames 0 to 9 low, so every call gives a fresh rising edge at
    // frame 10. The block must hold at least 20 frames.
    std::fill_n(gate, blockLength(), uint8_t(0));
    std::fill_n(gate + 10, 10, uint8_t(1));
}

// Runs one block per pulse and returns each note as its distance above 48, so the caller must have
// set the root to 48. The note is read at frame 10, where the gate rises; comparing it with the
// last frame shows that neither the held gate nor its fall makes another step.
std::vector<int> walk(PitchRig& rig, uint8_t* clock, int pulses) {
    const int16_t* out = rig.pool().integer(rig.node().outputs[0].buffer_index);
    std::vector<int> classes;
    for (int i = 0; i < pulses; ++i) {
        pulse(clock);
        rig.process();
        EXPECT_EQ(out[blockLength() - 1], out[10]) << "one step per pulse";
        classes.push_back(out[10] - 48);
    }
    return classes;
}

TEST(FifthsWalker, WalksTheCircleOfFifthsAboveTheRootOnePulseAtATime) {
    PitchRig rig(NodeType::FifthsWalker);
    rig.setInteger(fifths_walker::input_root, 48);
    uint8_t* clock = rig.pool().gate(rig.single(fifths_walker::input_clock, K::Gate));
    // The first pulse is run by hand, to see the output on both sides of the edge. The walk below
    // therefore starts from position 1.
    pulse(clock);
    rig.process();
    const int16_t* out = rig.pool().integer(rig.node().outputs[0].buffer_index);
    EXPECT_EQ(out[9], 48) << "before the first pulse";
    EXPECT_EQ(out[10], 55);
    // Position n sounds 7n mod 12 above the root: position 2 gives 14 - 12 = 2 and position 11
    // gives 77 - 72 = 5. The eleventh pulse wraps to position 0 and the twelfth reaches 7 again.
    EXPECT_EQ(walk(rig, clock, 12), (std::vector<int>{2, 9, 4, 11, 6, 1, 8, 3, 10, 5, 0, 7}));
}

TEST(FifthsWalker, TwoStepsSetThroughTheModInputAlternateRootAndFifth) {
    PitchRig rig(NodeType::FifthsWalker);
    rig.setInteger(fifths_walker::input_root, 48);
    rig.setInteger(fifths_walker::input_steps_mod, -10);  // 12 - 10: bound at init
    uint8_t* clock = rig.pool().gate(rig.single(fifths_walker::input_clock, K::Gate));
    EXPECT_EQ(walk(rig, clock, 5), (std::vector<int>{7, 0, 7, 0, 7}));
}

TEST(FifthsWalker, AResetAndAClockInOneFrameLeavePositionOne) {
    PitchRig rig(NodeType::FifthsWalker);
    rig.setInteger(fifths_walker::input_root, 48);
    uint8_t* clock = rig.pool().gate(rig.single(fifths_walker::input_clock, K::Gate));
    uint8_t* reset = rig.pool().gate(rig.single(fifths_walker::input_reset, K::Gate));
    // Four pulses lead to position 4, so the result below tells the cases apart: 5 would mean the
    // reset was missed, 0 that it was applied after the clock, and 1 that it came first.
    walk(rig, clock, 4);
    pulse(clock);
    pulse(reset);
    rig.process();
    EXPECT_EQ(rig.data<fifths_walker::Data>().position, 1);
    EXPECT_EQ(rig.pool().integer(rig.node().outputs[0].buffer_index)[10], 55);
}

TEST(FifthsWalker, WithClockUnpluggedFollowsTheGlobalClock) {
    // Declared before the rig so that it is destroyed after it; the node never outlives the frames
    // the global pointer refers to.
    GlobalClock global;
    PitchRig rig(NodeType::FifthsWalker);  // root 60 until a Root cable arrives
    const int16_t* out = rig.pool().integer(rig.node().outputs[0].buffer_index);
    // The global gate is all zeros here, so no step is taken and the root sounds. The pulse
    // afterwards adds one fifth, 60 + 7 = 67, which lasts to the end of the block although the
    // gate has fallen.
    rig.process();
    EXPECT_EQ(out[0], 60);
    pulse(global.frames.data());
    rig.process();
    EXPECT_EQ(out[blockLength() - 1], 67);
}

// --- Negative Harmony ----------------------------------------------------------------------------

TEST(NegativeHarmony, MirrorsAboutTheRootFifthAxisWithinFiveSemitones) {
    PitchRig rig(NodeType::NegativeHarmony);
    rig.setInteger(negative_harmony::input_root, 60);
    rig.setList(negative_harmony::input_chord, {60, 64, 67});
    // The reflection is 2 * 60 + 7 - v, moved by octaves to lie near v: 60 gives 67, lowered to
    // 55; 64 gives 63; 67 gives 60, raised to 72.
    EXPECT_EQ(rig.run(), (Pitches{55, 63, 72}));
    // Indexed by the note's class above the root: 7 - 2 * pc, folded by octaves into -5 to 5. That
    // number is odd, so a tie at six semitones cannot arise.
    const int moves[12] = {-5, 5, 3, 1, -1, -3, -5, 5, 3, 1, -1, -3};
    for (int16_t root : {0, 53, 127}) {
        for (int pc = 0; pc < 12; ++pc) {
            // The two added octaves leave the class above the root unchanged. Root 127 takes v up
            // to 162, so mirror() has to work as plain arithmetic, with no clamp to 127.
            const int16_t v = int16_t(root + 24 + pc);
            const int16_t m = negative_harmony::mirror(v, root);
            EXPECT_EQ(m - v, moves[pc]) << "root " << root << " class " << pc;
            // Adding 12 before the second remainder keeps the class non-negative: with root 0 and
            // v 24, -17 % 12 is -5, which becomes 7.
            EXPECT_EQ(((m % 12) + 12) % 12, (((2 * root + 7 - v) % 12) + 12) % 12);
        }
    }
}

TEST(NegativeHarmony, KeepsTheLastRootAndAnEmptyChordGivesAnEmptyList) {
    PitchRig rig(NodeType::NegativeHarmony);
    rig.setList(negative_harmony::input_chord, {62});
    EXPECT_EQ(rig.run(), Pitches{65}) << "root 60 before any arrives";
    rig.setInteger(negative_harmony::input_root, 62);
    rig.setList(negative_harmony::input_chord, {});
    // This run is the one that takes in root 62, so the root must be read even when the chord is
    // empty. Afterwards 62 mirrors to 69 and drops to 57; with root 60 it would give 65.
    EXPECT_EQ(rig.run(), Pitches{});
    rig.unplug(negative_harmony::input_root);
    rig.setList(negative_harmony::input_chord, {62});
    EXPECT_EQ(rig.run(), Pitches{57}) << "root 62 held";
}

// --- Harmonic Field ------------------------------------------------------------------------------

TEST(HarmonicField, TakesTheClassesConsonantEnoughWithTheWholeChord) {
    PitchRig rig(NodeType::HarmonicField);
    rig.setList(harmonic_field::input_chord, {60, 64, 67});
    const Pitches every = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Each row is contained in the one before, and the chord's own classes 0, 4 and 7 stay in all
    // five.
    const Pitches by_density[5] = {every, {0, 2, 3, 4, 7, 8, 9, 11}, {0, 4, 7, 9, 11}, {0, 4, 7}, {0, 4, 7}};
    for (int32_t d = 0; d < 5; ++d) {
        rig.data<harmonic_field::Data>().density.value = d;
        EXPECT_EQ(rig.run(), by_density[d]) << "density " << d;
    }
    rig.data<harmonic_field::Data>().density.value = 0;
    // Class 3 is left out here, yet the triad at the same density admits class 1, a semitone above
    // its 0. A class is judged against the chord as a whole, so one harsh interval does not
    // exclude it.
    rig.setList(harmonic_field::input_chord, {38});  // class 2 alone: all but the minor second above
    EXPECT_EQ(rig.run(), (Pitches{0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11}));
}

TEST(HarmonicField, DensityModActsWithoutAWindowAndAnEmptyChordGivesNothing) {
    PitchRig rig(NodeType::HarmonicField);
    rig.setList(harmonic_field::input_chord, {60, 64, 67});
    // The density setting is still its default of 1, so the sum selects the same classes as
    // density 2 in the test above.
    rig.setInteger(harmonic_field::input_density_mod, 1);  // 1 + 1
    EXPECT_EQ(rig.run(), (Pitches{0, 4, 7, 9, 11}));
    rig.setInteger(harmonic_field::input_density_mod, 9);  // clamped to 4
    EXPECT_EQ(rig.run(), (Pitches{0, 4, 7}));
    rig.setList(harmonic_field::input_chord, {});
    EXPECT_EQ(rig.run(), Pitches{});
}

// --- Melodic Transform ---------------------------------------------------------------------------

struct TransformRig : PitchRig {
    uint8_t* clock;
    TransformRig() : PitchRig(NodeType::MelodicTransform) {
        // An output nobody listens to is left unwritten, so forms() would read empty lists without
        // this.
        for (uint8_t o = 0; o < melodic_transform::output_count; ++o) listen(o);
        clock = pool().gate(single(melodic_transform::input_clock, K::Gate));
    }
    // One block holding `pulses` clock pulses (none: the gate stays low).
    void step(int16_t pitch, int pulses = 1) {
        setInteger(melodic_transform::input_pitch, pitch);
        std::fill_n(clock, blockLength(), uint8_t(0));
        // Pulses are high over frames 5 to 14, 25 to 34 and so on. The ten low frames between them
        // make each a separate rising edge; three pulses need a block of at least 55 frames.
        for (int p = 0; p < pulses; ++p) std::fill_n(clock + 20 * p + 5, 10, uint8_t(1));
        process();
    }
    // Orig, Inv, Retro and R-Inv; -1 for an empty list.
    std::vector<int> forms() {
        std::vector<int> out;
        for (uint8_t o = 0; o < melodic_transform::output_count; ++o) {
            const Pitches list = listOut(o);
            out.push_back(list.empty() ? -1 : list.at(0));
            EXPECT_LE(list.size(), 1u);
        }
        return out;
    }
};

TEST(MelodicTransform, AfterTheFirstStepGivesThePitchAndItsInversionClamped) {
    const struct {
        int16_t pitch;
        int32_t axis;
        int inverted;
    } cases[] = {{70, 60, 50}, {10, 100, 127}, {100, 20, 0}};
    // The inversion is 2 * axis - pitch, held within 0 to 127: 120 - 70 = 50, 200 - 10 = 190
    // becomes 127, and 40 - 100 = -60 becomes 0. A new rig per case keeps earlier pitches out of
    // the window.
    for (const auto& c : cases) {
        TransformRig rig;
        rig.data<melodic_transform::Data>().axis.value = c.axis;
        rig.step(c.pitch, 0);
        EXPECT_EQ(rig.forms(), (std::vector<int>{-1, -1, -1, -1})) << "nothing before the first step";
        rig.step(c.pitch);
        EXPECT_EQ(rig.forms(), (std::vector<int>{c.pitch, c.inverted, c.pitch, c.inverted})) << c.pitch;
    }
}

TEST(MelodicTransform, ReadsTheLastPitchesForwardAndBackwardOneStepPerBlock) {
    TransformRig rig;
    rig.data<melodic_transform::Data>().length.value = 4;
    for (int16_t p : {60, 62, 64}) rig.step(p);
    rig.step(65, 3);  // three edges in one block store one pitch
    EXPECT_EQ(rig.data<melodic_transform::Data>().fill_count, 4u);
    // Counter 0 of window 60 62 64 65.
    EXPECT_EQ(rig.forms(), (std::vector<int>{60, 60, 65, 55}));
    // Orig reads element 1, which is 64, and Retro reads element 4 - 1 - 1 = 2, which is 65. The
    // inversions about 60 are 120 - 64 = 56 and 120 - 65 = 55.
    rig.step(67);  // window 62 64 65 67, counter 1
    EXPECT_EQ(rig.forms(), (std::vector<int>{64, 56, 65, 55}));
    rig.step(99, 0);  // no clock: the same forms
    EXPECT_EQ(rig.forms(), (std::vector<int>{64, 56, 65, 55}));
}

TEST(MelodicTransform, LenModActsWithoutAWindowAndUnheardOutputsStayUnwritten) {
    PitchRig rig(NodeType::MelodicTransform);
    rig.listen(melodic_transform::output_retro);
    rig.setInteger(melodic_transform::input_length_mod, -10);  // 8 - 10, clamped to 2
    uint8_t* clock = rig.pool().gate(rig.single(melodic_transform::input_clock, K::Gate));
    for (int16_t p : {50, 51, 52}) {
        rig.setInteger(melodic_transform::input_pitch, p);
        pulse(clock);
        rig.process();
    }
    // Window 51 52, counter 3 mod 2 = 1: Retro reads element 0.
    EXPECT_EQ(rig.listOut(melodic_transform::output_retro), Pitches{51});
    // Orig would hold 52, element 1 of the window, if it were listened to.
    EXPECT_EQ(rig.listOut(melodic_transform::output_orig), Pitches{});
}

// --- What every type shares ----------------------------------------------------------------------

TEST(HarmonyWalkers, SaveTheirSettingsInRecordOrder) {
    const std::pair<NodeType, std::string> cases[] = {
        {NodeType::VoiceLeading, R"({"VoiceLeading":{}})"},
        {NodeType::FifthsWalker, R"({"FifthsWalker":{"interval":7,"steps":12}})"},
        {NodeType::NegativeHarmony, R"({"NegativeHarmony":{}})"},
        {NodeType::HarmonicField, R"({"HarmonicField":{"density":1}})"},
        {NodeType::MelodicTransform, R"({"MelodicTransform":{"length":8,"axis":60}})"},
    };
    // Each node is new, so the strings fix the default values as well as the names and order of
    // the keys. Changing a default means changing its row here.
    for (const auto& [type, saved] : cases) {
        PitchRig rig(type);
        EXPECT_EQ(test_support::savedJson(rig.node()), saved);
    }
}

TEST(HarmonyWalkers, RemovalReturnsTheElementBuffers) {
    const std::pair<NodeType, SignalKind> cases[] = {
        {NodeType::VoiceLeading, K::IntegerList}, {NodeType::FifthsWalker, K::Gate},
        {NodeType::NegativeHarmony, K::Integer},  {NodeType::HarmonicField, K::IntegerList},
        {NodeType::MelodicTransform, K::Integer},
    };
    for (const auto& [type, first_input] : cases) {
        SCOPED_TRACE(int(type));
        test_support::expectAddRemoveLeavesPoolUnchanged(type, 1000, first_input);
        if (type == NodeType::FifthsWalker) continue;  // takes no buffers
        test_support::AudioNodeHarness h(8, 40);
        while (h.freeCount(BufferFamily::Integer) > 3) (void)h.graph.pool().allocateBuffer(K::Integer);
        EXPECT_EQ(h.addReal(type), 0) << "fewer buffers than the node needs";
        // A refused add must give back whatever it had already taken, so the count is the same as
        // before the attempt.
        EXPECT_EQ(h.freeCount(BufferFamily::Integer), 3u);
    }
}

}  // namespace
}  // namespace graph::nodes::pitch_harmony
