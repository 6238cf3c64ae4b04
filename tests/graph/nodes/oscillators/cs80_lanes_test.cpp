// The CS-80's lines in vector lanes, every lane count this processor runs, against a
// double-precision reference of the voice engine: ten seconds of overlapping, repeated
// and stolen notes with every line record swept across its range (those with an input
// frame by frame through it, the cutoffs up to the lines' bound of 0.45 of the rate),
// the curves, toggles, glide and the sub-oscillator's routings. The reference follows
// the node's single-precision state (phases, stage times and levels, the pulse width and
// the pitch) and works out the curves, waveforms, cutoffs, filters and sums in double.
// After the voices, the envelope-swept ring modulator and the ensemble, their records
// swept too (the ring's frequency factor from the vector math as the node works it out,
// the sweep's levels and the phases in single precision, the rest in double).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/oscillators/cs80.h"
#include "graph/nodes/oscillators/synth_rig.h"
#include "graph/signals/note.h"
#include "support/reference_render.h"

namespace graph::nodes::oscillators::cs80 {
namespace {

namespace sv = synth_voices;
using test_support::ReferenceSvf;

constexpr float rate = 44100.0f;
constexpr float two_pi_f = 6.2831855f;

double edge(double t, double dt) {
    if (t < dt) return 0.5 * (1 - t / dt) * (1 - t / dt);
    if (t > 1 - dt) return 0.5 * (1 + (t - 1) / dt) * (1 + (t - 1) / dt);
    return 0;
}

// The exponent is 3 to the power of -c, so a positive c rises early and a negative one late: x of
// 0.125 gives 0.5 at c = 1 and about 0.002 at c = -1. Inputs outside 0..1 are held to the ends,
// and a c within 0.01 of zero is the straight line.
double curve(double x, double c) {
    const double p = x > 0 ? std::min(x, 1.0) : 0.0;
    return std::abs(c) < 0.01 ? p : std::pow(p, std::pow(3.0, -c));
}

// Floor rather than truncation keeps the result from going negative: -0.25 becomes 0.75.
float fracf(float x) { return x - std::floor(x); }

// Amplitude stages run 0 idle, 1 attack, 2 decay, 3 sustain, 4 release. The filter envelope uses
// the same numbers, but its stage 3 is a hold at zero, which does not count as idle. The start
// levels record where a segment began, so that an interrupted envelope continues from its present
// level.
struct RefLine {
    float phase = 0;
    float amp_level = 0, amp_time = 0, amp_release_start = 0, amp_attack_start = 0;
    float filter_level = 0, filter_time = 0, filter_start = 0;
    uint8_t amp_stage = 0, filter_stage = 0;
    ReferenceSvf high, low;
};

// The ring modulator and the ensemble: the sweep envelope and the phases follow the
// node's single-precision steps; the ring, taps and mix are worked in double.
struct RefStages {
    float level = 0, time = 0, start = 0;
    uint8_t stage = 0;
    float ring_phase = 0, ensemble_phase = 0;
    // The ring must hold more than the longest delay, 18 ms or 793.8 frames at 44100, plus the
    // older neighbour used for interpolation. Its length must also divide 2 to the 64th, because
    // write - whole wraps below zero during the first frames and the modulo has to land on the
    // right cell still.
    std::vector<double> line = std::vector<double>(ensemble_length);
    uint64_t write = 0;

