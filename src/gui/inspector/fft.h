#pragma once
// The in-place complex FFT and Hann window the analysis views transform with. The
// tables are made on first use and kept with the view, so later frames only read them.
// Main thread only; nothing allocates. The ring may be one the audio thread is writing:
// each sample is read on its own, relaxed.
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <numbers>

#include "graph/core/shared_field.h"

namespace gui::inspector {

using Complex = std::complex<float>;

template <size_t N>
struct FftTables {
    static_assert(std::has_single_bit(N) && N >= 4);
    static constexpr unsigned bits = std::countr_zero(N);
    std::array<float, N> window{};           // Hann, zero at both ends
    std::array<Complex, N / 2> twiddles{};   // e^(-2 pi i k / N)
    std::array<uint16_t, N> reversed{};      // bit-reversed index
    bool ready = false;

    void build() {
        if (ready) return;
        for (size_t i = 0; i < N; ++i) {
            window[i] = float(0.5 * (1 - std::cos(2 * std::numbers::pi * double(i) / double(N - 1))));
            size_t r = 0;
            for (unsigned b = 0; b < bits; ++b) r |= ((i >> b) & 1u) << (bits - 1 - b);
            reversed[i] = uint16_t(r);
        }
        for (size_t k = 0; k < N / 2; ++k) {
            const double angle = -2 * std::numbers::pi * double(k) / double(N);
            twiddles[k] = Complex(float(std::cos(angle)), float(std::sin(angle)));
        }
        ready = true;
    }

    // The latest N samples of a ring of ring_size slots (a power of two) ending before
    // write_index, windowed, into data.
    // A sample that is not finite counts as 0: one would spread over every bin, and the
    // views that smooth the bins over frames would keep it for good.
    void loadWindowed(std::array<Complex, N>& data, const float* ring, size_t ring_size, uint64_t write_index) const {
        const uint64_t mask = ring_size - 1, first = write_index - N;
        for (size_t i = 0; i < N; ++i) {
            const float s = graph::loadRelaxed(ring[(first + i) & mask]);
            data[reversed[i]] = Complex(std::isfinite(s) ? s * window[i] : 0.0f, 0.0f);
        }
    }

    // Butterflies on data already in bit-reversed order.
    void butterflies(std::array<Complex, N>& data) const {
        for (size_t size = 2; size <= N; size *= 2) {
            const size_t half = size / 2, stride = N / size;
            for (size_t start = 0; start < N; start += size) {
                for (size_t k = 0; k < half; ++k) {
                    const Complex t = twiddles[k * stride] * data[start + k + half];
                    data[start + k + half] = data[start + k] - t;
                    data[start + k] += t;
                }
            }
        }
    }
};

}  // namespace gui::inspector
