// The CLAP node's own cost per block: the 256-parameter build of the test plugin (254
// kept beside the audio input), every parameter's modulation input cabled to a control
// signal that moves every block, stereo audio in, at 48 kHz and 256 frames. Two cases:
//   C254  the values stay put: 254 modulations a block (amounts or clamped values);
//   C512  every value moves too: 508 events offered a block, as many stored as the
//         16,384 bytes of event bodies hold.
// The plugin reads every event and scales its input, so nearly all of the time is the
// host's: the parameter scan, the event bodies, the transport and the process record.
// Prints the median and the slowest of 21 runs.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/nodes/plugin/clap_node_state.h"
#include "graph/plugins/clap_host.h"
#include "graph/plugins/clap_registry.h"
#include "graph/services/thread_ids.h"
#include "support/graph_fixture.h"

#ifndef BRAIDWELL_BENCH_CLAP
#error "BRAIDWELL_BENCH_CLAP names the 256-parameter test plugin"
#endif

namespace {

using Clock = std::chrono::steady_clock;
namespace cn = graph::nodes::clap_node;
constexpr int blocks_per_run = 20000;
constexpr int runs = 21;

struct Figures {
    double median = 0, slowest = 0;
    uint32_t stored = 0;
};

Figures measure(graph::Node& node, float* control, bool move_values) {
    cn::State& s = node.data<cn::State>();
    std::vector<double> per_block;
    for (int run = 0; run < runs; ++run) {
        Clock::duration spent{};
        for (int b = 0; b < blocks_per_run; ++b) {
            // The modulation moves every block; in the second case so does every value.
            std::fill_n(control, graph::blockLength(), (b & 1) ? 0.25f : -0.25f);
            if (move_values)
                for (uint16_t i = 0; i < s.param_count; ++i) s.params[i].value = (b & 1) ? 0.4f : 0.6f;
            const auto start = Clock::now();
            node.process(node);
            spent += Clock::now() - start;
        }
        per_block.push_back(std::chrono::duration<double, std::nano>(spent).count() / blocks_per_run);
    }
    std::sort(per_block.begin(), per_block.end());
    return {per_block[runs / 2], per_block.back(), s.clap->event_count};
}

}  // namespace

int main() {
    graph::engine_sample_rate.store(48000.0f);
    graph::engine_block_length.store(256);
    graph::thread_ids::recordMainThread();
    graph::clap_registry::init();
    if (!graph::clap_registry::scanBundle(BRAIDWELL_BENCH_CLAP)) {
        std::fprintf(stderr, "the test plugin did not load: %s\n", BRAIDWELL_BENCH_CLAP);
        return 1;
    }
    const auto index = graph::clap_registry::findById("test.clap.gain");
    if (!index) return 1;
    int status = 0;
    {
        test_support::GraphFixture fx(16, 64);
        const uint16_t id = fx.graph.reserveNodeId(graph::NodeType::CLAPNode);
        if (!graph::addClapNodeMainThread(fx.graph, *index, id)) return 1;
        graph::Node& node = fx.node(id);
        const cn::State& s = node.data<cn::State>();
        const uint16_t audio = fx.add({}, {graph::SignalKind::Audio});
        const uint16_t control = fx.add({}, {graph::SignalKind::Control});
        (void)fx.graph.connectPortsImpl(audio, 0, id, 0, true);
        for (uint16_t i = 0; i < s.param_count; ++i)
            if (!fx.graph.connectPortsImpl(control, 0, id, s.params[i].mod_port, true)) status = 1;
        graph::pools::SignalDataPool& pool = fx.graph.pool();
        const graph::AudioBuffer in = pool.audio(fx.node(audio).outputs[0].buffer_index);
        std::fill_n(in.left, graph::blockLength(), 0.25f);
        std::fill_n(in.right, graph::blockLength(), 0.25f);
        float* mod = pool.control(fx.node(control).outputs[0].buffer_index);

        std::printf("kept parameters %u, all modulated, 48 kHz, 256 frames\n", s.param_count);
        const Figures steady = measure(node, mod, false);
        std::printf("C254  CLAP node, values steady: %u events per block, %.0f ns per block (slowest run %.0f)\n",
                    steady.stored, steady.median, steady.slowest);
        const Figures moving = measure(node, mod, true);
        std::printf("C512  CLAP node, values moving: %u of %u events stored per block, %.0f ns per block "
                    "(slowest run %.0f)\n",
                    moving.stored, 2u * s.param_count, moving.median, moving.slowest);
        fx.graph.removeNode(id);
    }
    graph::clap_registry::deinit();
    return status;
}