    static void advance(float& phase, float by) {
        phase += by;
        if (phase >= 1.0f || phase < 0.0f) phase -= std::floor(phase);
    }
    // Starting from the present level lets a note arriving in mid-sweep turn the envelope upwards
    // without a jump.
    void restart() {
        start = level;
        stage = 1;
        time = 0;
    }
    // Left and right for the voices' sum `v`.
    std::pair<double, double> frame(const Data& d, double v) {
        const float step = 1.0f / rate;
        // Time moves before the stage is read, so the first frame after a restart is already one
        // step into the attack.
        time += step;
        if (stage == 1) {
            // The floor of 0.0001 s, 4.41 frames at this rate, prevents a division by zero when
            // the time is 0.
            const float x = time / std::max(d.rm_atk.value, 0.0001f);
            if (x >= 1) {
                level = 1, stage = 2, time = 0;
            } else {
                level = start + x * (1.0f - start);
            }
        } else if (stage == 2) {
            const float x = time / std::max(d.rm_dec.value, 0.0001f);
            if (x >= 1) {
                level = 0, stage = 0;
            } else {
                level = 1.0f - x;
            }
        } else {
            level = 0;
        }
        // The sweep spans up to four octaves either way: level 0.5 with a sweep of 1 gives 2
        // octaves, a factor of 4, and a sweep of -1 gives a quarter.
        float factor = 4.0f * level * d.rm_sweep.value;
        vector_math::exp2(&factor, &factor, 1);
        // A sweep of exactly 0 takes the factor 1 itself instead of the vector math's result for
        // an exponent of 0.
        const float hz = d.rm_speed.value * (d.rm_sweep.value == 0.0f ? 1.0f : factor);
        const double depth = d.rm_depth.value;
        // Depth blends the plain signal with the product: at 0.65 the gain swings between -0.3 and
        // 1. At or below 0.001 the signal passes untouched, yet the phase below still advances, so
        // raising the depth later joins an oscillator already running.
        if (d.rm_depth.value > 0.001f) v *= (1 - depth) + depth * std::sin(2 * std::numbers::pi * ring_phase);
        advance(ring_phase, hz * step);
        line[write % ensemble_length] = v;
        double taps[3];
        for (int k = 0; k < 3; ++k) {
            // The taps sit a third of a cycle apart around 12 ms. At full depth the delay runs
            // from 264.6 to 793.8 frames, so no tap reaches the frame just written.
            const double delay = double(rate) * (0.012 + 0.006 * d.ens_depth.value *
                                                              std::sin(2 * std::numbers::pi * (ensemble_phase + k / 3.0)));
            const uint64_t whole = uint64_t(delay);
            // Linear interpolation between neighbours: a delay of 529.2 frames takes 0.8 of the
            // sample 529 back and 0.2 of the one 530 back.
            const double part = delay - double(whole);
            taps[k] = line[(write - whole) % ensemble_length] * (1 - part) +
                      line[(write - whole - 1) % ensemble_length] * part;
        }
        ++write;
        advance(ensemble_phase, d.ens_rate.value * step);
        // The third tap goes to both sides at half weight. With depth 0 the taps are equal and a
        // side comes to 0.66 x 1.5 = 0.99 of the delayed sum.
        const double left = 0.66 * (taps[0] + 0.5 * taps[2]), right = 0.66 * (taps[1] + 0.5 * taps[2]);
        const double mix = d.ens_mix.value, volume = d.master_vol.value;
        // Volume is applied after the delay line, so a change of volume acts at once on the
        // delayed sound too.
        return {volume * (v + mix * (left - v)), volume * (v + mix * (right - v))};
    }
};

// The caller applies a frame's note events first, then calls frame() for the voices' sum and
// passes that sum to stages.frame(). Lines, voices and the sub-oscillator share one noise
// generator, so the order and number of draws are part of the state that has to agree with the
// node.
struct Reference {
    RefStages stages;
    RefLine lines[voice_count][line_count];
    float current[voice_count], target[voice_count];
    Voice voices[voice_count];
    uint32_t counter = 0, noise = noise_seed;
    // A last pitch of -1 means no note has been played yet, which keeps the very first note from
    // gliding.
    float last_pitch = -1, sub_phase = 0, pwm_phase[line_count] = {};

