#include "node_cases.h"

#include "graph/nodes/lowercase/low_pass_gate.h"
#include "graph/nodes/random/noise.h"

namespace bench {

namespace {

using graph::NodeType;

// The gate held half open (its per-frame tangent runs in every mode but "VCA").
bool halfOpenGate(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace lpg = graph::nodes::lowercase::low_pass_gate;
    auto& data = renderer.node(node).data<lpg::State>().data;
    data.offset.value = 0.5f;
    data.mode = lpg::mode_both;
    return true;
}

constexpr NodeCase cases[] = {
    {"LPG", "Low Pass Gate, \"Both\", half open (a tangent a frame)", NodeType::LowPassGate, halfOpenGate},
    {"CMP", "Compander at its defaults", NodeType::Compander, nullptr},
    {"PLFO", "Phase LFO, \"Sin\", five outputs", NodeType::PhaseLFO, nullptr},
};

}  // namespace

std::span<const NodeCase> nodeCases() { return cases; }

uint16_t buildNodeCase(test_support::PatchRenderer& renderer, const NodeCase& c) {
    const uint16_t node = renderer.add(c.type);
    const uint16_t noise = renderer.add(NodeType::Noise);
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    if (node == 0 || noise == 0 || out == 0) return 0;
    const graph::Node& n = renderer.node(node);
    for (uint8_t i = 0; i < n.inputs.size(); ++i) {
        if (n.inputs[i].signalKind() == graph::SignalKind::Audio &&
            !renderer.connect(noise, graph::nodes::random::noise::output_audio, node, i)) {
            return 0;
        }
    }
    if (!renderer.connect(node, 0, out, 0)) return 0;
    if (c.setup && !c.setup(renderer, node)) return 0;
    return node;
}

}  // namespace bench
