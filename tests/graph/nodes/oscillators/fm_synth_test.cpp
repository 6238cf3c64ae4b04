// The FM Synth driven block by block: the operator sum and modulation against their
// formulas, voices ending with their carriers, the algorithm clamp, glide, note slots,
// an unplugged Notes cable, the envelope playheads and the saved record.
#include "graph/nodes/oscillators/fm_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "graph/signals/note.h"
#include "support/audio_node_harness.h"
#include "graph/nodes/oscillators/synth_rig.h"

namespace graph::nodes::oscillators::fm_synth {
namespace {

constexpr double rate = 44100;

struct Rig : test_support::SynthRig {
    Rig() : SynthRig(init) {}
    Data& data() { return node.data<State>().data; }
    State& state() { return node.data<State>(); }
    // Every envelope at full level within 2 ms and held there.
    void instantEnvelopes() {
        for (OperatorParams& op : data().ops) {
            op.attack.value = 0.001f;
            op.decay.value = 0.001f;
            op.sustain.value = 1;
        }
    }
    size_t active() {
        size_t n = 0;
        for (const NoteSlot& s : state().slots) n += s.active;
        return n;
    }
};

// The largest difference from `expected(n)` over the frames from `from` on.
template <typename F>
double worstError(const std::vector<float>& got, size_t from, F expected) {
    double worst = 0;
    for (size_t n = from; n < got.size(); ++n) worst = std::max(worst, std::abs(double(got[n]) - expected(double(n))));
    return worst;
}

double cycles(double hz, double n) { return 2 * std::numbers::pi * hz * n / rate; }

TEST(FMSynth, AddSumsThreeSinesAtTheirRatios) {
    Rig rig;
    rig.instantEnvelopes();
    rig.data().algorithm.value = 4;
    const float levels[] = {0.8f, 0.5f, 0.3f};
    for (size_t k = 0; k < operator_count; ++k) rig.data().ops[k].level.value = levels[k];
    rig.note(note_on, 57);  // 220 Hz; ratios 1, 2, 3
    const std::vector<float> got = rig.left(4);
    EXPECT_LT(worstError(got, 100,
                         [&](double n) {
                             return 0.5 * (0.8 * std::sin(cycles(220, n)) + 0.5 * std::sin(cycles(440, n)) +
                                           0.3 * std::sin(cycles(660, n)));
                         }),
              1e-3);
    EXPECT_EQ(rig.out().left[17], rig.out().right[17]);
}

TEST(FMSynth, TheDefaultPatchPhaseModulatesOp1ByOp2) {
    Rig rig;
    rig.instantEnvelopes();
    rig.note(note_on, 69);
    const std::vector<float> got = rig.left(4);
    // Peak deviation 1.5 x depth 1 x op2's level 0.5 x its envelope (1) cycles.
    EXPECT_LT(worstError(got, 100,
                         [&](double n) {
                             const double op2 = 0.5 * std::sin(cycles(880, n));
                             return 0.5 * 0.8 * std::sin(cycles(440, n) + 2 * std::numbers::pi * 1.5 * op2);
                         }),
              2e-3);
}

TEST(FMSynth, AVoiceEndsWhenItsCarriersEnvelopesAreIdle) {
    Rig rig;
    rig.data().ops[0].release.value = 0.001f;
    rig.data().ops[1].release.value = 5;
    rig.data().ops[2].release.value = 5;
    rig.data().ops[2].level.value = 0.5f;
    // "3>2>1": op1 ends the voice although op2 and op3 still release.
    rig.note(note_on, 60);
    rig.blocks(2);
    rig.note(note_off, 60);
    rig.blocks();
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_NE(rig.state().voice(0).ops[1].envelope.stage, 0);

    // "Add" keeps it while op2 and op3 run; switching to "3>2>1" ends it at the next sample.
    rig.data().algorithm.value = 4;
    rig.note(note_on, 60);
    rig.blocks(2);
    rig.note(note_off, 60);
    rig.blocks();
    EXPECT_EQ(rig.active(), 1u);
    rig.data().algorithm.value = 0;
    rig.blocks();
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
}

TEST(FMSynth, AStoredAlgorithmOutsideTheTablePlaysTheNearestEnd) {
    const std::pair<int32_t, size_t> cases[] = {{-3, 0}, {0, 0}, {3, 3}, {4, 4}, {7, 4}, {1000, 4}};
    for (const auto& [stored, played] : cases) EXPECT_EQ(algorithmIndex(stored), played) << stored;

    std::vector<float> outputs[2];
    for (int r = 0; r < 2; ++r) {
        Rig rig;
        ASSERT_TRUE(test_support::restoreJson(rig.node, r == 0 ? R"({"FMSynth":{"algorithm":7,"op3_level":0.4}})"
                                                                : R"({"FMSynth":{"algorithm":4,"op3_level":0.4}})")
                        .has_value());
        EXPECT_EQ(rig.data().algorithm.value, r == 0 ? 7 : 4) << "kept as saved";
        rig.note(note_on, 64);
        outputs[r] = rig.left(3);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(FMSynth, GlideStartsFromTheLastNoteAndTheFirstFromFourFortyHertz) {
    for (float glide : {0.01f, 0.0009f}) {
        SCOPED_TRACE(glide);
        Rig rig;
        rig.data().glide.value = glide;
        rig.note(note_on, 81);  // 880 Hz
        rig.blocks();
        const double g = (1.0 / rate) / glide;
        const double expected = glide >= 0.001f ? 880 - 440 * std::pow(1 - g, 256) : 880;
        EXPECT_NEAR(rig.state().voice(0).frequency, expected, 0.05);
    }
}

TEST(FMSynth, NotesTakeVoicesByTheSlotRule) {
    Rig rig;
    for (OperatorParams& op : rig.data().ops) op.release.value = 5;
    // A repeated pitch releases the first voice and takes a second.
    rig.note(note_on, 60);
    rig.note(note_on, 60, 127, 10);
    rig.blocks();
    EXPECT_TRUE(rig.state().slots[0].released);
    EXPECT_TRUE(rig.state().slots[1].active);
    EXPECT_FALSE(rig.state().slots[1].released);
    EXPECT_EQ(rig.state().display_voice, 1u);

    // Eight held: the ninth takes the oldest note-on (slot 0, releasing) and restarts its
    // envelopes from their levels with its phases running on.
    for (uint8_t p = 61; p < 67; ++p) rig.note(note_on, p);
    rig.blocks();
    ASSERT_EQ(rig.active(), 8u);
    const OperatorState before = rig.state().voice(0).ops[0];
    rig.note(note_on, 90);
    rig.blocks();
    const NoteSlot& stolen = rig.state().slots[0];
    EXPECT_EQ(stolen.pitch, 90);
    EXPECT_FALSE(stolen.released);
    EXPECT_EQ(rig.state().voice(0).ops[0].envelope.attack_start, before.envelope.level);
    EXPECT_GT(before.envelope.level, 0.01f);

    // A note-off for a pitch no voice holds changes nothing.
    Rig a, b;
    for (Rig* r : {&a, &b}) r->note(note_on, 64);
    b.note(note_off, 65);
    EXPECT_EQ(a.left(2), b.left(2));

    // Velocity 0 takes a voice and stays silent.
    Rig quiet;
    quiet.note(note_on, 64, 0);
    quiet.blocks();
    EXPECT_EQ(quiet.active(), 1u);
    EXPECT_TRUE(test_support::blockIs(quiet.out(), 0, 0));
}

TEST(FMSynth, AnUnpluggedCableReleasesHeldNotesAndPausingClearsThePlayheads) {
    Rig rig;
    EXPECT_EQ(rig.state().envelope_positions[0], -1.0f) << "no playhead before a note";
    for (OperatorParams& op : rig.data().ops) {
        op.decay.value = 0.01f;
        op.release.value = 0.01f;
    }
    rig.note(note_on, 64);
    rig.blocks(8);  // 46 ms: sustaining
    EXPECT_EQ(rig.state().envelope_positions[0], 2.5f);
    rig.node.inputs[input_notes].connection_count = 0;
    rig.blocks();
    EXPECT_GE(rig.state().envelope_positions[0], 3.0f);
    rig.blocks(2);
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
    EXPECT_EQ(rig.state().envelope_positions[0], -1.0f);

    rig.node.inputs[input_notes].connection_count = 1;
    rig.note(note_on, 64);
    rig.blocks();
    rig.node.onPause(rig.node);
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_EQ(rig.state().note_counter, 0u);
    for (float p : rig.state().envelope_positions) EXPECT_EQ(p, -1.0f);
    EXPECT_EQ(rig.state().last_frequency, 440.0f * std::exp2(-5.0f / 12)) << "glide resumes from the last note";
}

TEST(FMSynth, TheRecordHoldsFortyValuesInOrder) {
    Rig rig;
    // A distinct value for every parameter, each inside its range.
    Data& d = rig.data();
    d.algorithm.value = 3;
    d.glide.value = 0.125f;
    d.fm_depth.value = 1.5f;
    d.master_vol.value = 0.25f;
    for (size_t k = 0; k < operator_count; ++k) {
        OperatorParams& op = d.ops[k];
        const float x = float(k + 1) / 8;
        for (ModParam* p : {&op.ratio, &op.level, &op.fine, &op.phase, &op.feedback, &op.attack, &op.decay,
                            &op.sustain, &op.release, &op.atk_curve, &op.dec_curve, &op.rel_curve})
            p->value = p->min + (p->max - p->min) * x;
    }
    const std::string saved = test_support::savedJson(rig.node);
    std::vector<std::string> keys = {"algorithm", "glide", "fm_depth", "master_vol"};
    for (int k = 1; k <= 3; ++k)
        for (const char* name : {"ratio", "level", "fine", "phase", "feedback", "attack", "decay", "sustain",
                                 "release", "atk_curve", "dec_curve", "rel_curve"})
            keys.push_back("op" + std::to_string(k) + "_" + name);
    size_t at = 0;
    for (const std::string& key : keys) {
        const size_t found = saved.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << saved;
        at = found;
    }
    EXPECT_NE(saved.find(R"({"FMSynth":{"algorithm":3,"glide":0.125,)"), std::string::npos) << saved;

    Rig other;
    ASSERT_TRUE(test_support::restoreJson(other.node, saved).has_value());
    EXPECT_EQ(test_support::savedJson(other.node), saved);

    Rig partial;
    ASSERT_TRUE(test_support::restoreJson(partial.node, R"({"FMSynth":{"op2_ratio":7.5,"op3_decay":20}})").has_value());
    EXPECT_EQ(partial.data().ops[1].ratio.value, 7.5f);
    EXPECT_EQ(partial.data().ops[2].decay.value, 20.0f) << "kept as saved, beyond its range";
    EXPECT_EQ(partial.data().ops[0].ratio.value, 1.0f);
    EXPECT_EQ(partial.data().ops[1].decay.value, 0.5f);
    EXPECT_EQ(partial.data().ops[0].sustain.value, 0.9f);
    EXPECT_EQ(partial.node.inputs.size(), 19u);
}

}  // namespace
}  // namespace graph::nodes::oscillators::fm_synth
