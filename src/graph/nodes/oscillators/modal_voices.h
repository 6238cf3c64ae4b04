#pragma once
// The voice engine the resonator instruments share (Modal Synth, Electric Piano, Modal
// Designer): eight voices, each a bank of eight two-pole resonators struck by a short
// noise burst and tuned once at its note-on; the release fade, the rule that ends a
// voice once it has rung out, the pitch-dependent level and pan, and the drive and
// stereo tremolo of the summed output.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/engine_globals.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/oscillators/synth_voices.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_type.h"
#include "graph/signals/note.h"

namespace gui {
struct GUINode;
}

namespace graph::nodes::oscillators::modal_voices {

using synth_voices::voice_count;
using NoteSlot = synth_voices::NoteSlot;

inline constexpr size_t partial_count = 8;
// A partial at or above this fraction of the sample rate is switched off at its note-on.
inline constexpr float highest_partial_fraction = 0.49f;
// A voice past its ring time ends once every resonator's last output is below this.
inline constexpr float silence_level = 0.0001f;
// A releasing voice ends once its fading gain is below this.
inline constexpr float release_floor = 0.001f;

// Eight two-pole resonators y = gain x + (2 r cos w) y1 - r^2 y2, kept side by side so
// one frame's eight updates run in vector lanes. Each keeps its last output y1 and the
// step d1 = y1 - y2 that led to it, and runs as
//     d = d1 - loss d1 - curve y1 + gain x,  y = y1 + d,
// with loss = 1 - r^2 and curve = (1 - r)^2 + 2 r (1 - cos w): the same recursion, but
// every number that sets the pitch is small and keeps its precision. Written with
// 2 r cos w and r^2, which lie next to 1 and 2, single precision rounds a bass note's
// angle to coarse steps, and the state's own rounding to a step of its size pulls the
// pitch as much again (note 21 at 192 kHz more than a semitone off). A resonator with
// gain 0 is off: its state stays 0 (cleared at every note-on), so it adds nothing.
struct ResonatorBank {
    float y1[partial_count] = {};  // last output
    float d1[partial_count] = {};  // last output minus the one before it
    float curve[partial_count] = {};
    float loss[partial_count] = {};
    float gain[partial_count] = {};  // input gain
};

struct Voice {
    ResonatorBank bank;
    uint32_t strike_position = 0;  // frames of the strike burst already played
    uint32_t strike_length = 0;    // frames
    float strike_amplitude = 0;
    uint32_t strike_noise = 0;     // the burst's own generator, seeded from the shared one
    uint32_t frames = 0;       // since the note-on
    float release_gain = 1;    // 1 while held; fades after the note-off
    float velocity_gain = 0;   // what the node's velocity rule makes of the note's velocity
    float gain_left = 0;       // velocity gain x pitch level x pan, from the note-on
    float gain_right = 0;
};

inline float noteFrequency(uint8_t pitch) { return 440.0f * std::exp2((float(pitch) - 69.0f) / 12.0f); }

// Higher notes play louder.
inline float pitchLevel(uint8_t pitch) { return 0.15f + float(pitch) * 0.85f / 127.0f; }

// Pan gains: left 1 and right 0.75 at pitch 64; left falls and right rises with pitch.
inline float panLeft(uint8_t pitch) {
    const float q = (float(pitch) - 64.0f) * 0.005f + 0.5f;
    return std::min(1.0f, 1.0f - 0.5f * (q - 0.5f));
}
inline float panRight(uint8_t pitch) {
    const float q = (float(pitch) - 64.0f) * 0.005f + 0.5f;
    return std::min(1.0f, 0.5f * q + 0.5f);
}

// A seed for a strike's own generator, from one draw of the shared one. The draw is
// mixed first: consecutive draws are consecutive xorshift states, so unmixed their
// bursts would be the same noise one frame apart. Audio thread.
inline uint32_t strikeSeed() {
    uint32_t x = random::shared_rng_state.next();
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x != 0 ? x : random::zero_seed_substitute;
}

// Starts a voice from silence for `pitch`: counters cleared, gains set, every resonator
// cleared and off until tunePartial sets it. Draws the strike's seed from the shared
// generator. Audio thread.
inline void startVoice(Voice& v, uint8_t pitch, float velocity_gain, uint32_t strike_length, float strike_amplitude) {
    v = Voice{};
    v.strike_length = strike_length;
    v.strike_amplitude = strike_amplitude;
    v.strike_noise = strikeSeed();
    v.velocity_gain = velocity_gain;
    const float level = velocity_gain * pitchLevel(pitch);
    v.gain_left = level * panLeft(pitch);
    v.gain_right = level * panRight(pitch);
}

// The strike burst's length in frames for `ms` milliseconds: truncated, at least 1.
inline uint32_t strikeFrames(double ms, float sample_rate) {
    const double frames = std::trunc(ms * double(sample_rate) / 1000.0);
    return frames >= 1.0 ? uint32_t(std::min(frames, 4294967295.0)) : 1u;
}

// A struck resonator rings at its partial's gain times this many times the strike's
// spectral level (the noise burst's expected magnitude at any frequency, counted in
// frames of 44.1 kHz), whatever its pitch and the rate. With it one default note at
// full velocity keeps its attack well below full scale across the keyboard.
inline constexpr double partial_ring_gain = 10.0;
// How far a strike's own spectrum at a partial may be evened out towards its expected
// level, either way (beyond it the partial rings that much louder or softer).
inline constexpr double strike_evening_limit = 2.0;
// Draws of a strike at most, and the partials whose evening they look at: those at least
// this share of the strongest partial's gain.
inline constexpr uint32_t strike_draws = 8;
inline constexpr double strong_partial_share = 0.5;

// Tunes resonator `k` to `hz`, its amplitude falling by 1/e in `decay_seconds`, for a
// partial gain `gain`; at or above 0.49 x the rate it is switched off. The input gain
// takes sin w, so the ring no longer grows as 1 / sin w towards the bass; evenStrike
// then sets the rest of it. Note-on only.
inline void tunePartial(ResonatorBank& b, size_t k, float hz, float decay_seconds, float gain, float sample_rate) {
    b.y1[k] = b.d1[k] = 0;
    if (!(hz < highest_partial_fraction * sample_rate)) {
        b.curve[k] = b.loss[k] = b.gain[k] = 0;
        return;
    }
    // 1 - r and 1 - cos w from their own series (expm1, and 2 sin^2 (w / 2)), so that
    // neither is the small difference of two numbers near 1.
    const double one_minus_r = -std::expm1(-1.0 / (double(decay_seconds) * double(sample_rate)));
    const double r = 1.0 - one_minus_r;
    const double w = 2.0 * M_PI * double(hz) / double(sample_rate);
    const double half_sine = std::sin(w / 2);
    const double one_minus_cos = 2.0 * half_sine * half_sine;
    b.curve[k] = float(one_minus_r * one_minus_r + 2.0 * r * one_minus_cos);
    b.loss[k] = float(one_minus_r * (1.0 + r));  // 1 - r^2
    b.gain[k] = float(double(gain) * std::sin(w));
}

// The burst's value at frame n of N for a draw u in [0, 1): fades in over 8 frames (the
// first is 0) and out as (1 - n / N)^2.
inline float strikeShape(uint32_t n, uint32_t length, float amplitude, float u) {
    const float fade = 1.0f - float(n) / float(length);
    return amplitude * std::min(float(n) / 8.0f, 1.0f) * fade * fade * (2.0f * u - 1.0f);
}

// The next frame of the strike burst; 0 once it is over. Audio thread.
inline float strikeNoise(Voice& v) {
    if (v.strike_position >= v.strike_length) return 0.0f;
    v.strike_noise = random::xorshift32(v.strike_noise);
    const float x = strikeShape(v.strike_position, v.strike_length, v.strike_amplitude,
                                random::unitFromDraw(v.strike_noise));
    ++v.strike_position;
    return x;
}

// Evens out the strike of a voice whose partials are tuned: a noise burst's magnitude at
// one frequency is random (at low notes often close to nothing), so each partial's input
// gain is scaled by the burst's expected magnitude over its actual one, within the
// evening limit, and by the ring gain. A burst that leaves a strong partial beyond the
// limit is drawn again, a few times at most, keeping the best. The ring level of a note
// then follows its velocity, pitch and settings, not the luck of its strike; the burst
// itself stays noise. Note-on only (audio thread).
inline void evenStrike(Voice& v, float sample_rate) {
    ResonatorBank& b = v.bank;
    double coefficient[partial_count], weight[partial_count];
    double strongest = 0;
    for (size_t k = 0; k < partial_count; ++k) {
        const double one_minus_r = double(b.loss[k]) / (1.0 + std::sqrt(std::max(1.0 - double(b.loss[k]), 0.0)));
        const double r = 1.0 - one_minus_r;
        const double one_minus_cos = (double(b.curve[k]) - one_minus_r * one_minus_r) / (2.0 * r);
        const double c = 2.0 - 2.0 * one_minus_cos;  // 2 cos w
        coefficient[k] = c;
        const double sine = std::sqrt(std::max(1.0 - 0.25 * c * c, 1e-12));
        weight[k] = b.gain[k] != 0.0f ? std::abs(double(b.gain[k])) / sine : 0.0;  // the partial's own gain
        strongest = std::max(strongest, weight[k]);
    }
    double expected_square = 0;  // of the burst's magnitude at any frequency
    for (uint32_t n = 0; n < v.strike_length; ++n) {
        // 2u - 1 for a uniform u has variance 1/3.
        const double shape = strikeShape(n, v.strike_length, v.strike_amplitude, 1.0f);
        expected_square += shape * shape / 3.0;
    }
    const double expected = std::sqrt(expected_square);

    double best_evening[partial_count];
    double best_worst = HUGE_VAL;
    uint32_t best_seed = v.strike_noise, seed = v.strike_noise;
    for (uint32_t attempt = 0; attempt < strike_draws; ++attempt) {
        // Goertzel sums of the burst at every partial's angle, in double: low angles need it.
        double s1[partial_count] = {}, s2[partial_count] = {};
        uint32_t noise = seed;
        for (uint32_t n = 0; n < v.strike_length; ++n) {
            noise = random::xorshift32(noise);
            const double x = strikeShape(n, v.strike_length, v.strike_amplitude, random::unitFromDraw(noise));
            for (size_t k = 0; k < partial_count; ++k) {
                const double s = x + coefficient[k] * s1[k] - s2[k];
                s2[k] = s1[k];
                s1[k] = s;
            }
        }
        double evening[partial_count], worst = 0;
        for (size_t k = 0; k < partial_count; ++k) {
            const double square = s1[k] * s1[k] + s2[k] * s2[k] - coefficient[k] * s1[k] * s2[k];
            const double ratio = expected / std::max(std::sqrt(std::max(square, 0.0)), 1e-30);
            evening[k] = std::clamp(ratio, 1.0 / strike_evening_limit, strike_evening_limit);
            if (weight[k] >= strong_partial_share * strongest) worst = std::max(worst, ratio);
        }
        if (worst < best_worst) {
            best_worst = worst;
            best_seed = seed;
            std::copy(std::begin(evening), std::end(evening), std::begin(best_evening));
        }
        if (worst <= strike_evening_limit) break;
        seed = strikeSeed();
    }
    v.strike_noise = best_seed;
    // The burst's energy grows with the frames it lasts: counted in 44.1 kHz frames, a
    // strike of some milliseconds rings alike at every rate.
    const double rate_scale = std::sqrt(44100.0 / double(sample_rate));
    for (size_t k = 0; k < partial_count; ++k)
        b.gain[k] = float(double(b.gain[k]) * partial_ring_gain * rate_scale * best_evening[k]);
}

// One frame of the eight resonators for input `x`; returns their sum, fundamental first.
inline float resonate(ResonatorBank& b, float x) {
    float y[partial_count];
    for (size_t k = 0; k < partial_count; ++k) {
        const float d = b.d1[k] - b.loss[k] * b.d1[k] - b.curve[k] * b.y1[k] + b.gain[k] * x;
        y[k] = b.y1[k] + d;
        b.d1[k] = d;
        b.y1[k] = y[k];
    }
    float sum = 0;
    for (size_t k = 0; k < partial_count; ++k) sum += y[k];
    return sum;
}

inline bool rungOut(const ResonatorBank& b) {
    for (size_t k = 0; k < partial_count; ++k)
        if (!(std::abs(b.y1[k]) < silence_level)) return false;
    return true;
}

// One frame of an active voice: writes its resonators' sum times its release gain to
// `out` and returns true, or returns false when the voice ends at this frame (it then
// adds nothing). A releasing voice fades by `release_factor` a frame; any voice ends
// once it is older than `ring_frames`, its strike is over and it has fallen silent, so
// a held note never sounds for ever. Audio thread.
inline bool stepVoice(Voice& v, bool releasing, float release_factor, double ring_frames, float& out) {
    const float sum = resonate(v.bank, strikeNoise(v));
    if (releasing) {
        v.release_gain *= release_factor;
        if (v.release_gain < release_floor) return false;
    }
    ++v.frames;
    if (double(v.frames) > ring_frames && v.strike_position >= v.strike_length && rungOut(v.bank)) return false;
    out = sum * v.release_gain;
    return true;
}

// Runs `frames` frames: applies each frame's note events (a note-off marks its slot
// released; `note_on(event)` takes a slot and starts its voice), runs the active voices
// in slot order and hands the stereo sum to `emit(frame, left, right)`. Audio thread.
template <typename NoteOn, typename Emit>
void runVoices(std::span<Voice, voice_count> voices, std::span<NoteSlot, voice_count> slots,
               synth_voices::NoteEvents& events, uint64_t frames, float release_factor, double ring_frames,
               NoteOn&& note_on, Emit&& emit) {
    for (uint64_t i = 0; i < frames; ++i) {
        events.applyUpTo(i, [&](const NoteEvent& event) {
            if ((event.kind & 1) == note_off) {
                if (const auto n = synth_voices::noteOffSlot(slots, event.pitch)) slots[*n].released = 1;
            } else {
                note_on(event);
            }
        });
        float left = 0, right = 0;
        for (size_t n = 0; n < voice_count; ++n) {
            NoteSlot& slot = slots[n];
            if (!slot.active) continue;
            float o;
            if (!stepVoice(voices[n], slot.released != 0, release_factor, ring_frames, o)) {
                slot.active = 0;
                slot.released = 0;
                continue;
            }
            left += o * voices[n].gain_left;
            right += o * voices[n].gain_right;
        }
        emit(i, left, right);
    }
}

// Frees every slot and silences every voice (the pause hook).
inline void resetVoices(std::span<Voice, voice_count> voices, std::span<NoteSlot, voice_count> slots,
                        uint32_t& note_counter) {
    for (Voice& v : voices) v = Voice{};
    for (NoteSlot& s : slots) s = NoteSlot{};
    note_counter = 0;
}

// The voice sum as the saturator sees it: one ordinary note (a sum of about 2.5 at its
// attack) meets the curve near 0.25 and the loudest single notes below 1, where a small
// drive is nearly straight and a large one keeps about the level it is given. Unscaled,
// every note lay far up the curve, and any drive made one quiet square of them all.
inline constexpr float drive_input_scale = 0.1f;

// The drive and stereo tremolo of the summed output, set once per block.
struct OutputStage {
    float tremolo = 0;    // depth 0..1
    float increment = 0;  // tremolo cycles per frame
    float drive = 0;
    float drive_in = 1;   // (1 + 7 drive) x drive_input_scale
    float drive_out = 1;  // (1 + 2 drive) / (1 + 7 drive) / drive_input_scale

