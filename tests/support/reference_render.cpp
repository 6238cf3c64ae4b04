/*
 * Makes the test signal and control sweep, runs a scalar filter frame by frame, and measures how
 * far a render strays from its expected values. Deviation accumulates across calls to add, so one
 * object can cover a render fed in pieces, and rms and describe read the totals so far.
 * ReferenceSvf likewise carries band, low and x1 between steps, so frames must arrive in order.
 */
#include "support/reference_render.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace test_support {

std::vector<float> swellingPartials(double seconds, uint32_t channels, uint32_t rate) {
    const auto frames = size_t(seconds * rate);
    std::vector<float> v(frames * channels);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const double swell = 0.6 + 0.4 * std::sin(2 * std::numbers::pi * 1.3 * t);
        for (uint32_t c = 0; c < channels; ++c) {
            const double hz = c == 0 ? 220.0 : 330.0;
            v[i * channels + c] = float(swell * (0.3 * std::sin(2 * std::numbers::pi * hz * t) +
                                                 0.15 * std::sin(2 * std::numbers::pi * 6.25 * hz * t + c)));
        }
    }
    return v;
}

void Deviation::add(double got, double want) {
    const double d = std::abs(got - want);
    // A NaN on either side is as far as it gets.
    const double gap = d == d ? d : HUGE_VAL;
    // Strictly greater keeps the index of the first of equal gaps; with no gap at all it stays 0.
    if (gap > largest) {
        largest = gap;
        largest_at = count;
    }
    sum_squares += gap * gap;
    ++count;
}

void Deviation::add(std::span<const float> got, std::span<const double> want) {
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) add(got[i], want[i]);
    // A render shorter or longer than its reference misses the samples it lacks.
    for (size_t i = want.size(); i < got.size(); ++i) add(HUGE_VAL, 0);
    // Each missing sample counts as an infinite gap, so a length mismatch makes both the largest
    // gap and the RMS infinite.
    for (size_t i = got.size(); i < want.size(); ++i) add(HUGE_VAL, 0);
}

double Deviation::rms() const { return count > 0 ? std::sqrt(sum_squares / double(count)) : 0.0; }

std::string Deviation::describe() const {
    char text[128];
    std::snprintf(text, sizeof text, "largest %.3g at %llu, RMS %.3g over %llu samples", largest,
                  static_cast<unsigned long long>(largest_at), rms(), static_cast<unsigned long long>(count));
    return text;
}

double sweep(double seconds, double period, double lo, double hi, double skew, double offset) {
    const double t = seconds / period + offset;
    const double turn = t - std::floor(t);
    // Folds the turn into a triangle: at 0.75 of a period the position is 0.5, which skew 4 lowers
    // to 0.0625.
    const double position = turn < 0.5 ? 2 * turn : 2 - 2 * turn;
    return lo + (hi - lo) * std::pow(position, skew);
}

double ReferenceSvf::step(Shape shape, double hz, double q, double sample_rate, double x) {
    const double g = std::tan(std::numbers::pi * hz / sample_rate);
    const double k = 1 / q;
    const double e = 1 / (1 + g * (g + k));
    const double sum = x1 + x;
    // Both new states come from the old band and low, so neither may be stored before b and l are
    // worked out.
    const double b = (1 - g * k - g * g) * e * band - 2 * g * e * low + g * e * sum;
    const double l = 2 * g * e * band + (1 + g * k - g * g) * e * low + g * g * e * sum;
    band = b;
    low = l;
    x1 = x;
    switch (shape) {
        case Shape::highpass:
            return x - k * b - l;
        case Shape::bandpass:
            return k * b;
        default:
            return l;
    }
}

}  // namespace test_support
