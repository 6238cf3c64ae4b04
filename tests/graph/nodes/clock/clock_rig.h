#pragma once
// A clocked node in a small Graph, fed by test sources whose every frame a test
// describes as a function of the absolute frame number, and with its outputs recorded
// block after block. 44,100 Hz, 256-frame blocks.
#include <cstdint>
#include <functional>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "support/audio_node_harness.h"

namespace test_support {

using FrameFn = std::function<double(uint64_t frame)>;

// A pulse train: high for `width` frames every `period` frames, starting at `offset`.
inline FrameFn pulses(uint64_t period, uint64_t width = 45, uint64_t offset = 0) {
    return [=](uint64_t f) { return f >= offset && (f - offset) % period < width ? 1.0 : 0.0; };
}
// High for `width` frames from each of the listed frames.
inline FrameFn pulsesAt(std::vector<uint64_t> starts, uint64_t width = 45) {
    return [starts = std::move(starts), width](uint64_t f) {
        for (uint64_t s : starts) {
            if (f >= s && f < s + width) return 1.0;
        }
        return 0.0;
    };
}
inline FrameFn constant(double value) {
    return [value](uint64_t) { return value; };
}

// The frames at which a recorded gate rises (the frame before the first counts as low).
inline std::vector<uint64_t> risingEdges(const std::vector<double>& gate) {
    std::vector<uint64_t> edges;
    for (size_t f = 0; f < gate.size(); ++f) {
        if (gate[f] != 0 && (f == 0 || gate[f - 1] == 0)) edges.push_back(f);
    }
    return edges;
}
// Lengths of the high runs of a recorded gate.
inline std::vector<uint64_t> highRuns(const std::vector<double>& gate) {
    std::vector<uint64_t> runs;
    uint64_t run = 0;
    for (double g : gate) {
        if (g != 0) {
            ++run;
        } else if (run) {
            runs.push_back(run);
            run = 0;
        }
    }
    if (run) runs.push_back(run);
    return runs;
}

struct ClockRig {
    AudioNodeHarness h;
    uint16_t id;
    uint64_t frame = 0;  // absolute frame of the next block's first frame
    std::vector<std::vector<double>> out;  // per output port, every frame run so far

    explicit ClockRig(graph::NodeType type) : h(32, 64), id(h.addReal(type)) {
        graph::engine_sample_rate.store(44100.0f);
        out.resize(h.node(id).outputs.size());
    }

    // Feeds input `port` from a source of `kind` whose frames `fn` gives.
    void feed(uint8_t port, graph::SignalKind kind, FrameFn fn) {
        const uint16_t src = h.source(kind);
        h.connect(src, 0, id, port);
        feeds.push_back({src, kind, std::move(fn)});
    }
    void unplug(uint8_t port) {
        graph::Port& in = h.node(id).inputs[port];
        for (size_t k = 0; k < feeds.size(); ++k) {
            if (h.node(feeds[k].src).outputs[0].buffer_index == in.buffer_index) {
                ASSERT_TRUE(h.graph.disconnectPorts(feeds[k].src, 0, id, port).has_value());
                feeds.erase(feeds.begin() + long(k));
                return;
            }
        }
    }

    // Runs whole blocks covering at least `frames` more frames.
    void run(uint64_t frames) {
        const uint64_t n = graph::blockLength();
        graph::SignalDataPool& pool = h.graph.pool();
        for (uint64_t done = 0; done < frames; done += n) {
            for (const Feed& f : feeds) {
                const uint64_t b = h.node(f.src).outputs[0].buffer_index;
                for (uint64_t i = 0; i < n; ++i) {
                    const double v = f.fn(frame + i);
                    switch (f.kind) {
                        case graph::SignalKind::Gate: pool.gate(b)[i] = uint8_t(v); break;
                        case graph::SignalKind::Integer: pool.integer(b)[i] = int16_t(v); break;
                        case graph::SignalKind::Control: pool.control(b)[i] = float(v); break;
                        default: break;
                    }
                }
            }
            h.process(id);
            const graph::Node& node = h.node(id);
            for (size_t p = 0; p < node.outputs.size(); ++p) {
                const uint64_t b = node.outputs[p].buffer_index;
                for (uint64_t i = 0; i < n; ++i) {
                    switch (node.outputs[p].signalKind()) {
                        case graph::SignalKind::Gate: out[p].push_back(pool.gate(b)[i]); break;
                        case graph::SignalKind::Integer: out[p].push_back(pool.integer(b)[i]); break;
                        case graph::SignalKind::Control: out[p].push_back(pool.control(b)[i]); break;
                        default: out[p].push_back(0); break;
                    }
                }
            }
            frame += n;
        }
    }

    // The first `frames` recorded frames of output `port` (runs cover whole blocks).
    std::vector<double> first(uint8_t port, uint64_t frames) const {
        return {out[port].begin(), out[port].begin() + long(std::min<uint64_t>(frames, out[port].size()))};
    }

    template <typename D>
    D& data() { return h.node(id).data<D>(); }

private:
    struct Feed {
        uint16_t src;
        graph::SignalKind kind;
        FrameFn fn;
    };
    std::vector<Feed> feeds;
};

}  // namespace test_support
