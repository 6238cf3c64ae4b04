// The FM Synth driven block by block: the operator sum and modulation against their
// formulas, voices ending with their carriers, the algorithm clamp, glide, note slots,
// an unplugged Notes cable, the envelope playheads and the saved record.
#include "graph/nodes/oscillators/fm_synth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "graph/signals/note.h"
#include "support/audio_node_harness.h"
#include "support/reference_render.h"
#include "support/reference_rules.h"
#include "graph/nodes/oscillators/synth_rig.h"

namespace graph::nodes::oscillators::fm_synth {
namespace {

constexpr double rate = 44100;

// Wraps the shared synth rig around this node's init and gives the tests typed access to its
// parameters and voices.
struct Rig : test_support::SynthRig {
    Rig() : SynthRig(init) {}
    Data& data() { return node.data<State>().data; }
    State& state() { return node.data<State>(); }
    // Every envelope at full level within 2 ms and held there.
    void instantEnvelopes() {
        // Attack and decay take 0.001 s each, together 88.2 frames at 44,100 Hz, which is why the
        // comparisons built on this start at frame 100 or later.
        for (OperatorParams& op : data().ops) {
            op.attack.value = 0.001f;
            op.decay.value = 0.001f;
            op.sustain.value = 1;
        }
    }
    size_t active() {
        size_t n = 0;
        // Counts a releasing voice too: a slot stays active until its carriers' envelopes have run
        // out.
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

// The angle in radians that a steady tone of `hz` has reached after `n` frames, starting from 0.
double cycles(double hz, double n) { return 2 * std::numbers::pi * hz * n / rate; }

TEST(FMSynth, AddSumsThreeSinesAtTheirRatios) {
    Rig rig;
    rig.instantEnvelopes();
    rig.data().algorithm.value = 4;
    const float levels[] = {0.8f, 0.5f, 0.3f};
    // Three different levels, so that operators swapped in the sum would not go unnoticed.
    for (size_t k = 0; k < operator_count; ++k) rig.data().ops[k].level.value = levels[k];
    rig.note(note_on, 57);  // 220 Hz; ratios 1, 2, 3
    const std::vector<float> got = rig.left(4);
    // The expected sines are 0 at frame 0: this synth takes its sample before advancing the phase,
    // so frame n stands at n steps and not n + 1.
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
                             // Op2 runs at ratio 2, hence 880 Hz under a 440 Hz note. Its peak of
                             // 0.5 becomes 1.5 x 0.5 = 0.75 cycles of deviation, about 4.7
                             // radians.
                             const double op2 = 0.5 * std::sin(cycles(880, n));
                             return 0.5 * 0.8 * std::sin(cycles(440, n) + 2 * std::numbers::pi * 1.5 * op2);
                         }),
              2e-3);
}

// Held voices whose envelopes all sit in their sustain stage play at the sustain level as
// it moves, and a release begins from the level last held while another voice holds.
TEST(FMSynth, AHeldChordFollowsItsSustainLevelAndReleasesFromIt) {
    Rig rig;
    rig.instantEnvelopes();
    rig.data().algorithm.value = 4;  // "Add", op1 alone heard
    OperatorParams& op1 = rig.data().ops[0];
    op1.sustain.value = 0.5f;
    op1.release.value = 0.05f;
    rig.data().ops[1].level.value = 0;
    rig.note(note_on, 57);  // 220 Hz
    rig.note(note_on, 69);  // 440 Hz
    // `s` scales both voices, while `upper` scales the 440 Hz voice alone, so the release of one
    // note can be described with the other still held.
    const auto chord = [](double n, double s, double upper) {
        return 0.5 * 0.8 * s * (std::sin(cycles(220, n)) + upper * std::sin(cycles(440, n)));
    };
    const std::vector<float> held = rig.left(4);
    EXPECT_LT(worstError(held, 200, [&](double n) { return chord(n, 0.5, 1); }), 1e-3);
    op1.sustain.value = 0.25f;
    const std::vector<float> lower = rig.left(4);
    // The phases run on between the three stretches, so each later one is compared from the number
    // of frames already played. With 256-frame blocks these are 1,024 and 2,048.
    const double second = double(held.size()), third = second + double(lower.size());
    // Checked from frame 0: a held voice has to take the new sustain level at once, without a
    // ramp.
    EXPECT_LT(worstError(lower, 0, [&](double n) { return chord(second + n, 0.25, 1); }), 1e-3);
    rig.note(note_off, 69);
    const std::vector<float> released = rig.left(1);
    // The release is a straight line over 0.05 x 44,100 = 2,205 frames. The envelope steps before
    // the sample is taken, so the first released frame is already at 1 - 1/2,205. The lower note
    // stays at 0.25 throughout.
    EXPECT_LT(worstError(released, 0,
                         [&](double n) { return chord(third + n, 0.25, 1 - (n + 1) / (0.05 * rate)); }),
              1e-3);
}

TEST(FMSynth, AVoiceEndsWhenItsCarriersEnvelopesAreIdle) {
    Rig rig;
    // 0.001 s is about 44 frames, so op1 finishes within the one block run after the note-off,
    // while the 5 s releases of op2 and op3 have barely begun.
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
    // Op2's envelope was still running when the voice ended, and ending the voice does not reset
    // it.
    EXPECT_NE(rig.state().voice(0).ops[1].envelope.stage, 0);

    // "Add" keeps it while op2 and op3 run; switching to "3>2>1" ends it at the next sample.
    rig.data().algorithm.value = 4;
    rig.note(note_on, 60);
    rig.blocks(2);
    rig.note(note_off, 60);
    rig.blocks();
    EXPECT_EQ(rig.active(), 1u);
    // Op1's envelope is long idle by now. In "3>2>1" it is the sole carrier, so nothing is left to
    // keep the voice.
    rig.data().algorithm.value = 0;
    rig.blocks();
    EXPECT_EQ(rig.active(), 0u);
    // The whole block must be zero, including its first frame: the voice ends before it adds a
    // sample under the new algorithm.
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
}

TEST(FMSynth, AStoredAlgorithmOutsideTheTablePlaysTheNearestEnd) {
    // Pairs of the stored value and the table row it plays. The clamp happens where the value is
    // used, so 7 plays row 4 and is still saved as 7.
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
    // One time on either side of the 0.001 s threshold: 0.01 s glides, and 0.0009 s jumps to the
    // note's pitch.
    for (float glide : {0.01f, 0.0009f}) {
        SCOPED_TRACE(glide);
        Rig rig;
        rig.data().glide.value = glide;
        rig.note(note_on, 81);  // 880 Hz
        rig.blocks();
        const double g = (1.0 / rate) / glide;
        // Each frame closes the fraction g of the remaining distance, so 440 x (1 - g)^256 is left
        // after a block. For 0.01 s, g = 0.00227 and the voice has reached about 634 Hz.
        const double expected = glide >= 0.001f ? 880 - 440 * std::pow(1 - g, 256) : 880;
        EXPECT_NEAR(rig.state().voice(0).frequency, expected, 0.05);
    }
}

TEST(FMSynth, NotesTakeVoicesByTheSlotRule) {
    Rig rig;
    // Five-second releases keep the released voice active, so it still occupies a slot when the
    // later notes look for one.
    for (OperatorParams& op : rig.data().ops) op.release.value = 5;
    // A repeated pitch releases the first voice and takes a second.
    rig.note(note_on, 60);
    // The second note comes at frame 10 of the same block, so the release and the new voice are
    // both handled within one call.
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
    // A copy, because the next note overwrites this voice in place.
    const OperatorState before = rig.state().voice(0).ops[0];
    rig.note(note_on, 90);
    rig.blocks();
    const NoteSlot& stolen = rig.state().slots[0];
    EXPECT_EQ(stolen.pitch, 90);
    EXPECT_FALSE(stolen.released);
    // Exact equality holds because the envelope restarts from the level it ended the last block
    // with.
    EXPECT_EQ(rig.state().voice(0).ops[0].envelope.attack_start, before.envelope.level);
    // Guards the line above: with a level near 0, a reset to 0 would look much like a restart from
    // the level.
    EXPECT_GT(before.envelope.level, 0.01f);

    // A note-off for a pitch no voice holds changes nothing.
    Rig a, b;
    for (Rig* r : {&a, &b}) r->note(note_on, 64);
    b.note(note_off, 65);
    EXPECT_EQ(a.left(2), b.left(2));

    // Velocity 0 takes a voice and stays silent.
    Rig quiet;
    // MIDI senders often use velocity 0 as a note-off. Here the event kind decides, so the note
    // takes a voice as usual.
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
        // 0.01 s is 441 frames: one block after the cable goes the release is still running, and
        // the two blocks after that outlast it.
        op.release.value = 0.01f;
    }
    rig.note(note_on, 64);
    rig.blocks(8);  // 46 ms: sustaining
    // The playhead reads 2.5 while the envelope sustains and at least 3 once it releases; -1 means
    // there is nothing to show.
    EXPECT_EQ(rig.state().envelope_positions[0], 2.5f);
    // No note-off is sent. The missing connection alone has to release the held voice.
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
    // Pitch 64 is five semitones below 69, so 440 x 2^(-5/12) = 329.6 Hz. Pausing clears the
    // voices and the note counter but keeps this frequency.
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
        // Places the parameters at 1/8, 2/8 and 3/8 of their ranges for op1 to op3, so a value
        // read back into the wrong operator changes the record.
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
    // Each search starts where the previous key was found, so a key that is present but out of
    // order fails as well as a missing one.
    size_t at = 0;
    for (const std::string& key : keys) {
        const size_t found = saved.find("\"" + key + "\":", at);
        ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << saved;
        at = found;
    }
    EXPECT_NE(saved.find(R"({"FMSynth":{"algorithm":3,"glide":0.125,)"), std::string::npos) << saved;

