#pragma once
// Spectrum checks for DSP tests: the amplitude of one frequency in a signal, by a
// Hann-windowed discrete Fourier sum at exactly that frequency.
#include <span>

namespace test_support {

// Amplitude of the sinusoid at `hz` in `samples` (taken at `rate`), scaled so that
// A x sin(2 pi hz t) reads A. Components further than about 2 x rate / size away
// leak less than 1 %.
double amplitudeAt(std::span<const float> samples, double hz, double rate);

// The frequency in [low, high] (searched in steps of `step` Hz, then refined) with the
// largest amplitude.
double strongestFrequency(std::span<const float> samples, double rate, double low, double high, double step);

}  // namespace test_support
