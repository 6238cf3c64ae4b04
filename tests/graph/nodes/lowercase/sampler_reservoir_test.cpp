// Sampler Reservoir driven block by block over folders the tests write: which file a
// note plays and how fast, the envelopes, voice stealing, the live ring, drops, the
// status line and bounded output.
#include "graph/nodes/lowercase/sampler_reservoir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/saved/randomize.h"
#include "graph/registry/node_registry.h"
#include "graph/signals/note.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"
#include "support/wav_fixture.h"

namespace graph::nodes::lowercase::sampler_reservoir {
namespace {

// File i of a test folder holds a steady level (i + 1) / 100: the level heard names the file.
float fileLevel(size_t i) { return float(i + 1) / 100.0f; }
// With this level, Scatter 0 and full velocity a voice's level reaches the output unscaled
// (before the soft clip, which bends these small values by under 0.2 %).
const float unity_level = std::sqrt(1.0f / 1.2f);

// Writes folders of constant-level WAV files under the fixture's directory, so that a single
// output sample is enough to tell which file a note played.
struct ReservoirTest : test_support::StoreFixture {
    // `count` files "f00.wav" ... in folder `name` (made when missing), each `frames` long.
    std::filesystem::path folder(const std::string& name, size_t count, size_t frames = 20000, uint32_t rate = 44100) {
        const std::filesystem::path f = dir / name;
        // An existing folder is no error and its other files stay, so a test can write into a path
        // again after clearing it.
        std::filesystem::create_directories(f);
        for (size_t i = 0; i < count; ++i) {
            char file[32];
            // Two padded digits make byte order agree with number order, f02 before f10, as long
            // as a folder holds at most 100 files.
            std::snprintf(file, sizeof file, "f%02zu.wav", i);
            test_support::writeWavFloat(f / file, 1, rate, std::vector<float>(frames, fileLevel(i)));
        }
        return f;
    }
};

// A sampler node with a note cable, set so that the output level is the file's own level. Tests
// queue events with note() and then call block() to have them played.
struct Rig : test_support::SamplerRig {
    NoteBuffer* notes;
    explicit Rig(float rate = 44100.0f) : SamplerRig(init, rate) {
        notes = &pool().note(cable(input_notes, SignalKind::Note));
        Data& d = s().data;
        d.level.value = unity_level;
        d.scatter.value = 0;
    }
    State& s() { return state<State>(); }
    void note(uint8_t kind, uint8_t pitch, uint16_t frame = 0) {
        // The event waits in the cable's buffer until a block is run; several can be queued for
        // the same block at different frames.
        notes->push(NoteEvent{.frame = frame, .kind = kind, .pitch = pitch, .velocity = 127, .channel = 1});
    }
    // Runs one block and then empties the note buffer. A bare run() leaves the events there, and
    // the next block would play them again.
    void block() {
        run();
        notes->count = 0;
    }
    // Plays `pitch` alone from silence and returns the level heard 200 frames in.
    float levelOf(uint8_t pitch) {
        // Stopping every voice first leaves the new note alone in the output, so this must not be
        // called while a test still needs a sounding voice.
        for (ReservoirVoice& v : s().voices) v.active = false;
        note(note_on, pitch);
        block();
        return out().left[200];
    }
    const ReservoirVoice& voice(size_t i = 0) { return s().voices[i]; }
    size_t active() {
        size_t n = 0;
        for (const ReservoirVoice& v : s().voices) n += v.active;
        return n;
    }
};

// The file index whose level `heard` is, or -1.
int fileHeard(float heard) {
    // A level of 0.03 gives 3 - 1 = 2. Silence gives -1, which is compared with file 0's level to
    // keep the index valid, misses it by 0.01 and so returns -1. The soft clip moves a level of
    // 0.08 by at most 1.6e-4, inside the tolerance.
    const int i = int(std::lround(heard * 100.0f)) - 1;
    return std::abs(heard - fileLevel(size_t(std::max(i, 0)))) < 2e-4f ? i : -1;
}

TEST_F(ReservoirTest, AFolderLoadsItsFirst64FilesInByteOrderAndAMissingOneClearsThem) {
    const auto kit = folder("kit", 70);
    // Capital B sorts before small a in byte order, so the renamed files take places 0 and 1. f02
    // to f63 then fill places 2 to 63, and f64 to f69 are left out.
    std::filesystem::rename(kit / "f00.wav", kit / "a.wav");  // level 0.01
    std::filesystem::rename(kit / "f01.wav", kit / "B.wav");  // level 0.02
    Rig rig;
    rig.drop(kit.string());
    EXPECT_EQ(rig.s().files.count(), file_slots);
    EXPECT_EQ(rig.s().files.name(0), "B.wav");
    EXPECT_EQ(rig.s().files.name(1), "a.wav");
    EXPECT_EQ(rig.s().files.name(63), "f63.wav");
    rig.s().data.select.value = 1;
    // fileHeard gives the number a file was written with, not its place: a.wav was f00, so 0 is
    // right although it stands in place 1.
    EXPECT_EQ(fileHeard(rig.levelOf(60)), 0) << "a.wav";

    const std::string gone = (dir / "gone").string();
    folder_slots::storeFolder(rig.s().data.folder, rig.s().data.folder_len, gone);
    loadFolder(rig.s());
    rig.settle();
    EXPECT_EQ(rig.s().files.count(), 0u);
    EXPECT_EQ(rig.s().status.view(), no_files_status);
    EXPECT_EQ(rig.levelOf(60), 0.0f);
    // Every slot has to let go of its sample too; a count of 0 alone would not show that the old
    // folder's audio is gone.
    for (const assets::SampleSlot& slot : rig.s().files.slots) EXPECT_EQ(slot.current, nullptr);
}

TEST_F(ReservoirTest, DroppingAFileLoadsItsFolderAndSelectsItDroppingTheFolderKeepsSelect) {
    const auto kit = folder("kit", 4);
    std::filesystem::rename(kit / "f02.wav", kit / "snare.wav");
    Rig rig;
    rig.drop((kit / "snare.wav").string());
    EXPECT_EQ(std::string_view(rig.s().data.folder, rig.s().data.folder_len), kit.string());
    EXPECT_EQ(rig.s().data.select.value, 3) << "f00, f01, f03, snare";
    rig.s().data.select.value = 1;
    // The trailing slashes must not be stored, so the folder reads the same as after the file
    // drop. A folder names no file, and Select stays where it was put.
    rig.drop(kit.string() + "//");
    EXPECT_EQ(std::string_view(rig.s().data.folder, rig.s().data.folder_len), kit.string());
    EXPECT_EQ(rig.s().data.select.value, 1);
    EXPECT_EQ(rig.s().status.view(), "kit - 4 files - f01.wav");
}

TEST_F(ReservoirTest, NotesChooseTheirFileBySelectOrByKey) {
    const auto five = folder("five", 5);
    const auto eight = folder("eight", 8);
    Rig rig;
    rig.drop(five.string());
    rig.s().data.select.value = 7;
    // Select 7 in a folder of five wraps to 7 mod 5 = 2.
    EXPECT_EQ(fileHeard(rig.levelOf(60)), 2);
    int16_t* select_mod = rig.pool().integer(rig.cable(input_first_mod, SignalKind::Integer));
    for (uint64_t f = 0; f < blockLength(); ++f) select_mod[f] = -1;
    rig.s().data.select.value = 0;
    EXPECT_EQ(fileHeard(rig.levelOf(60)), 3) << "0 - 1 wraps to 63; 63 mod 5";
    // Taking the cable off ends the -1 offset before the key checks below.
    rig.node.inputs[input_first_mod].connection_count = 0;

    rig.drop(eight.string());
    rig.s().data.mode = mode_continuous;
    // In continuous mode the key picks the file, counting from key 36 and wrapping at eight files:
    // 44 - 36 = 8 gives 0, and 35 - 36 = -1 gives 7.
    const std::pair<uint8_t, int> keys[] = {{36, 0}, {44, 0}, {35, 7}, {39, 3}};
    for (const auto& [key, file] : keys) EXPECT_EQ(fileHeard(rig.levelOf(key)), file) << int(key);
}

TEST_F(ReservoirTest, RateFollowsKeyPitchAndTheFilesRate) {
    const auto a = folder("a", 1);
    const auto b = folder("b", 1, 20000, 48000);
    Rig rig;
    rig.drop(a.string());
    struct Case {
        uint32_t mode;
        uint8_t key;
        float pitch;
        double rate;
    };
    // In discrete mode key and Pitch both transpose, 2^((key - 60 + pitch) / 12): key 72 gives 2.
    // In continuous mode the key only picks the file, so key 72 stays at 1 and Pitch -12 alone
    // halves the rate.
    const Case cases[] = {
        {mode_discrete, 72, 0, 2.0}, {mode_discrete, 48, 0, 0.5}, {mode_discrete, 60, 12, 2.0},
        {mode_continuous, 72, 0, 1.0}, {mode_continuous, 36, -12, 0.5},
    };
    for (const Case& c : cases) {
        rig.s().data.mode = c.mode;
        rig.s().data.pitch.value = c.pitch;
        (void)rig.levelOf(c.key);
        EXPECT_NEAR(rig.voice().rate, c.rate, 1e-9) << int(c.key);
    }
    rig.s().data.mode = mode_discrete;
    rig.s().data.pitch.value = 0;
    rig.drop(b.string());
    (void)rig.levelOf(60);
    // A 48,000 Hz file on a 44,100 Hz output has to step about 1.088 source frames per output
    // frame to keep its pitch.
    EXPECT_NEAR(rig.voice().rate, 48000.0 / 44100.0, 1e-9);
}

TEST_F(ReservoirTest, StartIsAFractionOfTheSourceHeldBelow099) {
    Rig rig;
    rig.drop(folder("kit", 1, 10000).string());
    rig.s().data.start.value = 1;
    rig.note(note_on, 60);
    rig.run();
    // Start 1 is held at 0.99, so a source of 10,000 frames begins at 9,900 and still has frames
    // left to play.
    EXPECT_NEAR(rig.voice().loop_start, 9900.0, 1e-3);
}

TEST_F(ReservoirTest, ShotIgnoresNoteOffsGateFadesSixtyDecibelsIn50Ms) {
    Rig rig;
    // 200,000 frames last over four seconds, so no voice can end by running out of sound during
    // this test.
    rig.drop(folder("kit", 1, 200000).string());
    rig.note(note_on, 60);
    rig.block();
    rig.note(note_off, 60);
    rig.block();
    EXPECT_TRUE(rig.voice().active);
    EXPECT_FALSE(rig.voice().released) << "Shot";

    rig.s().data.env_mode = env_gate;
    rig.note(note_on, 60);
    rig.block();
    rig.note(note_off, 60);
    const size_t fade_blocks = 2205 / 256;  // 2,205 frames are 50 ms
    // The integer division gives 8 and the loop runs one more, so 9 blocks or 2,304 frames of fade
    // pass: just over 50 ms.
    for (size_t b = 0; b <= fade_blocks; ++b) rig.block();
    const ReservoirVoice& v = rig.voice();
    ASSERT_TRUE(v.active && v.released);
    const double frames = double((fade_blocks + 1) * 256);
    // 2,304 frames bring the envelope to about -62.6 dB. That is still above the 0.0001 (-80 dB)
    // where a voice ends, which is why the voice must be active here.
    EXPECT_NEAR(20.0 * std::log10(v.release_env), -59.93 * frames / 2205.0, 0.05);
    // Ten more blocks take the fade far past -80 dB. The count must reach 0, so the voice begun
    // under Shot has to be gone as well.
    for (int b = 0; b < 10; ++b) rig.block();
    EXPECT_EQ(rig.active(), 0u) << "ends below 0.0001";
}

TEST_F(ReservoirTest, ASeventeenthNoteTakesTheOldestVoice) {
    Rig rig;
    rig.drop(folder("kit", 1, 200000).string());
    // Each note starts one frame after the last, which leaves no doubt about which voice is the
    // oldest.
    for (uint8_t k = 0; k < 16; ++k) rig.note(note_on, uint8_t(40 + k), uint16_t(k));
    rig.block();
    EXPECT_EQ(rig.active(), 16u);
    rig.note(note_on, 90);
    rig.block();
    EXPECT_EQ(rig.voice(0).note, 90) << "voice 0 started first";
    // Note k went to voice k, so the other fifteen must still hold keys 41 to 55 after the steal.
    for (size_t v = 1; v < 16; ++v) EXPECT_EQ(rig.voice(v).note, 40 + v);
}

TEST_F(ReservoirTest, LoopWrapsInsideItsSpanAndEndsWhenThereIsNone) {
    Rig rig;
    rig.s().data.env_mode = env_loop;
    rig.drop(folder("short", 1, 50).string());
    rig.s().data.start.value = 0.99f;  // loop start 49.5: past the last step
    rig.note(note_on, 60);
    rig.block();
    EXPECT_FALSE(rig.voice().active) << "no span to loop over";

    rig.drop(folder("long", 1, 1000).string());
    rig.s().data.start.value = 0.5f;   // span 499 frames
    rig.s().data.pitch.value = 24;     // four frames a step
    rig.note(note_on, 96);             // 3 more octaves: 32 frames a step
    // At 32 source frames a step, 40 blocks of 256 cover 327,680 frames, over 650 passes of the
    // 499-frame span. The position must lie inside the span at the end of every block.
    for (int b = 0; b < 40; ++b) {
        rig.block();
        ASSERT_TRUE(rig.voice().active);
        ASSERT_GE(rig.voice().position, 500.0);
        ASSERT_LT(rig.voice().position, 999.0);
    }
}

TEST_F(ReservoirTest, LiveNotesPlayTheLastSecondsOfTheRing) {
    Rig rig(48000.0f);
    rig.s().data.source = source_live;
    rig.s().data.rec.value = 1;
    // The counters are set by hand to make a ring that holds 50 samples, without recording any.
    rig.s().recorded = 50;
    rig.s().write_pos = 50;
    rig.s().data.rec.value = 0;
    rig.note(note_on, 60);
    rig.block();
    EXPECT_EQ(rig.active(), 0u) << "50 samples are too few";

    float* rec = rig.pool().audio(rig.cable(input_rec_in, SignalKind::Audio)).left;
    for (uint64_t f = 0; f < blockLength(); ++f) rec[f] = std::nanf("");
    rig.s().data.rec.value = 1;
    rig.s().recorded = 0;
    rig.s().write_pos = 0;
    // Ten seconds are 480,000 frames, more than the ring's 288,000 (6 s), so the ring wraps and
    // the recorded count must stop at its size.
    for (int b = 0; b < 10 * 48000 / 256; ++b) rig.block();
    EXPECT_EQ(rig.s().recorded, 288000u);
    EXPECT_EQ(rig.s().ring_l.buffer[5], 0.0f) << "a NaN records as 0";
    // Recording is still on, so the next block moves the write position; the note is measured from
    // where it stood before that block.
    const uint64_t write_pos = rig.s().write_pos;
    rig.note(note_on, 60);
    rig.block();
    EXPECT_EQ(rig.voice().length, 144000.0);
    // The voice starts its length, 144,000 frames or 3 s, behind the write position. Adding the
    // ring size first keeps the unsigned sum from going below zero: from 192,000 it gives 336,000
    // mod 288,000 = 48,000.
    EXPECT_EQ(rig.voice().ring_offset, (288000 - 144000 + write_pos) % 288000);
}

TEST_F(ReservoirTest, TheStatusLineFollowsTheFolderAndItsLoads) {
    const auto kit = folder("kit", 3);
    // These files hold only the text "no". They cannot be decoded, yet they keep their places in
    // the folder and count among its 8 files.
    for (const char* bad : {"g1.wav", "g2.wav", "g3.wav", "g4.wav", "g5.wav"}) std::ofstream(kit / bad) << "no";
    Rig rig;
    EXPECT_EQ(rig.s().status.view(), empty_status);
    rig.drop(kit.string());
    EXPECT_EQ(rig.s().status.view(), "kit - 8 files - f00.wav (5 skipped)") << "five files never decode";
    rig.s().data.select.value = 4;  // a skipped file is still in its place
    rig.settle();
    EXPECT_EQ(rig.s().status.view(), "kit - 8 files - g2.wav (5 skipped)");

    // The same path is filled again with eight good files, so the drop has to read the folder
    // anew: the skipped count must vanish, and the dropped file must be the one named.
    std::filesystem::remove_all(kit);
    folder("kit", 8);
    std::filesystem::rename(kit / "f05.wav", kit / "snare.wav");
    rig.drop((kit / "snare.wav").string());
    EXPECT_EQ(rig.s().status.view(), "kit - 8 files - snare.wav");

    const auto empty = dir / "empty";
    std::filesystem::create_directory(empty);
    rig.drop(empty.string());
    EXPECT_EQ(rig.s().status.view(), no_files_status);

    // The name's 120 bytes and the 20 of " - 2 files - f00.wav" make 140. A line that does not fit
    // is left empty rather than cut short.
    const auto wide = folder(std::string(120, 'w'), 2);
    rig.drop(wide.string());
    EXPECT_EQ(rig.s().status.view(), "") << "longer than 128 bytes";
}

TEST_F(ReservoirTest, StaysBoundedUnderNoiseOnEveryInputWithAFolderLoaded) {
    const std::string kit = folder("kit", 4, 30000).string();
    const test_support::OutputBound bounds[] = {{0, -1.0f, 1.0f}};
    test_support::expectBoundedUnderNoise(NodeType::SamplerReservoir, bounds,
                                          {.prepare = [&](Node& node) {
                                              // The drop, the wait for the store and one GUI
                                              // refresh come in this order before the noise
                                              // starts. A node with no files is silent and would
                                              // meet the bounds without testing anything.
                                              node.onSampleDrop(node, kit, SampleDropInfo{});
                                              store.waitIdle();
                                              gui::GUINode gui_node;
                                              node.refreshGUI(gui_node, node);
                                          }});
}

TEST(SamplerReservoir, FileForNoteWrapsBothWays) {
    // A negative select wraps by the file count here: -1 of 5 gives 4. The node wraps its
    // modulated Select to 0..63 before this step, which is why -1 arriving by cable ends at file 3
    // instead.
    EXPECT_EQ(fileForNote(mode_discrete, -1, 60, 5), 4);
    EXPECT_EQ(fileForNote(mode_discrete, 12, 60, 5), 2);
    EXPECT_EQ(fileForNote(mode_continuous, 0, 0, 8), 4);  // 0 - 36 = -36, mod 8
    // With no files the result is -1, and the count must be tested before it is used as a divisor.
    EXPECT_EQ(fileForNote(mode_continuous, 0, 60, 0), -1);
}

TEST(SamplerReservoir, AddingAndRemovingLeavesThePoolAsItWas) {
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::SamplerReservoir, 20, SignalKind::Note);
}

}  // namespace
}  // namespace graph::nodes::lowercase::sampler_reservoir

