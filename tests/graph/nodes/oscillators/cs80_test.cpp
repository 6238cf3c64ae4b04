// The CS-80 driven block by block: the saved record, note slots and glide, one line's
// envelopes, oscillators and filters against their formulas, the sub-oscillator, ring
// modulator and ensemble, pause, an unplugged Notes cable, and the factory presets.
#include "graph/nodes/oscillators/cs80.h"

#include <gtest/gtest.h>

#include <map>

#include <cmath>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "graph/saved/randomize.h"
#include "graph/signals/note.h"
#include "graph/nodes/oscillators/synth_rig.h"
#include "base/starter_content.h"
#include "support/audio_node_harness.h"
#include "support/spectrum.h"

namespace graph::nodes::oscillators::cs80 {
namespace {

constexpr float rate = 44100;

struct Rig : test_support::SynthRig {
    Rig() : SynthRig(init) {}
    Data& data() { return node.data<State>().data; }
    State& state() { return node.data<State>(); }
    size_t active() {
        size_t n = 0;
        for (const Voice& v : state().voices) n += v.active;
        return n;
    }
    // A plain patch whose sound is easy to predict: saw on both lines, no detune, no
    // vibrato, ensemble and ring modulator off, a fast attack to full sustain.
    void plain() {
        Data& d = data();
        d.detune2.value = 0;
        d.sub_vco.value = 0;
        d.ens_mix.value = 0;
        for (LineParams& l : d.lines) {
            l.saw.value = 1;
            l.pulse.value = 0;
            l.a.value = 0.001f;
            l.s.value = 1;
        }
    }
    // Drives the modulation input `input` from a fresh buffer of the pool.
    int16_t* integerInput(uint8_t input) {
        const uint64_t index = *fixture.pool.allocateBuffer(SignalKind::Integer);
        node.inputs[input].buffer_index = index;
        node.inputs[input].connection_count = 1;
        return fixture.pool.integer(index);
    }
};

// A line in sustain at full level, its filters wide open.
LineFrame openLine() {
    return {.saw = false, .pulse = false, .pw = 0.5f, .pwm = 0, .noise = 0, .sine = 0, .hpf = 20, .lpf = 20000,
            .res = 0.707f, .kbd = 0, .level = 1, .il = 0, .al = 0, .fa = 0.1f, .fd = 0.1f, .fr = 0.1f, .fa_crv = 0,
            .fd_crv = 0, .a = 0.01f, .d = 0.01f, .s = 1, .r = 0.1f, .a_crv = 0, .d_crv = 0, .r_crv = 0};
}

TEST(CS80, TheRecordRoundTripsInRecordOrderAndKeepsStoredValues) {
    Rig rig;
    // A distinct value for every record.
    Data& d = rig.data();
    for (size_t r = 0; r < param_count; ++r) {
        void* record = recordAt(d, r);
        if (params_array[r].kind == ParamDefKind::Select) {
            auto* p = static_cast<ModIntParam*>(record);
            p->value = p->max;
        } else if (params_array[r].kind == ParamDefKind::Toggle) {
            auto* p = static_cast<ModToggle*>(record);
            p->value = !p->value;
        } else {
            auto* p = static_cast<ModParam*>(record);
            p->value = p->min + (p->max - p->min) * float(r % 7 + 1) / 8.0f;
        }
    }
    const std::string saved = test_support::savedJson(rig.node);
    size_t at = 0;
    for (const ParamDef& row : params_array) {
        const size_t found = saved.find("\"" + std::string(row.key) + "\":", at);
        ASSERT_NE(found, std::string::npos) << row.key << " in order in " << saved;
        at = found;
    }
    EXPECT_NE(saved.find(R"({"CS80":{"porta_mode":2,"porta":)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("l1_saw":false,"l1_pulse":true,)"), std::string::npos) << saved;
    EXPECT_NE(saved.find(R"("l1_r_crv":)"), std::string::npos);
    EXPECT_LT(saved.find(R"("l2_r_crv":)"), saved.find(R"("sub_wave":5)"));

    Rig other;
    ASSERT_TRUE(test_support::restoreJson(other.node, saved).has_value());
    EXPECT_EQ(test_support::savedJson(other.node), saved);
    EXPECT_EQ(other.data().lines[1].fd_crv.value, d.lines[1].fd_crv.value);

    // A partial file keeps the defaults; a stored glide of 10 (past its range) is kept as
    // saved and played as the range's end, 3: a one-pole glide with a 0.6 s time constant.
    Rig partial;
    ASSERT_TRUE(
        test_support::restoreJson(partial.node, R"({"CS80":{"porta":10,"porta_mode":1,"l2_lpf":1234}})").has_value());
    EXPECT_EQ(partial.data().lines[1].lpf.value, 1234.0f);
    EXPECT_EQ(partial.data().lines[0].lpf.value, 8000.0f);
    EXPECT_EQ(partial.data().lines[1].pw.value, 0.35f);
    EXPECT_FALSE(partial.data().lines[1].saw.value);
    EXPECT_EQ(partial.node.inputs.size(), 1u + mod_input_count);
    Rig reread;
    ASSERT_TRUE(test_support::restoreJson(reread.node, test_support::savedJson(partial.node)).has_value());
    EXPECT_EQ(reread.data().porta.value, 10.0f);
    reread.note(note_on, 60);
    reread.blocks();
    reread.note(note_on, 72);  // a free voice glides in from 60
    reread.blocks(10);
    const double g = 1 - std::exp(-1.0 / (rate * 0.6));
    const double expected = 72 - 12 * std::pow(1 - g, 2560);
    EXPECT_NEAR(reread.state().voice_states[1].current_pitch, expected, 2e-3);
}

TEST(CS80, RandomiseDrawsEveryNumberButNeverTheWaveSwitches) {
    Rig rig;
    RandomizePrng prng;
    prng.seed(7);
    const Data before = rig.data();
    bool porta_changed = false;
    for (int k = 0; k < 10; ++k) {
        randomizeParameters(rig.node, prng);
        for (size_t l = 0; l < line_count; ++l) {
            EXPECT_EQ(rig.data().lines[l].saw.value, before.lines[l].saw.value);
            EXPECT_EQ(rig.data().lines[l].pulse.value, before.lines[l].pulse.value);
        }
        porta_changed |= rig.data().porta_mode.value != before.porta_mode.value;
    }
    EXPECT_TRUE(porta_changed);
    EXPECT_NE(rig.data().lines[1].r_crv.value, before.lines[1].r_crv.value);
    EXPECT_NE(rig.data().brilliance.value, before.brilliance.value);
}

TEST(CS80, NotesTakeVoicesByTheSlotRule) {
    Rig rig;
    for (LineParams& l : rig.data().lines) {
        l.a.value = 0.001f;
        l.r.value = 5;
    }
    // A repeated key: the first voice releases, a second sounds; one note-off ends it.
    rig.note(note_on, 60);
    rig.note(note_on, 60, 100, 10);
    rig.blocks();
    EXPECT_TRUE(rig.state().voices[0].released);
    EXPECT_TRUE(rig.state().voices[1].active);
    EXPECT_FALSE(rig.state().voices[1].released);
    EXPECT_EQ(rig.state().display_voice, 1u);
    rig.note(note_off, 60);
    rig.blocks();
    EXPECT_TRUE(rig.state().voices[1].released);
    EXPECT_EQ(rig.active(), 2u) << "both ring out";

    // Eight voices busy: the ninth takes the one started longest ago (voice 0, releasing),
    // keeping its pitch and restarting its envelopes from their levels.
    for (uint8_t p = 61; p < 67; ++p) rig.note(note_on, p);
    rig.blocks();
    ASSERT_EQ(rig.active(), 8u);
    const LineState before = rig.state().voice_states[0].lines[0];
    rig.note(note_on, 90);
    rig.blocks();
    EXPECT_EQ(rig.state().voices[0].pitch, 90);
    EXPECT_EQ(rig.state().voice_states[0].lines[0].amp_attack_start, before.amp_level);
    EXPECT_GT(before.amp_level, 0.01f);

    // A note-off of a pitch no voice holds changes nothing.
    Rig a, b;
    for (Rig* r : {&a, &b}) r->note(note_on, 64);
    b.note(note_off, 65);
    EXPECT_EQ(a.left(2), b.left(2));
}

TEST(CS80, GlideModesAndTheFirstNote) {
    // The very first note never glides; mode 1 glides a new voice from the last note-on;
    // mode 2 plays the gliding pitch in semitone steps, 60.5 sounding as 61.
    for (int mode : {0, 1, 2}) {
        SCOPED_TRACE(mode);
        Rig rig;
        rig.data().porta_mode.value = mode;
        rig.data().porta.value = 3;
        rig.note(note_on, 48);
        rig.blocks();
        EXPECT_EQ(rig.state().voice_states[0].current_pitch, 48.0f);
        rig.note(note_on, 72);
        rig.blocks();
        const float pitch = rig.state().voice_states[1].current_pitch;
        if (mode == 0) {
            EXPECT_EQ(pitch, 72.0f);
        } else {
            EXPECT_GT(pitch, 48.0f);
            EXPECT_LT(pitch, 49.0f);
        }
    }

    // The oscillator phase over one block tells the pitch played.
    const auto phaseStep = [](int mode) {
        Rig rig;
        rig.plain();
        rig.data().porta_mode.value = mode;
        rig.data().porta.value = 10;
        rig.note(note_on, 61);
        rig.blocks();
        VoiceState& v = rig.state().voice_states[0];
        v.current_pitch = 60.5f;
        const float start = v.lines[0].phase;
        rig.blocks();
        return std::fmod(v.lines[0].phase - start + 1.0f, 1.0f);
    };
    const auto expectedStep = [](double pitch) {
        const double hz = 440 * std::exp2((pitch - 69) / 12);
        return std::fmod(256 * hz / rate, 1.0);
    };
    EXPECT_NEAR(phaseStep(2), expectedStep(61), 1e-3);
    EXPECT_NEAR(phaseStep(1), expectedStep(60.5), 1e-3);
}

TEST(CS80, OneLineFollowsItsEnvelopesAndOscillatorFormulas) {
    uint32_t noise = noise_seed;
    // Times of 0 act as 0.0001 s: the attack takes 4.41 frames.
    {
        LineState l;
        l.amp_stage = stage::attack;
        LineFrame p = openLine();
        p.a = 0;
        p.d = 0;
        p.s = 0.5f;
        processLine(l, p, noise, rate, 440, 0, 60, 0);
        EXPECT_NEAR(l.amp_level, (1 / rate) / 0.0001f, 1e-5);
        for (int i = 0; i < 4; ++i) processLine(l, p, noise, rate, 440, 0, 60, 0);
        EXPECT_EQ(l.amp_stage, stage::decay);
        for (int i = 0; i < 5; ++i) processLine(l, p, noise, rate, 440, 0, 60, 0);
        EXPECT_EQ(l.amp_stage, stage::sustain);
        EXPECT_EQ(l.amp_level, 0.5f);
    }
    // Saw and Pulse off, Noise 0: only the sine, added after the filters.
    {
        LineState l;
        l.amp_stage = stage::sustain;
        LineFrame p = openLine();
        p.sine = 1;
        p.hpf = 20000;  // would remove anything that went through the filters
        double worst = 0;
        for (int n = 0; n < 200; ++n) {
            const float y = processLine(l, p, noise, rate, 441, 0, 60, 0);
            worst = std::max(worst, std::abs(y - std::sin(2 * std::numbers::pi * 441 * n / rate)));
        }
        EXPECT_LT(worst, 1e-3);
    }
    // The filter envelope: from IL to AL, down to zero and held there; -1 while held.
    {
        LineState l;
        l.amp_stage = stage::sustain;
        l.filter_stage = stage::attack;
        l.filter_start = -0.4f;
        LineFrame p = openLine();
        p.al = 0.6f;
        p.fa = 0.001f;
        p.fd = 0.001f;
        processLine(l, p, noise, rate, 440, 0, 60, 0);
        EXPECT_NEAR(l.filter_level, -0.4f + 1.0f * (1 / rate) / 0.001f, 1e-4);
        for (int i = 0; i < 100; ++i) processLine(l, p, noise, rate, 440, 0, 60, 0);
        EXPECT_EQ(l.filter_stage, stage::held_at_zero);
        EXPECT_EQ(l.filter_level, 0.0f);
    }
}

TEST(CS80, ExtremeSettingsStayFinite) {
    struct Case {
        const char* name;
        void (*set)(Data&);
    };
    const Case cases[] = {
        {"resonance 0 and negative", [](Data& d) { d.lines[0].res.value = 0; d.lines[1].res.value = -3; }},
        {"everything pushed up",
         [](Data& d) {
             d.brilliance.value = 1;
             d.sub_vcf.value = 1;
             for (LineParams& l : d.lines) {
                 l.kbd.value = 1;
                 l.al.value = 1;
                 l.lpf.value = 20000;
                 l.hpf.value = 20000;
                 l.res.value = 10;
                 l.noise.value = 1;
             }
         }},
        {"everything pushed down",
         [](Data& d) {
             d.brilliance.value = -1;
             d.touch_brill.value = 1;
             for (LineParams& l : d.lines) {
                 l.al.value = -1;
                 l.il.value = -1;
                 l.lpf.value = 0;
                 l.hpf.value = 0;
             }
         }},
        {"stored values far outside",
         [](Data& d) {
             d.porta.value = 0;
             d.porta_mode.value = 7;
             d.ens_depth.value = 1000;
             d.sub_speed.value = -40;
             d.rm_speed.value = 1e6f;
             d.lines[0].a.value = 0;
             d.lines[1].r.value = -1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        c.set(rig.data());
        for (uint8_t p : {0, 60, 127}) rig.note(note_on, p, 1);
        for (int b = 0; b < 40; ++b) {
            rig.blocks();
            for (uint64_t i = 0; i < blockLength(); ++i) {
                ASSERT_TRUE(std::isfinite(rig.out().left[i]) && std::isfinite(rig.out().right[i])) << b << " " << i;
                ASSERT_LT(std::abs(rig.out().left[i]), 100.0f);
            }
        }
    }
}

TEST(CS80, APlayedNoteSoundsAtItsPitch) {
    for (uint8_t pitch : {45, 69, 81}) {
        SCOPED_TRACE(int(pitch));
        Rig rig;
        rig.plain();
        rig.note(note_on, pitch);
        rig.blocks(4);
        const std::vector<float> got = rig.left(64);
        const double hz = 440 * std::exp2((pitch - 69) / 12.0);
        const double found = test_support::strongestFrequency(got, rate, hz * 0.8, hz * 1.2, 1);
        EXPECT_NEAR(found, hz, hz * 0.005);
    }
}

TEST(CS80, TheEnsembleSplitsTheSumIntoDelayedTaps) {
    // Mix 0: mono. Mix 1 with depth 0: both sides 0.99 x the sum 12 ms later.
    Rig dry, wet;
    for (Rig* r : {&dry, &wet}) {
        r->plain();
        r->data().lines[1].pulse.value = 1;
        r->data().lines[0].noise.value = 0;
        r->note(note_on, 57);
    }
    wet.data().ens_mix.value = 1;
    wet.data().ens_depth.value = 0;
    const std::vector<float> d = dry.left(6);
    EXPECT_TRUE(std::equal(dry.out().left, dry.out().left + blockLength(), dry.out().right));
    std::vector<float> l, r;
    for (int b = 0; b < 6; ++b) {
        wet.blocks();
        l.insert(l.end(), wet.out().left, wet.out().left + blockLength());
        r.insert(r.end(), wet.out().right, wet.out().right + blockLength());
    }
    const float delay = rate * 0.012f;
    const size_t whole = size_t(delay);
    const float part = delay - float(whole);
    double worst = 0;
    for (size_t n = whole + 1; n < d.size(); ++n) {
        const double expected = 0.99 * (d[n - whole] * (1 - part) + d[n - whole - 1] * part);
        worst = std::max({worst, std::abs(l[n] - expected), std::abs(r[n] - expected)});
    }
    EXPECT_LT(worst, 1e-5);
    EXPECT_GT(*std::max_element(l.begin(), l.end()), 0.05f);
}

TEST(CS80, TheRingModulatorAndSubOscillator) {
    // A depth of at most 0.001 leaves the signal untouched; the sweep runs regardless.
    std::vector<float> outputs[3];
    const float depths[] = {0, 0.001f, 0.5f};
    for (int k = 0; k < 3; ++k) {
        Rig rig;
        rig.data().rm_depth.value = depths[k];
        rig.data().rm_sweep.value = 1;
        rig.note(note_on, 60);
        outputs[k] = rig.left(4);
        EXPECT_EQ(rig.state().sweep.stage, 1);
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_NE(outputs[0], outputs[2]);

    // Sample and hold starts at 0 and changes only in the block where its phase wraps.
    Rig rig;
    rig.data().sub_wave.value = 5;
    rig.data().sub_speed.value = 30;
    EXPECT_EQ(rig.state().sub_held, 0.0f);
    int changes = 0;
    for (int b = 0; b < 40; ++b) {
        const float phase = rig.state().sub_phase, held = rig.state().sub_held;
        rig.blocks();
        const bool wrapped = rig.state().sub_phase < phase;
        EXPECT_EQ(rig.state().sub_held != held, wrapped) << b;
        changes += wrapped;
    }
    EXPECT_GE(changes, 5);

    // The sub-oscillator wave driven past either end plays that end.
    const auto played = [](int32_t set, int16_t driven) {
        Rig r;
        r.data().sub_vco.value = 1;
        r.data().sub_speed.value = 30;
        r.data().sub_wave.value = set;
        if (driven) {
            int16_t* input = r.integerInput(22);
            std::fill(input, input + blockLength(), driven);
        }
        r.note(note_on, 69);
        return r.left(8);
    };
    EXPECT_EQ(played(0, 9), played(5, 0));
    EXPECT_EQ(played(3, -6), played(0, 0));
    EXPECT_NE(played(0, 0), played(5, 0));
}

TEST(CS80, UnpluggingNotesReleasesAndPauseSilences) {
    Rig rig;
    for (LineParams& l : rig.data().lines) {
        l.a.value = 0.001f;
        l.d.value = 0.01f;
        l.r.value = 0.01f;
        l.fa.value = 0.001f;
        l.fd.value = 0.01f;
    }
    rig.note(note_on, 64);
    rig.blocks(10);
    EXPECT_EQ(rig.state().playheads[2], 2.5f);
    EXPECT_EQ(rig.state().playheads[0], -1.0f) << "the filter envelope is held at zero";
    rig.node.inputs[input_notes].connection_count = 0;
    rig.blocks(4);
    EXPECT_EQ(rig.active(), 0u);
    rig.data().ens_mix.value = 0;
    rig.blocks();
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
    for (float p : rig.state().playheads) EXPECT_EQ(p, -1.0f);

    // After a pause the next note rises from silence; the free-running phases go on.
    rig.node.inputs[input_notes].connection_count = 1;
    rig.note(note_on, 64);
    rig.blocks(2);
    const float lfo = rig.state().pwm_phase[1], ensemble = rig.state().ensemble_phase;
    rig.node.onPause(rig.node);
    EXPECT_EQ(rig.active(), 0u);
    EXPECT_EQ(rig.state().note_counter, 0u);
    EXPECT_EQ(rig.state().pwm_phase[1], lfo);
    EXPECT_EQ(rig.state().ensemble_phase, ensemble);
    EXPECT_EQ(rig.state().ensemble_line[100], 0.0f);
    rig.node.process(rig.node);
    EXPECT_TRUE(test_support::blockIs(rig.out(), 0, 0));
    rig.note(note_on, 64);
    rig.blocks();
    EXPECT_EQ(rig.state().voice_states[0].lines[0].amp_attack_start, 0.0f);
}

// The factory presets: twenty complete records under their names.
std::vector<std::pair<std::string, std::string>> factoryPresets() {
    std::vector<std::pair<std::string, std::string>> files;
    constexpr std::string_view folder = "presets/CS80/";
    for (const auto& file : starter_content::embeddedFiles())
        if (file.path.starts_with(folder))
            files.emplace_back(std::string(file.path.substr(folder.size())),
                               std::string(reinterpret_cast<const char*>(file.bytes), file.size));
    return files;
}

TEST(CS80, TheFactoryPresetsAreTwentyFullRecords) {
    const auto files = factoryPresets();
    ASSERT_EQ(files.size(), 20u);
    EXPECT_EQ(files.front().first, "01 Main Titles Brass.json");
    EXPECT_EQ(files.back().first, "20 Metallic Drone.json");
    for (const auto& [name, text] : files) {
        SCOPED_TRACE(name);
        const nlohmann::json j = nlohmann::json::parse(text);
        ASSERT_EQ(j.size(), 1u);
        const nlohmann::json& record = j.at("CS80");
        EXPECT_EQ(record.size(), param_count);
        for (const ParamDef& row : params_array) EXPECT_TRUE(record.contains(row.key)) << row.key;
        EXPECT_EQ(record.at("master_vol"), 0.5);
        Rig rig;
        ASSERT_TRUE(test_support::restoreJson(rig.node, text).has_value());
    }

    // "06 Ring Growl": all 72 values as the record given in full has them.
    const auto growl = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.first == "06 Ring Growl.json"; });
    ASSERT_NE(growl, files.end());
    std::map<std::string, double> expected = {
        {"porta_mode", 0},  {"porta", 0.15},     {"detune2", 8},    {"touch_level", 0.7}, {"touch_brill", 0.5},
        {"master_vol", 0.5}, {"sub_wave", 0},    {"sub_speed", 5},  {"sub_vco", 0.08},    {"sub_vcf", 0},
        {"sub_vca", 0},     {"rm_depth", 0.65},  {"rm_speed", 32},  {"rm_sweep", 0.85},   {"rm_atk", 0.02},
        {"rm_dec", 1.4},    {"ens_depth", 0.4},  {"ens_rate", 0.6}, {"ens_mix", 0.35},    {"brilliance", 0},
    };
    const std::pair<std::string, double> line_one[] = {
        {"saw", 1}, {"pulse", 1}, {"pw", 0.42}, {"pwm", 0},    {"pwm_speed", 0.6}, {"noise", 0}, {"sine", 0},
        {"hpf", 20}, {"lpf", 2400}, {"res", 1.6}, {"kbd", 0.5}, {"level", 0.8},   {"il", -0.4}, {"al", 0.5},
        {"fa", 0.06}, {"fd", 0.9},  {"fr", 0.4},  {"fa_crv", 0}, {"fd_crv", 0},   {"a", 0.03},  {"d", 0.7},
        {"s", 0.8},  {"r", 0.5},   {"a_crv", 0}, {"d_crv", 0},  {"r_crv", 0},
    };
    for (const auto& [key, value] : line_one) {
        expected["l1_" + key] = value;
        expected["l2_" + key] = value;
    }
    // Line II as line I but for these.
    for (const auto& [key, value] : {std::pair<std::string, double>{"pulse", 0}, {"pw", 0.5}, {"lpf", 2000},
                                     {"level", 0.75}, {"fa", 0.07}, {"fd", 1.0}})
        expected["l2_" + key] = value;
    ASSERT_EQ(expected.size(), param_count);
    Rig loaded;
    ASSERT_TRUE(test_support::restoreJson(loaded.node, growl->second).has_value());
    const nlohmann::json record = nlohmann::json::parse(test_support::savedJson(loaded.node)).at("CS80");
    ASSERT_EQ(record.size(), param_count);
    for (const auto& [key, value] : expected) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(record.contains(key));
        const nlohmann::json& v = record.at(key);
        const double got = v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
        EXPECT_NEAR(got, value, 1e-6 * std::max(1.0, std::abs(value)));
    }

    // Loading it while notes sound keeps the voices and changes the sound at once: beside
    // a twin that keeps the default patch (the two play sample for sample alike until
    // then), the output departs by a good share of its level.
    Rig rig, twin;
    for (Rig* r : {&rig, &twin}) {
        r->note(note_on, 60);
        r->note(note_on, 64);
    }
    EXPECT_EQ(rig.left(2), twin.left(2));
    ASSERT_TRUE(test_support::restoreJson(rig.node, growl->second).has_value());
    EXPECT_EQ(rig.active(), 2u);
    const std::vector<float> after = rig.left(16), unchanged = twin.left(16);
    double difference = 0, level = 0;
    for (size_t i = 0; i < after.size(); ++i) {
        difference += double(after[i] - unchanged[i]) * (after[i] - unchanged[i]);
        level += double(unchanged[i]) * unchanged[i];
    }
    EXPECT_GT(*std::max_element(after.begin(), after.end()), 0.01f);
    EXPECT_GT(std::sqrt(difference / level), 0.3) << "the preset is heard";
}

}  // namespace
}  // namespace graph::nodes::oscillators::cs80
