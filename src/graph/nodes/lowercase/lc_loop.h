#pragma once
// The recording loop of the ambient processors that play back what they heard (Tape
// Rewind, Phase Garden, Schall): a ring of L slots at the front of a long buffer sized
// for 192 kHz, L following the sample rate every block, written a frame at a time and
// read at fractional positions. Audio thread.
#include <cmath>
#include <cstdint>

namespace graph::nodes::lowercase::lc_loop {

// `x` taken into [0, period) for a period above 0: the value fmod gives, shifted up by
// the period when negative. Exact for |x| below 2^52 (a quotient that rounds across a
// whole number is corrected). A non-finite `x` stays non-finite.
inline double wrap(double x, double period) {
    // Positions most often lie within one period of the loop: no division then.
    if (x >= 0.0) {
        if (x < period) return x;
        if (x < 2.0 * period) return x - period;  // exact
    }
    double r = x - std::floor(x / period) * period;
    if (r < 0.0) r += period;
    if (r >= period) r -= period;
    return r;
}

// The line at ring position `position` (any finite value, taken modulo `length`),
// interpolated linearly between the slots j = floor(position) and j + 1, both modulo
// `length`; a whole position reads its slot exactly. 0 for a non-finite position.
inline float readRing(const float* line, uint64_t length, double position) {
    if (!std::isfinite(position)) return 0.0f;
    const double p = wrap(position, double(length));
    const uint64_t j = uint64_t(p);
    const uint64_t k = j + 1 == length ? 0 : j + 1;
    const float fraction = float(p - double(j));
    return line[j] + fraction * (line[k] - line[j]);
}

// Where the loop stands: its length, the slot the next frame is written to and how many
// frames it holds.
struct Loop {
    uint64_t length = 0;  // L, at most the buffer's length
    uint64_t write = 0;   // the slot the next frame goes to; the one before holds the newest
    uint64_t count = 0;   // frames recorded, at most L

    // Sets L = min(`wanted`, `capacity`) for a block (at least 1). When L shrinks, a write
    // position at or beyond it returns to 0 and the count is held at L, so no index
    // outside the new loop survives. Returns whether L changed: the caller then wraps its
    // own stored positions into the new loop.
    bool setLength(uint64_t wanted, uint64_t capacity) {
        uint64_t l = wanted < capacity ? wanted : capacity;
        if (l == 0) l = 1;
        if (l == length) return false;
        length = l;
        if (write >= length) write = 0;
        if (count > length) count = length;
        return true;
    }

    // Moves past the slot just written; the count grows until the loop is full.
    void advance() {
        write = write + 1 >= length ? 0 : write + 1;
        if (count < length) ++count;
    }
};

}  // namespace graph::nodes::lowercase::lc_loop
