// The three resonator instruments (Modal Synth, Electric Piano, Modal Designer) driven
// block by block: strike lengths, which partials sound, level and pan, the release fade
// and the silence rule, drive and tremolo, presets and their lists, and saved records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "graph/nodes/oscillators/electric_piano.h"
#include "graph/nodes/oscillators/modal_designer.h"
#include "graph/nodes/oscillators/modal_synth.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/signals/note.h"
#include "support/audio_node_harness.h"
#include "support/spectrum.h"
#include "graph/nodes/oscillators/synth_rig.h"

namespace graph::nodes::oscillators {
namespace {

namespace mv = modal_voices;
namespace ms = modal_synth;
namespace ep = electric_piano;
namespace md = modal_designer;

// The sample rate the rigs are expected to run at. The frequency helpers and frame counts below
// use it directly, so a test that changes the engine's rate must put it back.
constexpr double rate = 44100;
constexpr uint64_t block = 256;

// Works for any instrument whose State has `slots` and `data`, so all three share the same
// helpers.
template <typename State>
struct Rig : test_support::SynthRig {
    // The generator is shared by all rigs, and building a rig seeds it afresh. Two rigs built and
    // played one after the other therefore get the same random strike, which is what lets tests
    // compare their outputs sample by sample. Building a second rig also resets the sequence for
    // one that is still playing.
    explicit Rig(NodeInitFn init) : SynthRig(init) { random::shared_rng_state.seed(12345); }
    State& state() { return node.data<State>(); }
    auto& data() { return state().data; }
    size_t active() {
        size_t n = 0;
        for (const auto& s : state().slots) n += s.active;
        return n;
    }
    // Both channels of `count` blocks.
    std::pair<std::vector<float>, std::vector<float>> stereo(int count) {
        // The output buffers hold one block at a time, so each block is copied out before the next
        // is run.
        std::vector<float> l, r;
        for (int b = 0; b < count; ++b) {
            blocks();
            l.insert(l.end(), out().left, out().left + block);
            r.insert(r.end(), out().right, out().right + block);
        }
        return {l, r};
    }
    // Blocks run until no slot is active (at most `limit` frames); the frames it took.
    uint64_t framesUntilSilent(uint64_t limit) {
        // Time is counted in whole blocks, so the result can be up to 255 frames past the true
        // end, and it can pass a limit that is not a multiple of 256. With nothing active at the
        // start it is 0.
        uint64_t frames = 0;
        while (active() > 0 && frames < limit) {
            blocks();
            frames += block;
        }
        return frames;
    }
};
using ModalRig = Rig<ms::State>;
using PianoRig = Rig<ep::State>;
using DesignerRig = Rig<md::State>;

// An empty vector gives 0. A NaN sample is passed over, because std::max keeps p when the
// comparison is false, so this cannot stand in for a check that samples are finite.
double peak(const std::vector<float>& v) {
    double p = 0;
    for (float x : v) p = std::max(p, double(std::abs(x)));
    return p;
}

// The frequency a tuned resonator rings at, from its coefficients.
double ringingHz(const mv::ResonatorBank& b, size_t k) {
    // curve = (1 - r)^2 + 2 r (1 - cos w), loss = 1 - r^2.
    const double r = std::sqrt(1 - double(b.loss[k]));
    // Solves the curve formula for 1 - cos w, then uses 1 - cos w = 2 sin^2(w / 2) to get w. Going
    // through asin keeps precision for low notes, where cos w is so close to 1 that acos would
    // lose digits. The result holds only for a bank tuned at 44,100 Hz, and r must not be 0.
    const double one_minus_cos = (double(b.curve[k]) - (1 - r) * (1 - r)) / (2 * r);
    return 2 * std::asin(std::sqrt(one_minus_cos / 2)) * rate / (2 * std::numbers::pi);
}

// --- the shared engine ----------------------------------------------------------------

TEST(ModalVoices, StrikeFramesTruncateAndNeverFallBelowOne) {
    // 0.5 ms is 22.05 frames and gives 22; 5 ms is 220.5 and gives 220, not 221. 0.01 ms is 0.441
    // frames, which would truncate to 0, so the lower bound of one frame applies.
    const std::pair<double, uint32_t> cases[] = {{0.5, 22}, {5.0, 220}, {2.0, 88}, {0.01, 1}, {0.0, 1}};
    for (const auto& [ms, frames] : cases) EXPECT_EQ(mv::strikeFrames(ms, 44100), frames) << ms;
    // 5 ms at 48 kHz is exactly 240 frames. Floating-point rounding could leave the product a hair
    // under that, and plain truncation would then give 239.
    EXPECT_EQ(mv::strikeFrames(5.0, 48000), 240u) << "an exact product is not truncated below itself";
}

// The saturator works on the sum brought to its range (a tenth) and back.
TEST(ModalVoices, DriveBypassesAtOneHundredthAndSaturatesAbove) {
    struct Case {
        float drive, x, expected;
    };
    // Above the threshold the expected value is (1 + 2d) / (1 + 7d) x tanh((1 + 7d) x 0.1 x) /
    // 0.1, times the gain 0.06. For d = 1 and x = -2 that is 3/8 x tanh(-1.6) / 0.1. At x = 40 the
    // tanh is practically 1, so the output stops at 3.75 x 0.06 = 0.225. The first two rows are
    // plain gain, the second exactly on the threshold.
    const Case cases[] = {
        {0.0f, 0.5f, 0.5f * 0.06f},
        {0.01f, 3.0f, 3.0f * 0.06f},
        {0.011f, 0.5f, float(1.022 / 1.077 * std::tanh(1.077 * 0.05) / 0.1) * 0.06f},
        {1.0f, -2.0f, float(3.0 / 8.0 * std::tanh(-1.6) / 0.1) * 0.06f},
        {1.0f, 40.0f, float(3.0 / 8.0 * std::tanh(32.0) / 0.1) * 0.06f},
    };
    for (const Case& c : cases) {
        // Tremolo depth 0 keeps the two sides alike, so the same input on both must give exactly
        // equal outputs.
        const auto stage = mv::OutputStage::make(0, 5, c.drive, 44100);
        float phase = 0, l = 0, r = 0;
        stage.frame(phase, c.x, c.x, 0.06f, l, r);
        EXPECT_NEAR(l, c.expected, 1e-6f) << c.drive;
        EXPECT_EQ(l, r);
    }
}

TEST(ModalVoices, TremoloSwingsEachSideFullyAQuarterPeriodApart) {
    const auto stage = mv::OutputStage::make(1, 4.8f, 0, 44100);
    // 44100 / 4.8 is 9187.5, rounded up to 9188. The half frame too many leaves the phase just
    // past its wrap, near 0; one frame fewer would leave it just under 1 and fail the last check.
    const size_t period = size_t(std::round(44100 / 4.8));
    float phase = 0;
    std::vector<float> left(period), right(period);
    for (size_t i = 0; i < period; ++i) stage.frame(phase, 1, 1, 1, left[i], right[i]);
    const auto lowest = [](const std::vector<float>& v) { return size_t(std::min_element(v.begin(), v.end()) - v.begin()); };
    EXPECT_NEAR(*std::min_element(left.begin(), left.end()), 0, 1e-5);
    EXPECT_NEAR(*std::max_element(left.begin(), left.end()), 1, 1e-3);
    EXPECT_NEAR(*std::min_element(right.begin(), right.end()), 0, 1e-5);
    EXPECT_EQ(right[0], 0.0f) << "right is lowest at phase 0, left a quarter period later";
    // A quarter of 9188 frames is 2297. Two frames of slack are allowed because the swing is
    // nearly flat around its lowest point.
    EXPECT_NEAR(double(lowest(left)), period / 4.0, 2);
    EXPECT_NEAR(phase, 0, 1e-3) << "one period at 4.8 Hz";
}

// --- Modal Synth ----------------------------------------------------------------------

TEST(ModalSynth, HardnessSetsTheStrikeAndItsFirstSampleIsZero) {
    // The strike lasts 5 - 4.5 x hardness milliseconds: 0.5 ms gives 22 frames, 5 ms gives 220,
    // and hardness 0.5 gives 2.75 ms, or 121.275 frames, truncated to 121.
    for (const auto& [hardness, frames] : {std::pair{1.0f, 22u}, std::pair{0.0f, 220u}, std::pair{0.5f, 121u}}) {
        SCOPED_TRACE(hardness);
        ModalRig rig(ms::init);
        rig.data().hardness.value = hardness;
        // The note starts at frame 10 of the block, so the checks below also show that the offset
        // is kept: sample 10 is the strike's zero start and sample 11 is already sounding.
        rig.note(note_on, 60, 100, 10);
        rig.blocks();
        EXPECT_EQ(rig.state().voices[0].strike_length, frames);
        EXPECT_EQ(rig.out().left[10], 0.0f);
        EXPECT_NE(rig.out().left[11], 0.0f);
        // The velocity of 100 does not enter the strike here, unlike in the Modal Designer, where
        // it scales the same 0.15 to 0.3 range.
        EXPECT_NEAR(rig.state().voices[0].strike_amplitude, 0.15f + 0.15f * hardness, 1e-7);
    }
}

TEST(ModalSynth, BrightnessZeroLeavesOnlyTheFundamental) {
    ModalRig rig(ms::init);
    rig.data().brightness.value = 0;
    rig.data().material.value = 3;
    rig.note(note_on, 57);  // 220 Hz
    const std::vector<float> got = rig.left(16);
    // The first 1024 frames are left out so that the strike, 121 frames at the default hardness,
    // does not blur the measurement. The span only points into `got`, which must outlive it.
    const std::span<const float> tail(got.begin() + 1024, got.end());
    const double fundamental = test_support::amplitudeAt(tail, 220, rate);
    EXPECT_GT(fundamental, 0);
    for (float ratio : ms::presets[3].ratios) {
        // The ratio 1 is the fundamental itself, so comparing it with itself would fail.
        if (ratio == 1) continue;
        EXPECT_LT(test_support::amplitudeAt(tail, 220 * ratio, rate), 1e-4 * fundamental) << ratio;
    }
    // With brightness, the Glockenspiel's first mode is there.
    ModalRig bright(ms::init);
    bright.data().material.value = 3;
    bright.note(note_on, 57);
    const std::vector<float> rung = bright.left(16);
    // The mode lies at 220 x 2.76 = 607.2 Hz. This is the counterpart of the test above: it shows
    // that brightness removed the mode, not that the material lacks it.
    EXPECT_GT(test_support::amplitudeAt(std::span<const float>(rung.begin() + 1024, rung.end()), 220 * 2.76, rate),
              0.01 * fundamental);
}

TEST(ModalSynth, LevelAndPanFollowThePitch) {
    // Right over left: 0.75 at 64; both gains from (p - 64) x 0.005 + 0.5.
    for (uint8_t pitch : {uint8_t(30), uint8_t(64), uint8_t(100)}) {
        SCOPED_TRACE(int(pitch));
        ModalRig rig(ms::init);
        rig.note(note_on, pitch);
        const auto [l, r] = rig.stereo(2);
        // At pitch 30, q is 0.33: right is 0.665 and left would be 1.085 but is held at 1, so the
        // ratio is 0.665. At pitch 100, q is 0.68 and the ratio is 0.84 / 0.91, about 0.923, where
        // neither limit applies.
        const double q = (pitch - 64) * 0.005 + 0.5;
        const double expected = std::min(1.0, 0.5 * q + 0.5) / std::min(1.0, 1 - 0.5 * (q - 0.5));
        // The first samples are skipped because a strike starts at zero, which would make the
        // ratio 0 / 0. The odd step spreads the checks over different points of the waveform.
        for (size_t i = 20; i < l.size(); i += 37) EXPECT_NEAR(r[i] / l[i], expected, 1e-5) << i;
    }
}

TEST(ModalSynth, HighNotesLoseOnlyTheModesAboveTheLimit) {
    ModalRig rig(ms::init);
    rig.note(note_on, 127);  // 12,543.85 Hz: the fundamental stays under 0.49 x 44.1 kHz
    const std::vector<float> got = rig.left(32);
    const mv::ResonatorBank& bank = rig.state().voices[0].bank;
    EXPECT_NEAR(ringingHz(bank, 0), 12543.85, 0.5);
    // The limit is 0.49 x 44,100 = 21,609 Hz. A mode above it stays in the bank with gain 0, so
    // the index k means the same mode at every pitch.
    for (size_t k = 1; k < ms::partial_count; ++k) EXPECT_EQ(bank.gain[k], 0.0f) << k;
    EXPECT_NEAR(test_support::strongestFrequency(got, rate, 10000, 15000, 10), 12543.85, 2);

    // Note 100 (2637 Hz) on the Marimba: mode 1 (10.5 kHz) sounds, mode 2 (24.3 kHz) is off.
    ModalRig mid(ms::init);
    mid.note(note_on, 100);
    mid.blocks();
    const mv::ResonatorBank& b = mid.state().voices[0].bank;
    EXPECT_NE(b.gain[1], 0.0f);
    EXPECT_EQ(b.gain[2], 0.0f);
}

TEST(ModalSynth, AHeldNoteEndsOnceSilentAfterThreeDecayTimes) {
    ModalRig rig(ms::init);
    rig.data().decay.value = 0.05f;
    rig.note(note_on, 72);
    rig.blocks();
    // The block already run above is added back. Three decay times are 3 x 0.05 x 44,100 = 6,615
    // frames. The cap of four seconds lies beyond the two-second bound below, so a note that never
    // ends fails there instead of looping on.
    const uint64_t frames = block + rig.framesUntilSilent(4 * 44100);
    EXPECT_GT(frames, uint64_t(3 * 0.05 * rate));
    EXPECT_LT(frames, uint64_t(2 * rate)) << "a held note must not sound for ever";
    rig.blocks();
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0, 0));

