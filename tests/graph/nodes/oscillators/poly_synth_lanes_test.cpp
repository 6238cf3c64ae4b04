// The Simp Synth's voices in vector lanes, every lane count this processor runs, against
// a double-precision reference of the voice: ten seconds of overlapping and stolen notes
// with every knob swept across its range, the cutoff and resonance moved frame by frame
// through their modulation inputs (the cutoff up to 0.49 of the rate), every waveform,
// unison count and filter type. The reference follows the instrument's single-precision
// phases and envelopes (its stage times and levels are the records' own) and works out
// the waveforms, the waveshaper, the pan, the filter design and the filter in double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/nodes/oscillators/poly_synth.h"
#include "graph/nodes/oscillators/synth_rig.h"
#include "graph/signals/note.h"
#include "support/reference_render.h"

namespace graph::nodes::oscillators::poly_synth {
namespace {

namespace sv = synth_voices;
using test_support::ReferenceSvf;

constexpr float rate = 40000.0f;  // 0.49 of it lies below the cutoff's 20 kHz

// The Simp Synth's voice, written from its formula in double precision.
struct ReferenceVoice {
    float phase1[max_unison] = {}, phase2[max_unison] = {}, ratio[max_unison] = {}, pan[max_unison] = {};
    sv::LinearEnvelope amp, filter;
    ReferenceSvf left, right;
    float frequency = 0;
};

double edge(double t, double dt) {
    if (t < dt) return 0.5 * (1 - t / dt) * (1 - t / dt);
    if (t > 1 - dt) return 0.5 * (1 + (t - 1) / dt) * (1 + (t - 1) / dt);
    return 0;
}

double wave(int w, double t, double dt) {
    switch (w) {
        case 0:
            return std::sin(2 * std::numbers::pi * t);
        case 1:
            return (t < 0.5 ? 1.0 : -1.0) - edge(t, dt) + edge(t + 0.5 - std::trunc(t + 0.5), dt);
        case 2:
            return 2 * t - 1 - edge(t, dt);
        default:
            return t < 0.5 ? 4 * t - 1 : 3 - 4 * t;
    }
}

struct Reference {
    ReferenceVoice voices[voice_count];
    NoteSlot slots[voice_count];
    uint32_t counter = 0;

    void noteOn(const Data& d, uint8_t pitch, uint8_t velocity) {
        const size_t k = sv::startNote(slots, counter, pitch, velocity, 0);
        ReferenceVoice& v = voices[k];
        sv::startEnvelope(v.amp);
        sv::startEnvelope(v.filter);
        v.left.clear();
        v.right.clear();
        v.frequency = 440.0f * std::exp2((float(pitch) - 69.0f) / 12.0f);
        const int n = std::clamp(d.unison_voices.value, 0, 3) + 1;
        for (int j = 0; j < int(max_unison); ++j) {
            v.phase1[j] = v.phase2[j] = v.pan[j] = 0;
            v.ratio[j] = 1;
            if (n == 1 || j >= n) continue;
            v.phase1[j] = unison_start_phases[j][0];
            v.phase2[j] = unison_start_phases[j][1];
            v.pan[j] = float(j) / float(n - 1) * 2.0f - 1.0f;
            v.ratio[j] = std::exp2(v.pan[j] * d.unison_spread.value * 50.0f / 1200.0f);
        }
    }
    void noteOff(uint8_t pitch) {
        if (const auto k = sv::noteOffSlot(slots, pitch)) {
            slots[*k].released = 1;
            sv::releaseEnvelope(voices[*k].amp);
            sv::releaseEnvelope(voices[*k].filter);
        }
    }

