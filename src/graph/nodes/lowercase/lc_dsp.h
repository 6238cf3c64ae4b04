#pragma once
// Steps the ambient node family shares. Each node keeps its own 32-bit xorshift state
// (0: not yet seeded, then seeded from the process-wide generator) and any number of
// Drift records, all stepped by that one state. Audio thread.
//
// Every step that keeps state clears it when its result is not finite, so a NaN or Inf
// cannot stay, and sets values below 1e-20 to 0, so a node ringing out into silence
// never runs on subnormal numbers. The two states of a filter or resonator are set to 0
// together, once both are that small: one of a ringing pair set to 0 alone at each zero
// crossing would keep the ring going for ever just above the threshold.
#include <array>
#include <cmath>
#include <cstdint>

#include "graph/nodes/audio_effects_general/waveshaper.h"
#include "graph/nodes/filters/lowpass.h"

namespace graph::nodes::lowercase::lc_dsp {

// Node generator step: seeds a zero state from the process-wide generator (its next
// value with bit 0 set), then advances one xorshift step and returns the new state.
uint32_t nextRandom(uint32_t& rng);

// Uniform draw in [0, 1): the top 24 bits of one step.
inline float uniform(uint32_t& rng) { return float(nextRandom(rng) >> 8) / 16777216.0f; }
// Bipolar draw in [-1, 1).
inline float bipolar(uint32_t& rng) { return 2.0f * uniform(rng) - 1.0f; }

// A smooth random walk between random targets: two one-pole stages glide towards a
// target in [-1, 1) that is redrawn on average every sample-rate / rate frames. A fresh
// record (all zero) draws its first target on its first tick.
struct Drift {
    float target = 0;
    float stage1 = 0;
    float value = 0;      // the output, in [-1, 1]
    float countdown = 0;  // frames until the next target

