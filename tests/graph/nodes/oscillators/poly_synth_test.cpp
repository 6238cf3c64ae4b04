// The Simp Synth driven block by block: unison layout and pan, the waveshaper, the
// filter's limits and a stored resonance of 0, note slots after a pause, an unplugged
// Notes cable, and the saved record.
#include "graph/nodes/oscillators/poly_synth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "graph/signals/note.h"
#include "support/audio_node_harness.h"
#include "graph/nodes/oscillators/synth_rig.h"

namespace graph::nodes::oscillators::poly_synth {
namespace {

// The tests set parameters through data() or a JSON record, push notes, run blocks, then read the
// output or the voice state; only the cutoff test calls its function directly, without a rig.
// data() and state() refer into the node itself, so a value written between two blocks is in place
// for the next one. Pushed notes reach one block only, because blocks() empties the buffer after
// each process call. peaks() runs its blocks one at a time and reads each before the next replaces
// it, so it also moves the synth forward.
struct Rig : test_support::SynthRig {
    Rig() : SynthRig(init) {
        // A plain test tone: sine on oscillator 1 only, full sustain at once, and a
        // highpass at 20 Hz that leaves 440 Hz as it is (within 0.01 %).
        Data& d = data();
        d.osc_mix.value = 0;
        d.amp_attack.value = 0.001f;
        d.amp_decay.value = 0.001f;
        d.amp_sustain.value = 1;
        d.filter_type.value = int32_t(FilterType::Highpass);
        d.filter_cutoff.value = 20;
        d.filter_env.value = 0;
    }
    Data& data() { return node.data<State>().data; }
    State& state() { return node.data<State>(); }
    // The largest magnitude of each side over `count` blocks.
    std::pair<float, float> peaks(int count) {
        float left = 0, right = 0;
        for (int b = 0; b < count; ++b) {
            blocks();
            for (uint64_t f = 0; f < blockLength(); ++f) {
                left = std::max(left, std::abs(out().left[f]));
                right = std::max(right, std::abs(out().right[f]));
            }
        }
        return {left, right};
    }
};

// |sum of unit phasors at the unison start phases of the first n copies|.
double startPhaseSum(int n) {
    // Holds four phases, so n may not exceed 4. For n = 4 the angles are 0, 61.2, 122.4 and 183.6
    // degrees and the sum has magnitude 1.66, not 4, since the copies partly cancel.
    const double phases[] = {0, 0.17, 0.34, 0.51};
    std::complex<double> sum;
    for (int j = 0; j < n; ++j) sum += std::polar(1.0, 2 * std::numbers::pi * phases[j]);
    return std::abs(sum);
}

TEST(PolySynth, UnisonCopiesSitAtEvenPositionsAndTheirSumIsScaled) {
    struct Case {
        int32_t unison;
        float spread;
        double left, right;  // expected peaks at master volume 0.5
    };
    // The stored unison value is one less than the number of copies: 0 plays one, 1 two and 3
    // four. The sum is divided by the square root of that number. With a spread of 0 the four
    // copies share one pitch and keep their start phases, giving 0.5 x 0.707 x 1.66 / 2 = 0.293.
    // In the last row each side hears one copy at twice the centred gain, 0.5 x 1.414 / 1.414, or
    // about 0.5, with no beating between the two detuned copies.
    const Case cases[] = {
        {0, 0.3f, 0.5 * 0.707, 0.5 * 0.707},                                      // one copy, centred
        {3, 0.0f, 0.5 * 0.707 * startPhaseSum(4) / 2, 0.5 * 0.707 * startPhaseSum(4) / 2},  // four, halved
        {1, 1.0f, 0.5 * 2 * 0.707 / std::sqrt(2.0), 0.5 * 2 * 0.707 / std::sqrt(2.0)},  // hard left and right
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unison);
        Rig rig;
        rig.data().unison_voices.value = c.unison;
        rig.data().unison_spread.value = c.spread;
        rig.note(note_on, 69);
        rig.blocks(40);  // past the highpass's own ringing
        const auto [left, right] = rig.peaks(20);
        // A 440 Hz cycle spans about 100 frames, so the highest sample lies at most 0.05 % under
        // the true crest, well inside the tolerance.
        EXPECT_NEAR(left, c.left, 2e-3);
        EXPECT_NEAR(right, c.right, 2e-3);
    }

