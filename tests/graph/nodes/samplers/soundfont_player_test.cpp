// The SoundFont Player on a generated bank: loading and its messages, the preset list,
// notes and their pitch, pause and unplugging, the hand-off of handles between threads
// (counted on a fake backend) and the saved record.
#include "graph/nodes/samplers/soundfont_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "graph/nodes/samplers/sample_playback.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/services/message_log.h"
#include "graph/signals/note.h"
#include "support/sf2_writer.h"
#include "support/spectrum.h"
#include "support/temp_dir.h"

namespace graph::nodes::samplers::soundfont_player {
namespace {

using test_support::SamplerRig;

constexpr float rate = 48000.0f;

std::vector<std::string> console_lines;
void captureConsole(std::string_view line) { console_lines.emplace_back(line); }

struct ConsoleCapture {
    ConsoleCapture() {
        console_lines.clear();
        message_log::setConsoleSink(captureConsole);
    }
    ~ConsoleCapture() { message_log::setConsoleSink(nullptr); }
};

// A player with Notes cabled; `notes` is filled before each block.
struct Rig : SamplerRig {
    NoteBuffer* notes;
    Rig() : SamplerRig(init, rate) { notes = &pool().note(cable(input_notes, SignalKind::Note)); }
    State& s() { return state<State>(); }
    void load(const std::string& path) { setSoundFontPath(s(), path.data(), path.size()); }
    void event(uint8_t kind, uint8_t pitch, uint16_t frame = 0, uint8_t channel = 5, uint8_t velocity = 100) {
        notes->push({.frame = frame, .kind = kind, .pitch = pitch, .velocity = velocity, .channel = channel});
    }
    // Runs `blocks` blocks (the notes pushed so far go with the first) and returns Out's
    // left side.
    std::vector<float> play(size_t blocks) {
        std::vector<float> values;
        for (size_t b = 0; b < blocks; ++b) {
            run();
            notes->count = 0;
            values.insert(values.end(), out().left, out().left + graph::blockLength());
        }
        return values;
    }
    std::vector<std::string> options() {
        std::vector<std::string> list;
        for (const std::string_view* o : presetOptions(s())) list.emplace_back(*o);
        return list;
    }
};

float peak(const std::vector<float>& v, size_t from = 0) {
    float p = 0;
    for (size_t k = from; k < v.size(); ++k) p = std::max(p, std::fabs(v[k]));
    return p;
}

// The frequency of a steady tone from its rising zero crossings (interpolated).
double frequency(const std::vector<float>& v) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t k = 1; k < v.size(); ++k) {
        if (v[k - 1] < 0 && v[k] >= 0) {
            const double at = double(k - 1) + double(v[k - 1]) / double(v[k - 1] - v[k]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0.0;
}

struct SoundFontPlayerTest : ::testing::Test {
    test_support::TempDir dir;
    std::string font;
    void SetUp() override {
        font = (dir / "three.sf2").string();
        test_support::writeSoundFont(font, test_support::threePresets());
    }
};

TEST_F(SoundFontPlayerTest, LoadingReportsThePathAndListsPresetsByBankThenProgram) {
    ConsoleCapture capture;
    Rig rig;
    rig.load(font);
    EXPECT_EQ(console_lines, std::vector<std::string>{"Loaded SoundFont: " + font});
    EXPECT_EQ(rig.options(), (std::vector<std::string>{"0: Alpha", "1: Beta", "2: Gamma"}));
    EXPECT_EQ(rig.s().preset_count, 3);
    EXPECT_EQ(std::string(rig.s().data.display_name, rig.s().data.display_name_len), "three.sf2");
    EXPECT_EQ(std::string(rig.s().data.sf2_path, rig.s().data.sf2_path_len), font);

    // A preset without a name is listed by its number.
    const std::string unnamed = (dir / "unnamed.sf2").string();
    test_support::writeSoundFont(unnamed, {{"Lead", 0, 0, 0}, {"", 0, 1, 0}});
    rig.load(unnamed);
    EXPECT_EQ(rig.options(), (std::vector<std::string>{"0: Lead", "1: ???"}));
}

TEST_F(SoundFontPlayerTest, SilentWithoutAFontAndNoMessageForAnEmptyPath) {
    ConsoleCapture capture;
    Rig rig;
    rig.event(note_on, 69);
    EXPECT_EQ(peak(rig.play(2)), 0.0f) << "notes are ignored without a font";
    rig.load("");
    EXPECT_TRUE(console_lines.empty());
    EXPECT_EQ(std::string(rig.s().data.display_name, rig.s().data.display_name_len), "No SoundFont");
    EXPECT_TRUE(rig.options().empty());
}

TEST_F(SoundFontPlayerTest, AFailedLoadEmptiesTheListWhileTheOldFontPlaysOn) {
    ConsoleCapture capture;
    Rig rig;
    rig.load(font);
    rig.event(note_on, 69);
    rig.play(1);
    const std::string missing = (dir / "missing.sf2").string();
    rig.load(missing);
    EXPECT_EQ(console_lines.back(), "Failed to load SoundFont: " + missing);
    EXPECT_TRUE(rig.options().empty()) << "the drop-down shows (none)";
    EXPECT_EQ(std::string(rig.s().data.display_name, rig.s().data.display_name_len), "missing.sf2");
    EXPECT_GT(peak(rig.play(2)), 0.1f) << "the held note goes on";
}

TEST_F(SoundFontPlayerTest, NotesOnAnyChannelSoundAtTheirPitchFromTheFirstBlock) {
    struct Case {
        uint8_t pitch;
        int32_t preset;
        double hz;
    };
    // Alpha plays as written, Beta an octave up, Gamma a fifth up; a preset beyond the
    // list keeps the one before.
    const Case cases[] = {{69, 0, 440.0}, {57, 0, 220.0}, {69, 1, 880.0}, {69, 2, 440.0 * std::pow(2.0, 7 / 12.0)}};
    for (const Case& c : cases) {
        Rig rig;
        rig.load(font);
        rig.s().data.preset_index.value = c.preset;
        rig.event(note_on, c.pitch, 0, 5);
        const std::vector<float> first = rig.play(1);
        EXPECT_GT(peak(first), 0.01f) << "sounding in the first block";
        EXPECT_NEAR(frequency(rig.play(8)), c.hz, c.hz * 0.01) << int(c.pitch) << " on preset " << c.preset;
    }
    Rig rig;
    rig.load(font);
    rig.s().data.preset_index.value = 1;
    rig.play(1);
    rig.s().data.preset_index.value = 99;
    rig.event(note_on, 69);
    rig.play(1);
    EXPECT_NEAR(frequency(rig.play(8)), 880.0, 8.8) << "index 99 keeps Beta";
}

TEST_F(SoundFontPlayerTest, NotesOfOneBlockStartTogetherAtItsFirstFrame) {
    Rig together, spread;
    together.load(font);
    spread.load(font);
    for (uint8_t pitch : {60, 67}) together.event(note_on, pitch, 0);
    spread.event(note_on, 60, 0);
    spread.event(note_on, 67, 200, 9);
    EXPECT_EQ(together.play(4), spread.play(4));
}

TEST_F(SoundFontPlayerTest, PauseAndALostNotesCableReleaseHeldNotes) {
    for (const bool unplug : {false, true}) {
        Rig rig;
        rig.load(font);
        rig.event(note_on, 69);
        rig.event(note_on, 72);
        rig.play(2);
        if (unplug) {
            rig.node.inputs[input_notes].connection_count = 0;
        } else {
            rig.node.onPause(rig.node);
        }
        rig.play(20);
        EXPECT_LT(peak(rig.play(1)), 1e-4f) << (unplug ? "unplugged" : "paused");
    }
    Rig held;  // the control: a held note sustains on the loop
    held.load(font);
    held.event(note_on, 69);
    held.play(22);
    EXPECT_GT(peak(held.play(1)), 0.1f);
}

// A full General MIDI bank from the system's packages, when it is installed.
TEST(SoundFontPlayerRealBank, AGeneralMidiBankListsItsPresetsAndPlays) {
    const std::string bank = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!std::filesystem::exists(bank)) GTEST_SKIP() << bank << " is not installed";
    Rig rig;
    rig.load(bank);
    const std::vector<std::string> options = rig.options();
    ASSERT_GE(options.size(), 128u);
    EXPECT_TRUE(options[0].starts_with("0: ")) << options[0];
    EXPECT_TRUE(options[127].starts_with("127: ")) << options[127];
    rig.event(note_on, 60);
    EXPECT_GT(peak(rig.play(4)), 0.001f);
}

// A backend that counts what it opens and closes and records the audio thread's calls.
struct Fake {
    static inline int opens = 0, closes = 0, presets_set = 0, last_preset = -1, last_rate = 0;
    static inline std::vector<int> live;
    static Synth* load(const char* path, int synth_rate) {
        if (std::string_view(path).ends_with("bad")) return nullptr;
        last_rate = synth_rate;
        ++opens;
        return reinterpret_cast<Synth*>(new int(opens));
    }
    static void close(Synth* s) {
        ++closes;
        delete reinterpret_cast<int*>(s);
    }
    static int count(const Synth*) { return 1; }
    static const char* name(const Synth*, int) { return "Fake"; }
    static void preset(Synth*, int, int index) {
        ++presets_set;
        last_preset = index;
    }
    static void render(Synth* s, float* out, int frames) {
        std::fill(out, out + 2 * frames, float(*reinterpret_cast<int*>(s)));  // which handle plays
    }
    static constexpr soundfont_synth::Backend backend{
        .load = load,
        .setOutputGain = [](Synth*, float) {},
        .setMaxVoices = [](Synth*, int) {},
        .presetCount = count,
        .presetName = name,
        .setPresetIndex = preset,
        .noteOn = [](Synth*, int, int, int) {},
        .noteOff = [](Synth*, int, int) {},
        .render = render,
        .allNotesOff = [](Synth*) {},
        .close = close,
    };
};

struct FakeBackendTest : ::testing::Test {
    void SetUp() override {
        Fake::opens = Fake::closes = Fake::presets_set = 0;
        Fake::last_preset = -1;
        soundfont_synth::setBackendForTesting(&Fake::backend);
    }
    void TearDown() override { soundfont_synth::setBackendForTesting(nullptr); }
};

TEST_F(FakeBackendTest, HandlesPassPendingCurrentRetiredAndAreClosedOnceEach) {
    {
        Rig rig;
        rig.load("a.sf2");
        rig.load("b.sf2");  // before the audio thread took a.sf2
        EXPECT_EQ(Fake::closes, 1) << "the unplayed first file is closed at once";
        rig.play(1);
        EXPECT_EQ(rig.out().left[0], 2.0f) << "b.sf2 plays";
        rig.load("c.sf2");
        EXPECT_EQ(Fake::closes, 1) << "b.sf2 plays until the audio thread takes c.sf2";
        EXPECT_EQ(rig.out().left[0], 2.0f);
        rig.play(1);
        EXPECT_EQ(rig.out().left[0], 3.0f);
        EXPECT_EQ(Fake::closes, 1) << "the audio thread only gives b.sf2 back";
        rig.load("bad");
        EXPECT_EQ(Fake::closes, 2) << "b.sf2 closed by the next load";
        rig.play(1);
        EXPECT_EQ(rig.out().left[0], 3.0f) << "c.sf2 plays on after a failed load";
    }
    EXPECT_EQ(Fake::opens, 3);
    EXPECT_EQ(Fake::closes, Fake::opens) << "removing the node closes the rest";
}

TEST_F(FakeBackendTest, ARemovalOnTheAudioThreadLeavesTheClosingToTheMainThread) {
    {
        Rig rig;
        rig.load("a.sf2");
        rig.play(1);
        rig.load("b.sf2");
        rig.play(1);      // a.sf2 retired
        rig.load("c.sf2");  // a.sf2 closed, c.sf2 pending
        rig.pool().setOnAudioThread(true);
        rig.node.deinit(rig.node);
        rig.node.deinit = nullptr;
        rig.pool().setOnAudioThread(false);
        EXPECT_EQ(Fake::closes, 1) << "nothing closed on the audio thread";
    }
    EXPECT_EQ(soundfont_synth::collectDeferred(), 3u) << "b.sf2, c.sf2 and the preset names";
    EXPECT_EQ(Fake::closes, Fake::opens);
}

TEST_F(FakeBackendTest, SavedDataAppliedWhilePlayingGoesThroughThePendingSlot) {
    Rig rig;
    rig.load("a.sf2");
    rig.s().data.preset_index.value = 2;
    rig.play(1);
    EXPECT_EQ(Fake::last_preset, 2);
    Data& d = rig.s().data;
    const std::string other = "/fonts/b.sf2";
    d.sf2_path_len = copyText(d.sf2_path, sizeof d.sf2_path, other);
    d.display_name_len = 1000;  // a stored length beyond the buffer
    d.preset_index.value = 0;
    rig.node.onDeserialize(rig.node);
    EXPECT_EQ(d.display_name_len, max_name_length);
    EXPECT_EQ(Fake::closes, 0) << "the playing handle is not touched by the main thread";
    rig.play(1);
    EXPECT_EQ(rig.out().left[0], 2.0f);
    EXPECT_EQ(Fake::last_preset, 0) << "the saved preset applied to the new handle";
    d.display_name_len = 0;
    rig.node.onDeserialize(rig.node);
    EXPECT_EQ(std::string(d.display_name, d.display_name_len), "b.sf2");
    EXPECT_EQ(Fake::closes, 1) << "the retired handle closed by the next load";
}

// The engine rate changes under a playing node: the next main-loop frame makes the bank
// again for the new rate and hands it over (the old one given back and closed by the
// main thread); until it arrives the old handle, made for another rate, stays silent.
// The synthesizer runs at the engine rate up to 96 kHz, else at half of it.
TEST_F(FakeBackendTest, ARateChangeMakesTheBankAgainForTheNewRateAndKeepsThePreset) {
    Rig rig;
    rig.load("a.sf2");
    rig.s().data.preset_index.value = 2;
    rig.play(1);
    EXPECT_EQ(Fake::last_rate, 48000);
    EXPECT_EQ(rig.out().left[0], 1.0f);
    struct Step {
        float engine_rate;
        int synth_rate;
    };
    int handle = 1;
    for (const Step& step : {Step{192000, 96000}, Step{96000, 96000}, Step{176400, 88200}, Step{44100, 44100}}) {
        SCOPED_TRACE(step.engine_rate);
        engine_sample_rate.store(step.engine_rate);
        rig.play(1);
        EXPECT_EQ(rig.out().left[0], 0.0f) << "a handle for another rate plays nothing";
        soundfont_player::refreshGUI(rig.gui_node, rig.node);
        EXPECT_EQ(Fake::last_rate, step.synth_rate);
        Fake::last_preset = -1;
        rig.play(1);
        ++handle;
        EXPECT_NE(rig.out().left[blockLength() - 1], 0.0f) << "the new handle plays";
        EXPECT_EQ(Fake::last_preset, 2) << "the preset is applied to the new handle";
        soundfont_player::refreshGUI(rig.gui_node, rig.node);
        EXPECT_EQ(Fake::opens, handle) << "nothing made again while the rate stays";
    }
    EXPECT_EQ(Fake::closes, Fake::opens - 2) << "each replaced handle closed by the main thread but the last one";
    engine_sample_rate.store(rate);
}

// Above the synthesizer's highest rate it runs at half the engine rate, upsampled: A4
// stays at 440 Hz, and its image mirrored about 48 kHz (at 95,560 Hz) is filtered out.
TEST_F(SoundFontPlayerTest, AboveNinetySixKilohertzTheSynthesizerRunsAtHalfTheRateUpsampled) {
    engine_sample_rate.store(192000.0f);
    {
        SamplerRig r(init, 192000.0f);
        NoteBuffer& notes = r.pool().note(r.cable(input_notes, SignalKind::Note));
        setSoundFontPath(r.state<State>(), font.data(), font.size());
        notes.push({.kind = note_on, .pitch = 69, .velocity = 100});
        std::vector<float> v;
        for (int b = 0; b < 400; ++b) {
            r.run();
            notes.count = 0;
            v.insert(v.end(), r.out().left, r.out().left + blockLength());
        }
        const std::span<const float> steady(v.begin() + 19200, v.end());
        const double tone = test_support::amplitudeAt(steady, 440, 192000);
        const double image = test_support::amplitudeAt(steady, 96000 - 440, 192000);
        EXPECT_GT(tone, 0.05);
        EXPECT_LT(image, tone * 1e-3) << "the image of the half-rate synthesis is filtered out";
    }
    engine_sample_rate.store(rate);
}

// Rate changes while the audio thread plays: the main thread makes each bank again and
// hands it over through the pending slot, the audio thread takes it and gives the old
// one back, with no lock and nothing freed on the audio thread (the thread checks of the
// sanitizer build watch the hand-off); every handle is closed once.
TEST_F(SoundFontPlayerTest, RateChangesWhilePlayingHandTheBankOverWithoutALock) {
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 192000.0f};
    {
        Rig rig;
        rig.load(font);
        rig.event(note_on, 69);
        std::atomic<bool> done{false};
        std::atomic<uint64_t> blocks{0};
        std::thread audio([&] {
            while (!done.load()) {
                rig.run();
                rig.notes->count = 0;
                blocks.fetch_add(1);
            }
        });
        for (int i = 0; i < 12; ++i) {
            engine_sample_rate.store(rates[i % 4]);
            soundfont_player::refreshGUI(rig.gui_node, rig.node);
            const uint64_t seen = blocks.load();
            while (blocks.load() < seen + 2) std::this_thread::yield();
        }
        done = true;
        audio.join();
        EXPECT_GT(blocks.load(), 24u);
    }
    engine_sample_rate.store(rate);
}

}  // namespace
}  // namespace graph::nodes::samplers::soundfont_player
