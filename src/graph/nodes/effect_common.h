#pragma once
// What the stereo effect nodes share: silence for an unplugged main input, the dry/wet
// mix, decibel levels, one-pole smoothing, second-order sections, the note values of
// tempo-synced effects and the sample-rate scale of the colour effects.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "graph/core/engine_globals.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"

namespace graph::nodes::effect_common {

// --- The block frame ---------------------------------------------------------------

inline bool isConnected(const Node& node, size_t input) {
    return input < node.inputs.size() && node.inputs[input].connection_count > 0;
}

// An effect whose main input has no cable writes this and leaves its state alone, so
// it resumes from where it was when the cable returns. Audio thread.
inline void writeSilence(const AudioBuffer& out, uint64_t frames) {
    std::memset(out.left, 0, frames * sizeof(float));
    if (out.right != out.left) std::memset(out.right, 0, frames * sizeof(float));
}
// The same for output buffer `index`, marked one-channel: one channel of zeros.
inline void writeSilence(SignalDataPool& pool, uint64_t index, uint64_t frames) {
    pool.markOneChannel(index, true);
    writeSilence(pool.audio(index), frames);
}

// --- The one-channel path ----------------------------------------------------------

// Whether a node with a state per channel takes the one-channel path this block, with
// output `index` marked as decided. `states_same` says the two channel states hold the
// same samples; for states too large to compare (delay lines) it is a flag kept in the
// node: true from init, while both lines are zero, kept while every block takes the
// path and stores the left line's samples in the right one too, and false for good
// once a block takes both channels. Audio thread.
inline bool markOneChannelKept(SignalDataPool& pool, uint64_t index, bool input_one_channel, bool& states_same) {
    states_same = pool.markOneChannel(index, states_same && input_one_channel);
    return states_same;
}

// --- Mixing and levels -------------------------------------------------------------

inline float dryWet(float dry, float wet, float mix) { return (1.0f - mix) * dry + mix * wet; }

inline constexpr float level_floor_db = -200.0f;
inline constexpr float peak_floor = 1e-10f;
inline constexpr float mean_square_floor = 1e-20f;

inline float peakToDb(float peak) { return peak < peak_floor ? level_floor_db : 20.0f * std::log10(peak); }
inline float meanSquareToDb(float mean_square) {
    return mean_square < mean_square_floor ? level_floor_db : 10.0f * std::log10(mean_square);
}

// --- One-pole smoothing ------------------------------------------------------------

// The coefficient that smooths over `seconds` at `sample_rate`: s = c s + (1 - c) v.
inline float onePoleCoefficient(float seconds, float sample_rate) { return std::exp(-1.0f / (seconds * sample_rate)); }

inline float smoothToward(float state, float target, float coefficient) {
    return coefficient * state + (1.0f - coefficient) * target;
}

// A cached smoothing coefficient, recomputed only when the time (or the engine rate)
// differs exactly from the one it was made for. Kept in node state records.
struct SmoothingCoefficient {
    float seconds_used = -1.0f;
    float rate_used = -1.0f;
    float coefficient = 0.0f;

