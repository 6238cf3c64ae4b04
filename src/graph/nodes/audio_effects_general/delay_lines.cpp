/*
 * Takes and returns the pair of long buffers behind a stereo delay, and runs the feedback delay
 * over one block. A caller takes the lines once, then passes them with its glide state to
 * runFeedbackDelay block after block. Every frame moves the read distance toward its target, reads
 * the old sample, then writes input plus feedback. Write positions and glide carry over between
 * blocks, so the lines must stay with the same node until they are freed.
 */
#include "graph/nodes/audio_effects_general/delay_lines.h"

#include <algorithm>

#include "graph/core/engine_globals.h"
#include "graph/nodes/effect_common.h"

namespace graph::nodes::audio_effects_general::delay_lines {

namespace {

// The line wraps at used_length, while buffer_length keeps the full size for handing the buffer
// back.
Line makeLine(LongBuffer buffer, uint64_t length) {
    return Line{buffer.samples, buffer.length, 0, std::min(buffer.length, length)};
}

}  // namespace

Status takeLines(pools::SignalDataPool& pool, uint64_t length, Line& left, Line& right) {
    const LongBuffer first = pool.takeLongBuffer(length);
    if (first.empty()) return std::unexpected(Error::OutOfBuffers);
    const LongBuffer second = pool.takeLongBuffer(length);
    // The outputs are assigned after both buffers are in hand, so a failure leaves left and right
    // as they were.
    if (second.empty()) {
        pool.freeLongBuffer(first);
        return std::unexpected(Error::OutOfBuffers);
    }
    left = makeLine(first, length);
    right = makeLine(second, length);
    return {};
}

void freeLines(pools::SignalDataPool& pool, Line& left, Line& right) {
    for (Line* line : {&left, &right}) {
        pool.freeLongBuffer(LongBuffer{line->buffer, line->buffer_length});
        *line = Line{};
    }
}

float smoothingFactor(float stored) {
    // NaN needs its own test because std::clamp would pass it through. The upper bound stays below
    // 1, where the glide would never move.
    if (std::isnan(stored)) return 0.9999f;
    return std::clamp(stored, 0.0f, 0.999999f);
}

namespace {

// The channel choice is a template argument, so it is settled at compile time and not tested on
// each frame.
template <bool one_channel>
void feedbackDelayBlock(const FeedbackBlock& block, Line& left, Line& right, Glide& glide, const AudioBuffer& in,
                        const AudioBuffer& out, uint64_t frames) {
    const double fs = sampleRate();
    const double s = block.smoothing;
    // A target is bounded before it moves the glide: reads past the line hold at its
    // end anyway, and a runaway value would take as long to come back.
    const double longest_target = 1e9;
    double d = glide.smoothed[0];
    // Starting from the stored target means a block of zero frames writes back what it found.
    double target = glide.target[0];
    for (uint64_t f = 0; f < frames; ++f) {
        const float g = effect_common::paramAt(block.feedback, f);
        const float w = effect_common::paramAt(block.mix, f);
        target = block.time ? double(effect_common::paramAt(*block.time, f)) * fs : block.fixed_target;
        // A NaN fails the comparison and becomes 0; let through, it would stay in d for good.
        target = target >= 0 ? std::min(target, longest_target) : 0.0;
        // At s = 0.9999 a frame covers 1/10,000 of the remaining distance: from 24,000 toward
        // 12,000 samples the first step is 1.2.
        d = (1.0 - s) * target + s * d;
        const float delay = float(d);
        if constexpr (one_channel) {
            const float x = finiteOr0(in.left[f]);
            // The read comes before the write, since distance 0 means the slot this frame is about
            // to overwrite.
            const float y = readLine(left, delay);
            const float stored = x + g * y;
            writeLine(left, stored);
            writeLine(right, stored);
            out.left[f] = w * y + (1.0f - w) * x;
        } else {
            for (int c = 0; c < 2; ++c) {
                Line& line = c == 0 ? left : right;
                const float x = finiteOr0(c == 0 ? in.left[f] : in.right[f]);
                const float y = readLine(line, delay);
                // With feedback 0.3, an impulse of 1 returns as 1, 0.3, 0.09 and so on. A
                // non-finite sum empties this channel's line and leaves the other alone.
                writeLine(line, x + g * y);
                (c == 0 ? out.left : out.right)[f] = w * y + (1.0f - w) * x;
            }
        }
    }
    // Both channels glide alike.
    glide.smoothed[0] = glide.smoothed[1] = d;
    glide.target[0] = glide.target[1] = target;
}

}  // namespace

void runFeedbackDelay(const FeedbackBlock& block, Line& left, Line& right, Glide& glide, const AudioBuffer& in,
                      const AudioBuffer& out, uint64_t frames, bool one_channel) {
    if (one_channel) {
        feedbackDelayBlock<true>(block, left, right, glide, in, out, frames);
    } else {
        feedbackDelayBlock<false>(block, left, right, glide, in, out, frames);
    }
}

}  // namespace graph::nodes::audio_effects_general::delay_lines