    ModalRig held(ms::init);  // decay 2: still ringing a second later
    held.note(note_on, 72);
    // 172 blocks are 44,032 frames, just under one second, well short of the six seconds that
    // three decay times of 2 s take.
    held.blocks(172);
    EXPECT_EQ(held.active(), 1u);
}

TEST(ModalSynth, RestrikingAHeldPitchTakesASecondVoiceAndANinthStealsTheOldest) {
    ModalRig rig(ms::init);
    rig.note(note_on, 60);
    rig.blocks();
    rig.note(note_on, 60);
    rig.blocks();
    EXPECT_EQ(rig.active(), 2u);
    // A release gain still at 1 shows that the second strike left the first one ringing instead of
    // releasing it.
    EXPECT_EQ(rig.state().voices[0].release_gain, 1.0f);
    // Six more pitches, 61 to 66, bring the count to eight and fill every voice, so the next note
    // has to steal one.
    for (uint8_t p = 61; p < 67; ++p) rig.note(note_on, p);
    rig.blocks();
    rig.note(note_on, 90);
    rig.blocks();
    EXPECT_EQ(rig.state().slots[0].pitch, 90);
    // Slot 0 held the oldest note. Its frame count equals one block, so the voice began again with
    // the stealing note and did not carry on from the old one.
    EXPECT_EQ(rig.state().voices[0].frames, block) << "restarted from silence";
}

