#include "graph/nodes/samplers/upsampler.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace graph::nodes::samplers::upsampler {

namespace {

// The zeroth-order modified Bessel function of the first kind, by its series.
double besselI0(double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 40; ++k) {
        term *= (x / (2 * k)) * (x / (2 * k));
        sum += term;
        if (term < 1e-12 * sum) break;
    }
    return sum;
}

constexpr double kaiser_beta = 8.0;       // about 80 dB of stopband
constexpr double cutoff_of_nyquist = 0.8;  // the band edge, as a share of the input's half rate

}  // namespace

Filter design(uint32_t factor) {
    Filter f;
    f.factor = std::clamp<uint32_t>(factor, 1, max_factor);
    if (f.factor == 1) {
        f.taps[0][0] = 1;
        return f;
    }
    const uint32_t n = taps_per_phase * f.factor;
    const double centre = double(n - 1) / 2;
    const double cutoff = cutoff_of_nyquist * 0.5 / double(f.factor);  // cycles per output frame
    double prototype[max_factor * taps_per_phase];
    double sum = 0;
    for (uint32_t i = 0; i < n; ++i) {
        const double t = double(i) - centre;
        const double sinc = t == 0 ? 2 * cutoff : std::sin(2 * std::numbers::pi * cutoff * t) / (std::numbers::pi * t);
        const double r = t / centre;
        const double window = besselI0(kaiser_beta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(kaiser_beta);
        prototype[i] = sinc * window;
        sum += prototype[i];
    }
    // Each phase's taps sum to 1, so a steady input comes out at its level.
    for (uint32_t p = 0; p < f.factor; ++p)
        for (uint32_t k = 0; k < taps_per_phase; ++k)
            f.taps[p][k] = float(prototype[k * f.factor + p] * double(f.factor) / sum);
    return f;
}

uint64_t inputsNeeded(const Filter& filter, const State& s, uint64_t frames) {
    const uint32_t l = filter.factor;
    const uint64_t first = (l - s.phase % l) % l;  // the first output that takes a new input
    return first < frames ? (frames - 1 - first) / l + 1 : 0;
}

void run(const Filter& filter, State& s, const float* input, float* left, float* right, uint64_t frames) {
    const uint32_t l = filter.factor;
    for (uint64_t m = 0; m < frames; ++m) {
        if (s.phase == 0) {
            // The newest input at index `newest` and `newest + taps_per_phase`: the taps
            // read backwards from the second copy without wrapping.
            s.newest = (s.newest + 1) % taps_per_phase;
            for (int c = 0; c < 2; ++c) {
                s.history[c][s.newest] = input[c];
                s.history[c][s.newest + taps_per_phase] = input[c];
            }
            input += 2;
        }
        const float* taps = filter.taps[s.phase];
        const float* hl = s.history[0] + s.newest + taps_per_phase;
        const float* hr = s.history[1] + s.newest + taps_per_phase;
        float yl = 0, yr = 0;
        for (uint32_t k = 0; k < taps_per_phase; ++k) {
            yl += taps[k] * hl[-int32_t(k)];
            yr += taps[k] * hr[-int32_t(k)];
        }
        left[m] = yl;
        right[m] = yr;
        s.phase = (s.phase + 1) % l;
    }
}

}  // namespace graph::nodes::samplers::upsampler
