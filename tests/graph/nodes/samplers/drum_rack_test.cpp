// The Drum Rack driven block by block: which notes fire which pads on which voices,
// one-shot hits, live pitch and volume, pause, drops and the saved pads.
#include "graph/nodes/samplers/drum_rack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/signals/note.h"
#include "support/audio_node_harness.h"
#include "support/wav_fixture.h"

namespace graph::nodes::samplers::drum_rack {
namespace {

// Pad k's file holds 600 frames of the steady level (k + 1) / 100: no zero crossing, so
// a hit plays frames 0 to 598 (the end snaps to the last frame's own position).
float padLevel(size_t pad) { return float(pad + 1) / 100.0f; }
constexpr uint64_t pad_frames = 600;

struct DrumRackTest : test_support::StoreFixture {
    std::string padFile(size_t pad) {
        const std::string name = "pad" + std::to_string(pad) + ".wav";
        // The file is written on the first call for a pad, and later calls return the same path.
        // Tests can therefore compare a saved path with padFile() again.
        if (!std::filesystem::exists(dir / name))
            test_support::writeWavFloat(dir / name, 1, 44100, std::vector<float>(pad_frames, padLevel(pad)));
        return path(name);
    }
};

struct Rig : test_support::SamplerRig {
    NoteBuffer* notes;
    Rig() : SamplerRig(init, 44100.0f, refreshGUI) { notes = &pool().note(cable(input_notes, SignalKind::Note)); }
    State& s() { return state<State>(); }
    void note(uint8_t kind, uint8_t pitch, uint8_t velocity = 127) {
        // All events lie at frame 0, so a hit is heard from the first frame of the block. Velocity
        // 127 is full level.
        notes->push(NoteEvent{.frame = 0, .kind = kind, .pitch = pitch, .velocity = velocity, .channel = 1});
    }
    // Runs one block with the notes pushed since the last one.
    void block() {
        run();
        // Emptying the buffer keeps a note from firing again in the next block.
        notes->count = 0;
    }
    size_t activeVoices() {
        size_t n = 0;
        for (const Voice& v : s().voices) n += v.active;
        return n;
    }
};

TEST(DrumRack, NotesMapToPadsFromTheBoundedBaseNote) {
    struct Case {
        int32_t base;
        uint8_t pitch;
        std::optional<uint8_t> pad;
    };
    // The pad is the pitch minus the base note, so 67 - 60 gives pad 7. The base is held to 0 ..
    // 112 because sixteen pads from 112 end at 127, the highest pitch.
    const Case cases[] = {
        {60, 60, 0},  {60, 75, 15}, {60, 67, 7}, {60, 59, std::nullopt}, {60, 76, std::nullopt},
        {120, 112, 0}, {120, 127, 15}, {120, 111, std::nullopt},   // plays as 112
        {-5, 0, 0},   {-5, 15, 15}, {-5, 16, std::nullopt},          // plays as 0
    };
    for (const Case& c : cases) EXPECT_EQ(padForNote(c.base, c.pitch), c.pad) << c.base << " " << int(c.pitch);
}

TEST(DrumRack, AHitTakesAFreeVoiceElseThatPadsFirstElseVoiceZero) {
    Voice voices[voice_count];
    EXPECT_EQ(chooseVoice(voices, 3), 0u);
    // Voices 0 to 4 are busy and the later ones free. Releasing voice 2 must make it the choice,
    // ahead of those free from the start.
    for (size_t i = 0; i < 5; ++i) voices[i] = Voice{.active = true, .pad = 9};
    voices[2].active = false;
    EXPECT_EQ(chooseVoice(voices, 3), 2u) << "the first free voice";
    // With every voice busy, the pads run 0, 1, 2, 3 and repeat. Pad 3 is first found on voice 3,
    // and pad 7 is on none, which leaves voice 0.
    for (size_t i = 0; i < voice_count; ++i) voices[i] = Voice{.active = true, .pad = uint8_t(i % 4)};
    EXPECT_EQ(chooseVoice(voices, 3), 3u) << "the first voice on the pad";
    EXPECT_EQ(chooseVoice(voices, 7), 0u) << "no voice on the pad";
}

TEST_F(DrumRackTest, NotesFireTheirPadsAndNothingElse) {
    Rig rig;
    for (size_t k = 0; k < pad_count; ++k) rig.drop(padFile(k), k);
    // Goes from five pitches below the pads to four above them; pitches 60 to 75 have a pad.
    for (uint8_t pitch = 55; pitch < 80; ++pitch) {
        SCOPED_TRACE(int(pitch));
        // A hit lasts longer than one block, so the voice of the previous pitch must be silenced
        // or it would be counted and heard here too.
        rig.node.onPause(rig.node);
        rig.note(note_on, pitch);
        rig.block();
        const auto pad = padForNote(60, pitch);
        EXPECT_EQ(rig.activeVoices(), pad ? 1u : 0u);
        EXPECT_NEAR(rig.out().left[10], pad ? padLevel(*pad) : 0.0f, 1e-6f);
        EXPECT_NEAR(rig.out().right[10], pad ? padLevel(*pad) : 0.0f, 1e-6f);
    }
    // A pad without a sample ignores its note.
    rig.drop("", 4);
    // The empty path took the sample off pad 4, which is the pad of note 64.
    rig.node.onPause(rig.node);
    rig.note(note_on, 64);
    rig.block();
    EXPECT_EQ(rig.activeVoices(), 0u);
}

TEST_F(DrumRackTest, HitsPlayTheirRegionThroughWhateverNoteOffsFollow) {
    std::vector<float> with_off, without;
    for (bool off : {true, false}) {
        Rig rig;
        rig.drop(padFile(2), 2);
        rig.note(note_on, 62, 127);
        rig.note(note_on, 62, 127);  // two hits of one pad in one block sound together
        rig.block();
        EXPECT_NEAR(rig.out().left[0], 2 * padLevel(2), 1e-6f);
        // The note-off arrives in the second block, while both hits are still sounding.
        if (off) rig.note(note_off, 62);
        std::vector<float>& out = off ? with_off : without;
        for (int b = 0; b < 3; ++b) {
            rig.block();
            out.insert(out.end(), rig.out().left, rig.out().left + 256);
        }
    }
    EXPECT_EQ(with_off, without) << "a note-off never shortens a hit";
    // Frames 0..598 play: 256 in the first block, 343 in the next.
    EXPECT_NEAR(without[598 - 256], 2 * padLevel(2), 1e-6f);
    // The collected output begins with the second block, so region frame n is found at n - 256.
    // Frame 598 is the last to sound and 599 is silent.
    EXPECT_EQ(without[599 - 256], 0.0f);
}

TEST_F(DrumRackTest, VelocityVolumeAndPitchShapeAHitAndStoredValuesAreBounded) {
    Rig rig;
    rig.drop(padFile(0), 0);
    Pad& pad = rig.s().data.pads[0];
    pad.volume = 2.0f;
    rig.note(note_on, 60, 64);
    rig.block();
    // Level, velocity and volume multiply: 0.01 x 64/127 x 2 is about 0.0101.
    EXPECT_NEAR(rig.out().left[0], padLevel(0) * 64.0f / 127.0f * 2.0f, 1e-6f);

    // Pitch is read live: at 4 the rest of the region goes by in about 86 frames.
    pad.pitch = 4.0f;
    // The first block used frames 0 to 255, leaving 343. At four per output frame these last 343 /
    // 4, about 86 frames, so frame 80 still sounds and frame 90 does not.
    rig.block();
    EXPECT_GT(rig.out().left[80], 0.0f);
    EXPECT_EQ(rig.out().left[90], 0.0f);

    // A file's "nan" and "inf" are refused (the pad keeps its own values, here pitch 1 and
    // volume 1); a start of -3 is kept and plays as 0; a base note above 112 plays as 112.
    pad.pitch = 1.0f;
    pad.volume = 1.0f;
    ASSERT_TRUE(test_support::restoreJson(
        rig.node, R"({"DrumRack":{"base_note":120,"pads":[{"sample_path":")" + padFile(0) +
                      R"(","pitch":"nan","volume":"inf","start_point":-3}]}})"));
    EXPECT_EQ(pad.pitch, 1.0f) << "a non-finite value is refused";
    EXPECT_EQ(pad.start_point, -3.0f) << "kept as saved";
    // The saved base of 120 plays as 112, which makes this note pad 0.
    rig.note(note_on, 112);
    rig.block();
    EXPECT_NEAR(rig.out().left[0], padLevel(0), 1e-6f) << "volume 1";
    uint64_t sounding = 0;
    // Each pass counts the block already rendered and then runs the next, so the block with the
    // hit is included. Four blocks, 1,024 frames, are enough for the 599 frames of the region.
    for (int b = 0; b < 4; ++b) {
        for (uint64_t f = 0; f < 256; ++f) sounding += rig.out().left[f] != 0.0f;
        rig.block();
    }
    EXPECT_EQ(sounding, pad_frames - 1) << "pitch 1 from frame 0";
}

