#pragma once
// Shared by the dynamics tests: one node of a type fed from a test source (and an
// optional side-chain source), driven block by block with a signal given per frame.
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <vector>

#include "graph/core/engine_globals.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::compression::test {

inline constexpr double fs = 44100.0;
inline constexpr uint64_t block = 256;

// A signal as a function of the frame number: one value for both channels.
using Signal = std::function<float(uint64_t)>;

inline Signal squareWave(float amplitude, double freq) {
    return [=](uint64_t n) {
        const double cycles = double(n) * freq / fs;
        return cycles - std::floor(cycles) < 0.5 ? amplitude : -amplitude;
    };
}
inline Signal sineWave(float amplitude, double freq) {
    return [=](uint64_t n) { return amplitude * float(std::sin(2.0 * std::numbers::pi * freq * double(n) / fs)); };
}
inline Signal constant(float value) {
    return [=](uint64_t) { return value; };
}
inline float dbToGain(double db) { return float(std::pow(10.0, db / 20.0)); }

struct Rig {
    test_support::AudioNodeHarness h;
    uint16_t src = 0, side = 0, node = 0;
    uint64_t frame = 0;              // frames run so far
    std::vector<float> left, right;  // every output frame so far

    explicit Rig(NodeType type) {
        src = h.source();
        side = h.source();
        node = h.addReal(type);
        h.connect(src, 0, node, 0);
    }
    template <typename D>
    D& data() {
        return h.node(node).data<D>();
    }
    void connectSideChain(uint8_t port) { h.connect(side, 0, node, port); }

    // Runs `blocks` blocks of `in` into "In" (and `sc` into the side-chain source).
    void run(uint64_t blocks, const Signal& in, const Signal& sc = nullptr) {
        for (uint64_t b = 0; b < blocks; ++b) {
            const AudioBuffer a = h.audioOut(src), s = h.audioOut(side);
            for (uint64_t f = 0; f < block; ++f) {
                a.left[f] = a.right[f] = in(frame + f);
                if (sc) s.left[f] = s.right[f] = sc(frame + f);
            }
            h.process(node);
            const AudioBuffer out = h.audioOut(node);
            left.insert(left.end(), out.left, out.left + block);
            right.insert(right.end(), out.right, out.right + block);
            frame += block;
        }
    }
    void runSeconds(double seconds, const Signal& in, const Signal& sc = nullptr) {
        run(uint64_t(std::ceil(seconds * fs / double(block))), in, sc);
    }
    // Output over input at the last frame whose input is not near 0, in dB.
    double lastGainDb(const Signal& in) const {
        for (uint64_t n = frame; n-- > 0;) {
            const float x = in(n);
            if (std::abs(x) > 1e-3f) return 20.0 * std::log10(std::abs(double(left[n]) / double(x)));
        }
        return 0;
    }
};

}  // namespace graph::nodes::compression::test
