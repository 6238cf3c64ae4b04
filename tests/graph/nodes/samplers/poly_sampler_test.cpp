// The Sampler Synth driven block by block: note slots, resampling speed, loop modes and
// their crossfade, release, a replaced sample, an unplugged Notes cable and the record.
#include "graph/nodes/samplers/poly_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/signals/note.h"
#include "support/audio_node_harness.h"
#include "support/wav_fixture.h"

namespace graph::nodes::samplers::poly_sampler {
namespace {

constexpr uint64_t block = 256;

struct PolySamplerTest : test_support::StoreFixture {
    // `frames` frames of a steady level: no zero crossing, so every point lands on its
    // own (clamped) frame.
    std::string steadyFile(const std::string& name, size_t frames, uint32_t rate = 44100, float level = 0.5f) {
        test_support::writeWavFloat(dir / name, 1, rate, std::vector<float>(frames, level));
        return path(name);
    }
};

struct Rig : test_support::SamplerRig {
    NoteBuffer* notes;
    explicit Rig(float rate = 44100.0f) : SamplerRig(init, rate) {
        notes = &pool().note(cable(input_notes, SignalKind::Note));
    }
    State& s() { return state<State>(); }
    Data& d() { return s().data; }
    void note(uint8_t kind, uint8_t pitch, uint8_t velocity = 127, uint16_t frame = 0) {
        notes->push(NoteEvent{.frame = frame, .kind = kind, .pitch = pitch, .velocity = velocity, .channel = 1});
    }
    // Runs blocks with the notes pushed since the last one.
    void blocks(int count = 1) {
        for (int b = 0; b < count; ++b) {
            run();
            notes->count = 0;
        }
    }
    size_t active() {
        size_t n = 0;
        for (const VoiceSlot& slot : s().slots) n += slot.active;
        return n;
    }
};

TEST_F(PolySamplerTest, TheStepFollowsTheRootNoteAndTheFilesRate) {
    struct Case {
        uint32_t file_rate;
        float engine_rate;
        uint8_t pitch;
        float root;
        double step;
    };
    const Case cases[] = {
        {44100, 44100, 81, 69, 2.0},        // an octave up
        {44100, 44100, 57, 69, 0.5},        // an octave down
        {44100, 48000, 69, 69, 0.91875},    // the file's rate against the engine's
        {44100, 44100, 69, 68.5f, std::exp2(0.5 / 12)},  // a fractional root detunes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.pitch));
        Rig rig(c.engine_rate);
        rig.drop(steadyFile("steady.wav", 20000, c.file_rate));
        storeRelaxed(rig.d().root_note.value, c.root);
        rig.note(note_on, c.pitch);
        rig.blocks();
        EXPECT_NEAR(rig.s().voices[0].position, c.step * block, 1e-3);
    }
}

TEST_F(PolySamplerTest, NoteSlotsTakeTheFreeThenTheOldestAndNoteOffsTheUnreleasedFirst) {
    Rig rig;
    rig.drop(steadyFile("steady.wav", 44100));
    storeRelaxed(rig.d().amp_release.value, 5.0f);
    for (uint8_t k = 0; k < 8; ++k) rig.note(note_on, uint8_t(60 + k), 100, k);
    rig.note(note_off, 63, 0, 10);
    rig.blocks();
    EXPECT_EQ(rig.active(), 8u);
    EXPECT_TRUE(rig.s().slots[3].released);
    EXPECT_FLOAT_EQ(rig.s().slots[5].velocity, 100.0f / 127.0f);

    // The earliest note-on is stolen although slot 3 is releasing.
    rig.note(note_on, 90);
    rig.blocks();
    EXPECT_EQ(rig.s().slots[0].pitch, 90);
    EXPECT_EQ(rig.s().slots[0].age, 9u);
    EXPECT_EQ(rig.s().slots[3].pitch, 63);

    // Two notes of one pitch: the first note-off ends the lower slot, the second the other,
    // a third restarts the lower slot's release.
    rig.node.onPause(rig.node);
    rig.note(note_on, 70);
    rig.note(note_on, 70);
    rig.blocks();
    rig.note(note_off, 70);
    rig.blocks();
    EXPECT_TRUE(rig.s().slots[0].released);
    EXPECT_FALSE(rig.s().slots[1].released);
    rig.note(note_off, 70);
    rig.blocks();
    EXPECT_TRUE(rig.s().slots[1].released);
    const float time_before = rig.s().voices[0].envelope.time;
    rig.note(note_off, 70);
    rig.note(note_off, 71);  // no slot holds it: nothing happens
    rig.blocks();
    EXPECT_LT(rig.s().voices[0].envelope.time, time_before) << "the lower slot's release restarted";
    EXPECT_GT(rig.s().voices[1].envelope.time, rig.s().voices[0].envelope.time);

    // After a pause the next note takes slot 0 with age 1.
    rig.node.onPause(rig.node);
    rig.note(note_on, 64);
    rig.blocks();
    EXPECT_EQ(rig.active(), 1u);
    EXPECT_EQ(rig.s().slots[0].age, 1u);
}

TEST_F(PolySamplerTest, TheCrossfadeIsTheSmallerOfXFadeAndHalfTheLoop) {
    // A loop of `loop` frames from frame 1000 in a 32,768-frame file (the fractions are
    // exact); the main head wraps at frame 999 + loop, and the fade has run one frame
    // per frame since, that one included.
    struct Case {
        float xfade;
        uint64_t loop;
        double fade;
    };
    const Case cases[] = {
        {0.5f, 1000, 500},     // half the loop, not 1,024
        {1.0f, 10000, 2048},   // never more than 2,048
        {3.0f, 10000, 2048},   // a stored value past the range too
        {0.25f, 10000, 512},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        Rig rig;
        rig.drop(steadyFile("steady.wav", 32768));
        storeRelaxed(rig.d().loop_mode, LoopMode::Forward);
        storeRelaxed(rig.d().loop_start.value, 1000.0f / 32768);
        storeRelaxed(rig.d().loop_end.value, float(1000 + c.loop) / 32768);
        storeRelaxed(rig.d().loop_crossfade.value, c.xfade);
        rig.note(note_on, 69);
        const uint64_t wrap_frame = 999 + c.loop;
        const int blocks = int(wrap_frame / block) + 1;
        rig.blocks(blocks);
        const Voice& v = rig.s().voices[0];
        const double frames_faded = double(uint64_t(blocks) * block - wrap_frame);
        ASSERT_GT(v.crossfade_gain, 0.0f);
        EXPECT_NEAR(frames_faded / (1.0 - v.crossfade_gain), c.fade, 0.5);
        EXPECT_NEAR(v.position, 1000.0 + frames_faded - 1, 1e-6) << "the main head carries on from the loop start";
        // The weights sum to one: a steady file sounds steady through the seam.
        EXPECT_NEAR(rig.out().left[block - 1], 0.7f * 0.5f, 1e-4f);
    }
}

TEST_F(PolySamplerTest, LoopModesWrapBounceOrPlayThrough) {
    // Region: the whole 8,000-frame file (its end snaps to frame 7,999); loop 1000..2000.
    Rig rig;
    rig.drop(steadyFile("steady.wav", 8000));
    storeRelaxed(rig.d().loop_start.value, 0.125f);
    storeRelaxed(rig.d().loop_end.value, 0.25f);
    storeRelaxed(rig.d().amp_release.value, 10.0f);

    // PingPong: past the loop end it turns back; a note-off while moving backward turns it
    // forward and it plays on to the region's end without looping.
    storeRelaxed(rig.d().loop_mode, LoopMode::PingPong);
    rig.note(note_on, 69);
    rig.blocks(9);  // 2,304 frames: bounced at 2,000, now at 1,696 moving back
    EXPECT_FALSE(rig.s().voices[0].forward);
    EXPECT_NEAR(rig.s().voices[0].position, 1696.0, 1e-6);
    rig.note(note_off, 69);
    rig.blocks();
    EXPECT_NEAR(rig.s().voices[0].position, 1696.0 + 256, 1e-6);
    rig.blocks(4);
    EXPECT_GT(rig.s().voices[0].position, 2000.0) << "no bounce after the note-off";

    // Forward with the loop end before the loop start: no loop; the held note plays to
    // the region's end, then sits silent until its note-off.
    rig.node.onPause(rig.node);
    storeRelaxed(rig.d().loop_mode, LoopMode::Forward);
    storeRelaxed(rig.d().loop_start.value, 0.5f);
    storeRelaxed(rig.d().loop_end.value, 0.25f);
    rig.note(note_on, 69);
    rig.blocks(33);  // 8,448 frames: past the region's end at 7,999
    EXPECT_EQ(rig.active(), 1u);
    EXPECT_FALSE(rig.s().voices[0].released);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));