    float get(float seconds, float sample_rate) {
        if (seconds != seconds_used || sample_rate != rate_used) {
            coefficient = onePoleCoefficient(seconds, sample_rate);
            seconds_used = seconds;
            rate_used = sample_rate;
        }
        return coefficient;
    }
};

// --- Second-order sections ---------------------------------------------------------

// Normalised by a0. Shared by both channels of a stereo section.
struct BiquadCoefficients {
    float a1 = 0, a2 = 0, b0 = 0, b1 = 0, b2 = 0;
};

inline constexpr BiquadCoefficients biquad_pass_through{.a1 = 0, .a2 = 0, .b0 = 1, .b1 = 0, .b2 = 0};

// One channel's direct-form-I history.
struct BiquadHistory {
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

inline float biquadStep(const BiquadCoefficients& c, BiquadHistory& h, float x) {
    const float y = c.b0 * x + c.b1 * h.x1 + c.b2 * h.x2 - c.a1 * h.y1 - c.a2 * h.y2;
    h.x2 = h.x1;
    h.x1 = x;
    h.y2 = h.y1;
    h.y1 = y;
    return y;
}

// The same step, except that a non-finite result (a NaN or Inf in the input or the
// history) clears the channel's history and gives 0, so it cannot stay for good.
inline float biquadStepGuarded(const BiquadCoefficients& c, BiquadHistory& h, float x) {
    const float y = biquadStep(c, h, x);
    if (!std::isfinite(y)) {
        h = {};
        return 0.0f;
    }
    return y;
}

// A channel over a block with fixed coefficients. Audio thread.
inline void runBiquad(const BiquadCoefficients& c, BiquadHistory& history, const float* in, float* out,
                      uint64_t frames) {
    BiquadHistory h = history;  // kept in registers through the loop
    for (uint64_t f = 0; f < frames; ++f) out[f] = biquadStepGuarded(c, h, in[f]);
    history = h;
}

// --- Tempo-synced note values ------------------------------------------------------

struct NoteValue {
    std::string_view label;
    float beats;  // one beat is 60 / tempo seconds
};

// Longest first; "." is dotted (x 1.5), "T" triplet (x 2/3).
inline constexpr NoteValue note_values[] = {
    {"1/1", 4.0f},   {"1/2", 2.0f},         {"1/2.", 3.0f},         {"1/2T", 4.0f / 3.0f}, {"1/4", 1.0f},
    {"1/4.", 1.5f},  {"1/4T", 2.0f / 3.0f}, {"1/8", 0.5f},          {"1/8.", 0.75f},       {"1/8T", 1.0f / 3.0f},
    {"1/16", 0.25f}, {"1/16.", 0.375f},     {"1/16T", 1.0f / 6.0f},
};
inline constexpr size_t note_value_count = std::size(note_values);

inline float beatsToSeconds(float beats, float bpm) { return beats * 60.0f / bpm; }

// --- Colour effects ----------------------------------------------------------------

// Scale of sample-rate-dependent constants tuned at 44,100 Hz; read once per block.
inline double rateScale() { return double(sampleRate()) / 44100.0; }

}  // namespace graph::nodes::effect_common

// --- Values at the point of use ----------------------------------------------------

#include "graph/core/mod_param.h"

namespace graph::nodes::effect_common {

// `value` held inside [lo, hi], a NaN taken as `lo`. Stored records keep what was saved
// and a cable may carry anything, so a value is bounded where it is used.
inline float clampToRange(float value, float lo, float hi) { return value >= lo ? (value <= hi ? value : hi) : lo; }

// A parameter's effective value at `frame`, held inside its range.
inline float paramAt(const ModParam& param, uint64_t frame) {
    return clampToRange(param.at(frame), param.min, param.max);
}

// --- Distortion and glitch effects -------------------------------------------------

// The minimum first, then the maximum, with number-preferring comparisons: a NaN
// comes out as the upper bound, so a clamped value is always a number.
inline float clampNumber(float x, float lo, float hi) { return std::fmax(std::fmin(x, hi), lo); }
inline double clampNumber(double x, double lo, double hi) { return std::fmax(std::fmin(x, hi), lo); }

// An integer parameter read for one frame: the set value plus that frame of its Mod
// input, limited to the parameter's range (a stored value outside it included).
inline int32_t intParamAt(const ModIntParam& param, uint64_t frame) {
    int64_t v = loadRelaxed(param.value);
    if (param.modulated) v += param.pool->integer(param.mod_buffer)[frame];
    return int32_t(std::clamp<int64_t>(v, param.min, param.max));
}

// --- Parameters read per block or per frame -----------------------------------------

// Refreshes a parameter's modulation for the block; while modulated, its value at
// frame 0 is shown. Audio thread.
inline void refreshParam(const Node& node, ModParam& param) {
    param.check(node);
    if (param.modulated) storeRelaxed(param.display, param.at(0));
}

// A parameter's value at every frame of a block, into `out`: the modulated values (the
// block rule of ModParam::effectiveBlock), or the set value held inside its range.
// Audio thread.
inline void paramValues(const ModParam& param, float* out, uint64_t frames) {
    if (param.modulated) {
        param.effectiveBlock(param.modulation(), out, frames);
    } else {
        const float v = clampToRange(loadRelaxed(param.value), param.min, param.max);
        for (uint64_t f = 0; f < frames; ++f) out[f] = v;
    }
}

// A parameter read per frame: the modulated value of each frame, or the set value
// (inside its range) fetched once for the block.
class FrameParam {
public:
    explicit FrameParam(const ModParam& param)
        : param_(param),
          fixed_(clampToRange(loadRelaxed(param.value), param.min, param.max)),
          modulated_(param.modulated != 0) {}
    float at(uint64_t frame) const { return modulated_ ? param_.at(frame) : fixed_; }
    bool modulated() const { return modulated_; }

private:
    const ModParam& param_;
    float fixed_;
    bool modulated_;
};

}  // namespace graph::nodes::effect_common