    Rig other;
    ASSERT_TRUE(test_support::restoreJson(other.node, saved).has_value());
    // Saving the restored node must give the same text, which catches a value lost on either the
    // way out or the way in.
    EXPECT_EQ(test_support::savedJson(other.node), saved);

    Rig partial;
    // Keys absent from the record leave the defaults in place, as the untouched values below show.
    ASSERT_TRUE(test_support::restoreJson(partial.node, R"({"FMSynth":{"op2_ratio":7.5,"op3_decay":20}})").has_value());
    EXPECT_EQ(partial.data().ops[1].ratio.value, 7.5f);
    EXPECT_EQ(partial.data().ops[2].decay.value, 20.0f) << "kept as saved, beyond its range";
    EXPECT_EQ(partial.data().ops[0].ratio.value, 1.0f);
    EXPECT_EQ(partial.data().ops[1].decay.value, 0.5f);
    EXPECT_EQ(partial.data().ops[0].sustain.value, 0.9f);
    // One Notes input, three shared modulation inputs and five per operator: 1 + 3 + 15 = 19.
    // Restoring must not change that layout.
    EXPECT_EQ(partial.node.inputs.size(), 19u);
}

// FM Synths handed over together run two at a time side by side: each gives, bit for
// bit, what its own process gives, whether it has voices, notes or neither, with an odd
// one left over.
TEST(FMSynth, SideBySideGivesEveryNodeItsOwnProcessBitForBit) {
    constexpr int count = 5;
    std::vector<std::unique_ptr<Rig>> each, batch;
    // The first five rigs form the group processed singly, the next five the group handed over
    // together. Both get the same settings and events.
    for (int k = 0; k < 2 * count; ++k) (k < count ? each : batch).push_back(std::make_unique<Rig>());
    for (auto* rigs : {&each, &batch}) {
        for (int k = 0; k < count; ++k) {
            Data& d = (*rigs)[size_t(k)]->data();
            // The five nodes play five different algorithms, so neighbours in a batch never share
            // a route.
            d.algorithm.value = k % 5;
            d.glide.value = 0.01f * float(k);
            d.ops[2].feedback.value = 0.2f;
            d.ops[1].dec_curve.value = 0.6f;
        }
    }
    for (int b = 0; b < 40; ++b) {
        for (auto* rigs : {&each, &batch}) {
            for (int k = 0; k < count; ++k) {
                Rig& rig = *(*rigs)[size_t(k)];
                if (k == 3) continue;  // never plays: silent throughout
                if (b % (3 + k) == 0) rig.note(note_on, uint8_t(48 + 5 * k + b % 7), 100, uint16_t(17 * k));
                // Two blocks after its note-on, so the pitch is computed from b - 2. Node 0 starts
                // pitch 51 at block 3 and releases 51 at block 5.
                if (b % (3 + k) == 2) rig.note(note_off, uint8_t(48 + 5 * k + (b - 2) % 7), 0, 40);
            }
        }
        for (auto& rig : each) rig->blocks();
        std::vector<Node*> nodes;
        for (auto& rig : batch) nodes.push_back(&rig->node);
        processBatch(nodes.data(), uint16_t(nodes.size()));
        // processBatch is called directly here, so the test empties the note buffers itself.
        // Events left in place would be handed over again with the next block.
        for (auto& rig : batch) rig->notes->count = 0;
        for (int k = 0; k < count; ++k) {
            const AudioBuffer x = each[size_t(k)]->out(), y = batch[size_t(k)]->out();
            // Compares bits rather than values, so even 0 against -0 counts as a difference.
            ASSERT_EQ(std::memcmp(x.left, y.left, blockLength() * sizeof(float)), 0) << "node " << k << ", block " << b;
            ASSERT_EQ(std::memcmp(x.right, y.right, blockLength() * sizeof(float)), 0) << "node " << k << ", block " << b;
            for (size_t op = 0; op < operator_count; ++op)
                EXPECT_EQ(each[size_t(k)]->state().envelope_positions[op], batch[size_t(k)]->state().envelope_positions[op]);
        }
    }
}