    Reference() {
        std::fill(std::begin(current), std::end(current), 60.0f);
        std::fill(std::begin(target), std::end(target), 60.0f);
    }
    // The stage is in the low three bits; higher bits are ignored here and in the switches below.
    static bool idle(uint8_t stage) { return (stage & 7) == 0; }
    void release(size_t n) {
        // The voice stays active while it releases; frame() frees it once both amplitude envelopes
        // are idle.
        voices[n].released = 1;
        for (RefLine& l : lines[n]) {
            // A line that has already finished stays idle. Starting its release again would keep
            // the voice busy for another release time with nothing to hear.
            if (!idle(l.amp_stage)) {
                l.amp_release_start = l.amp_level;
                l.amp_stage = 4;
                l.amp_time = 0;
            }
            if (!idle(l.filter_stage)) {
                l.filter_start = l.filter_level;
                l.filter_stage = 4;
                l.filter_time = 0;
            }
        }
    }
    void noteOn(const Data& d, uint8_t pitch, uint8_t velocity) {
        // The same key held already goes into release before a slot is chosen, so the old note
        // rings out while the new one starts.
        for (size_t n = 0; n < voice_count; ++n)
            if (voices[n].active && !voices[n].released && voices[n].pitch == pitch) release(n);
        bool stolen = false;
        const size_t n = sv::startNote(voices, counter, pitch, velocity, 0, &stolen);
        target[n] = float(pitch);
        // A stolen voice is still sounding, so it keeps its gliding pitch and its filter memory. A
        // free one starts with cleared filters, at the last note's pitch when glide is on and at
        // its own otherwise.
        if (!stolen) {
            current[n] = d.porta_mode.value >= 1 && last_pitch >= 0 ? last_pitch : float(pitch);
            for (RefLine& l : lines[n]) l.high.clear(), l.low.clear();
        }
        // This has to follow the glide start above, or the note would glide from itself.
        last_pitch = float(pitch);
        for (size_t k = 0; k < line_count; ++k) {
            RefLine& l = lines[n][k];
            // An idle line has level 0, so a free voice rises from silence and a stolen one from
            // where it was.
            l.amp_attack_start = l.amp_level;
            l.amp_stage = 1;
            l.amp_time = 0;
            // The initial level counts only if the filter envelope had ended. A voice whose
            // amplitude finished first has its filter envelope frozen partway, and its next note
            // starts from that leftover level.
            l.filter_start = idle(l.filter_stage) ? d.lines[k].il.value : l.filter_level;
            l.filter_stage = 1;
            l.filter_time = 0;
        }
        // There is one sweep envelope for the whole instrument, so a new note restarts it for the
        // voices already sounding as well.
        stages.restart();
    }
    void noteOff(uint8_t pitch) {
        if (const auto n = sv::noteOffSlot(voices, pitch)) release(*n);
    }