TEST_F(DrumRackTest, PauseSilencesEveryVoiceAndTheLightsFade) {
    Rig rig;
    rig.drop(padFile(1), 1);
    rig.note(note_on, 61);
    rig.block();
    EXPECT_EQ(rig.s().activity[1], 1.0f);
    // A block without a new hit lowers the light from 1 to 0.9.
    rig.block();
    EXPECT_FLOAT_EQ(rig.s().activity[1], 0.9f);
    // Voices and lights are checked before another block runs, so the pause itself must clear
    // them.
    rig.node.onPause(rig.node);
    EXPECT_EQ(rig.activeVoices(), 0u);
    for (float a : rig.s().activity) EXPECT_EQ(a, 0.0f);
    rig.block();
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
}

TEST_F(DrumRackTest, DropsLoadTheirPadAndTheViewFollowsTheSelectedPad) {
    Rig rig;
    const std::string long_name = std::string(40, 'n') + ".wav";
    test_support::writeWavFloat(dir / long_name, 1, 44100, std::vector<float>(100, 0.25f));
    rig.drop(path(long_name), 5);
    // Dropping on the node without naming a pad must load pad 0 and leave the other pads alone.
    rig.drop(padFile(0));  // no slot: pad 0
    rig.drop(padFile(3), 16);  // no such pad: ignored
    const Pad& p5 = rig.s().data.pads[5];
    // The display name leaves out the extension and is cut from 40 characters to the 32 it can
    // hold.
    EXPECT_EQ(std::string_view(p5.display_name, p5.display_name_len), std::string(32, 'n'));
    EXPECT_EQ(rig.s().data.pads[0].sample_path_len, padFile(0).size());
    for (size_t k = 0; k < pad_count; ++k) {
        if (k != 0 && k != 5) {
            EXPECT_EQ(rig.s().data.pads[k].sample_path_len, 0u) << k;
        }
    }
    EXPECT_NE(rig.s().pad_samples[5], nullptr);
    EXPECT_EQ(rig.s().pad_samples[3], nullptr);

    // The view shows pad 0 until pad 5 is selected.
    const assets::WaveformView& view = rig.s().waveform_view;
    // The markers point into the pad's own fields instead of holding copies, so they have to be
    // pointed at another pad when the selection changes.
    EXPECT_EQ(view.markers[0], &rig.s().data.pads[0].start_point);
    rig.s().selected_pad = 5;
    // Changing selected_pad does nothing to the view by itself; refreshGUI() notices the
    // difference and rebuilds it.
    rig.node.refreshGUI(rig.gui_node, rig.node);
    EXPECT_EQ(rig.s().shown_pad, 5);
    EXPECT_EQ(view.peak_count, 64u);
    EXPECT_FLOAT_EQ(view.peaks[0], 0.25f);
    EXPECT_EQ(view.markers[1], &p5.end_point);
    EXPECT_EQ(std::string_view(view.name, *view.name_len), std::string(32, 'n'));
    EXPECT_EQ(std::string_view(view.drag_path, view.drag_path_len), path(long_name));
}