TEST(ModalSynth, StoredMaterialOutsideTheTablePlaysTheNearestRow) {
    // The table has rows 0 to 5. Anything below plays row 0 and anything above plays row 5.
    const std::pair<int32_t, size_t> cases[] = {{-4, 0}, {0, 0}, {4, 4}, {5, 5}, {9, 5}};
    for (const auto& [stored, played] : cases) EXPECT_EQ(ms::materialIndex(stored), played) << stored;
    ModalRig rig(ms::init);
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"ModalSynth":{"material":9,"decay":3}})").has_value());
    EXPECT_EQ(rig.data().material.value, 9) << "kept as saved";
    EXPECT_EQ(rig.data().brightness.value, 0.5f) << "an absent key keeps the default";
    rig.note(note_on, 48);
    rig.blocks();
    // Only the index used for playing is clamped, not the saved value. Row 5 has ratio 16 as its
    // last partial, so note 48 at 130.81 Hz must have partial 7 near 2,093 Hz.
    EXPECT_NEAR(ringingHz(rig.state().voices[0].bank, 7), mv::noteFrequency(48) * 16, 0.5) << "Steel Drum";
}

TEST(ModalSynth, SavedRecordKeepsTheKeyOrderAndPauseFreesEveryVoice) {
    ModalRig rig(ms::init);
    // The whole text is compared, so renaming or reordering a key, or changing a default, shows up
    // here.
    EXPECT_EQ(test_support::savedJson(rig.node),
              R"({"ModalSynth":{"material":0,"decay":2,"brightness":0.5,"hardness":0.5,"inharm":0}})");
    rig.note(note_on, 60);
    rig.note(note_on, 64);
    rig.blocks();
    rig.node.onPause(rig.node);
    EXPECT_EQ(rig.active(), 0u);
    // The counter returns to 0 together with the slots, so the notes after a pause are numbered
    // from the start again.
    EXPECT_EQ(rig.state().note_counter, 0u);
    rig.blocks();
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
}

