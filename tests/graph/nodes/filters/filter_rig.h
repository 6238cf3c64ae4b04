#pragma once
// Shared by the filter tests: a sample-rate override, sine and noise drivers, and the
// analog prototypes the filters are mapped from (bilinear transform, warped so that
// the design frequency lands exactly), as independent expectations.
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <utility>

#include "graph/core/engine_globals.h"
#include "graph/core/mod_param.h"
#include "graph/nodes/filters/bandpass_filter.h"
#include "graph/nodes/filters/highpass_filter.h"
#include "graph/nodes/filters/lowpass.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::filters::test {

struct ScopedSampleRate {
    float saved = sampleRate();
    explicit ScopedSampleRate(float rate) { engine_sample_rate.store(rate); }
    ~ScopedSampleRate() { engine_sample_rate.store(saved); }
};

// The two parameters of any stereo filter node.
inline std::pair<ModParam*, ModParam*> filterParams(Node& node) {
    switch (node.nodeType()) {
        case NodeType::LowpassFilter: {
            auto& d = node.data<lowpass::Data>();
            return {&d.cutoff, &d.resonance};
        }
        case NodeType::HighpassFilter: {
            auto& d = node.data<highpass_filter::Data>();
            return {&d.cutoff, &d.resonance};
        }
        case NodeType::PolyFilter: {
            auto& d = node.data<lowpass::PolyData>();
            return {&d.cutoff, &d.resonance};
        }
        default: {
            auto& d = node.data<bandpass_filter::Data>();
            return {&d.center_freq, &d.bandwidth};
        }
    }
}

// Writes successive blocks of a unit sine to a buffer pair.
struct SineSource {
    double freq = 1000;
    uint64_t frame = 0;
    void fill(float* left, float* right) {
        const double fs = sampleRate();
        for (uint64_t f = 0; f < blockLength(); ++f, ++frame) {
            const float v = float(std::sin(2.0 * std::numbers::pi * freq * double(frame) / fs));
            left[f] = v;
            right[f] = v;
        }
    }
};

// White noise in [-1, 1).
struct Noise {
    uint32_t x = 0x9E3779B9u;
    float next() {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return float(x) / 2147483648.0f - 1.0f;
    }
};

// Peak of a settled sine through a stereo filter node fed by `src`: `settle` blocks
// let the start-up transient die away, the peak is taken over the next `measure`.
inline float sinePeak(test_support::AudioNodeHarness& h, uint16_t src, uint16_t filter, double freq, int settle = 40,
                      int measure = 90) {
    SineSource sine{freq};
    float peak = 0;
    for (int b = 0; b < settle + measure; ++b) {
        const AudioBuffer in = h.audioOut(src);
        sine.fill(in.left, in.right);
        h.process(filter);
        if (b < settle) continue;
        const AudioBuffer out = h.audioOut(filter);
        for (uint64_t f = 0; f < blockLength(); ++f) peak = std::max(peak, std::abs(out.left[f]));
    }
    return peak;
}

enum class Shape { Lowpass, Highpass, Bandpass, Notch };

// |H| of the second-order prototype at `freq` for a design at `centre` with quality q.
inline double analyticGain(Shape shape, double freq, double centre, double q, double fs) {
    const double w = std::tan(std::numbers::pi * freq / fs) / std::tan(std::numbers::pi * centre / fs);
    const std::complex<double> s(0, w);
    const std::complex<double> den = s * s + s / q + 1.0;
    switch (shape) {
        case Shape::Lowpass:
            return std::abs(1.0 / den);
        case Shape::Highpass:
            return std::abs(s * s / den);
        case Shape::Bandpass:
            return std::abs((s / q) / den);
        case Shape::Notch:
            return std::abs((s * s + 1.0) / den);
    }
    return 0;
}

// The quality of a band filter `octaves` wide between its -3 dB points (digital
// bandwidth, corrected for the warping at the centre).
inline double bandQ(double octaves, double centre, double fs) {
    const double w0 = 2 * std::numbers::pi * centre / fs;
    return 1.0 / (2.0 * std::sinh(std::numbers::ln2 / 2.0 * octaves * w0 / std::sin(w0)));
}

inline double toDb(double gain) { return 20.0 * std::log10(gain); }

}  // namespace graph::nodes::filters::test
