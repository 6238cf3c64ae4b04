#include "graph/nodes/converters/audio_to_control.h"

#include <cstring>

#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/core/pools.h"

namespace graph::nodes::converters::audio_to_control {

namespace {

// "R" is no default port, so a cable dropped on the face, and an inserted converter,
// always take "L".
constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Audio),
    outputPort("L", 1.0f, SignalKind::Control),
    outputPort("R", 1.0f, SignalKind::Control, 6, false),
};

constexpr NodeDef definition{
    .name = "Audio \xE2\x86\x92 Control",
    .description = "Converts audio signals to control signals",
    .flags = node_flags::Audio | node_flags::Control | node_flags::Converter,
    .ports = ports,
    .width = 4.5f,  // wider than the other converters: the whole title fits
    .height = face_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStateless(id, arena, pool, NodeType::AudioToControl, ports, process);
}

void process(Node& node) {
    const pools::SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const AudioBuffer in = pool.audio(node.inputs[0].buffer_index);
    std::memcpy(pool.control(node.outputs[0].buffer_index), in.left, n * sizeof(float));
    std::memcpy(pool.control(node.outputs[1].buffer_index), in.right, n * sizeof(float));
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::AudioToControl, definition, init); }

}  // namespace graph::nodes::converters::audio_to_control