// --- Electric Piano -------------------------------------------------------------------

TEST(ElectricPiano, StrikeLengthTracksTheKey) {
    struct Case {
        int32_t model;
        uint8_t pitch;
        uint32_t frames;  // trunc(44100 x (1 - 0.4 kt) x ms / 1000)
    };
    // kt is 0 up to pitch 36 and 1 from pitch 96. For model 0 at pitch 66 it is 0.5: 44.1 x 2 ms x
    // 0.8 = 70.56, truncated to 70. The rows at 20 and 120 show that it stays at its ends outside
    // that range. Model 2's 26 frames fit a strike of 1 ms, model 3's 52 one of 1.2 ms.
    const Case cases[] = {{0, 36, 88}, {0, 20, 88}, {0, 66, 70}, {0, 96, 52}, {0, 120, 52}, {2, 96, 26}, {3, 36, 52}};
    for (const Case& c : cases) {
        PianoRig rig(ep::init);
        rig.data().model.value = c.model;
        rig.note(note_on, c.pitch, 90);
        rig.blocks();
        EXPECT_EQ(rig.state().voices[0].strike_length, c.frames) << c.model << " " << int(c.pitch);
    }
}

TEST(ElectricPiano, ToneZeroAtALowKeySoundsPartialZeroOnly) {
    PianoRig rig(ep::init);
    rig.data().tone.value = 0;
    rig.note(note_on, 33);  // 55 Hz, kt = 0
    const std::vector<float> got = rig.left(64);
    // 2048 of the 16,384 frames are dropped to get past the strike, which leaves a stretch long
    // enough to tell multiples of 55 Hz apart.
    const std::span<const float> tail(got.begin() + 2048, got.end());
    const double fundamental = test_support::amplitudeAt(tail, 55, rate);
    EXPECT_GT(fundamental, 0);
    for (int k = 2; k <= 8; ++k) EXPECT_LT(test_support::amplitudeAt(tail, 55.0 * k, rate), 1e-4 * fundamental) << k;
    // At pitch 96 and above the key adds 0.3 to the tone: the upper partials sound.
    PianoRig high(ep::init);
    high.data().tone.value = 0;
    high.note(note_on, 96);
    high.blocks();
    EXPECT_GT(high.state().voices[0].bank.gain[1], 0.0f);
}

TEST(ElectricPiano, DriveAtOneHundredthChangesNothing) {
    std::vector<float> outputs[2];
    for (int r = 0; r < 2; ++r) {
        PianoRig rig(ep::init);
        rig.data().drive.value = r == 0 ? 0.0f : 0.01f;
        rig.note(note_on, 60);
        outputs[r] = rig.left(4);
    }
    // The outputs must be equal to the bit. That holds only if the saturator is skipped at 0.01
    // itself and both rigs start from the same random seed.
    EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(ElectricPiano, TremoloRunsAtTheModelsRate) {
    // No note is played: the tremolo phase advances all the same. Ten blocks are 2,560 frames, so
    // model 0 reaches 2560 x 4.8 / 44100, about 0.279 of a period.
    for (const auto& [model, hz] : {std::pair{0, 4.8}, std::pair{2, 5.8}, std::pair{3, 4.5}}) {
        PianoRig rig(ep::init);
        rig.data().model.value = model;
        rig.blocks(10);
        EXPECT_NEAR(rig.state().tremolo_phase, std::fmod(10 * block * hz / rate, 1.0), 1e-4) << model;
    }
    // Depth 1 on a held note: the left channel passes through 0 a quarter period after
    // the right one does.
    PianoRig rig(ep::init);
    rig.data().tremolo.value = 1;
    // The long decay keeps the note near its full level over the whole stretch, so the peak is a
    // fair measure for the zero crossing.
    rig.data().decay.value = 10;
    rig.note(note_on, 60);
    const auto [l, r] = rig.stereo(40);
    EXPECT_EQ(r[0], 0.0f);
    const size_t quarter = size_t(rate / 4.8 / 4);
    // The quarter period is 2,296 frames after truncation, not exactly the lowest point, so the
    // sample is compared with a small part of the peak instead of with 0.
    EXPECT_LT(std::abs(l[quarter]), 1e-3 * peak(l));
}

TEST(ElectricPiano, VelocityZeroHoldsASilentSlot) {
    PianoRig rig(ep::init);
    rig.note(note_on, 60, 0);
    rig.blocks(4);
    // The slot is silent but held, and 1,024 frames in it must still be taken: silence alone does
    // not free it this early.
    EXPECT_EQ(rig.active(), 1u);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0, 0));
    rig.note(note_off, 60);
    // The fade needs 13,813 frames, which whole blocks round up to 13,824, so the bound leaves a
    // little room.
    EXPECT_LT(rig.framesUntilSilent(44100), 15000u) << "the release fade frees it (0.9995 a frame)";
}