    // Advances the walk by `frames` frames at `rate` Hz (NaN or below 1e-4 counts as
    // 1e-4) and returns the new value. Targets change only at tick boundaries; the
    // overshoot of the countdown below zero is dropped. Audio thread.
    float tick(uint32_t& rng, uint64_t frames, float rate);
};

// --- State guards ------------------------------------------------------------------------

inline constexpr float least_state = 1e-20f;

// A state value as kept: 0 when below least_state in size.
inline float flushTiny(float v) { return std::fabs(v) < least_state ? 0.0f : v; }
// Both states of a pair as kept: both 0 once both are below least_state in size.
inline void flushTinyPair(float& a, float& b) {
    if (std::fabs(a) < least_state && std::fabs(b) < least_state) a = b = 0.0f;
}

// `x` held inside [lo, hi], a NaN taken as `lo`. Comparisons only: std::fmin and
// std::fmax are library calls without the fast-math options, too dear once a frame.
inline float bound(float x, float lo, float hi) { return x >= lo ? (x <= hi ? x : hi) : lo; }

// --- Inputs ------------------------------------------------------------------------------

// The most an input sample may carry into a node's arithmetic: 36 dB over full scale, far
// past any audio, and small enough that no gain or feedback sum a node makes of it can
// overflow.
inline constexpr float largest_input = 64.0f;

// An input sample as the nodes take it: a value that is not finite as 0, any other held
// to +-largest_input.
inline float inputSample(float x) { return std::isfinite(x) ? bound(x, -largest_input, largest_input) : 0.0f; }

// --- Soft clip ---------------------------------------------------------------------------

// Clamps to [-3, 3] (a NaN to -3), then the rational curve x (27 + x^2) / (27 + 9 x^2):
// slope 1 at 0, exactly +-1 at +-3 and beyond. Rounding just inside +-3 can land one ulp
// past 1, so the result is held to [-1, 1].
inline float softClip(float x) {
    return bound(audio_effects_general::waveshaper::softCurve(bound(x, -3.0f, 3.0f)), -1.0f, 1.0f);
}

// --- State-variable filter ---------------------------------------------------------------

using SvfCoefficients = filters::lowpass::SvfCoefficients;
using SvfState = filters::lowpass::SvfState;

// The family's least resonance: k = 1 / max(Q, 0.05).
inline constexpr double least_resonance = 0.05;

// Coefficients for cut-off `fc` (Hz, held within [5 Hz, 0.49 sr]; NaN reads as 1 kHz)
// and resonance `q` (NaN reads as 0.707).
inline SvfCoefficients svfCoefficients(float fc, float q, float sr) {
    return filters::lowpass::designCoefficients(fc, q, sr, least_resonance);
}

struct SvfOutputs {
    float low = 0, band = 0, high = 0;
};

// One frame of one channel: low, band and high (x - k band - low) outputs.
inline SvfOutputs svfTick(const SvfCoefficients& c, SvfState& s, float x) {
    const filters::lowpass::SvfFrame r = filters::lowpass::svfFrame(c, s, x);
    const float high = x - c.k * r.band - r.low;
    if (!std::isfinite(high) || !std::isfinite(r.ic1) || !std::isfinite(r.ic2)) {
        s = {};
        return {};
    }
    s.ic1 = r.ic1;
    s.ic2 = r.ic2;
    flushTinyPair(s.ic1, s.ic2);
    return {r.low, r.band, high};
}

// --- One-pole lag ------------------------------------------------------------------------

// The coefficient of a lag with time constant `tau` seconds: exp(-1 / (tau sr)).
float lagCoefficientForTime(float tau, float sr);
// The coefficient of a lag with corner frequency `hz`: exp(-2 pi hz / sr).
float lagCoefficientForCorner(float hz, float sr);

// y += (1 - c)(x - y).
inline void lag(float& y, float x, float c) {
    const float next = y + (1.0f - c) * (x - y);
    y = std::isfinite(next) ? flushTiny(next) : 0.0f;
}

// --- Decay coefficient -------------------------------------------------------------------

inline constexpr double decay_constant = 6.9078;     // a fall of 60 dB (just above ln 1000)
inline constexpr double short_decay_constant = 6.9;  // the variant some nodes name

// The per-sample factor under which an amplitude falls by 60 dB in `seconds`:
// exp(-constant / (seconds sr)). In double: in single precision the factor alone would
// miss 60 dB by a hundredth of a dB over a second.
double decayCoefficient(double seconds, double sr, double constant = decay_constant);

// --- Two-pole resonator ------------------------------------------------------------------

struct ResonatorCoefficients {
    float a1 = 0, a2 = 0;
    float gain = 0;  // g: white noise in keeps its power
    float sine = 0;  // s = sin w, for nodes that feed through it instead of g
};

struct ResonatorState {
    float y1 = 0, y2 = 0;
};

// For frequency `hz` and 60 dB decay time `seconds` (at least 1 ms); all zero (silent)
// unless 0 < hz < `upper_limit`.
ResonatorCoefficients resonatorCoefficients(float hz, float seconds, float sr, float upper_limit);

// y = drive + a1 y1 + a2 y2, with `drive` the input already scaled (by gain or sine).
inline float resonate(const ResonatorCoefficients& c, ResonatorState& s, float drive) {
    const float y = drive + c.a1 * s.y1 + c.a2 * s.y2;
    if (!std::isfinite(y)) {
        s = {};
        return 0.0f;
    }
    s.y2 = s.y1;
    s.y1 = y;
    flushTinyPair(s.y1, s.y2);
    return y;
}
// The resonator fed through its gain g.
inline float resonatorStep(const ResonatorCoefficients& c, ResonatorState& s, float x) {
    return resonate(c, s, c.gain * x);
}
// The variant fed through sin w.
inline float resonatorStepSine(const ResonatorCoefficients& c, ResonatorState& s, float x) {
    return resonate(c, s, c.sine * x);
}

// --- Resonator bank ----------------------------------------------------------------------

// Resonators run side by side, four to a group (structure of arrays). A lane with zero
// coefficients and drive stays silent.
inline constexpr size_t bank_lanes = 4;

struct ResonatorGroup {
    float a1[bank_lanes] = {}, a2[bank_lanes] = {};
    float drive[bank_lanes] = {};  // g, or sin w, as the node feeds its resonators
};

struct ResonatorGroupState {
    float y1[bank_lanes] = {}, y2[bank_lanes] = {};
};

// Lane `lane` of a group set from `c`, fed through its gain g (or, with `through_sine`,
// through sin w).
inline void setLane(ResonatorGroup& group, size_t lane, const ResonatorCoefficients& c, bool through_sine = false) {
    group.a1[lane] = c.a1;
    group.a2[lane] = c.a2;
    group.drive[lane] = through_sine ? c.sine : c.gain;
}

// For each frame f of [0, frames): every resonator of the `count` groups takes input[f]
// and steps as `resonate` does (its drive times the input, the same guards), and
// sum[f] += weight[k] x y of resonator k, added in resonator order. Four frames at a
// time, one resonator to a lane. Audio thread.
void runResonatorBank(const ResonatorGroup* groups, ResonatorGroupState* states, size_t count, const float* weight,
                      const float* input, float* sum, uint64_t frames);

// --- DC blocker --------------------------------------------------------------------------

struct DcBlocker {
    float x_prev = 0, y_prev = 0;