    // Off: the region's end releases the voice without marking its slot.
    rig.node.onPause(rig.node);
    storeRelaxed(rig.d().loop_mode, LoopMode::Off);
    storeRelaxed(rig.d().amp_release.value, 0.001f);
    rig.note(note_on, 69);
    rig.blocks(32);
    EXPECT_EQ(rig.active(), 0u) << "a note in Off mode ends by itself";
}

// A step longer than about twice the loop would leave it after one reflection: the head
// folds the whole way round and keeps bouncing inside the loop, whatever the note.
TEST_F(PolySamplerTest, APingPongStepLongerThanTheLoopStaysInsideIt) {
    Rig rig;
    rig.drop(steadyFile("steady.wav", 4000));
    // Loop frames 2000..2004 (no zero crossing: the points land on their own frames).
    storeRelaxed(rig.d().loop_start.value, 0.5f);
    storeRelaxed(rig.d().loop_end.value, 0.501f);
    storeRelaxed(rig.d().loop_mode, LoopMode::PingPong);
    for (const uint8_t pitch : {uint8_t(75), uint8_t(105), uint8_t(127)}) {
        SCOPED_TRACE(int(pitch));
        rig.node.onPause(rig.node);
        storeRelaxed(rig.d().start_point.value, 0.4999f);  // start beside the loop
        rig.note(note_on, pitch);
        double lowest = 1e9, highest = -1e9;
        for (int b = 0; b < 8; ++b) {
            rig.blocks();
            const Voice& v = rig.s().voices[0];
            lowest = std::min(lowest, v.position);
            highest = std::max(highest, v.position);
            EXPECT_TRUE(std::abs(rig.out().left[255]) > 0.1f) << "silent in block " << b;
        }
        EXPECT_GE(lowest, 2000.0);
        EXPECT_LE(highest, 2004.0);
    }
}