TEST(ElectricPiano, SavedRecordRoundTripsAndModulatedModelIsClamped) {
    PianoRig rig(ep::init);
    EXPECT_EQ(test_support::savedJson(rig.node),
              R"({"ElectricPiano":{"model":0,"decay":2.5,"tone":0.5,"tremolo":0,"vel_curve":0.5,"drive":0}})");
    // The keys come in another order than they are saved in, and most are absent. Those keep their
    // defaults, as decay shows with 2.5.
    ASSERT_TRUE(test_support::restoreJson(rig.node, R"({"ElectricPiano":{"drive":0.3,"model":2}})").has_value());
    EXPECT_EQ(rig.data().model.value, 2);
    EXPECT_EQ(rig.data().drive.value, 0.3f);
    EXPECT_EQ(rig.data().decay.value, 2.5f);
    for (const auto& [stored, played] : {std::pair{-1, 0u}, std::pair{3, 3u}, std::pair{7, 3u}})
        EXPECT_EQ(ep::modelIndex(stored), played);
}

// --- Modal Designer -------------------------------------------------------------------

TEST(ModalDesigner, ChoosingAPresetReplacesTheListsAtTheNextBlock) {
    DesignerRig rig(md::init);
    // The edit is made before any block has run, so the first block also shows that the default
    // preset counts as applied from the start.
    rig.data().gains[3] = 0.9f;
    rig.blocks();
    EXPECT_EQ(rig.data().gains[3], 0.9f) << "the same preset leaves edits alone";
    rig.data().preset.value = 4;  // Marimba
    rig.blocks();
    for (size_t k = 0; k < md::partial_count; ++k) {
        EXPECT_EQ(rig.data().ratios[k], md::presets[4].ratios[k]);
        EXPECT_EQ(rig.data().gains[k], md::presets[4].gains[k]);
        EXPECT_EQ(rig.data().decay_scales[k], md::presets[4].decay_scales[k]);
    }
    // The list keeps the table's 65 although the sound stops at ratio 16; the limit belongs to
    // playing, not to the stored data.
    EXPECT_EQ(rig.data().ratios[7], 65.0f) << "kept as listed";
    rig.data().preset.value = 40;
    rig.blocks();
    EXPECT_EQ(rig.data().ratios[1], md::presets[10].ratios[1]) << "clamped to the last preset";
}

TEST(ModalDesigner, RatiosAboveSixteenSoundAsSixteen) {
    std::vector<float> outputs[3];
    const float ratios[] = {16.0f, 16.5f, 65.0f};
    for (int r = 0; r < 3; ++r) {
        DesignerRig rig(md::init);
        rig.data().ratios[3] = ratios[r];
        // At note 24, about 32.7 Hz, even ratio 65 would lie near 2,126 Hz, far below the
        // frequency limit. Equal outputs can therefore only come from the cap at 16, not from the
        // partial being switched off.
        rig.note(note_on, 24);
        outputs[r] = rig.left(4);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST(ModalDesigner, InharmonicityBendsEveryPartialButTheFirst) {
    DesignerRig rig(md::init);
    rig.data().inharm.value = 1;
    // With ratio 1 the test would prove nothing, since 1 raised to any power is 1. With ratio 2 a
    // bent partial 0 would ring near 244 Hz instead of 220.
    rig.data().ratios[0] = 2;
    rig.note(note_on, 45);  // 110 Hz
    rig.blocks();
    const mv::ResonatorBank& b = rig.state().voices[0].bank;
    EXPECT_NEAR(ringingHz(b, 0), 220, 0.05) << "partial 0 is not bent";
    // The ratio is raised to the power 1 + 0.15 x inharm, so ratio 2 becomes about 2.22 and ratio
    // 3 about 3.54.
    EXPECT_NEAR(ringingHz(b, 1) / 110, std::pow(2.0, 1.15), 1e-3);  // about 2.22
    EXPECT_NEAR(ringingHz(b, 2) / 110, std::pow(3.0, 1.15), 1e-3);
}

TEST(ModalDesigner, FirstGainAloneSetsThePartialZeroLevel) {
    // Brightness 0 at a low key silences partials 1 to 7; gains[0] = 0 silences the rest.
    DesignerRig rig(md::init);
    rig.data().brightness.value = 0;
    rig.data().gains[0] = 0;
    rig.note(note_on, 30);
    rig.blocks(4);
    // A gain of 0 does not refuse the note: the voice is taken and held while the output stays at
    // zero.
    EXPECT_EQ(rig.active(), 1u);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0, 0));

    // Halving it halves the output, velocity notwithstanding.
    std::vector<float> outputs[2];
    for (int r = 0; r < 2; ++r) {
        DesignerRig one(md::init);
        one.data().brightness.value = 0;
        one.data().gains[0] = r == 0 ? 1.0f : 0.5f;
        one.note(note_on, 30, 40);
        outputs[r] = one.left(2);
    }
    // Both rigs have the same seed, pitch and velocity, so the strikes match and each sample can
    // be compared with its half.
    for (size_t i = 0; i < outputs[0].size(); i += 17) EXPECT_NEAR(outputs[1][i], 0.5f * outputs[0][i], 1e-7) << i;
}

