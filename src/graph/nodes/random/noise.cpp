/*
 * Generates coloured noise by drawing one white value per frame and passing it through `shape`,
 * which filters it according to the chosen colour. The same sample goes to the left, right and
 * control outputs. The filter memory stays in the node's state between blocks, so the noise runs
 * on without a seam.
 */
#include "graph/nodes/random/noise.h"

#include <algorithm>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::random::noise {

namespace {

constexpr PortDef ports[] = {
    outputPort("Audio", 1.0f, SignalKind::Audio),
    outputPort("Ctrl", 2.0f, SignalKind::Control),
};

constexpr json::FieldDesc data_fields[] = {JSON_FIELD(NoiseData, noise_type)};

constexpr NodeDef definition{
    .name = "Noise",
    .description = "Noise generator with white, pink, and brown noise types",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Oscillator,
    .ports = ports,
    .width = 3,
    .height = 2,
};

}  // namespace

// Only the chosen colour's filter advances; the other keeps its memory until it is selected again.
// Call it once per frame, in order.
float shape(NoiseData& data, uint32_t type, float w) {
    switch (type) {
        case noise_pink: return data.pink.step(w);
        case noise_brown:
            // The factor 0.998 leaks a little of the sum each step, which keeps it from wandering
            // off without limit. From 0 with w = 0.5 it becomes 0.01 * 0.998 = 0.00998, heard as
            // about 0.015.
            data.brown = (data.brown + 0.02f * w) * 0.998f;
            // The clamp limits the output alone; the integrator keeps its unclamped value.
            return std::clamp(1.5f * data.brown, -1.0f, 1.0f);
        default: return w;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<NoiseData>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Noise);
    return node;
}

void process(Node& node) {
    NoiseData& data = node.data<NoiseData>();
    SignalDataPool& pool = *node.pool;
    // The cap keeps the draws inside the fixed array below.
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    // One generator step per frame, taken for the whole block at once.
    uint32_t draws[max_block_length];
    shared_rng_state.nextMany({draws, frames});
    // One value on both channels each frame: the output is one channel.
    const uint64_t out_index = node.outputs[output_audio].buffer_index;
    pool.markOneChannel(out_index, true);
    const AudioBuffer audio = pool.audio(out_index);
    float* ctrl = pool.control(node.outputs[output_ctrl].buffer_index);
    // Read once and atomically, since the canvas selector is bound to this same field.
    const uint32_t type = loadRelaxed(data.noise_type);  // the colour holds for the block
    for (uint64_t f = 0; f < frames; ++f) {
        const float w = unitFromDraw(draws[f]) * 2.0f - 1.0f;
        const float out = shape(data, type, w);
        audio.left[f] = out;
        audio.right[f] = out;
        ctrl[f] = out;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Noise, definition, init);
    registerNodeData<NoiseData>(tables, NodeType::Noise, data_fields);
}

}  // namespace graph::nodes::random::noise
