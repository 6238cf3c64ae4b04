#pragma once
// Sound rules every oscillator family shares: the waveform names, the Freq rule that
// turns a normalised control value into Hz, and the edge correction that band-limits
// the jumps of the square and saw shapes.
#include <cmath>
#include <cstdint>
#include <string_view>

namespace graph::nodes::oscillators {

enum class OscWaveform : uint32_t { Sine = 0, Square = 1, Saw = 2, Triangle = 3 };

// Shown on the canvas selector and saved by name, in value order.
inline constexpr std::string_view waveform_options[] = {"Sine", "Square", "Saw", "Triangle"};

inline constexpr float two_pi = 6.2831855f;  // 2π rounded to single precision

// The Freq rule. An unconnected Freq input plays this:
inline constexpr float unconnected_freq_hz = 440.0f;

// A connected Freq value x at or below 0 silences the frame and holds the phase.
// NaN is not silent: `x <= 0` is false for it.
inline bool freqIsSilent(float x) { return x <= 0.0f; }

// Hz for a connected, non-silent Freq value: 20 x 1000^clamp(x, 0, 1). fmin and fmax
// return the number when the other operand is NaN, so NaN plays 20 kHz.
inline float freqFromControl(float x) {
    const float c = std::fmax(std::fmin(x, 1.0f), 0.0f);
    return 20.0f * std::pow(1000.0f, c);
}

// The polynomial that smooths a waveform jump at phase 0 (1). `t` is the phase in
// [0, 1), `dt` the phase increment per sample. It is 1/2 at the edge and falls to 0 at
// a distance dt on either side, with the same sign on both sides: callers subtract it
// where the waveform jumps down.
inline float edgeCorrection(float t, float dt) {
    if (t < dt) {
        const float u = t / dt;
        return u * u / 2.0f - u + 0.5f;
    }
    if (t > 1.0f - dt) {
        const float u = (t - 1.0f) / dt;
        return u * u / 2.0f + u + 0.5f;
    }
    return 0.0f;
}

// The waveform at phase `p` with increment `dt` for the edge correction, in -1..1
// before the correction (Square and Saw are corrected at their jumps).
inline float waveformValue(OscWaveform waveform, float p, float dt) {
    switch (waveform) {
        case OscWaveform::Sine: return std::sin(two_pi * p);
        case OscWaveform::Square: {
            const float s = p < 0.5f ? 1.0f : -1.0f;
            const float half = p + 0.5f;
            const float q = half - std::floor(half);
            return s - edgeCorrection(p, dt) + edgeCorrection(q, dt);
        }
        case OscWaveform::Saw: return 2.0f * p - 1.0f - edgeCorrection(p, dt);
        case OscWaveform::Triangle: return p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
    }
    return 0.0f;  // a value no file can name
}

// What the canvas bar editor edits: `count` floats at `values` (in the component's
// range, 0 to 1 unless it says otherwise); with `shown`, only the first min(*shown,
// count) bars are shown.
struct BarEditorBinding {
    float* values = nullptr;
    uint64_t count = 0;
    const int32_t* shown = nullptr;
    const void* overlay = nullptr;
};

}  // namespace graph::nodes::oscillators
