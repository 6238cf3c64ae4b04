#pragma once
// Stereo delay lines in long buffers, shared by the Delay, the Delay (Synced) and the
// Chorus: taking and handing back the buffers, the interpolated read, and the feedback
// delay block of the two delays.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::delay_lines {

struct Line {
    float* buffer = nullptr;
    uint64_t buffer_length = 0;
    uint64_t write_position = 0;  // the slot this frame writes; the one before holds the last frame
    uint64_t used_length = 0;     // the buffer length, at most the type's line length
};

// Takes the node's two long buffers of `length` samples (the left line first); each line
// uses at most `length` of its buffer. OutOfBuffers when one is missing, with anything
// taken handed back. Runs where the node is made (on the audio thread for a node added
// through the command ring), so it never allocates beyond what the pool hands out.
Status takeLines(pools::SignalDataPool& pool, uint64_t length, Line& left, Line& right);
// Hands both buffers back through the pool's deferred-free ring and empties the lines.
void freeLines(pools::SignalDataPool& pool, Line& left, Line& right);

// The line `delay` samples back, linearly interpolated between the samples floor(delay)
// and floor(delay) + 1 frames back (a distance of 0 reads the oldest sample, the one
// this frame overwrites). Distances are held at the line's last slot; a negative or
// NaN delay reads distance 0.
inline float readLine(const Line& line, float delay) {
    const uint64_t length = line.used_length;
    const float last = float(length - 1);
    uint64_t k0 = length - 1, k1 = length - 1;
    float frac = 0.0f;
    if (!(delay > 0.0f)) delay = 0.0f;
    if (delay < last) {
        const float whole = std::floor(delay);
        k0 = uint64_t(whole);
        k1 = k0 + 1;
        frac = delay - whole;
    }
    const uint64_t p = line.write_position;
    const float a = line.buffer[p >= k0 ? p - k0 : p + length - k0];
    const float b = line.buffer[p >= k1 ? p - k1 : p + length - k1];
    return a + frac * (b - a);
}

// Stores `value` and moves to the next slot. A value that is not finite empties the
// line instead, so it cannot circulate through the feedback for good.
inline void writeLine(Line& line, float value) {
    if (!std::isfinite(value)) {
        std::memset(line.buffer, 0, line.used_length * sizeof(float));
        value = 0.0f;
    }
    const uint64_t p = line.write_position;
    line.buffer[p] = value;
    line.write_position = p + 1 == line.used_length ? 0 : p + 1;
}

// A non-finite input sample counts as silence.
inline float finiteOr0(float x) { return std::isfinite(x) ? x : 0.0f; }

// --- The feedback delay of the Delay and the Delay (Synced) ---------------------------

inline constexpr uint64_t feedback_line_length = 960000;  // samples per channel

// The glide of the read position toward the target, per channel, in samples. Kept in
// double: in single precision the glide stalls short of its target (4.9 s settles
// 110 samples early; 10 ms a twentieth of a sample off, smearing every echo).
struct Glide {
    double smoothed[2] = {0, 0};
    double target[2] = {0, 0};
};

// The smoothing factor as used: inside [0, 0.999999], a NaN as the default 0.9999.
float smoothingFactor(float stored);

// The feedback and mix parameters and where the delay time comes from for one block:
// a fixed target in samples (synced), or the time parameter in seconds read per frame.
struct FeedbackBlock {
    ModParam& feedback;
    ModParam& mix;
    const ModParam* time = nullptr;  // per-frame time in seconds; null: fixed_target
    double fixed_target = 0;
    float smoothing = 0.9999f;
};

// One block of both channels: glide, interpolated read, write of input plus feedback,
// dry/wet mix. With `one_channel` (the input's channels and the two lines the same) the
// left channel alone is computed and written, and the right line stores what the left
// one does, so the two stay the same. Audio thread.
void runFeedbackDelay(const FeedbackBlock& block, Line& left, Line& right, Glide& glide, const AudioBuffer& in,
                      const AudioBuffer& out, uint64_t frames, bool one_channel);

}  // namespace graph::nodes::audio_effects_general::delay_lines
