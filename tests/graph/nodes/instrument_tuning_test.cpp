// The tuning table: every instrument plays A4 at 440 Hz within half a cent at every rate
// the settings offer, and after the engine rate changes under a node already made. The
// pitch is measured from what the node writes (the peak of a windowed spectrum near
// 440 Hz), not from its internals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/core/engine_globals.h"
#include "graph/nodes/oscillators/cs80.h"
#include "graph/nodes/oscillators/electric_piano.h"
#include "graph/nodes/oscillators/fm_synth.h"
#include "graph/nodes/oscillators/modal_designer.h"
#include "graph/nodes/oscillators/modal_synth.h"
#include "graph/nodes/oscillators/poly_synth.h"
#include "graph/nodes/samplers/drum_rack.h"
#include "graph/nodes/samplers/poly_sampler.h"
#include "graph/nodes/samplers/sampler.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "graph/nodes/samplers/soundfont_player.h"
#include "graph/signals/note.h"
#include "support/sf2_writer.h"

namespace graph::nodes {
namespace {

constexpr double played_seconds = 0.7;
constexpr double measured_seconds = 0.5;  // the end of what was played

// |sum of y[n] e^(-j 2 pi f n / rate)| of samples already windowed, by a rotating phasor.
double magnitudeAt(const std::vector<double>& y, double hz, double rate) {
    const double w = 2 * std::numbers::pi * hz / rate;
    const double cw = std::cos(w), sw = std::sin(w);
    double re = 0, im = 0, pr = 1, pi = 0;
    for (const double v : y) {
        re += v * pr;
        im -= v * pi;
        const double next = pr * cw - pi * sw;
        pi = pr * sw + pi * cw;
        pr = next;
    }
    return std::hypot(re, im);
}

// The frequency of the strongest component within 40 cents of `hz`, from a Hann-windowed
// spectrum: a grid of steps of a 400th, then a golden-section search of the peak to a
// millionth of `hz`.
double pitchNear(const std::vector<float>& x, double rate, double hz) {
    std::vector<double> y(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        y[i] = x[i] * (0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(x.size() - 1)));
    const double low = hz * std::exp2(-40.0 / 1200), high = hz * std::exp2(40.0 / 1200), step = hz / 400;
    double best = low, best_magnitude = -1;
    for (double f = low; f <= high; f += step) {
        const double m = magnitudeAt(y, f, rate);
        if (m > best_magnitude) best_magnitude = m, best = f;
    }
    double a = best - step, b = best + step;
    const double g = (std::sqrt(5.0) - 1) / 2;
    double c = b - g * (b - a), d = a + g * (b - a);
    double mc = magnitudeAt(y, c, rate), md = magnitudeAt(y, d, rate);
    while (b - a > hz * 1e-6) {
        if (mc > md) {
            b = d, d = c, md = mc;
            c = b - g * (b - a);
            mc = magnitudeAt(y, c, rate);
        } else {
            a = c, c = d, mc = md;
            d = a + g * (b - a);
            md = magnitudeAt(y, d, rate);
        }
    }
    return (a + b) / 2;
}

double noteHz(uint8_t pitch) { return 440 * std::exp2((pitch - 69) / 12.0); }
double centsFrom(double hz, double expected) { return 1200 * std::log2(hz / expected); }

// The last `measured_seconds` of the left channel of `blocks` blocks of `run`.
template <typename Run>
std::vector<float> record(Run&& run, const AudioBuffer& out, float rate) {
    const uint64_t frames = blockLength();
    const uint64_t blocks = uint64_t(std::ceil(played_seconds * rate / double(frames)));
    std::vector<float> left;
    for (uint64_t b = 0; b < blocks; ++b) {
        run(b);
        left.insert(left.end(), out.left, out.left + frames);
    }
    const size_t keep = size_t(measured_seconds * rate);
    return std::vector<float>(left.end() - std::ptrdiff_t(keep), left.end());
}

struct TuningTest : test_support::StoreFixture {
    std::string sine;  // one second of 440 Hz at 44.1 kHz: 440 whole periods
    std::string font;
    void SetUp() override {
        test_support::StoreFixture::SetUp();
        sine = sineFile("a440.wav", 44100, 44100.0f / 440.0f);
        font = path("sine.sf2");
        test_support::writeSoundFont(font, test_support::threePresets());  // preset 0 plays key 69 at 440 Hz
    }
    void TearDown() override {
        engine_sample_rate.store(44100.0f);
        test_support::StoreFixture::TearDown();
    }
};

// `pitch` played from the first block on `rig`'s Notes cable `notes`, at `rate`.
std::vector<float> playNote(test_support::SamplerRig& rig, NoteBuffer& notes, uint8_t pitch, float rate) {
    return record(
        [&](uint64_t b) {
            notes.count = 0;
            if (b == 0) notes.push({.kind = note_on, .pitch = pitch, .velocity = 100});
            rig.run();
        },
        rig.out(), rate);
}

// A synthesizer made at `made_at` with its record set by `set`, then `pitch` (A4 unless
// said) at `plays_at`.
template <typename State>
std::vector<float> playSynth(NodeInitFn init, float made_at, float plays_at, std::function<void(State&)> set,
                             uint8_t pitch = 69) {
    engine_sample_rate.store(made_at);
    test_support::SamplerRig rig(init, made_at);
    NoteBuffer& notes = rig.pool().note(rig.cable(0, SignalKind::Note));
    if (set) set(rig.state<State>());
    engine_sample_rate.store(plays_at);
    return playNote(rig, notes, pitch, plays_at);
}

TEST_F(TuningTest, EveryInstrumentPlaysA4At440HzAtEveryRateAndAfterARateChange) {
    namespace osc = oscillators;
    namespace smp = samplers;
    struct Instrument {
        const char* name;
        std::function<std::vector<float>(float made_at, float plays_at)> play;
    };
    const Instrument instruments[] = {
        {"Simp Synth", [](float m, float p) { return playSynth<osc::poly_synth::State>(osc::poly_synth::init, m, p, {}); }},
        {"FM Synth",
         [](float m, float p) {
             return playSynth<osc::fm_synth::State>(osc::fm_synth::init, m, p, [](osc::fm_synth::State& s) {
                 s.data.algorithm.value = 4;  // "Add" with operator 1 alone: a sine at the note
                 s.data.ops[1].level.value = 0;
                 s.data.ops[2].level.value = 0;
             });
         }},
        {"CS-80",
         [](float m, float p) {
             // Without what moves the pitch on purpose: line II's detune, the vibrato, the
             // chorus, and the width modulation of line II's pulse (its fundamental's phase
             // follows the width).
             return playSynth<osc::cs80::State>(osc::cs80::init, m, p, [](osc::cs80::State& s) {
                 s.data.detune2.value = 0;
                 s.data.sub_vco.value = 0;
                 s.data.ens_mix.value = 0;
                 s.data.lines[1].pwm.value = 0;
                 for (osc::cs80::LineParams& l : s.data.lines) l.il.value = l.al.value = 0;  // a still filter
             });
         }},
        {"Modal Synth", [](float m, float p) { return playSynth<osc::modal_synth::State>(osc::modal_synth::init, m, p, {}); }},
        {"Electric Piano",
         [](float m, float p) { return playSynth<osc::electric_piano::State>(osc::electric_piano::init, m, p, {}); }},
        {"Modal Designer",
         [](float m, float p) { return playSynth<osc::modal_designer::State>(osc::modal_designer::init, m, p, {}); }},
        {"Sampler Synth",
         [this](float m, float p) {
             engine_sample_rate.store(m);
             test_support::SamplerRig rig(smp::poly_sampler::init, m);
             NoteBuffer& notes = rig.pool().note(rig.cable(0, SignalKind::Note));
             rig.drop(sine);
             storeRelaxed(rig.state<smp::poly_sampler::State>().data.loop_mode, smp::poly_sampler::LoopMode::Forward);
             engine_sample_rate.store(p);
             return playNote(rig, notes, 69, p);
         }},
        {"Sampler",
         [this](float m, float p) {
             engine_sample_rate.store(m);
             test_support::SamplerRig rig(smp::sampler::init, m);
             uint8_t* trig = rig.pool().gate(rig.cable(smp::sampler::input_trig, SignalKind::Gate));
             rig.drop(sine);
             engine_sample_rate.store(p);
             return record(
                 [&](uint64_t) {
                     std::fill(trig, trig + blockLength(), uint8_t(1));
                     rig.run();
                 },
                 rig.out(), p);
         }},
        {"Drum Rack",
         [this](float m, float p) {
             engine_sample_rate.store(m);
             test_support::SamplerRig rig(smp::drum_rack::init, m, [](gui::GUINode&, Node& n) {
                 smp::drum_rack::refresh(n.data<smp::drum_rack::State>());
             });
             NoteBuffer& notes = rig.pool().note(rig.cable(0, SignalKind::Note));
             rig.drop(sine);  // pad 0, note 60
             engine_sample_rate.store(p);
             return playNote(rig, notes, 60, p);
         }},
        {"SoundFont Player",
         [this](float m, float p) {
             engine_sample_rate.store(m);
             test_support::SamplerRig rig(smp::soundfont_player::init, m);
             NoteBuffer& notes = rig.pool().note(rig.cable(0, SignalKind::Note));
             auto& s = rig.state<smp::soundfont_player::State>();
             smp::soundfont_player::setSoundFontPath(s, font.data(), font.size());
             rig.run();
             engine_sample_rate.store(p);
             smp::soundfont_player::refreshGUI(rig.gui_node, rig.node);  // the main loop's next frame
             return playNote(rig, notes, 69, p);
         }},
    };
    struct Rates {
        float made_at, plays_at;
    };
    const Rates rates[] = {{44100, 44100}, {48000, 48000}, {96000, 96000}, {192000, 192000},
                           {44100, 48000}, {48000, 96000}, {192000, 44100}};
    std::printf("%-18s", "cents from 440 Hz");
    for (const Rates& r : rates) {
        if (r.made_at == r.plays_at) std::printf(" %9.0f", r.plays_at);
        else std::printf(" %4.0fk>%3.0fk", r.made_at / 1000, r.plays_at / 1000);
    }
    std::printf("\n");
    for (const Instrument& instrument : instruments) {
        std::printf("%-18s", instrument.name);
        for (const Rates& r : rates) {
            const std::vector<float> heard = instrument.play(r.made_at, r.plays_at);
            const double cents = centsFrom(pitchNear(heard, r.plays_at, 440), 440);
            std::printf(" %9.3f", cents);
            EXPECT_LT(std::abs(cents), 0.5) << instrument.name << " made at " << r.made_at << " Hz, playing at "
                                            << r.plays_at << " Hz";
            double energy = 0;
            for (float v : heard) energy += double(v) * v;
            EXPECT_GT(energy, 1e-3) << instrument.name << " is silent at " << r.plays_at << " Hz";
        }
        std::printf("\n");
    }
}

// The resonators of the struck instruments keep their tuning at the ends of the keyboard
// too, where single-precision coefficients would round a bass note's angle away at a
// high rate.
TEST(ResonatorTuning, StruckInstrumentsAreInTuneAtBothEndsOfTheKeyboard) {
    namespace osc = oscillators;
    struct Instrument {
        const char* name;
        NodeInitFn init;
    };
    const Instrument instruments[] = {{"Modal Synth", osc::modal_synth::init},
                                      {"Electric Piano", osc::electric_piano::init},
                                      {"Modal Designer", osc::modal_designer::init}};
    for (const Instrument& instrument : instruments) {
        for (const float rate : {44100.0f, 192000.0f}) {
            for (const uint8_t pitch : {uint8_t(21), uint8_t(33), uint8_t(96), uint8_t(108)}) {
                const std::vector<float> heard = playSynth<osc::modal_synth::State>(
                    instrument.init, rate, rate, {}, pitch);
                const double cents = centsFrom(pitchNear(heard, rate, noteHz(pitch)), noteHz(pitch));
                std::printf("%-15s %6.0f Hz note %3d: %7.3f cents\n", instrument.name, rate, int(pitch), cents);
                EXPECT_LT(std::abs(cents), 0.5) << instrument.name << " note " << int(pitch) << " at " << rate;
            }
        }
    }
    engine_sample_rate.store(44100.0f);
}

}  // namespace
}  // namespace graph::nodes
