#pragma once
// Drives one envelope node block by block from a gate pattern and records every
// output frame by frame (audio: the left channel; gate: 0 or 1). Keep one driver
// alive at a time: test graphs share one memory source.
#include <cstdint>
#include <functional>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::envelopes::test {

inline constexpr float sr = 44100.0f;

// High on frames [start, end).
inline std::function<bool(uint64_t)> gateOn(uint64_t start, uint64_t end) {
    return [=](uint64_t f) { return f >= start && f < end; };
}

struct EnvelopeDriver {
    test_support::AudioNodeHarness h;
    uint16_t id = 0;
    uint16_t gate_src = 0;
    uint8_t gate_input = 0;
    std::vector<std::vector<float>> out;  // [output][frame]
    uint64_t frames_run = 0;

    EnvelopeDriver(NodeType type, uint8_t gate_input_index, bool connect_gate = true) : gate_input(gate_input_index) {
        id = h.addReal(type);
        if (connect_gate) {
            gate_src = h.source(SignalKind::Gate);
            h.connect(gate_src, 0, id, gate_input);
        }
        out.resize(h.node(id).outputs.size());
    }

    template <typename D>
    D& data() {
        return h.node(id).data<D>();
    }

    // Connects a control source to `input` holding `value` on every frame.
    void constantInput(uint8_t input, float value, SignalKind kind = SignalKind::Control) {
        const uint16_t src = h.source(kind);
        h.connect(src, 0, id, input);
        if (kind == SignalKind::Audio) {
            h.fill(h.audioOut(src), value, value);
        } else {
            h.fill(h.controlOut(src), value);
        }
    }

    // Runs whole blocks covering `frames` frames from where the last run stopped.
    void run(uint64_t frames, const std::function<bool(uint64_t)>& gate) {
        SignalDataPool& pool = h.graph.pool();
        const uint64_t n = blockLength();
        for (uint64_t done = 0; done < frames; done += n) {
            if (gate_src) {
                uint8_t* g = pool.gate(h.node(gate_src).outputs[0].buffer_index);
                for (uint64_t i = 0; i < n; ++i) g[i] = gate(frames_run + i) ? 1 : 0;
            }
            h.process(id);
            const Node& node = h.node(id);
            for (size_t o = 0; o < node.outputs.size(); ++o) {
                const Port& port = node.outputs[o];
                const SignalKind kind = port.signalKind();
                for (uint64_t i = 0; i < n; ++i) {
                    float v = 0;
                    if (kind == SignalKind::Audio) v = pool.audio(port.buffer_index).left[i];
                    else if (kind == SignalKind::Control) v = pool.control(port.buffer_index)[i];
                    else if (kind == SignalKind::Gate) v = float(pool.gate(port.buffer_index)[i]);
                    out[o].push_back(v);
                }
            }
            frames_run += n;
        }
    }

    // Frames at which output `o` is 1.
    std::vector<uint64_t> pulses(size_t o) const {
        std::vector<uint64_t> at;
        for (uint64_t f = 0; f < out[o].size(); ++f) {
            if (out[o][f] == 1.0f) at.push_back(f);
        }
        return at;
    }
};

}  // namespace graph::nodes::envelopes::test