    static OutputStage make(float tremolo, float rate_hz, float drive, float sample_rate) {
        const float d1 = 1.0f + 7.0f * drive, d2 = 1.0f + 2.0f * drive;
        return {.tremolo = tremolo, .increment = sample_rate > 0 ? rate_hz / sample_rate : 0.0f, .drive = drive,
                .drive_in = d1 * drive_input_scale, .drive_out = d2 / d1 / drive_input_scale};
    }

    // One output frame: drive above 0.01 saturates the sum x, brought to the curve's
    // range and back, as d2 tanh(d1 s x) / (d1 s) with s = drive_input_scale; the
    // tremolo gains of the two channels are a quarter period apart; then the output
    // level. `phase` (0..1) advances after it is read. Audio thread.
    void frame(float& phase, float left, float right, float level, float& out_left, float& out_right) const {
        float gain_left = 1, gain_right = 1;
        if (tremolo != 0.0f) {
            const float angle = 6.2831855f * phase;
            gain_left = 1.0f - tremolo * 0.5f * (std::sin(angle) + 1.0f);
            gain_right = 1.0f - tremolo * 0.5f * (std::cos(angle) + 1.0f);
        }
        phase += increment;
        if (phase >= 1.0f) phase -= 1.0f;
        if (drive > 0.01f) {
            left = drive_out * std::tanh(drive_in * left);
            right = drive_out * std::tanh(drive_in * right);
        }
        out_left = gain_left * left * level;
        out_right = gain_right * right * level;
    }
};

// The frames of this block.
inline uint64_t blockFrames(const Node& node) { return std::min<uint64_t>(node.pool->blockLength(), max_block_length); }

// One block of an instrument whose state `State` holds `voices`, `slots`, its note
// counter and `notes_connected`: the Notes input (input 0) played into the voices, the
// stereo sum through `stage` at `level` into Out (output 0). A voice rings for at least
// 3 x `decay` seconds. When the Notes cable goes, every held note is released as a
// note-off would. Audio thread.
template <typename State, typename NoteOn>
void playBlock(Node& node, State& s, float release_factor, float decay, const OutputStage& stage, float level,
               float& tremolo_phase, NoteOn&& note_on) {
    const AudioBuffer out = node.pool->audio(node.outputs[0].buffer_index);
    synth_voices::NoteEvents events = synth_voices::openNoteInput(
        node, 0, s.slots, s.notes_connected, [&](size_t n) { s.slots[n].released = 1; });
    runVoices(s.voices, s.slots, events, blockFrames(node), release_factor, 3.0 * double(decay) * double(sampleRate()),
              note_on, [&](uint64_t i, float left, float right) {
                  stage.frame(tremolo_phase, left, right, level, out.left[i], out.right[i]);
              });
}

// Parameter definitions of the instruments' panels: the drop-down (an integer parameter
// with an integer modulation input) and the knobs of the top row (2 x 2.5 grid units at
// `x`, with a control modulation input).
inline constexpr ModInputDef integer_mod_input{side_left, kindByte(SignalKind::Integer)};
inline constexpr ModInputDef control_mod_input{side_left, kindByte(SignalKind::Control)};
constexpr ParamDef menuDef(std::string_view key, std::span<const std::string_view> options, ParamRect rect) {
    return {.key = key, .kind = ParamDefKind::Dropdown, .payload = {.options = options}, .placed = true, .rect = rect,
            .mod_input = integer_mod_input};
}
constexpr ParamDef topKnobDef(std::string_view key, std::string_view label, float x) {
    return {.key = key, .kind = ParamDefKind::Knob, .placed = true, .label = label, .rect = ParamRect{x, 0, 2, 2.5f},
            .mod_input = control_mod_input};
}

// The panel of an instrument whose controls are its type's placed parameter definitions,
// in order (a drop-down for an integer parameter, a knob for a float one) bound to
// `fields`, with "Notes" and "Out" from the definition, then one hidden modulation port
// per control named by `mod_port_names` (input 1 drives control 0, and so on). The
// drop-down's descriptor is labelled with its key. Main thread, user interface layer.
Status setupPlacedPanel(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type,
                        std::span<void* const> fields, std::span<const std::string_view> mod_port_names);

}  // namespace graph::nodes::oscillators::modal_voices
