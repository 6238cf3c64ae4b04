#pragma once
// What the envelope generators share: the stage codes, the curve law, the blend from
// the level a stage began at, the record the envelope display edits, and the curved
// ADSR frame step used by both ADSR 2 and VCA ADSR.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "graph/mod_param.h"

namespace graph::nodes::envelopes {

enum class EnvelopeStage : uint8_t { idle = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

// Codes of the `trigger_mode` fields (saved as these integers).
namespace trigger_mode {
inline constexpr uint32_t gate = 0;  // the gate's fall starts the release
inline constexpr uint32_t trig = 1;  // only rising edges count
}  // namespace trigger_mode

inline constexpr std::array<std::string_view, 2> trigger_mode_names = {"GATE", "TRIG"};

// Range of the saved blend time: a negative one would carry the level past its targets.
inline constexpr double max_interpolation_time = 1e9;

// Fraction of a stage's duration that `t` seconds cover. A duration of 0 (or less)
// counts as already over, so a zero-length stage can never give 0 / 0.
inline float stageFraction(float t, float duration) { return duration > 0.0f ? t / duration : 1.0f; }

// Share of the way from the level a stage began at to its target after `t` seconds;
// a blend time of 0 jumps at once (0 / 0 counts as done).
inline float blendFactor(float t, float blend_time) {
    return blend_time > 0.0f ? std::min(t / blend_time, 1.0f) : 1.0f;
}

// The segment curve: progress p in [0, 1] raised to 3^-c. c = 1 rises fast (p^(1/3)),
// c = -1 slowly (p^3), and |c| below 0.01 is the straight line itself.
inline float shapeProgress(float p, float c) {
    p = p > 0.0f ? std::min(p, 1.0f) : 0.0f;  // NaN counts as 0
    if (std::abs(c) < 0.01f) return p;
    return std::pow(p, std::pow(3.0f, -c));
}

inline bool gateIsHigh(uint8_t value) { return value == 1; }

// The block an envelope display is bound to; setupGUI fills it, the audio thread
// never reads it.
struct EnvelopeBinding {
    enum Shape : uint8_t { adsr = 0, ad = 1, ar = 2 };
    // attack time, decay time, sustain level, release time, attack curve, decay curve,
    // release curve
    ModParam* params[7] = {};
    float* display_position = nullptr;
    float drag_origin_x = 0, drag_origin_y = 0;  // grid units
    float drag_value = 0, drag_sustain = 0;       // values when the drag began
    uint8_t shape = adsr;
    uint8_t drag_mode = 0;  // 0 none; 1 attack, 2 decay and sustain, 3 last time, 4 to 6 curves
};

// A curve parameter: no modulation input, plain value only.
inline constexpr ModParam curveParam(float value = 0.0f) { return ModParam::make(value, -1.0f, 1.0f); }

// One frame's values of a curved ADSR.
struct CurvedAdsrFrame {
    float attack, decay, sustain, release;
    float attack_curve, decay_curve, release_curve;
    float interpolation_time;
    bool trigger;  // TRIG mode: a finished decay runs straight into the release
    float period;  // seconds per frame
};

// One frame of the curved ADSR over a state with `level`, `stage_time`,
// `stage_start_level`, `release_start_level` and `stage`; `scale` is the height of
// the attack, decay and sustain targets. Returns the new level. Audio thread.
template <typename State>
float curvedAdsrStep(State& s, float scale, const CurvedAdsrFrame& f) {
    s.stage_time += f.period;
    const float duration = s.stage == EnvelopeStage::attack  ? f.attack
                           : s.stage == EnvelopeStage::decay ? f.decay
                                                             : f.release;
    const bool timed =
        s.stage == EnvelopeStage::attack || s.stage == EnvelopeStage::decay || s.stage == EnvelopeStage::release;
    if (timed && s.stage_time >= duration) {
        s.stage_start_level = s.level;
        if (s.stage == EnvelopeStage::attack) {
            s.stage = EnvelopeStage::decay;
        } else if (s.stage == EnvelopeStage::decay) {
            if (f.trigger) {
                s.stage = EnvelopeStage::release;
                s.release_start_level = s.level;
            } else {
                s.stage = EnvelopeStage::sustain;
            }
        } else {
            s.stage = EnvelopeStage::idle;
        }
        s.stage_time = 0.0f;
    }
    float target = 0.0f;
    switch (s.stage) {
        case EnvelopeStage::idle: target = 0.0f; break;
        case EnvelopeStage::attack:
            target = scale * shapeProgress(stageFraction(s.stage_time, f.attack), f.attack_curve);
            break;
        case EnvelopeStage::decay:
            target = scale * ((f.sustain - 1.0f) * shapeProgress(stageFraction(s.stage_time, f.decay), f.decay_curve) +
                              1.0f);
            break;
        case EnvelopeStage::sustain: target = f.sustain * scale; break;
        case EnvelopeStage::release:
            target = s.release_start_level *
                     (1.0f - shapeProgress(stageFraction(s.stage_time, f.release), f.release_curve));
            break;
    }
    s.level = s.stage_start_level + (target - s.stage_start_level) * blendFactor(s.stage_time, f.interpolation_time);
    return s.level;
}

// Where the envelope display's marker stands for an ADSR-shaped state, from the
// plain parameter values: -1 idle, 0..1 attack, 1..2 decay, 2.5 sustain, 3..4 release.
inline float adsrDisplayPosition(EnvelopeStage stage, float stage_time, float attack, float decay, float release) {
    auto part = [stage_time](float duration) { return std::clamp(stageFraction(stage_time, duration), 0.0f, 1.0f); };
    switch (stage) {
        case EnvelopeStage::attack: return part(attack);
        case EnvelopeStage::decay: return 1.0f + part(decay);
        case EnvelopeStage::sustain: return 2.5f;
        case EnvelopeStage::release: return 3.0f + part(release);
        case EnvelopeStage::idle: break;
    }
    return -1.0f;
}

}  // namespace graph::nodes::envelopes