TEST(ModalDesigner, HardnessAndKeyShapeTheStrike) {
    struct Case {
        float hardness;
        uint8_t pitch;
        uint8_t velocity;
        uint32_t frames;
        float amplitude;  // (0.15 + 0.15 h) x (0.5 + 0.5 vc), vc = 1 at full velocity
    };
    // The strike lasts (5 - 4.5h)(1 - 0.4 kt) ms. In the last row kt is (60 - 36) / 60 = 0.4, so
    // 0.5 x 0.84 = 0.42 ms, or 18.5 frames, gives 18. Its velocity of 0 makes vc 0 and halves the
    // amplitude from 0.3 to 0.15.
    const Case cases[] = {{1, 36, 127, 22, 0.3f}, {0, 36, 127, 220, 0.15f}, {0, 96, 127, 132, 0.15f},
                          {1, 60, 0, 18, 0.15f}};
    for (const Case& c : cases) {
        DesignerRig rig(md::init);
        rig.data().hardness.value = c.hardness;
        rig.note(note_on, c.pitch, c.velocity);
        rig.blocks();
        const mv::Voice& v = rig.state().voices[0];
        EXPECT_EQ(v.strike_length, c.frames) << c.hardness << " " << int(c.pitch);
        EXPECT_NEAR(v.strike_amplitude, c.amplitude, 1e-6);
    }
}

TEST(ModalDesigner, ASavedRecordReloadsWithItsEditedLists) {
    DesignerRig rig(md::init);
    rig.data().preset.value = 3;
    // The block applies preset 3 and must come before the edits, or it would copy the table over
    // them.
    rig.blocks();
    rig.data().gains[2] = 0.77f;
    rig.data().ratios[5] = 9.5f;
    const std::string saved = test_support::savedJson(rig.node);
    EXPECT_EQ(saved.find(R"({"ModalDesigner":{"preset":3,"ratios":[1,2,3,4,5,9.5,7,8],"gains":[1,0.75,)"), 0u)
        << saved;

    DesignerRig loaded(md::init);
    ASSERT_TRUE(test_support::restoreJson(loaded.node, saved).has_value());
    // This has to run before the first block. The restored preset differs from the fresh node's,
    // and a block that took it for a new choice would replace the restored lists.
    loaded.node.onDeserialize(loaded.node);
    loaded.blocks();
    EXPECT_EQ(loaded.data().gains[2], 0.77f);
    EXPECT_EQ(loaded.data().ratios[5], 9.5f);
    // Choosing another preset still applies it.
    loaded.data().preset.value = 10;
    loaded.blocks();
    EXPECT_EQ(loaded.data().gains[2], md::presets[10].gains[2]);
}

TEST(ModalDesigner, AListOfAnotherLengthIsRefused) {
    DesignerRig rig(md::init);
    // One list is too short, one value is not a list and one list is a single entry too long. Each
    // would change a value if it were partly read, so gains[1] still at its default of 0.55 shows
    // that the record was refused.
    for (const char* text : {R"({"ModalDesigner":{"gains":[1,0.5]}})", R"({"ModalDesigner":{"ratios":4}})",
                             R"({"ModalDesigner":{"gains":[1,1,1,1,1,1,1,1,1]}})"}) {
        EXPECT_FALSE(test_support::restoreJson(rig.node, text).has_value()) << text;
        EXPECT_EQ(rig.data().gains[1], 0.55f) << "nothing changed";
    }
}

TEST(ModalDesigner, PauseSilencesButKeepsTheListsAndPreset) {
    DesignerRig rig(md::init);
    rig.data().preset.value = 6;
    rig.data().tremolo.value = 0.5f;
    rig.note(note_on, 60);
    rig.blocks(3);
    rig.node.onPause(rig.node);
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_EQ(rig.state().tremolo_phase, 0.0f);
    // The applied preset survives the pause along with the lists. If it were reset, the next block
    // would see preset 6 as newly chosen and copy its table over any edits.
    EXPECT_EQ(rig.state().applied_preset, 6u);
    EXPECT_EQ(rig.data().ratios[1], md::presets[6].ratios[1]);
}

// After a note-off the level falls below a thousandth after the first n with factor^n <
// 0.001: 23,023 frames for the Modal Synth (0.9997), 13,813 for the Electric Piano
// (0.9995), 17,267 for the Modal Designer (0.9996).
TEST(ModalInstruments, ANoteOffFadesAtTheInstrumentsRate) {
    const auto fade = [](auto rig, uint64_t expected) {
        // The long decay leaves the release factor to set the time almost alone; a short one would
        // end the note sooner.
        rig.data().decay.value = 10;
        rig.note(note_on, 60);
        rig.blocks();
        rig.note(note_off, 60);
        const uint64_t frames = rig.framesUntilSilent(100000);
        // Frames are counted in whole blocks, so 23,023 is seen as 90 blocks, or 23,040 frames.
        // One block of slack either way covers this.
        EXPECT_GE(frames, expected - block);
        EXPECT_LE(frames, expected + block);
    };
    fade(ModalRig(ms::init), 23023);
    fade(PianoRig(ep::init), 13813);
    fade(DesignerRig(md::init), 17267);
}

