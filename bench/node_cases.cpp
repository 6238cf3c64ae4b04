#include "node_cases.h"

#include "graph/nodes/lowercase/low_pass_gate.h"
#include "graph/nodes/lowercase/organic_delay.h"
#include "graph/nodes/random/noise.h"
#include "workloads.h"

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

// Every knob of the delay moved by a cable (a constant: the per-frame rule still runs).
bool everyKnobModulated(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace od = graph::nodes::lowercase::organic_delay;
    for (uint8_t i = 0; i < 6; ++i) {
        const uint16_t control = addConstantControl(renderer, 0.05f * float(i + 1));
        if (control == 0 || !renderer.connect(control, 0, node, uint8_t(od::input_first_mod + i))) return false;
    }
    return true;
}

constexpr NodeCase cases[] = {
    {"LPG", "Low Pass Gate, \"Both\", half open (a tangent a frame)", NodeType::LowPassGate, halfOpenGate},
    {"CMP", "Compander at its defaults", NodeType::Compander, nullptr},
    {"PLFO", "Phase LFO, \"Sin\", five outputs", NodeType::PhaseLFO, nullptr},
    {"ODLY", "Organic Delay at its defaults", NodeType::OrganicDelay, nullptr},
    {"ODLYM", "Organic Delay, every knob modulated", NodeType::OrganicDelay, everyKnobModulated},
    {"TAPE", "Tape Nagra at its defaults", NodeType::TapeNagra, nullptr},
    {"CYBR", "Cybernet at its defaults, noise injected", NodeType::Cybernet, nullptr},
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
    const bool audio_out = !n.outputs.empty() && n.outputs[0].signalKind() == graph::SignalKind::Audio;
    if (audio_out && !renderer.connect(node, 0, out, 0)) return 0;
    if (c.setup && !c.setup(renderer, node)) return 0;
    return node;
}

}  // namespace bench