TEST_F(DrumRackTest, SavedPadsFillFromTheFrontAndReloadTheirFiles) {
    Rig rig;
    // The first pad gives no end, pitch or volume, the second no file, and the third a name that
    // is too long. Missing fields take their defaults, and so do the pads after the third.
    const std::string text = R"({"DrumRack":{"pads":[{"sample_path":")" + padFile(0) +
                             R"(","display_name":"one","start_point":0.25},{"end_point":0.5,"pitch":2},)"
                             R"({"display_name":")" + std::string(40, 'x') + R"("}]}})";
    ASSERT_TRUE(test_support::restoreJson(rig.node, text));
    const Data& d = rig.s().data;
    EXPECT_EQ(d.base_note.value, 60);
    EXPECT_EQ(d.pads[0].start_point, 0.25f);
    EXPECT_EQ(d.pads[0].volume, 1.0f) << "a missing volume is 1";
    EXPECT_EQ(d.pads[1].end_point, 0.5f);
    EXPECT_EQ(d.pads[1].pitch, 2.0f);
    EXPECT_EQ(d.pads[2].display_name_len, 32u);
    for (size_t k = 3; k < pad_count; ++k) {
        EXPECT_EQ(d.pads[k].end_point, 1.0f);
        EXPECT_EQ(d.pads[k].sample_path_len, 0u);
    }
    rig.node.onDeserialize(rig.node);
    // The samples are there only after the reload has finished, so the pointer must not be checked
    // earlier.
    rig.settle();
    EXPECT_NE(rig.s().pad_samples[0], nullptr) << "pad 0's file was loaded again";

    const std::string saved = test_support::savedJson(rig.node);
    EXPECT_NE(saved.find(R"("pads":[{"sample_path":")" + padFile(0) + R"(","display_name":"one","start_point":0.25,)"
                         R"("end_point":1,"pitch":1,"volume":1})"),
              std::string::npos)
        << saved;
    Rig copy;
    ASSERT_TRUE(test_support::restoreJson(copy.node, saved));
    // Saving what was just restored must give the same text, so no field is lost or altered on the
    // way through a file.
    EXPECT_EQ(test_support::savedJson(copy.node), saved);
}

}  // namespace
}  // namespace graph::nodes::samplers::drum_rack
