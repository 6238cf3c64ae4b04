#pragma once
// Raising a stereo signal's rate by a whole factor (2 to 4): a polyphase interpolator
// whose filter, a Kaiser-windowed sinc, passes the band below about 0.3 of the input
// rate and takes the images of everything below the input's half rate down by some
// 80 dB. For a source that cannot run at the engine's rate (the SoundFont synthesizer
// stops at 96 kHz), so that it plays in tune at any rate by running at a fraction of it.
#include <cstddef>
#include <cstdint>

namespace graph::nodes::samplers::upsampler {

inline constexpr uint32_t max_factor = 4;
inline constexpr uint32_t taps_per_phase = 24;

// The filter for one factor, one row of taps per output phase; made on the main thread,
// read by the audio thread.
struct Filter {
    uint32_t factor = 1;
    float taps[max_factor][taps_per_phase] = {};
};

// The filter for `factor`, held in 1..max_factor (1: a plain copy).
Filter design(uint32_t factor);

// One stream's memory: the last inputs of each channel and the phase of the next output.
struct State {
    float history[2][2 * taps_per_phase] = {};  // each input written twice: reads never wrap
    uint32_t newest = taps_per_phase - 1;        // index of the newest input in the first half
    uint32_t phase = 0;                          // output phase of the next frame, 0..factor-1
};

// Inputs that `frames` outputs take from state `s` onward.
uint64_t inputsNeeded(const Filter& filter, const State& s, uint64_t frames);
// `frames` outputs into `left` and `right` from the interleaved stereo `input`, which
// holds inputsNeeded(filter, s, frames) frames. Audio thread: no allocation.
void run(const Filter& filter, State& s, const float* input, float* left, float* right, uint64_t frames);

}  // namespace graph::nodes::samplers::upsampler