    // y = (x - x_prev) + 0.9975 y_prev.
    float step(float x) {
        const float y = (x - x_prev) + 0.9975f * y_prev;
        if (!std::isfinite(y)) {
            *this = {};
            return 0.0f;
        }
        x_prev = x;
        y_prev = flushTiny(y);
        return y;
    }
};

// --- Pink-noise filter -------------------------------------------------------------------

struct PinkFilter {
    float b[7] = {};

    // One pink sample from one white sample `w` in [-1, 1).
    float step(float w) {
        b[0] = 0.99886f * b[0] + 0.0555179f * w;
        b[1] = 0.99332f * b[1] + 0.0750759f * w;
        b[2] = 0.969f * b[2] + 0.153852f * w;
        b[3] = 0.8665f * b[3] + 0.3104856f * w;
        b[4] = 0.55f * b[4] + 0.5329522f * w;
        b[5] = -0.7616f * b[5] - 0.016898f * w;
        // b6 is still the previous sample's term here
        const float out = 0.11f * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * w);
        b[6] = 0.115926f * w;
        if (!std::isfinite(out)) {
            *this = {};
            return 0.0f;
        }
        for (float& state : b) state = flushTiny(state);
        return out;
    }
};

// --- Sine table --------------------------------------------------------------------------

inline constexpr uint32_t sine_table_size = 4096;

// Entry i = sin(2 pi i / 4096) for i = 0 to 4,096 (the last repeats the first).
extern const std::array<float, sine_table_size + 1> sine_table;

// sin(2 pi q), interpolated linearly in the table. A phase in [0, 1) takes
// x = 4096 q, m = trunc(x) AND 4095; any finite phase reads inside the table (its whole
// part below counted off, so a negative one reads as its place in the cycle), and a
// non-finite one reads 0.
inline float sineAt(float q) {
    // From 2^23 up every float is a whole number of cycles.
    if (!(std::fabs(q) < 8388608.0f)) return 0.0f;
    const float x = float(sine_table_size) * q;
    const float whole = std::floor(x);
    const uint32_t m = uint32_t(int64_t(whole)) & (sine_table_size - 1);
    return sine_table[m] + (x - whole) * (sine_table[m + 1] - sine_table[m]);
}

// --- Equal-power pan ---------------------------------------------------------------------

struct PanGains {
    float left = 0, right = 0;
};

// Position p in [-1, 1]: theta = (p + 1) pi / 4, gains cos theta and sin theta.
inline PanGains equalPowerPan(float p) {
    const float theta = (p + 1.0f) * 0.78539816f;
    return {std::cos(theta), std::sin(theta)};
}

// --- Slow lag ----------------------------------------------------------------------------

// A one-pole lag over seconds, kept in double: with a time constant of seconds 1 - c is a
// few millionths, and a single-precision state stops short of its target (an envelope
// rising over 4 s settled at 0.995) and misses the time constant by a percent.
struct SlowLag {
    double step = 0;  // 1 - c, c = exp(-1 / (tau sr))

    static SlowLag forTime(double tau, double sr) { return {-std::expm1(-1.0 / (tau * sr))}; }
    // y += (1 - c)(x - y).
    void apply(double& y, double x) const {
        const double next = y + step * (x - y);
        y = std::isfinite(next) ? (std::fabs(next) < double(least_state) ? 0.0 : next) : 0.0;
    }
};

}  // namespace graph::nodes::lowercase::lc_dsp
