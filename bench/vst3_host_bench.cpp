// The VST3 node's own cost per block: the 300-parameter test module (256 kept, 253 with
// ports) with stereo audio in every block at 48 kHz and 256 frames, first at rest, then
// with every parameter modulated and 128 note events a block. The module reads every
// point and event it is given and scales its input, so nearly all of the time is the
// host's: the parameter checks, the change lists, the event list, the bus set-up and the
// process context. Prints the median and the slowest of 21 runs of each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/plugins/vst3_registry.h"
#include "support/graph_fixture.h"

#ifndef BRAIDWELL_BENCH_VST3
#error "BRAIDWELL_BENCH_VST3 names the 300-parameter test module"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int blocks_per_run = 20000;

}  // namespace

int main() {
    graph::engine_sample_rate.store(48000.0f);
    graph::engine_block_length.store(256);
    graph::vst3_registry::init();
    graph::vst3_registry::tryLoadBundle(BRAIDWELL_BENCH_VST3);
    const auto index = graph::vst3_registry::findById("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    if (!index) {
        std::fprintf(stderr, "the test module did not load: %s\n", BRAIDWELL_BENCH_VST3);
        return 1;
    }
    test_support::GraphFixture fx(16, 64);
    const uint16_t id = fx.graph.reserveNodeId(graph::NodeType::VST3Node);
    if (!fx.graph.addVst3NodeMainThread(*index, id)) return 1;
    graph::Node& node = fx.node(id);
    const graph::nodes::vst3_node::Layout layout = graph::nodes::vst3_node::layout(node);
    const graph::nodes::vst3_node::Params params = graph::nodes::vst3_node::params(node);
    const uint16_t audio = fx.add({}, {graph::SignalKind::Audio});
    const uint16_t notes = fx.add({}, {graph::SignalKind::Note});
    const uint16_t control = fx.add({}, {graph::SignalKind::Control});
    graph::pools::SignalDataPool& pool = fx.graph.pool();
    const graph::AudioBuffer in = pool.audio(fx.node(audio).outputs[0].buffer_index);
    float* mod = pool.control(fx.node(control).outputs[0].buffer_index);
    for (uint64_t f = 0; f < graph::blockLength(); ++f) {
        in.left[f] = in.right[f] = 0.25f;
        mod[f] = 0.1f;
    }
    auto& events = pool.note(fx.node(notes).outputs[0].buffer_index);
    events.count = 0;
    for (int i = 0; i < 128; ++i) events.push({uint16_t(i * 2), uint8_t(i & 1), uint8_t(40 + i % 40), 100, 1});
    (void)fx.graph.connectPortsImpl(audio, 0, id, 0, true);

    // The median and the slowest of 21 runs, in ns per block.
    const auto measure = [&node] {
        std::vector<double> per_block;
        for (int run = 0; run < 21; ++run) {
            const auto start = Clock::now();
            for (int b = 0; b < blocks_per_run; ++b) node.process(node);
            const auto took = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            per_block.push_back(took / blocks_per_run);
        }
        std::sort(per_block.begin(), per_block.end());
        return std::pair{per_block[per_block.size() / 2], per_block.back()};
    };
    std::printf("kept parameters %u, fixed inputs %u, events per block 128\n", params.count, layout.fixed_inputs);
    // At rest first: audio only, no knob moving, no note, no modulation cable.
    const auto [rest, rest_slowest] = measure();
    std::printf("VST3 node at rest (audio only): %.0f ns per block (slowest run %.0f)\n", rest, rest_slowest);
    (void)fx.graph.connectPortsImpl(notes, 0, id, 1, true);
    for (uint32_t i = 0; i < params.count; ++i)
        (void)fx.graph.connectPortsImpl(control, 0, id, params.records[i].mod_port, true);
    const auto [busy, busy_slowest] = measure();
    std::printf("VST3 node, all modulated, 128 events: %.0f ns per block (slowest run %.0f); %.0f ns more than at rest\n",
                busy, busy_slowest, busy - rest);
    fx.graph.removeNode(id);
    graph::vst3_registry::deinit();
    return 0;
}
