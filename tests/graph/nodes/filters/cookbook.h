#pragma once
// The cookbook second-order sections as exact transfer functions, worked out in double
// from the published formulas: the expectations of the crossover and equaliser tests.
#include <cmath>
#include <complex>
#include <numbers>

namespace graph::nodes::filters::test {

enum class Cookbook { Lowpass, Highpass, Bandpass, Allpass };

// H(e^jw) at `freq` of a section of `shape` designed at `centre` with quality q.
inline std::complex<double> cookbookResponse(Cookbook shape, double centre, double q, double freq, double fs) {
    const double w0 = 2 * std::numbers::pi * centre / fs;
    const double alpha = std::sin(w0) / (2 * q);
    const double c = std::cos(w0);
    double b0 = 0, b1 = 0, b2 = 0;
    const double a0 = 1 + alpha, a1 = -2 * c, a2 = 1 - alpha;
    switch (shape) {
        case Cookbook::Lowpass: b0 = (1 - c) / 2, b1 = 1 - c, b2 = (1 - c) / 2; break;
        case Cookbook::Highpass: b0 = (1 + c) / 2, b1 = -(1 + c), b2 = (1 + c) / 2; break;
        case Cookbook::Bandpass: b0 = alpha, b1 = 0, b2 = -alpha; break;
        case Cookbook::Allpass: b0 = 1 - alpha, b1 = -2 * c, b2 = 1 + alpha; break;
    }
    const std::complex<double> z1 = std::polar(1.0, -2 * std::numbers::pi * freq / fs);
    return (b0 + b1 * z1 + b2 * z1 * z1) / (a0 + a1 * z1 + a2 * z1 * z1);
}

// Sum of x[n] e^(-jwn): the response at `freq` of a finite impulse response.
template <typename Samples>
std::complex<double> responseAt(const Samples& h, double freq, double fs) {
    std::complex<double> sum = 0;
    const double w = 2 * std::numbers::pi * freq / fs;
    for (size_t n = 0; n < h.size(); ++n) sum += double(h[n]) * std::polar(1.0, -w * double(n));
    return sum;
}

inline double db(double gain) { return 20 * std::log10(gain); }

}  // namespace graph::nodes::filters::test
