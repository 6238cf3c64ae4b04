/*
 * Measures how strongly single frequencies are present in a signal. strongestFrequency calls
 * amplitudeAt for each candidate, first on a coarse grid and then on a finer one around the best
 * hit, so its cost is the number of candidates times the number of samples.
 */
#include "support/spectrum.h"

#include <cmath>
#include <numbers>

namespace test_support {

double amplitudeAt(std::span<const float> samples, double hz, double rate) {
    const size_t n = samples.size();
    // One sample would make the window divide by n - 1 = 0.
    if (n < 2) return 0;
    double re = 0, im = 0, window_sum = 0;
    const double w = 2 * std::numbers::pi * hz / rate;
    for (size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        window_sum += window;
        re += window * samples[i] * std::cos(w * double(i));
        im -= window * samples[i] * std::sin(w * double(i));
    }
    // A sine of amplitude A sums to about A * window_sum / 2, hence the factor 2.
    return 2 * std::hypot(re, im) / window_sum;
}

double strongestFrequency(std::span<const float> samples, double rate, double low, double high, double step) {
    double best = low, best_amplitude = -1;
    for (double hz = low; hz <= high; hz += step) {
        const double a = amplitudeAt(samples, hz, rate);
        if (a > best_amplitude) best_amplitude = a, best = hz;
    }
    // With a step of 1 Hz this pass moves in steps of 0.02 Hz.
    for (double hz = best - step; hz <= best + step; hz += step / 50) {
        const double a = amplitudeAt(samples, hz, rate);
        if (a > best_amplitude) best_amplitude = a, best = hz;
    }
    return best;
}

}  // namespace test_support