// The voice step worked one voice at a time with every value in double: the parameter
// rules, the envelopes' levels and curves, the operators' sines and sums. The recurrences
// carried from frame to frame in the record's single-precision fields (the phases, the
// envelope times, the glide) take the formula's own single-precision steps, as any
// implementation must to stay in step with another over ten seconds.
struct ReferenceFM {
    struct Envelope {
        float level = 0, time = 0, release_start = 0, attack_start = 0;
        // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release.
        int stage = 0;
    };
    struct Operator {
        float phase = 0, previous_output = 0;
        Envelope envelope;
    };
    struct Voice {
        Operator ops[operator_count];
        float frequency = 440;
        float velocity = 0;
        uint32_t age = 0;
        bool active = false, released = false;
        uint8_t pitch = 0;
    };
    Voice voices[voice_count];
    uint32_t counter = 0;
    float last_frequency = 440;

    // Bends a segment's progress t with the exponent 3^(-curve). Halfway, curve 1 gives 0.5^(1/3)
    // = 0.79, a fast start, and curve -1 gives 0.5^3 = 0.125, a slow one. Curves within 0.01 of 0
    // stay linear.
    static double shape(double t, double curve) {
        t = t > 0 ? std::min(t, 1.0) : 0.0;
        return std::abs(curve) < 0.01 ? t : std::pow(t, std::pow(3.0, -curve));
    }
    // Moves one envelope on by a frame and returns its level in double, while the record keeps a
    // single-precision copy for later stages to start from. `p` holds attack, decay, sustain and
    // release, then the three curves. Time advances first, so a stage's first frame is already dt
    // into it.
    static double step(Envelope& e, const double (&p)[7], float dt) {
        e.time += dt;
        // The floor of 0.0001 s avoids a division by zero for a segment set to no length.
        const auto segment = [&](double seconds) { return double(e.time) / std::max(seconds, 0.0001); };
        switch (e.stage) {
            case 0: e.level = 0; return 0;
            case 1: {
                const double t = segment(p[0]);
                if (t >= 1) {
                    // The frame that completes the attack gives exactly 1 and restarts the clock.
                    // Any overshoot in time is dropped, and the decay begins one dt in on the next
                    // frame.
                    e.stage = 2, e.level = 1, e.time = 0;
                    return 1;
                }
                const double level = e.attack_start + (1 - double(e.attack_start)) * shape(t, p[4]);
                e.level = float(level);
                return level;
            }
            case 2: {
                const double t = segment(p[1]);
                if (t >= 1) {
                    e.stage = 3, e.level = float(p[2]), e.time = 0;
                    return p[2];
                }
                const double level = 1 + (p[2] - 1) * shape(t, p[5]);
                e.level = float(level);
                return level;
            }
            // Reads the sustain setting every frame, so a held voice follows its modulation, and a
            // later release starts from the level last reached.
            case 3: e.level = float(p[2]); return p[2];
            default: {
                const double t = segment(p[3]);
                if (t >= 1) {
                    e.stage = 0, e.level = 0;
                    return 0;
                }
                const double level = e.release_start * (1 - shape(t, p[6]));
                e.level = float(level);
                return level;
            }
        }
    }
    void release(Voice& v) {
        v.released = true;
        for (Operator& op : v.ops) {
            // An idle operator must stay idle. Sent to the release stage, it would run again and,
            // as a carrier, keep the voice alive.
            if (op.envelope.stage == 0) continue;
            op.envelope.release_start = op.envelope.level;
            op.envelope.stage = 4;
            op.envelope.time = 0;
        }
    }
    // The order matters: a held voice of the same pitch is released first, then the first inactive
    // slot is taken, and with none free the voice with the smallest age is stolen, whether held or
    // releasing.
    void noteOn(uint8_t pitch, uint8_t velocity) {
        for (Voice& v : voices)
            if (v.active && !v.released && v.pitch == pitch) release(v);
        size_t n = 0;
        while (n < voice_count && voices[n].active) ++n;
        const bool stolen = n == voice_count;
        if (stolen) {
            n = 0;
            for (size_t k = 1; k < voice_count; ++k)
                if (voices[k].age < voices[n].age) n = k;
        }
        Voice& v = voices[n];
        v.age = ++counter;
        v.active = true, v.released = false, v.pitch = pitch, v.velocity = float(velocity) / 127.0f;
        // The voice starts from the previous note's frequency, and that record is replaced on the
        // next line. In the other order there would be nothing left to glide from.
        v.frequency = last_frequency;
        last_frequency = 440.0f * std::exp2((float(pitch) - 69.0f) / 12.0f);
        for (Operator& op : v.ops) {
            // A stolen voice keeps its phases and previous outputs, and its attack rises from the
            // current level, which avoids a jump. A free slot starts from zero throughout.
            if (stolen) {
                op.envelope.attack_start = op.envelope.level;
                op.envelope.time = 0;
            } else {
                op = {};
            }
            op.envelope.stage = 1;
        }
    }
    // Prefers a voice still held. With none, the first one already releasing at this pitch starts
    // its release afresh from its current level; a pitch that matches nothing is ignored.
    void noteOff(uint8_t pitch) {
        Voice* held = nullptr;
        Voice* releasing = nullptr;
        for (Voice& v : voices) {
            if (!v.active || v.pitch != pitch) continue;
            if (!v.released && !held) held = &v;
            if (v.released && !releasing) releasing = &v;
        }
        if (Voice* v = held ? held : releasing) release(*v);
    }
};