    // One line for one frame; `v` holds the frame's values of the line's records.
    double line(RefLine& l, const LineParams& p, const float* v, float f, float lfo, float pitch, double offset) {
        const float step = 1.0f / rate;
        const auto length = [](float t) { return std::max(t, 0.0001f); };
        // These four come from the moving inputs and may differ from frame to frame, even within a
        // stage; the filter envelope's times are read from the records instead.
        const float a = v[5], dd = v[6], s = v[7], r = v[8];
        l.amp_time += step;
        switch (l.amp_stage & 7) {
            case 0:
                l.amp_level = 0;
                break;
            case 1: {
                const float x = l.amp_time / length(a);
                if (x >= 1) {
                    l.amp_level = 1, l.amp_stage = 2, l.amp_time = 0;
                } else {
                    // The sum is worked in double and then rounded to float, since the level is
                    // state carried forward. From a start of 0.2, halfway along a straight attack
                    // gives 0.6.
                    l.amp_level = float(l.amp_attack_start + (1.0 - l.amp_attack_start) * curve(x, p.a_crv.value));
                }
                break;
            }
            case 2: {
                const float x = l.amp_time / length(dd);
                if (x >= 1) {
                    // Attack and decay drop the time left over past their end, so the next stage
                    // counts from 0.
                    l.amp_level = s, l.amp_stage = 3, l.amp_time = 0;
                } else {
                    l.amp_level = float(1.0 + (double(s) - 1.0) * curve(x, p.d_crv.value));
                }
                break;
            }
            case 3:
                // Sustain follows its record live: moving the input changes a held note's level at
                // once.
                l.amp_level = s;
                break;
            default: {
                const float x = l.amp_time / length(r);
                if (x >= 1) {
                    l.amp_level = 0, l.amp_stage = 0;
                } else {
                    l.amp_level = float(l.amp_release_start * (1.0 - curve(x, p.r_crv.value)));
                }
            }
        }
        // This also catches a release that ended on this very frame. Leaving here freezes the
        // oscillator phase, the filters and the filter envelope, and draws no noise.
        if (idle(l.amp_stage)) return 0;
        l.filter_time += step;
        switch (l.filter_stage & 7) {
            case 1: {
                const float x = l.filter_time / length(p.fa.value);
                if (x >= 1) {
                    l.filter_level = p.al.value, l.filter_stage = 2, l.filter_time = 0;
                } else {
                    l.filter_level =
                        float(l.filter_start + (double(p.al.value) - l.filter_start) * curve(x, p.fa_crv.value));
                }
                break;
            }
            case 2: {
                const float x = l.filter_time / length(p.fd.value);
                if (x >= 1) {
                    // Stage 3 rather than 0 keeps the envelope alive, so a later key release still
                    // moves it to stage 4 and a steal starts from 0 instead of the initial level.
                    l.filter_level = 0, l.filter_stage = 3;
                } else {
                    l.filter_level = float(p.al.value * (1.0 - curve(x, p.fd_crv.value)));
                }
                break;
            }
            case 0:
            case 3:
                l.filter_level = 0;
                break;
            default: {
                const float x = l.filter_time / length(p.fr.value);
                if (x >= 1) {
                    l.filter_level = 0, l.filter_stage = 0;
                } else {
                    // The filter release is straight; it has no curve record.
                    l.filter_level = float(l.filter_start * (1.0 - double(x)));
                }
            }
        }
        const float dt = f / rate;
        const double p0 = l.phase;
        double x = 0;
        if (p.saw.value & 1) x += 2 * p0 - 1 - edge(p0, dt);
        if (p.pulse.value & 1) {
            // With full modulation the width swings 0.45 either way. A set width of 0.35 at the
            // bottom of the swing would be -0.1 and is held at 0.03.
            const float w = std::clamp(v[0] + lfo * p.pwm.value * 0.45f, 0.03f, 0.97f);
            // The phase counted from the pulse's falling edge: it wraps to 0 exactly where p0
            // reaches w.
            const double shifted = p0 + 1 - w;
            // The last term takes away the pulse's average, so changing the width does not shift
            // the signal's centre: at w = 0.75 the average is 0.5.
            x += (p0 < w ? 1.0 : -1.0) - edge(p0, dt) + edge(shifted - std::floor(shifted), dt) - (2.0 * w - 1);
        }
        // At or below 0.001 no number is drawn. Drawing one anyway would shift the noise of
        // everything that follows.
        if (p.noise.value > 0.001f) x += p.noise.value * double(nextNoise(noise));
        // The terms add up in octaves before the power: a filter level of 0.5 gives 2, and a key
        // an octave above 60 with full tracking gives 1 more, together 8 times the cutoff.
        const double m = std::exp2(offset + 4.0 * l.filter_level + (pitch - 60.0) / 12.0 * p.kbd.value);
        const double upper = std::min(0.45 * rate, 20000.0);
        const auto cutoff = [&](double hz) {
            // At 44100 the upper bound is 19845 Hz, so the later limits of 20000 and 21609 do not
            // come into play.
            return std::min(std::clamp(std::max(std::min(m * hz, upper), 20.0), 20.0, 20000.0), 0.49 * rate);
        };
        const double q = std::clamp(double(v[3]), 0.5, 10.0);
        // The highpass runs first and feeds the lowpass.
        double y = l.low.step(ReferenceSvf::Shape::lowpass, cutoff(v[2]), q, rate,
                              l.high.step(ReferenceSvf::Shape::highpass, cutoff(v[1]), q, rate, x));
        // The sine joins after both filters, so cutoffs leave it alone, though the envelope and
        // the line's level still scale it.
        if (p.sine.value > 0.001f) y += p.sine.value * std::sin(2 * std::numbers::pi * p0);
        // The phase moves last, so the waveforms above used its value from before this frame.
        l.phase = fracf(l.phase + dt);
        return double(l.amp_level) * y * v[4];
    }