    // One frame at cutoff and Q (the modulated values of the frame).
    std::pair<double, double> frame(const Data& d, double cutoff, double q) {
        const int w1 = d.osc1_waveform.value, w2 = d.osc2_waveform.value, n = d.unison_voices.value + 1;
        const double mix = d.osc_mix.value, fm = d.fm_amount.value, shape = d.waveshape.value;
        const double spread = d.unison_spread.value;
        // The second oscillator's ratio and the envelope times as the instrument keeps them.
        const float r2 =
            std::exp2(((d.osc2_detune.value - 0.5f) * 48.0f * 100.0f + (d.osc2_fine.value - 0.5f) * 200.0f) / 1200.0f);
        const auto times = [](const ModParam& a, const ModParam& b, const ModParam& s, const ModParam& r) {
            return sv::LinearAdsr{std::max(a.value, sv::min_stage_seconds), std::max(b.value, sv::min_stage_seconds),
                                  s.value, std::max(r.value, sv::min_stage_seconds)};
        };
        const sv::LinearAdsr amp = times(d.amp_attack, d.amp_decay, d.amp_sustain, d.amp_release);
        const sv::LinearAdsr filt = times(d.filt_attack, d.filt_decay, d.filt_sustain, d.filt_release);
        const float dt = 1.0f / rate;
        double left = 0, right = 0;
        for (size_t k = 0; k < voice_count; ++k) {
            if (!slots[k].active) continue;
            ReferenceVoice& v = voices[k];
            const float a = sv::stepEnvelope(v.amp, amp, dt);
            const float fl = sv::stepEnvelope(v.filter, filt, dt);
            if (v.amp.stage == uint8_t(sv::EnvelopeStage::idle)) {
                slots[k].active = slots[k].released = 0;
                continue;
            }
            double l = 0, r = 0;
            for (int j = 0; j < n; ++j) {
                const float inc1 = v.frequency * v.ratio[j] / rate;
                const float inc2 = v.frequency * r2 * v.ratio[j] / rate;
                const double o1 = wave(w1, v.phase1[j], inc1);
                const double offset = v.phase2[j] + double(inc2) * fm * o1 * 4;
                const double o2 = wave(w2, offset - std::floor(offset), inc2);
                double s = (1 - mix) * o1 + mix * o2;
                if (shape >= 0.001f) {
                    const double g = (shape * 10 + 1) * s;
                    s = g / (std::abs(g) + 1);
                }
                l += std::max(1 - spread * v.pan[j], 0.0) * 0.707 * s;
                r += std::max(1 + spread * v.pan[j], 0.0) * 0.707 * s;
                const float next1 = v.phase1[j] + inc1, next2 = v.phase2[j] + inc2;
                v.phase1[j] = next1 - std::floor(next1);
                v.phase2[j] = next2 - std::floor(next2);
            }
            const double scale = 1 / std::sqrt(double(n));
            double fc = std::clamp(cutoff * (1 + 2 * double(d.filter_env.value) * fl), 20.0, 20000.0);
            fc = std::max(std::min(fc, 0.49 * rate), 20.0);
            const double res = std::clamp(q, 0.1, 10.0);
            const auto type = ReferenceSvf::Shape(d.filter_type.value);
            const double gain = double(a) * slots[k].velocity;
            left += v.left.step(type, fc, res, rate, l * scale) * gain;
            right += v.right.step(type, fc, res, rate, r * scale) * gain;
        }
        const double volume = d.master_vol.value;
        return {volume * left, volume * right};
    }
};

struct Rig : test_support::SynthRig {
    float* cutoff_mod = nullptr;
    float* res_mod = nullptr;
    Rig() : SynthRig(init) {
        for (auto [input, buffer] : {std::pair{input_cutoff_mod, &cutoff_mod}, {input_res_mod, &res_mod}}) {
            const uint64_t index = *fixture.pool.allocateBuffer(SignalKind::Control);
            node.inputs[input].buffer_index = index;
            node.inputs[input].connection_count = 1;
            *buffer = fixture.pool.control(index);
        }
    }
    Data& data() { return node.data<State>().data; }
};

// The knobs at time t: each swept over its range at its own pace; the waveforms, unison
// count and filter type stepped through every value. Phase modulation is swept only with
// an oscillator 2 that is continuous at its wrap (sine, triangle): elsewhere a phase on
// either side of the wrap by one rounding would jump the wave.
void setKnobs(Data& d, double t) {
    using test_support::sweep;
    const int step = int(t / 0.35);
    d.osc1_waveform.value = step % 4;
    d.osc2_waveform.value = (step / 4) % 4;
    d.unison_voices.value = int(t / 0.6) % 4;
    d.filter_type.value = int(t / 1.1) % 3;
    d.osc_mix.value = float(sweep(t, 1.7, 0, 1));
    d.osc2_detune.value = float(sweep(t, 2.9, 0, 1));
    d.osc2_fine.value = float(sweep(t, 1.3, 0, 1));
    const bool smooth = d.osc2_waveform.value == 0 || d.osc2_waveform.value == 3;
    d.fm_amount.value = smooth ? float(sweep(t, 0.9, 0, 1)) : 0.0f;
    d.waveshape.value = float(sweep(t, 2.3, 0, 1, 2));  // below 0.001 for a while, too
    d.filter_env.value = float(sweep(t, 3.1, 0, 1));
    d.unison_spread.value = float(sweep(t, 1.9, 0, 1));
    d.amp_attack.value = float(sweep(t, 4.3, 0.001, 0.3, 2));
    d.amp_decay.value = float(sweep(t, 3.7, 0.001, 0.5, 2));
    d.amp_sustain.value = float(sweep(t, 2.1, 0, 1));
    d.amp_release.value = float(sweep(t, 2.7, 0.001, 0.4, 2));
    d.filt_attack.value = float(sweep(t, 3.3, 0.001, 0.5, 2));
    d.filt_decay.value = float(sweep(t, 1.6, 0.001, 0.8, 2));
    d.filt_sustain.value = float(sweep(t, 2.5, 0, 1));
    d.filt_release.value = float(sweep(t, 3.9, 0.001, 0.5, 2));
    d.master_vol.value = float(sweep(t, 5.0, 0.3, 1));
    d.filter_cutoff.value = 20;  // the modulation turns it up
    d.filter_res.value = 0.1f;
}

TEST(PolySynthLanes, EveryLaneCountFollowsTheDoublePrecisionVoice) {
    const float made_at = sampleRate();
    engine_sample_rate.store(rate);
    for (const sv::LaneVariant& variant : laneVariants()) {
        Rig rig;
        rig.node.process = variant.process;
        Reference reference;
        test_support::Deviation deviation, level;  // level: the reference against silence
        const uint64_t block = blockLength();
        const uint64_t blocks = uint64_t(10 * rate) / block;
        uint8_t held[16] = {};
        int held_count = 0;
        for (uint64_t n = 0; n < blocks; ++n) {
            const double t = double(n * block) / rate;
            Data& d = rig.data();
            setKnobs(d, t);
            // Every 37 ms a note: on while fewer than twelve are held (the ninth on steals),
            // otherwise off for the oldest; events fall inside the block.
            std::vector<std::pair<uint16_t, std::pair<bool, uint8_t>>> events;
            if (n % 5 == 0) {
                const uint16_t frame = uint16_t((n * 37) % block);
                if (held_count < 12 && (n / 5) % 3 != 2) {
                    const uint8_t pitch = uint8_t(24 + (n * 7) % 84);
                    held[held_count++] = pitch;
                    rig.note(note_on, pitch, uint8_t(30 + n % 98), frame);
                    events.push_back({frame, {true, pitch}});
                } else if (held_count > 0) {
                    const uint8_t pitch = held[0];
                    std::copy(held + 1, held + held_count, held);
                    --held_count;
                    rig.note(note_off, pitch, 0, frame);
                    events.push_back({frame, {false, pitch}});
                }
            }
            for (uint64_t f = 0; f < block; ++f) {
                rig.cutoff_mod[f] = float(test_support::sweep(t + double(f) / rate, 0.8, 0, 1, 1));
                rig.res_mod[f] = float(test_support::sweep(t + double(f) / rate, 1.4, 0, 1, 1));
            }
            rig.blocks();
            const graph::AudioBuffer out = rig.out();
            for (uint64_t f = 0; f < block; ++f) {
                for (const auto& [at, e] : events) {
                    if (at != f) continue;
                    if (e.first)
                        reference.noteOn(d, e.second, uint8_t(30 + n % 98));
                    else
                        reference.noteOff(e.second);
                }
                const auto [l, r] = reference.frame(d, d.filter_cutoff.effective(rig.cutoff_mod[f]),
                                                    d.filter_res.effective(rig.res_mod[f]));
                deviation.add(out.left[f], l);
                deviation.add(out.right[f], r);
                level.add(0, l);
                level.add(0, r);
            }
        }
        const std::string what = std::string(variant.name) + ": " + deviation.describe() + "; the output's RMS " +
                                 std::to_string(level.rms());
        EXPECT_GT(level.rms(), 0.02) << "the render plays";
        std::printf("Simp Synth, %s\n", what.c_str());
        EXPECT_LT(deviation.largest, test_support::reference_largest) << what;
        EXPECT_LT(deviation.rms(), test_support::reference_rms) << what;
    }
    engine_sample_rate.store(made_at);
}

}  // namespace
}  // namespace graph::nodes::oscillators::poly_synth