// Unplugging the Notes cable ends held notes as their note-offs would: at the default
// decay they would otherwise ring for many seconds.
TEST(ModalInstruments, UnpluggingTheNotesCableReleasesHeldNotesAsANoteOffWould) {
    const auto unplug = [](auto rig, uint64_t fade_frames) {
        rig.note(note_on, 48);
        rig.note(note_on, 60);
        rig.blocks(4);
        // Input 0 is the Notes input. Setting its count to 0 stands for pulling the cable, so no
        // note-off reaches the node and it has to notice the change itself.
        rig.node.inputs[0].connection_count = 0;
        rig.blocks();
        for (const auto& slot : rig.state().slots)
            if (slot.active) { EXPECT_TRUE(slot.released); }
        // There is only an upper bound: one block of the fade has already run, and the notes had
        // decayed a little before it began.
        EXPECT_LE(rig.framesUntilSilent(20 * 44100), fade_frames + block);
        rig.blocks();
        EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0, 0));
    };
    unplug(ModalRig(ms::init), 23023);
    unplug(PianoRig(ep::init), 13813);
    unplug(DesignerRig(md::init), 17267);
}

// The resonators' gain does not grow towards the bass (nor with the rate), and the strike
// no longer decides how loud a note is: one default note at full velocity stays well
// below full scale at every pitch and rate, repeated strikes of a note ring within a few
// dB of each other, and the fundamental alone rises with pitch by the pitch level rule.
TEST(ModalInstruments, ANoteRingsBelowFullScaleAtEveryPitchAndItsStrikeVariesLittle) {
    const auto ring = [](auto make, uint8_t pitch, float sample_rate) {
        // The engine's rate is global. It must be set before make() builds the rig and stay until
        // the last block has run. It is put back before anything is measured, because the other
        // tests count on 44,100.
        engine_sample_rate.store(sample_rate);
        auto rig = make();
        rig.note(note_on, pitch);
        const auto [l, r] = rig.stereo(int(0.3 * sample_rate / block));
        engine_sample_rate.store(float(rate));
        double attack = 0, held = 0;
        // The split at 6 ms lies past the longest strike of 5 ms, so `held` measures only the free
        // ringing. At 44,100 Hz that is the first 264 frames.
        const size_t attack_frames = size_t(0.006 * sample_rate);
        for (size_t i = 0; i < l.size(); ++i) {
            // The louder side counts. The conditional on the next line picks a variable, not a
            // value, so the maximum is stored in `attack` or `held` by position.
            const double m = std::max(std::abs(l[i]), std::abs(r[i]));
            (i < attack_frames ? attack : held) = std::max(i < attack_frames ? attack : held, m);
        }
        return std::pair{attack, held};
    };
    struct Type {
        const char* name;
        // The three rigs are different types. std::function hides that, so they can share one
        // table.
        std::function<void(uint8_t, float, std::vector<double>&, double&)> run;
    };
    const auto of = [&](auto make) {
        // Everything is captured by copy because the returned function outlives the call of `of`,
        // and with it the parameter `make`.
        return [=](uint8_t pitch, float sample_rate, std::vector<double>& held, double& loudest) {
            for (int strike = 0; strike < 16; ++strike) {
                const auto [attack, level] = ring(make, pitch, sample_rate);
                loudest = std::max({loudest, attack, level});
                held.push_back(level);
            }
        };
    };
    const Type types[] = {
        {"Modal Synth", of([] { return ModalRig(ms::init); })},
        {"Electric Piano", of([] { return PianoRig(ep::init); })},
        {"Modal Designer", of([] { return DesignerRig(md::init); })},
    };
    for (const Type& t : types) {
        for (const float sample_rate : {44100.0f, 192000.0f}) {
            for (const uint8_t pitch : {uint8_t(21), uint8_t(40), uint8_t(69), uint8_t(96), uint8_t(127)}) {
                std::vector<double> held;
                double loudest = 0;
                t.run(pitch, sample_rate, held, loudest);
                std::sort(held.begin(), held.end());
                // The list has sixteen values, so this is the ninth smallest, the upper of the two
                // middle ones.
                const double median = held[held.size() / 2];
                SCOPED_TRACE(testing::Message() << t.name << ", note " << int(pitch) << " at " << sample_rate);
                EXPECT_LT(loudest, 0.85);
                // The lower bound keeps a silent instrument from passing, and it keeps the median
                // out of trouble as a divisor below.
                EXPECT_GT(median, 0.05);
                // 4 dB is a factor of about 1.58, applied from the median up to the loudest and
                // down to the softest.
                EXPECT_LT(20 * std::log10(held.back() / median), 4.0);
                EXPECT_LT(20 * std::log10(median / held.front()), 4.0);
            }
        }
    }

    // Brightness 0 leaves the fundamental alone: on the left its level follows
    // 0.15 + p x 0.85 / 127 times the pan gain min(1, 1 - 0.5 (q - 0.5)).
    const auto fundamental = [](uint8_t pitch) {
        ModalRig rig(ms::init);
        rig.data().brightness.value = 0;
        rig.note(note_on, pitch);
        // 24 blocks less the first 2048 frames leave 4,096 frames of ringing to measure.
        const std::vector<float> got = rig.left(24);
        return test_support::amplitudeAt(std::span<const float>(got.begin() + 2048, got.end()),
                                         440 * std::exp2((pitch - 69) / 12.0), rate);
    };
    const auto level = [](double p) {
        const double q = (p - 64) * 0.005 + 0.5;
        return (0.15 + p * 0.85 / 127) * std::min(1.0, 1 - 0.5 * (q - 0.5));
    };
    const double low = fundamental(36), high = fundamental(96);
    // For pitch 96 the rule gives 0.7925 x 0.92, about 0.729; for pitch 36 it gives 0.391 with the
    // pan gain held at 1. The ratio is about 1.865, and 2 percent is allowed. Only the ratio is
    // compared, so the strike's own strength drops out.
    EXPECT_NEAR(high / low, level(96) / level(36), 0.02 * high / low);
}