// The node's value of `p` at a frame, in double: the rule on its cable, else the set value
// held in its range.
double referenceValue(const ModParam& p, const float* control, uint64_t frame) {
    return control ? test_support::effectiveReference(p, control[frame]) : std::clamp(p.value, p.min, p.max);
}

// Ten seconds of notes (overlapping, stolen, released) through every algorithm, with
// every modulated parameter swept across its range by a slow sine, curved segments,
// feedback, fine tuning and glide: the voices in lanes stay within 1e-4 of the reference,
// with an RMS difference below 1e-5. The feedback stays where its loop gain (2 pi x 1.5 x
// depth x feedback) is below 1: above it the operator's own recursion is chaotic, and any
// two ways of rounding part within a second.
TEST(FMSynthReference, TenSweptSecondsStayWithTheDoublePrecisionFormula) {
    Rig rig;
    Data& d = rig.data();
    d.glide.value = 0.02f;
    // Includes both ends, -1 and 1, and 0.005, which falls in the linear case of the shape rule.
    const float curves[operator_count][3] = {{0.7f, -0.5f, 0.3f}, {-1.0f, 0.005f, 1.0f}, {0.4f, 0.9f, -0.8f}};
    for (size_t k = 0; k < operator_count; ++k) {
        OperatorParams& op = d.ops[k];
        op.atk_curve.value = curves[k][0];
        op.dec_curve.value = curves[k][1];
        op.rel_curve.value = curves[k][2];
        // 0.015, 0.03 and 0.045. The largest gives a loop gain of 0.42 x depth, which stays below
        // 1 for depths up to about 2.3.
        op.feedback.value = 0.015f * float(k + 1);
        op.fine.value = 7.0f - 9.0f * float(k);
        op.phase.value = 0.1f * float(k);
        op.level.value = 0.6f;
        op.attack.value = 0.05f;
        op.decay.value = 0.3f;
        op.release.value = 0.4f;
    }
    // Every modulation input but the algorithm's on a control buffer of its own.
    float* controls[19] = {};
    // Starts after the algorithm's input, since the algorithm is stepped by hand in the loop
    // below.
    for (uint8_t input = input_fm_depth_mod; input < 19; ++input) {
        const uint64_t index = *rig.fixture.pool.allocateBuffer(SignalKind::Control);
        rig.node.inputs[input].buffer_index = index;
        rig.node.inputs[input].connection_count = 1;
        controls[input] = rig.fixture.pool.control(index);
    }
    const float* depth_control = controls[input_fm_depth_mod];
    const float* volume_control = controls[input_master_vol_mod];

    ReferenceFM reference;
    const uint64_t frames = blockLength();
    // Single precision on purpose: the phases, times and glide are stepped with this value.
    const float dt = 1.0f / float(rate);
    const uint64_t blocks = uint64_t(10 * rate) / frames;
    test_support::Deviation difference;
    double peak = 0;
    // The last 64 pitches started, so that each note-on can also end the note begun four earlier.
    uint8_t started[64] = {};
    size_t note = 0;
    for (uint64_t b = 0; b < blocks; ++b) {
        const double t0 = double(b * frames) / rate;
        for (uint8_t input = input_fm_depth_mod; input < 19; ++input) {
            const double hz = 0.05 + 0.03 * input;  // from 0.11 to 0.59 Hz
            // The swing of 1.1 goes past 1 both ways, so the clamping at the range ends is
            // exercised too. Adding the input number to the angle keeps the sweeps from moving
            // together.
            for (uint64_t f = 0; f < frames; ++f)
                controls[input][f] = float(1.1 * std::sin(2 * std::numbers::pi * hz * (t0 + double(f) / rate) + input));
        }
        // Moves to the next algorithm every 88,200 frames, or 2 s, so ten seconds cover all five.
        d.algorithm.value = int32_t(b * frames / uint64_t(2 * rate)) % int32_t(algorithm_count);
        // A note about every 0.15 s, at a frame inside the block; each ends 0.6 s later.
        struct Event {
            uint16_t frame;
            bool on;
            uint8_t pitch;
        };
        std::vector<Event> events;
        // 26 blocks of 256 frames are 0.151 s, and four such steps make the 0.6 s a note lasts.
        if (b % 26 == 3) {
            const uint8_t pitch = uint8_t(36 + (note * 7) % 60);
            const uint16_t frame = uint16_t((b * 37) % frames);
            events.push_back({frame, true, pitch});
            started[note % 64] = pitch;
            if (note >= 4) events.push_back({uint16_t((frame + 11) % frames), false, started[(note - 4) % 64]});
            ++note;
        }
        // The note-off's frame wraps at the block's end and can fall before the note-on. The two
        // frames always differ by 11 modulo the block length, so there are no ties to order.
        std::sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.frame < y.frame; });
        for (const Event& e : events) rig.note(e.on ? note_on : note_off, e.pitch, uint8_t(60 + e.pitch), e.frame);
        // The node renders its whole block first; the loop below then works the same frames in the
        // reference and compares.
        rig.blocks();

        const AlgorithmRoute& route = algorithm_routes[algorithmIndex(d.algorithm.value)];
        const float glide = d.glide.value;
        // Held to 1 at most, so a glide shorter than one frame lands on the target instead of
        // passing it.
        const float g = std::clamp(dt / glide, 0.0f, 1.0f);
        size_t next_event = 0;
        for (uint64_t f = 0; f < frames; ++f) {
            // Events are applied before the frame they fall on is computed, so a note-on sounds
            // from its own frame.
            for (; next_event < events.size() && events[next_event].frame <= f; ++next_event) {
                const Event& e = events[next_event];
                if (e.on) {
                    reference.noteOn(e.pitch, uint8_t(60 + e.pitch));
                } else {
                    reference.noteOff(e.pitch);
                }
            }
            const double depth = referenceValue(d.fm_depth, depth_control, f);
            const double volume = referenceValue(d.master_vol, volume_control, f);
            double sum = 0;
            for (ReferenceFM::Voice& v : reference.voices) {
                if (!v.active) continue;
                const float target = 440.0f * std::exp2((float(v.pitch) - 69.0f) / 12.0f);
                v.frequency = glide >= 0.001f ? v.frequency + g * (target - v.frequency) : target;
                double env[operator_count];
                bool running = false;
                for (size_t k = 0; k < operator_count; ++k) {
                    const OperatorParams& p = d.ops[k];
                    // The operator's level input. The four after it are attack, decay, sustain and
                    // release; the curves have no input and use their set values.
                    const uint8_t first = uint8_t(input_first_operator_mod + 5 * k);
                    const double settings[7] = {referenceValue(p.attack, controls[first + 1], f),
                                                referenceValue(p.decay, controls[first + 2], f),
                                                referenceValue(p.sustain, controls[first + 3], f),
                                                referenceValue(p.release, controls[first + 4], f),
                                                p.atk_curve.value, p.dec_curve.value, p.rel_curve.value};
                    env[k] = ReferenceFM::step(v.ops[k].envelope, settings, dt);
                    // Only carriers keep a voice alive. Every envelope is stepped before this is
                    // decided, so modulators advance on the final frame as well.
                    running |= route.carrier[k] && v.ops[k].envelope.stage != 0;
                }
                // The voice ends before it adds to this frame's sum, and its phases do not
                // advance.
                if (!running) {
                    v.active = v.released = false;
                    continue;
                }
                double o[operator_count] = {};
                // From op3 down to op1: routes lead from a higher operator to a lower one, so o[j]
                // is already computed when op k needs it.
                for (size_t k = operator_count; k-- > 0;) {
                    const OperatorParams& p = d.ops[k];
                    ReferenceFM::Operator& op = v.ops[k];
                    // Feedback uses the operator's output from the frame before, stored at the end
                    // of this loop.
                    double m = double(p.feedback.value) * op.previous_output;
                    for (size_t j = k + 1; j < operator_count; ++j)
                        if (route.route[k][j]) m += o[j];
                    // In cycles: the running phase, the fixed offset and the modulation. Taking
                    // off the floor wraps the sum into one cycle, negative values included.
                    const double x = double(op.phase) + double(p.phase.value) + 1.5 * depth * m;
                    const double level = referenceValue(p.level, controls[input_first_operator_mod + 5 * k], f);
                    o[k] = env[k] * std::sin(2 * std::numbers::pi * (x - std::floor(x))) * level;
                    // The fine setting is in cents: 7 multiplies the ratio by 2^(7/1200) = 1.004.
                    const float ratio = p.ratio.value * std::exp2(p.fine.value / 1200.0f);
                    // The phase advances after the sample is taken, so a fresh voice starts at
                    // phase 0. It steps in single precision to stay with the node over ten
                    // seconds.
                    const float next = op.phase + dt * v.frequency * ratio;
                    op.phase = next - std::floor(next);
                    op.previous_output = float(o[k]);
                }
                double heard = 0;
                for (size_t k = 0; k < operator_count; ++k)
                    if (route.carrier[k]) heard += o[k];
                // Velocity scales the carriers' sum and not the modulators, so it changes the
                // loudness of a note and leaves its modulation depth alone.
                sum += v.velocity * heard;
            }
            // The master volume is applied to the sum of the voices, once per frame, with its own
            // modulation at that frame.
            difference.add(rig.out().left[f], volume * sum);
            peak = std::max(peak, std::abs(volume * sum));
            ASSERT_EQ(rig.out().left[f], rig.out().right[f]);
        }
    }
    std::printf("FM Synth, 10 s swept (peak %.2f): largest difference %.3g, RMS %.3g\n", peak, difference.largest,
                difference.rms());
    EXPECT_LT(difference.largest, test_support::reference_largest) << difference.describe();
    EXPECT_LT(difference.rms(), test_support::reference_rms) << difference.describe();
}

}  // namespace
}  // namespace graph::nodes::oscillators::fm_synth
