#pragma once
// V1: a polyphonic patch built by hand from plain nodes, as a user patches one voice and
// copies it: 16 voices at 44,100 Hz in 256-frame blocks, each with
//   - its own gate: a square LFO at 1.5 + 0.1 v Hz (v = 0..15) into a Control to Gate,
//   - a band-limited saw WaveformOsc at 110 x 2^(v/16) Hz (at 0.5),
//   - a VCA ADSR on the saw at its defaults (A 10 ms, D 150 ms, S 0.8, R 200 ms, linear,
//     20 ms glide), its Vel held at 0.3 by a constant,
//   - a Lowpass (Q 4) on the VCA's output whose cutoff follows the VCA's envelope: set at
//     100 Hz, its Cutoff knob moved by the Env output along the knob's curve, so
//     cutoff = 20 + 19,980 x (0.2516 + env)^4 Hz (100 Hz at rest, 1.85 kHz at the peak of
//     0.3, 1.2 kHz in the sustain);
// the 16 voices summed by two Mixers of eight at 1/4 and a third at 1, into one Audio Out.
// The peer patches (bench/peers/voice_peers.py) do the same work per frame.
#include <cstdint>

#include "support/render.h"

namespace bench::voices {

inline constexpr uint32_t voice_count = 16;
inline constexpr float velocity = 0.3f;
inline constexpr float rest_cutoff_hz = 100.0f;
inline constexpr float resonance = 4.0f;

// The gate LFO's rate and the saw's frequency of voice `v`, in Hz.
double gateRate(uint32_t v);
double sawFrequency(uint32_t v);

bool buildPlainVoices(test_support::PatchRenderer& renderer);

}  // namespace bench::voices