TEST_F(PolySamplerTest, EnvelopeShapesEachVoiceByVelocityAndMasterVolume) {
    Rig rig;
    rig.drop(steadyFile("steady.wav", 44100, 44100, 0.5f));
    storeRelaxed(rig.d().amp_attack.value, 100.0f / 44100);
    storeRelaxed(rig.d().amp_decay.value, 100.0f / 44100);
    storeRelaxed(rig.d().amp_sustain.value, 0.5f);
    rig.note(note_on, 69, 127);
    rig.blocks();
    const float* out = rig.out().left;
    const float full = 0.7f * 0.5f;
    EXPECT_NEAR(out[49], full * 0.5f, 3e-3f) << "halfway up the attack";
    EXPECT_NEAR(out[149], full * 0.75f, 3e-3f) << "halfway down the decay";
    EXPECT_NEAR(out[255], full * 0.5f, 1e-5f) << "sustain";
    EXPECT_EQ(rig.out().left[255], rig.out().right[255]) << "a mono file feeds both sides";
}

TEST_F(PolySamplerTest, AReplacedSampleStopsEveryVoiceAtOnce) {
    Rig rig;
    rig.drop(steadyFile("a.wav", 44100));
    rig.note(note_on, 60);
    rig.note(note_on, 64);
    rig.blocks();
    EXPECT_EQ(rig.active(), 2u);
    rig.drop(steadyFile("b.wav", 44100, 44100, 0.25f));
    rig.blocks();
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0)) << "no release";
    rig.note(note_on, 69);
    rig.blocks(3);  // past the attack
    EXPECT_NEAR(rig.out().left[255], 0.7f * 0.25f, 1e-5f);
}

TEST_F(PolySamplerTest, NotesWithoutASampleAreIgnoredAndAnUnpluggedCableReleasesHeldNotes) {
    Rig rig;
    rig.note(note_on, 69);
    rig.blocks();
    EXPECT_EQ(rig.active(), 0u);

    rig.drop(steadyFile("steady.wav", 88200));
    storeRelaxed(rig.d().loop_mode, LoopMode::Forward);
    storeRelaxed(rig.d().amp_release.value, 0.05f);
    rig.note(note_on, 69);
    rig.blocks(4);
    EXPECT_GT(std::abs(rig.out().left[255]), 0.1f);
    rig.node.inputs[input_notes].connection_count = 0;
    rig.blocks(10);  // 58 ms
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
}

TEST_F(PolySamplerTest, ATinyFileKeepsItsUnsnappedPointsAndTheRecordRoundTrips) {
    Rig rig;
    rig.drop(steadyFile("one.wav", 1));
    storeRelaxed(rig.d().start_point.value, 0.5f);
    rig.note(note_on, 69);
    rig.run();
    EXPECT_EQ(rig.s().voices[0].region_start, 0.5);
    EXPECT_EQ(rig.s().voices[0].region_end, 1.0);

    storeRelaxed(rig.d().loop_mode, LoopMode::PingPong);
    storeRelaxed(rig.d().root_note.value, 60.5f);
    const std::string saved = test_support::savedJson(rig.node);
    EXPECT_NE(saved.find(R"("loop_mode":"PingPong","root_note":60.5,"amp_attack")"), std::string::npos) << saved;
    EXPECT_LT(saved.find("\"sample_path\""), saved.find("\"display_name\""));

    Rig other;
    ASSERT_TRUE(test_support::restoreJson(other.node, saved).has_value());
    EXPECT_EQ(test_support::savedJson(other.node), saved);
    ASSERT_TRUE(test_support::restoreJson(other.node, R"({"PolySampler":{"loop_mode":1}})").has_value());
    EXPECT_EQ(other.d().loop_mode, LoopMode::Forward) << "the mode's number is read too";
    EXPECT_EQ(other.d().root_note.value, 69.0f) << "a missing key keeps its default";
}

}  // namespace
}  // namespace graph::nodes::samplers::poly_sampler