    // One frame; `v[k]` holds line k's nine records with an input (pw, hpf, lpf, res,
    // level, a, d, s, r) at this frame.
    double frame(const Data& d, const float v[line_count][9]) {
        const float step = 1.0f / rate;
        // The node-wide values as the node works them out (the vector math's sine and power).
        float sub = two_pi_f * sub_phase;
        vector_math::sin(&sub, &sub, 1);
        sub_phase += d.sub_speed.value * step;
        if (sub_phase >= 1.0f || sub_phase < 0.0f) {
            // A forward wrap consumes one random number even though the sine in use here ignores
            // it; without that draw the lines' noise would fall out of step. A backward wrap draws
            // nothing.
            const bool up = sub_phase >= 1.0f;
            sub_phase -= std::floor(sub_phase);
            if (up) nextNoise(noise);
        }
        float lfo[line_count];
        for (size_t k = 0; k < line_count; ++k) {
            // A triangle from -1 at phase 0 up to 1 at 0.5 and back. It belongs to the line, not
            // the voice, so notes share it and do not restart it.
            lfo[k] = pwm_phase[k] < 0.5f ? 4.0f * pwm_phase[k] - 1.0f : 3.0f - 4.0f * pwm_phase[k];
            pwm_phase[k] = fracf(pwm_phase[k] + d.lines[k].pwm_speed.value * step);
        }
        // At full depth the swing is 1/24 of an octave, half a semitone, each way.
        float vibrato = sub * d.sub_vco.value / 24.0f;
        vector_math::exp2(&vibrato, &vibrato, 1);
        const float detune = std::exp2(d.detune2.value / 1200.0f);
        const float glide_seconds = 0.2f * d.porta.value;
        // The share of the remaining distance covered per frame. A glide setting of 0.5 means a
        // time constant of 0.1 s, or 4410 frames, so g is about 0.000227. A setting of 0 makes the
        // exponent minus infinity and g exactly 1.
        const float g = d.porta_mode.value == 0 ? 1.0f : 1.0f - std::exp(-1.0f / (rate * glide_seconds));
        double sum = 0;
        for (size_t n = 0; n < voice_count; ++n) {
            if (!voices[n].active) continue;
            if (g >= 1.0f)
                current[n] = target[n];
            else
                current[n] += g * (target[n] - current[n]);
            // Mode 2 rounds the pitch that is heard but not the stored one, so the glide
            // underneath stays smooth: 60.5 sounds as 61.
            const float pitch = d.porta_mode.value == 2 ? std::round(current[n]) : current[n];
            const float f = 440.0f * std::exp2((pitch - 69.0f) / 12.0f) * vibrato;
            // Also in octaves. A velocity of 1 leaves the cutoff alone and softer notes darken it:
            // 0.5 at full touch takes away 1.25 octaves.
            const double offset = 2.5 * d.brilliance.value + 1.5 * double(sub) * d.sub_vcf.value +
                                  2.5 * d.touch_brill.value * (double(voices[n].velocity) - 1);
            const double a = line(lines[n][0], d.lines[0], v[0], f, lfo[0], pitch, offset);
            const double b = line(lines[n][1], d.lines[1], v[1], f * detune, lfo[1], pitch, offset);
            if (idle(lines[n][0].amp_stage) && idle(lines[n][1].amp_stage)) {
                voices[n].active = voices[n].released = 0;
                continue;
            }
            // At full depth the gain runs from 1 at the sub-oscillator's top to 0 at its bottom.
            const double tremolo = 1 - 0.5 * d.sub_vca.value * (1 - double(sub));
            const double touch = d.touch_level.value;
            sum += tremolo * ((1 - touch) + touch * voices[n].velocity) * 0.5 * (a + b);
        }
        return sum;
    }
};

// The line records with an input, in input order from input 4.
ModParam* movingRecord(LineParams& l, int r) {
    // This order is shared by the inputs, the columns of `v` and the indices read in line();
    // changing it in one place means changing all of them.
    ModParam* records[9] = {&l.pw, &l.hpf, &l.lpf, &l.res, &l.level, &l.a, &l.d, &l.s, &l.r};
    return records[r];
}
// How far up its range each moving record's input turns it (the envelope times to a
// second or so, so notes overlap and end within the render).
constexpr float reach[9] = {1, 0.8f, 1, 1, 1, 0.45f, 0.45f, 1, 0.45f};

// Gives every moving record a control buffer of its own and marks its input as connected, so tests
// can write a value for each frame before running a block.
struct Rig : test_support::SynthRig {
    float* inputs[line_count][9] = {};
    Rig() : SynthRig(init) {
        for (size_t k = 0; k < line_count; ++k) {
            for (int r = 0; r < 9; ++r) {
                const uint64_t index = *fixture.pool.allocateBuffer(SignalKind::Control);
                const uint8_t input = uint8_t(4 + 9 * k + r);
                node.inputs[input].buffer_index = index;
                node.inputs[input].connection_count = 1;
                inputs[k][r] = fixture.pool.control(index);
            }
        }
    }
    Data& data() { return node.data<State>().data; }
};

// Called once per block, so these values step at block boundaries, for the node and the reference
// alike.
void setRecords(Data& d, double t) {
    using test_support::sweep;
    // Over ten seconds this visits all three modes: off until 3.4 s, smooth until 6.8 s, then
    // semitone steps.
    d.porta_mode.value = int(t / 3.4) % 3;
    d.porta.value = float(sweep(t, 2.2, 0.01, 0.5));
    d.detune2.value = float(sweep(t, 1.9, -50, 50));
    d.touch_level.value = float(sweep(t, 2.6, 0, 1));
    d.touch_brill.value = float(sweep(t, 3.1, 0, 1));
    d.master_vol.value = float(sweep(t, 4.7, 0.3, 1));
    // Must stay 0, because the reference works out the sine wave alone.
    d.sub_wave.value = 0;
    d.sub_speed.value = float(sweep(t, 2.9, 0.05, 30, 3));
    d.sub_vco.value = float(sweep(t, 1.7, 0, 1));
    d.sub_vcf.value = float(sweep(t, 2.3, 0, 1));
    d.sub_vca.value = float(sweep(t, 3.7, 0, 1));
    d.brilliance.value = float(sweep(t, 4.1, -1, 1));
    d.rm_depth.value = float(sweep(t, 2.5, 0, 1));
    d.rm_speed.value = float(sweep(t, 3.9, 0.5, 2000, 4));
    // The last two seconds use exactly 0 to reach the branch that bypasses the power.
    d.rm_sweep.value = t >= 8 ? 0.0f : float(sweep(t, 2.2, -1, 1));
    d.rm_atk.value = float(sweep(t, 1.6, 0.005, 0.5, 3));
    d.rm_dec.value = float(sweep(t, 2.0, 0.005, 1, 3));
    d.ens_depth.value = float(sweep(t, 1.4, 0, 1));
    d.ens_rate.value = float(sweep(t, 3.0, 0.05, 8, 2));
    d.ens_mix.value = float(sweep(t, 2.9, 0, 1));
    for (size_t k = 0; k < line_count; ++k) {
        LineParams& l = d.lines[k];
        const double o = 0.37 * double(k);
        // Four steps of 0.7 s give saw, saw, pulse alone, then both; the second line is two steps
        // ahead.
        const int step = int(t / 0.7 + 2 * k);
        l.saw.value = (step & 1) != 0 || (step & 2) == 0;
        l.pulse.value = (step & 2) != 0;
        l.pwm.value = float(sweep(t, 1.3, 0, 1, 1, o));
        l.pwm_speed.value = float(sweep(t, 2.1, 0.05, 10, 2, o));
        l.noise.value = float(sweep(t, 3.3, 0, 0.5, 2, o));
        l.sine.value = float(sweep(t, 2.7, 0, 1, 2, o));
        l.kbd.value = float(sweep(t, 1.1, 0, 1, 1, o));
        l.il.value = float(sweep(t, 1.5, -1, 1, 1, o));
        l.al.value = float(sweep(t, 1.8, -1, 1, 1, o));
        l.fa.value = float(sweep(t, 2.4, 0.001, 0.6, 3, o));
        l.fd.value = float(sweep(t, 2.8, 0.001, 0.8, 3, o));
        l.fr.value = float(sweep(t, 3.6, 0.005, 0.6, 3, o));
        // Curves across -1..1, a while inside the straight band; from 5 s to 7 s every
        // curve straight.
        for (ModParam* c : {&l.a_crv, &l.d_crv, &l.r_crv, &l.fa_crv, &l.fd_crv}) {
            c->value = t >= 5 && t < 7 ? 0.0f : float(sweep(t, 1.9 + 0.3 * double(c - &l.a_crv), -1, 1, 1, o));
        }
        // With the set value at the minimum, the input alone decides how far up the range the
        // record goes.
        for (int r = 0; r < 9; ++r) movingRecord(l, r)->value = movingRecord(l, r)->min;
    }
}

TEST(CS80Lanes, EveryLaneCountFollowsTheDoublePrecisionVoiceEngine) {
    // The engine's rate is global, so it is put back at the end for other tests.
    const float made_at = sampleRate();
    engine_sample_rate.store(rate);
    for (const sv::LaneVariant& variant : laneVariants()) {
        // A new node and a new reference for each variant, so that no phase, envelope or noise
        // state carries over.
        Rig rig;
        rig.node.process = variant.process;
        Reference reference;
        test_support::Deviation deviation, level;  // level: the reference against silence
        const uint64_t block = blockLength();
        const uint64_t blocks = uint64_t(10 * rate) / block;
        std::vector<uint8_t> held;
        for (uint64_t n = 0; n < blocks; ++n) {
            const double t = double(n * block) / rate;
            Data& d = rig.data();
            setRecords(d, t);
            std::vector<std::pair<uint16_t, std::pair<bool, uint8_t>>> events;
            // One event every six blocks, at a frame that moves around within the block, so notes
            // also start and stop between block boundaries.
            if (n % 6 == 0) {
                const uint16_t frame = uint16_t((n * 53) % block);
                const uint8_t velocity = uint8_t(20 + n % 107);
                // Three of four events start a note until ten are held, more than the eight
                // voices, which forces stealing. The rest release the oldest key.
                if (held.size() < 10 && (n / 6) % 4 != 3) {
                    // Now and then the same key again while it is held.
                    const uint8_t pitch = (n / 6) % 5 == 4 && !held.empty() ? held.back() : uint8_t(28 + (n * 11) % 72);
                    // A repeated key is stored twice and so gets two note-offs, the second of
                    // which may find no voice holding it.
                    held.push_back(pitch);
                    rig.note(note_on, pitch, velocity, frame);
                    events.push_back({frame, {true, pitch}});
                } else if (!held.empty()) {
                    const uint8_t pitch = held.front();
                    held.erase(held.begin());
                    rig.note(note_off, pitch, 0, frame);
                    events.push_back({frame, {false, pitch}});
                }
            }
            for (size_t k = 0; k < line_count; ++k)
                for (int r = 0; r < 9; ++r)
                    for (uint64_t f = 0; f < block; ++f)
                        rig.inputs[k][r][f] =
                            reach[r] * float(test_support::sweep(t + double(f) / rate, 0.9 + 0.17 * r + 0.4 * k, 0, 1));
            rig.blocks();
            const graph::AudioBuffer out = rig.out();
            for (uint64_t f = 0; f < block; ++f) {
                // An event takes effect before its own frame is worked out, so that frame already
                // contains the new note's first step.
                for (const auto& [at, e] : events) {
                    if (at != f) continue;
                    if (e.first)
                        reference.noteOn(d, e.second, uint8_t(20 + n % 107));
                    else
                        reference.noteOff(e.second);
                }
                float v[line_count][9];
                for (size_t k = 0; k < line_count; ++k)
                    for (int r = 0; r < 9; ++r) v[k][r] = movingRecord(d.lines[k], r)->effective(rig.inputs[k][r][f]);
                const auto [left, right] = reference.stages.frame(d, reference.frame(d, v));
                deviation.add(out.left[f], left);
                deviation.add(out.right[f], right);
                level.add(0, left);
                level.add(0, right);
            }
        }
        const std::string what = std::string(variant.name) + ": " + deviation.describe() + "; the output's RMS " +
                                 std::to_string(level.rms());
        std::printf("CS-80, %s\n", what.c_str());
        // Two silent outputs would agree perfectly, so the comparison means something only if the
        // reference is audible.
        EXPECT_GT(level.rms(), 0.02) << "the render plays";
        EXPECT_LT(deviation.largest, test_support::reference_largest) << what;
        EXPECT_LT(deviation.rms(), test_support::reference_rms) << what;
    }
    engine_sample_rate.store(made_at);
}

// Three nodes handed over as one batch (two side by side, the third alone) give what
// each gives processed by itself, bit for bit: the second starts sounding later and
// stops sooner than the first, so frames where only one of the two sounds run too.
TEST(CS80Lanes, ABatchGivesEachNodeItsOwnOutput) {
    const float made_at = sampleRate();
    engine_sample_rate.store(rate);
    constexpr int count = 3;
    Rig batched[count], alone[count];
    const uint64_t block = blockLength();
    const uint64_t blocks = uint64_t(3 * rate) / block;
    for (uint64_t n = 0; n < blocks; ++n) {
        const double t = double(n * block) / rate;
        for (int q = 0; q < count; ++q) {
            // Both twins get identical records, notes and inputs; the one difference is how they
            // are processed.
            for (Rig* rig : {&batched[q], &alone[q]}) {
                setRecords(rig->data(), t + 0.9 * q);
                // The second node's notes from 0.4 s, released at 1.6 s; the others' throughout.
                const bool plays = q != 1 || (t >= 0.4 && t < 1.6);
                if (n % 5 == 0 && plays)
                    rig->note(note_on, uint8_t(36 + (n * 7 + 5 * q) % 60), uint8_t(30 + n % 97), uint16_t(n % block));
                // Repeats the pitch formula with n - 3 to release the note started three blocks
                // earlier.
                if (n % 5 == 3) rig->note(note_off, uint8_t(36 + ((n - 3) * 7 + 5 * q) % 60), 0, uint16_t(n % block));
                // Releases the whole range of pitches these notes can have, 36 to 95, so that
                // nothing is left held on the second node.
                if (q == 1 && n == uint64_t(1.6 * rate) / block)
                    for (uint8_t pitch = 36; pitch < 96; ++pitch) rig->note(note_off, pitch);
                for (size_t k = 0; k < line_count; ++k)
                    for (int r = 0; r < 9; ++r)
                        for (uint64_t f = 0; f < block; ++f)
                            rig->inputs[k][r][f] = reach[r] * float(test_support::sweep(
                                                                 t + double(f) / rate, 0.8 + 0.13 * r + 0.3 * k + 0.2 * q, 0, 1));
            }
        }
        Node* nodes[count] = {&batched[0].node, &batched[1].node, &batched[2].node};
        processBatch(nodes, count);
        for (int q = 0; q < count; ++q) {
            // The batch call does not go through the rig's own block run, so its notes are emptied
            // by hand; otherwise they would still be queued for the next block.
            batched[q].notes->count = 0;
            alone[q].blocks();
            const graph::AudioBuffer a = batched[q].out(), b = alone[q].out();
            // Exact equality, with no tolerance: sharing lanes with another node must not alter
            // even the last bit.
            ASSERT_TRUE(std::equal(a.left, a.left + block, b.left) && std::equal(a.right, a.right + block, b.right))
                << "node " << q << ", block " << n;
        }
    }
    engine_sample_rate.store(made_at);
}

}  // namespace
}  // namespace graph::nodes::oscillators::cs80
