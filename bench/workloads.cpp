#include "workloads.h"

#include <algorithm>
#include <vector>

#include "graph/node_def.h"
#include "graph/nodes/clock/clock.h"
#include "graph/nodes/mixers/mixer.h"

namespace bench {

namespace {

using graph::NodeType;

Result<graph::Node> constantControlInit(uint16_t id, allocators::MemorySource& arena,
                                               graph::pools::SignalDataPool& pool) {
    graph::Node node;
    auto outputs = graph::allocatePorts(arena, 1);
    if (!outputs) return std::unexpected(outputs.error());
    (*outputs)[0].kind = graph::kindByte(graph::SignalKind::Control);
    (*outputs)[0].is_output = 1;
    node.outputs = *outputs;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(NodeType::Empty);
    return node;
}

// Sums `sources` (output 0 of each) through Mixers, eight inputs at a time, and
// returns the node that carries the total (0 on failure).
uint16_t mixDown(test_support::PatchRenderer& renderer, std::vector<uint16_t> sources) {
    namespace mixer = graph::nodes::mixers::mixer;
    while (sources.size() > 1) {
        std::vector<uint16_t> next;
        for (size_t first = 0; first < sources.size(); first += mixer::mixer_channels) {
            const uint16_t mix = renderer.add(NodeType::Mixer);
            if (mix == 0) return 0;
            auto& data = renderer.node(mix).data<mixer::Data>();
            const size_t count = std::min(mixer::mixer_channels, sources.size() - first);
            for (size_t i = 0; i < count; ++i) {
                data.volumes[i].value = 1.0f / float(mixer::mixer_channels);
                if (!renderer.connect(sources[first + i], 0, mix, uint8_t(i))) return 0;
            }
            next.push_back(mix);
        }
        sources = std::move(next);
    }
    return sources.empty() ? 0 : sources[0];
}

bool toAudioOut(test_support::PatchRenderer& renderer, uint16_t source) {
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    return source != 0 && out != 0 && renderer.connect(source, 0, out, 0);
}

}  // namespace

uint16_t addConstantControl(test_support::PatchRenderer& renderer, float value) {
    const uint16_t id = renderer.addWith(NodeType::Empty, constantControlInit);
    if (id == 0) return 0;
    float* samples = renderer.graph().pool().control(renderer.node(id).outputs[0].buffer_index);
    std::fill_n(samples, renderer.blockLength(), value);
    return id;
}

bool buildManySines(test_support::PatchRenderer& renderer) {
    std::vector<uint16_t> oscillators;
    for (uint32_t i = 0; i < many_sines_count; ++i) {
        const float freq = 0.2f + 0.6f * float(i) / float(many_sines_count - 1);
        const uint16_t control = addConstantControl(renderer, freq);
        const uint16_t osc = renderer.add(NodeType::WaveformOsc);
        if (control == 0 || osc == 0 || !renderer.connect(control, 0, osc, 0)) return false;
        oscillators.push_back(osc);
    }
    return toAudioOut(renderer, mixDown(renderer, std::move(oscillators)));
}

bool buildGainChain(test_support::PatchRenderer& renderer) {
    uint16_t previous = renderer.add(NodeType::WaveformOsc);
    if (previous == 0) return false;
    for (uint32_t i = 0; i < gain_chain_length; ++i) {
        const uint16_t gain = renderer.add(NodeType::Gain);
        if (gain == 0 || !renderer.connect(previous, 0, gain, 0)) return false;
        previous = gain;
    }
    return toAudioOut(renderer, previous);
}

bool buildClockChains(test_support::PatchRenderer& renderer) {
    for (uint32_t i = 0; i < clock_chain_count; ++i) {
        const uint16_t clock = renderer.add(NodeType::Clock);
        const uint16_t divider = renderer.add(NodeType::ClockDivider);
        const uint16_t counter = renderer.add(NodeType::Counter);
        if (clock == 0 || divider == 0 || counter == 0) return false;
        // 60 to 400 BPM: ticks every 6,615 to 44,100 frames.
        renderer.node(clock).data<graph::nodes::clock::clock::Data>().bpm.value =
            60.0f + 340.0f * float(i) / float(clock_chain_count - 1);
        if (!renderer.connect(clock, 0, divider, 0) || !renderer.connect(divider, 0, counter, 0)) return false;
    }
    return buildOneSine(renderer);
}

bool buildOneSine(test_support::PatchRenderer& renderer) { return toAudioOut(renderer, renderer.add(NodeType::WaveformOsc)); }

}  // namespace bench
