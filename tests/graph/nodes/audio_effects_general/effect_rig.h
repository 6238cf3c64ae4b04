#pragma once
// Shared by the tests of the glitch, distortion and colour effects: one effect node fed
// by a test source, run block by block, its output kept frame by frame; a test sample
// rate; white noise; the memory source that runs dry after a number of allocations.
#include <cmath>
#include <cstdint>
#include <vector>

#include "graph/core/engine_globals.h"
#include "support/audio_node_harness.h"
#include "support/rationed_memory.h"

namespace graph::nodes::audio_effects_general::test {

struct ScopedSampleRate {
    float saved = sampleRate();
    explicit ScopedSampleRate(float rate) { engine_sample_rate.store(rate); }
    ~ScopedSampleRate() { engine_sample_rate.store(saved); }
};

struct EffectRig {
    test_support::AudioNodeHarness h;
    uint16_t src = 0;
    uint16_t fx = 0;
    std::vector<float> left, right;  // every frame the node wrote
    uint64_t frame = 0;              // frames run so far

    explicit EffectRig(NodeType type, bool connect_input = true) {
        src = h.source();
        fx = h.addReal(type);
        if (connect_input) h.connect(src, 0, fx, 0);
    }

    Node& node() { return h.node(fx); }
    template <typename T>
    T& data() { return node().data<T>(); }

    // The block the node reads on its first input.
    AudioBuffer input() { return h.audioOut(src); }
    AudioBuffer output() { return h.audioOut(fx); }

    // A source of `kind` on input `port`; returns its id.
    uint16_t source(uint8_t port, SignalKind kind) {
        const uint16_t id = h.source(kind);
        h.connect(id, 0, fx, port);
        return id;
    }
    float* control(uint16_t id) { return h.controlOut(id); }
    int16_t* integer(uint16_t id) { return h.graph.pool().integer(h.node(id).outputs[0].buffer_index); }
    uint8_t* gate(uint16_t id) { return h.graph.pool().gate(h.node(id).outputs[0].buffer_index); }

    // One block: the node runs and its output is kept.
    void step() {
        h.process(fx);
        const AudioBuffer out = output();
        for (uint64_t f = 0; f < blockLength(); ++f) {
            left.push_back(out.left[f]);
            right.push_back(out.right[f]);
        }
        frame += blockLength();
    }

    // `blocks` blocks with in(n) on the left channel and right(n) on the right, n
    // counting frames from the rig's start.
    template <typename L, typename R>
    void run(uint64_t blocks, L in_left, R in_right) {
        for (uint64_t b = 0; b < blocks; ++b) {
            const AudioBuffer in = input();
            for (uint64_t f = 0; f < blockLength(); ++f) {
                in.left[f] = in_left(frame + f);
                in.right[f] = in_right(frame + f);
            }
            step();
        }
    }
    template <typename L>
    void run(uint64_t blocks, L in) {
        run(blocks, in, in);
    }

    // One block of a constant input; returns the first output frame of the left channel.
    float once(float left_value, float right_value) {
        h.fill(input(), left_value, right_value);
        step();
        return output().left[0];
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

using test_support::RationedMemory;

}  // namespace graph::nodes::audio_effects_general::test
