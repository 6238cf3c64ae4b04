#pragma once
// Scalar double-precision references for the paths that run in vector lanes, and the
// measure a render is held to against one: the largest and the RMS difference over a
// whole render, in units of full scale. A reference is written from the formula, not
// from the code it checks; it keeps in single precision only the state the instrument
// itself keeps there (a phase or a stage time that accumulates frame by frame), so the
// two follow the same path and what is compared is the arithmetic of each frame.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace test_support {

// The gap between a render and its reference.
struct Deviation {
    double largest = 0;
    double sum_squares = 0;
    uint64_t count = 0;
    uint64_t largest_at = 0;  // the sample index of the largest gap

    void add(double got, double want);
    void add(std::span<const float> got, std::span<const double> want);
    double rms() const;
    // "largest 3.1e-06 at 12345, RMS 2.0e-07 over 960000 samples", for a failure message.
    std::string describe() const;
};

// The bounds a vectorised path keeps against its reference, in units of full scale.
inline constexpr double reference_largest = 1e-4;
inline constexpr double reference_rms = 1e-5;

// A parameter swept from `lo` to `hi` and back once every `period` seconds, starting at
// `lo` plus `offset` periods: as a knob turned at an even speed, its position raised to
// `skew` as the knobs' curve does (skew 4 spends most of the turn in the low Hz).
double sweep(double seconds, double period, double lo, double hi, double skew = 1, double offset = 0);

// `seconds` of two partials and a slow swell on each side (the right a fifth above) at
// `rate`, interleaved: a file in which every seam, bounce and interpolation of a sample
// player shows in its output.
std::vector<float> swellingPartials(double seconds, uint32_t channels, uint32_t rate);

// The trapezoidal state-variable filter in double precision: band and low states, its
// output m0 x + m1 band + m2 low for a prewarped frequency g = tan(pi fc / fs) and a
// damping k = 1 / Q. Lowpass (0, 0, 1), highpass (1, -k, -1), bandpass of 0 dB at its
// centre (0, k, 0): the cookbook biquads' responses.
struct ReferenceSvf {
    enum class Shape { lowpass, highpass, bandpass };
    double band = 0, low = 0, x1 = 0;

    // One frame of input `x` through the section of `shape` at cutoff `hz` and `q`.
    double step(Shape shape, double hz, double q, double sample_rate, double x);
    void clear() { band = low = x1 = 0; }
};

}  // namespace test_support