// A small drive leaves a note nearly as it was; a large one flattens its peaks (a lower
// crest factor: the harmonics it adds) and keeps it near its dry level, within 6 dB.
TEST(ModalInstruments, DriveSaturatesANoteNearItsOwnLevel) {
    // The crest factor is the peak over the root mean square. A pure sine has about 1.41, and
    // flattening the peaks lowers it.
    struct Figures {
        double peak, crest;
    };
    const auto measure = [](auto rig, uint8_t pitch, float drive) {
        rig.data().drive.value = drive;
        rig.note(note_on, pitch, 100);
        const std::vector<float> got = rig.left(int(0.25 * rate / block));
        double sum = 0;
        for (float v : got) sum += double(v) * v;
        const double p = peak(got);
        return Figures{p, p / std::sqrt(sum / double(got.size()))};
    };
    struct Expected {
        float drive;
        double lowest_peak, highest_peak;  // times the dry peak
        double lowest_crest, highest_crest;  // times the dry crest factor
    };
    // For small signals the saturator's gain comes to 1 + 2 x drive, so 0.011 may lift a note by
    // about 2 percent, within the 1.03 allowed. Higher drives raise the peak less than that gain
    // because tanh bends it: at drive 1 the gain is 3, yet the peak may only double, which is 6
    // dB.
    const Expected table[] = {
        {0.011f, 0.97, 1.03, 0.95, 1.01},
        {0.05f, 0.95, 1.15, 0.93, 1.01},
        {0.3f, 1.0, 1.6, 0.8, 0.98},
        {0.6f, 1.0, 1.9, 0.6, 0.95},
        {1.0f, 0.9, 2.0, 0.5, 0.9},
    };
    const auto check = [&](const char* name, auto make) {
        for (const uint8_t pitch : {uint8_t(40), uint8_t(64), uint8_t(88)}) {
            const Figures dry = measure(make(), pitch, 0.0f);
            for (const Expected& e : table) {
                // Every measurement builds a fresh rig with the same seed, so wet and dry share
                // one strike and differ only in drive.
                const Figures wet = measure(make(), pitch, e.drive);
                const double peak_ratio = wet.peak / dry.peak, crest_ratio = wet.crest / dry.crest;
                std::printf("%s note %d drive %.3f: peak %.4f (dry %.4f, x%.2f), crest %.2f (dry %.2f, x%.2f)\n", name,
                            int(pitch), double(e.drive), wet.peak, dry.peak, peak_ratio, wet.crest, dry.crest,
                            crest_ratio);
                SCOPED_TRACE(testing::Message() << name << ", note " << int(pitch) << ", drive " << e.drive);
                EXPECT_GE(peak_ratio, e.lowest_peak);
                EXPECT_LE(peak_ratio, e.highest_peak);
                EXPECT_GE(crest_ratio, e.lowest_crest);
                EXPECT_LE(crest_ratio, e.highest_crest);
            }
        }
    };
    // The Modal Synth is not measured because it has no drive control.
    check("Electric Piano", [] { return PianoRig(ep::init); });
    check("Modal Designer", [] { return DesignerRig(md::init); });
}

// Every type: a loud chord at extreme settings stays finite and bounded.
TEST(ModalInstruments, ExtremeSettingsStayFinite) {
    // The rig is taken by reference so the caller can set it up first. An ASSERT in here ends only
    // this lambda, and the instruments after it are still checked.
    const auto check = [](auto& rig) {
        for (uint8_t p : {0, 21, 60, 100, 127}) rig.note(note_on, p);
        const auto [l, r] = rig.stereo(40);
        for (size_t i = 0; i < l.size(); ++i) {
            ASSERT_TRUE(std::isfinite(l[i]) && std::isfinite(r[i])) << i;
            ASSERT_LT(std::abs(l[i]), 20.0f) << i;
        }
    };
    ModalRig modal(ms::init);
    modal.data().decay.value = 10;
    modal.data().brightness.value = 1;
    modal.data().hardness.value = 1;
    modal.data().inharm.value = 1;
    check(modal);
    PianoRig piano(ep::init);
    piano.data().decay.value = 10;
    piano.data().tone.value = 1;
    piano.data().drive.value = 1;
    piano.data().tremolo.value = 1;
    check(piano);
    DesignerRig designer(md::init);
    for (size_t k = 0; k < 8; ++k) {
        // These values lie outside the editors' range on both sides. The preset is left alone, so
        // the first block does not replace the lists and the extremes reach the voices.
        designer.data().ratios[k] = k == 0 ? -5.0f : 1000.0f;
        designer.data().decay_scales[k] = 50;
        designer.data().gains[k] = 7;
    }
    designer.data().decay.value = 10;
    check(designer);
}

TEST(ModalInstruments, AddingAndRemovingLeavesThePoolUnchanged) {
    for (NodeType type : {NodeType::ModalSynth, NodeType::ElectricPiano, NodeType::ModalDesigner})
        test_support::expectAddRemoveLeavesPoolUnchanged(type, 20, SignalKind::Note);
}

}  // namespace
}  // namespace graph::nodes::oscillators
