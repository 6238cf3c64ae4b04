#pragma once
// Steps the ambient node family shares. Each node keeps its own 32-bit xorshift state
// (0: not yet seeded, then seeded from the process-wide generator) and any number of
// Drift records, all stepped by that one state. Audio thread.
#include <cstdint>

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
    float value = 0;     // the output, in [-1, 1]
    float countdown = 0; // frames until the next target

    // Advances the walk by `frames` frames at `rate` Hz (NaN or below 1e-4 counts as
    // 1e-4) and returns the new value. Targets change only at tick boundaries; the
    // overshoot of the countdown below zero is dropped. Audio thread.
    float tick(uint32_t& rng, uint64_t frames, float rate);
};

}  // namespace graph::nodes::lowercase::lc_dsp