    Rig rig;
    rig.data().unison_voices.value = 3;
    rig.note(note_on, 60);
    rig.blocks();
    // The 0.3 below is the spread, which this test leaves at its default, so a changed default
    // breaks the detune check. The outer copies land at -15 and 15, the inner ones at -5 and 5.
    // The table has four entries and the loop runs to max_unison, so the two must stay equal.
    const float positions[] = {-1, -1.0f / 3, 1.0f / 3, 1};
    for (size_t j = 0; j < max_unison; ++j) {
        const UnisonOsc& u = rig.state().voices[0].unison[j];
        EXPECT_NEAR(u.pan, positions[j], 1e-6f);
        EXPECT_NEAR(u.detune, positions[j] * 0.3f * 50.0f, 1e-5f);
    }
}

TEST(PolySynth, TheWaveshaperEngagesFromOneThousandth) {
    float peak[3];
    // One value for off, one just under the threshold and one on it. Each gets a new rig, so the
    // peaks are taken at the same point of the same note.
    const float shapes[] = {0.0f, 0.0009f, 0.001f};
    for (size_t i = 0; i < 3; ++i) {
        Rig rig;
        rig.data().waveshape.value = shapes[i];
        rig.note(note_on, 69);
        rig.blocks(40);
        peak[i] = rig.peaks(20).first;
    }
    // Exact equality is meant: below the threshold the shaper must not touch the samples at all,
    // not merely change them little.
    EXPECT_EQ(peak[1], peak[0]) << "bypassed below 0.001";
    // Within 0.2 %: the highpass turns the shaped wave's harmonics a little against it.
    EXPECT_NEAR(peak[2] / peak[0], 1.01 / 2.01, 2e-3) << "1.01 x drive, soft clipped";
}

TEST(PolySynth, TheCutoffStaysWithinTwentyHertzAndJustBelowHalfTheRate) {
    struct Case {
        float cutoff, env_amount, env_level, rate, expected;
    };
    // The upper bound is the lower of 20 kHz and 0.49 x the rate: 21609 at 44100 Hz, so 20000 wins
    // there, but 15680 at 32000 Hz. The last row fixes the order of the two limits: at a rate of
    // 20 the upper bound is 9.8, and the 20 Hz floor must be applied after it to give 20.
    const Case cases[] = {
        {8000, 0.5f, 0.0f, 44100, 8000},
        {8000, 0.5f, 1.0f, 44100, 16000},
        {20000, 1.0f, 1.0f, 44100, 20000},    // the 20 kHz bound is the lower one here
        {20000, 1.0f, 1.0f, 32000, 15680},    // 0.49 x the rate
        {15000, 0.0f, 0.0f, 22050, 10804.5f},
        {5, 0.0f, 0.0f, 44100, 20},
        {100, 1.0f, 1.0f, 20, 20},            // raised to 20 Hz again
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(filterCutoff(c.cutoff, c.env_amount, c.env_level, c.rate), c.expected) << c.cutoff;
}

TEST(PolySynth, ExtremeStoredSettingsStayFinite) {
    Rig rig;
    // The values go in as a saved record, so the loader's treatment of out-of-range numbers is
    // part of the test.
    ASSERT_TRUE(test_support::restoreJson(
                    rig.node, R"({"PolySynth":{"filter_res":0,"filter_cutoff":20000,"waveshape":1,
                                  "osc1_waveform":9,"osc2_waveform":-4,"unison_voices":12,"fm_amount":1,
                                  "osc_mix":0.5,"filter_type":7}})")
                    .has_value());
    // Loading does not correct the 0, so the audio code has to cope with it when it computes the
    // filter.
    EXPECT_EQ(rig.data().filter_res.value, 0.0f) << "kept as saved";
    // Eight pitches from 20 to 111, one for each voice.
    for (uint8_t p = 20; p < 120; p += 13) rig.note(note_on, p);
    // Silence is finite too, so `sounding` keeps a mute synth from passing.
    bool finite = true, sounding = false;
    for (int b = 0; b < 40; ++b) {
        rig.blocks();
        for (uint64_t f = 0; f < blockLength(); ++f) {
            finite = finite && std::isfinite(rig.out().left[f]) && std::isfinite(rig.out().right[f]);
            sounding = sounding || rig.out().left[f] != 0;
        }
    }
    EXPECT_TRUE(finite);
    EXPECT_TRUE(sounding);
}

