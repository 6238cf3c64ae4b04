#pragma once
// Shared by the reverb tests: one reverb fed from a test source, driven block by block
// at 44,100 Hz with 256-frame blocks, keeping every output frame; energy windows and a
// decay-time estimate from the backward-integrated energy.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "graph/core/engine_globals.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::audio_effects_general::test {

inline constexpr double fs = 44100.0;
inline constexpr uint64_t block = 256;

// The input of one channel at frame n.
using Signal = std::function<float(uint64_t)>;

inline Signal impulse(float height = 1.0f) {
    return [=](uint64_t n) { return n == 0 ? height : 0.0f; };
}
inline Signal silence() {
    return [](uint64_t) { return 0.0f; };
}
// White noise in [-1, 1), the same sequence for every rig.
inline Signal noise(uint32_t seed) {
    return [seed](uint64_t n) {
        uint32_t x = seed ^ uint32_t(n * 2654435761u);
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return float(x) / 2147483648.0f - 1.0f;
    };
}

struct ReverbRig {
    test_support::AudioNodeHarness h;
    uint16_t src = 0, node = 0;
    uint64_t frame = 0;
    std::vector<float> left, right;

    explicit ReverbRig(NodeType type) {
        src = h.source();
        node = h.addReal(type);
        h.connect(src, 0, node, 0);
    }
    template <typename D>
    D& data() {
        return h.node(node).data<D>();
    }

    // Runs `blocks` blocks with `l` and `r` (or `l` on both) as input.
    void run(uint64_t blocks, const Signal& l, const Signal& r = nullptr) {
        for (uint64_t b = 0; b < blocks; ++b) {
            const AudioBuffer in = h.audioOut(src);
            for (uint64_t f = 0; f < block; ++f) {
                in.left[f] = l(frame + f);
                in.right[f] = r ? r(frame + f) : in.left[f];
            }
            h.process(node);
            const AudioBuffer out = h.audioOut(node);
            left.insert(left.end(), out.left, out.left + block);
            right.insert(right.end(), out.right, out.right + block);
            frame += block;
        }
    }
    void runSeconds(double seconds, const Signal& l, const Signal& r = nullptr) {
        run(uint64_t(std::ceil(seconds * fs / double(block))), l, r);
    }
};

// Energy of both channels over consecutive windows of `seconds`.
inline std::vector<double> windowEnergies(const std::vector<float>& l, const std::vector<float>& r, double seconds) {
    const size_t window = size_t(seconds * fs);
    std::vector<double> energies;
    for (size_t start = 0; start + window <= l.size(); start += window) {
        double e = 0;
        for (size_t n = start; n < start + window; ++n) e += double(l[n]) * l[n] + double(r[n]) * r[n];
        energies.push_back(e);
    }
    return energies;
}

// Seconds for the backward-integrated energy to fall by 60 dB, extrapolated from a
// straight line through its fall from -5 to -25 dB.
inline double decayTime(const std::vector<float>& l, const std::vector<float>& r) {
    std::vector<double> tail(l.size() + 1, 0.0);
    for (size_t n = l.size(); n-- > 0;) tail[n] = tail[n + 1] + double(l[n]) * l[n] + double(r[n]) * r[n];
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int count = 0;
    for (size_t n = 0; n < l.size(); n += 64) {
        const double db = 10.0 * std::log10(tail[n] / tail[0]);
        if (db > -5.0 || db < -25.0) continue;
        const double t = double(n) / fs;
        sx += t;
        sy += db;
        sxx += t * t;
        sxy += t * db;
        ++count;
    }
    const double slope = (count * sxy - sx * sy) / (count * sxx - sx * sx);  // dB per second
    return -60.0 / slope;
}

inline bool isSubnormal(float x) { return x != 0.0f && std::fpclassify(x) == FP_SUBNORMAL; }

}  // namespace graph::nodes::audio_effects_general::test