namespace graph::nodes::lowercase {
namespace {

// Both folder players write their whole 512-byte folder buffer first and their keys in
// record order; a stored length past the buffer is cut to it; Randomise leaves the folder
// and the options alone.
TEST(FolderPlayerRecords, KeepTheFolderThroughASaveAndRandomise) {
    struct Case {
        NodeType type;
        std::vector<std::string> keys;
    };
    const Case cases[] = {
        {NodeType::SamplerReservoir,
         {"folder", "folder_len", "select", "pitch", "start", "perc", "scatter", "level", "mode", "env_mode", "source",
          "rec_len", "rec"}},
        {NodeType::Corpora,
         {"folder", "folder_len", "cursor_x", "cursor_y", "seg_ms", "spread", "rate", "pitch", "level", "scrub",
          "x_axis", "y_axis", "window"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(nodeTypeTagName(c.type)));
        test_support::NodeBench bench;
        Node node = bench.make(c.type);
        auto* folder = static_cast<char*>(node.state);  // the record opens with the folder buffer
        // The length is read from the bytes right after the folder buffer, so this test relies on
        // both records keeping these two fields first and next to each other.
        auto& length = *reinterpret_cast<uint64_t*>(folder + folder_slots::folder_capacity);
        folder_slots::storeFolder(folder, length, "/music/kit");
        const std::string json = test_support::savedJson(node);
        // The buffer is saved whole, so the zero bytes after the path appear in the JSON as
        // escapes.
        EXPECT_NE(json.find(R"("folder":"/music/kit\u0000\u0000)"), std::string::npos);
        size_t at = 0;
        for (const std::string& key : c.keys) {
            // Each search starts where the last key was found, so a key that is missing or out of
            // order is not found. The quotes and colon keep "folder" from matching "folder_len".
            const size_t found = json.find("\"" + key + "\":", at);
            ASSERT_NE(found, std::string::npos) << key;
            at = found;
        }
        Node other = bench.make(c.type);
        ASSERT_TRUE(test_support::restoreJson(other, json).has_value());
        auto* other_folder = static_cast<char*>(other.state);
        EXPECT_EQ(std::string_view(other_folder, 10), "/music/kit");
        EXPECT_EQ(*reinterpret_cast<uint64_t*>(other_folder + folder_slots::folder_capacity), 10u);

        std::string long_length = json;
        // The 15 characters replaced are the key, its colon and the number 10, so the record
        // differs only in a length of 900, beyond the 512-byte buffer.
        long_length.replace(long_length.find("\"folder_len\":10"), 15, "\"folder_len\":900");
        ASSERT_TRUE(test_support::restoreJson(other, long_length).has_value());
        EXPECT_LE(*reinterpret_cast<uint64_t*>(other_folder + folder_slots::folder_capacity), 512u);

        RandomizePrng prng;
        prng.seed(3);
        for (int i = 0; i < 20; ++i) randomizeParameters(node, prng);
        // The folder pointer and the length refer into the node's own state, so this reads what
        // twenty rounds of Randomise left there.
        EXPECT_EQ(std::string_view(folder, length), "/music/kit");
    }
    test_support::NodeBench bench;
    Node node = bench.make(NodeType::SamplerReservoir);
    auto& d = node.data<sampler_reservoir::State>().data;
    d.mode = sampler_reservoir::mode_continuous;
    RandomizePrng prng;
    prng.seed(5);
    // Fifty draws must keep Select within the 64 file places, while the mode set above and the Rec
    // switch, off from the start, stay as they were.
    for (int i = 0; i < 50; ++i) {
        randomizeParameters(node, prng);
        ASSERT_GE(d.select.value, 0);
        ASSERT_LE(d.select.value, 63);
    }
    EXPECT_EQ(d.mode, sampler_reservoir::mode_continuous);
    EXPECT_FALSE(d.rec.value);
}

}  // namespace
}  // namespace graph::nodes::lowercase