TEST(PolySynth, SlotsRestartAfterAPauseAndAnUnpluggedCableReleasesHeldNotes) {
    Rig rig;
    rig.data().amp_release.value = 0.01f;
    // Five held notes occupy several slots before the pause. If they carried over, slot 0 would
    // still hold 60 or slot 1 would still be active.
    for (uint8_t p = 60; p < 65; ++p) rig.note(note_on, p);
    rig.blocks();
    rig.node.onPause(rig.node);
    rig.note(note_on, 70);
    rig.blocks();
    EXPECT_TRUE(rig.state().slots[0].active);
    EXPECT_EQ(rig.state().slots[0].pitch, 70);
    EXPECT_EQ(rig.state().slots[0].age, 1u);
    EXPECT_FALSE(rig.state().slots[1].active);

    rig.blocks(4);
    // The note must be heard before the cable goes, or the silence checked below would prove
    // nothing.
    EXPECT_GT(rig.peaks(1).first, 0.1f);
    // No note-off is sent: the missing connection alone has to release the note. Three blocks are
    // 768 frames, longer than the 10 ms release set above.
    rig.node.inputs[input_notes].connection_count = 0;
    rig.blocks(3);  // 17 ms
    EXPECT_FALSE(rig.state().slots[0].active);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
}

TEST(PolySynth, TheRecordHoldsTheTwentyTwoValuesInOrder) {
    Rig rig;
    rig.data().unison_voices.value = 2;
    rig.data().filter_cutoff.value = 1234.5f;
    const std::string saved = test_support::savedJson(rig.node);
    const char* keys[] = {"osc1_waveform", "osc2_waveform", "osc_mix",      "osc2_detune",   "osc2_fine",
                          "fm_amount",     "waveshape",     "filter_type",  "filter_cutoff", "filter_res",
                          "filter_env",    "amp_attack",    "amp_decay",    "amp_sustain",   "amp_release",
                          "filt_attack",   "filt_decay",    "filt_sustain", "filt_release",  "unison_voices",
                          "unison_spread", "master_vol"};
    size_t at = 0;
    for (const char* key : keys) {
        // Each search starts where the previous key was found, so a key that is present but out of
        // order fails as well.
        const size_t found = saved.find("\"" + std::string(key) + "\"", at);
        ASSERT_NE(found, std::string::npos) << key << " in " << saved;
        at = found;
    }
    EXPECT_NE(saved.find(R"("unison_voices":2,)"), std::string::npos) << saved;

    Rig other;
    ASSERT_TRUE(test_support::restoreJson(other.node, saved).has_value());
    EXPECT_EQ(test_support::savedJson(other.node), saved);
    // `other` still holds the cutoff of 1234.5 from the record above, so reading 8000 shows that a
    // missing key is reset and not left alone.
    ASSERT_TRUE(test_support::restoreJson(other.node, R"({"PolySynth":{"osc_mix":0.25}})").has_value());
    EXPECT_EQ(other.data().filter_cutoff.value, 8000.0f) << "a missing key takes its default";
    EXPECT_EQ(other.node.inputs.size(), 7u);
    // The mask keeps the low four bits of the loaded byte, which hold the signal kind.
    EXPECT_EQ(other.node.inputs[input_unison_mod].loadKind() & 0x0F, kindByte(SignalKind::Integer));
    EXPECT_EQ(other.node.inputs[input_cutoff_mod].loadKind() & 0x0F, kindByte(SignalKind::Control));
}

}  // namespace
}  // namespace graph::nodes::oscillators::poly_synth
