/*
 * Copies a control block unchanged into an audio buffer, with the same samples for left and right.
 * The node has no state, so init goes through the shared initStateless and process depends only on
 * the node's ports and its pool.
 */
#include "graph/nodes/converters/control_to_audio.h"

#include <cstring>

#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/core/pools.h"

namespace graph::nodes::converters::control_to_audio {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Control),
    outputPort("Out", 1.0f, SignalKind::Audio),
};

constexpr NodeDef definition{
    .name = "Control \xE2\x86\x92 Audio",
    .description = "Converts control signals to audio signals",
    .flags = node_flags::Audio | node_flags::Control | node_flags::Converter,
    .ports = ports,
    .width = 4.5f,  // wider than the other converters: the whole title fits
    .height = face_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStateless(id, arena, pool, NodeType::ControlToAudio, ports, process);
}

void process(Node& node) {
    pools::SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const float* in = pool.control(node.inputs[0].buffer_index);
    // The control signal on both channels: one channel.
    const uint64_t out_index = node.outputs[0].buffer_index;
    // The result decides whether the right channel is written at all. The buffer has to be marked
    // before the copies, since a false result means that both channels must be filled.
    const bool one = pool.markOneChannel(out_index, true);
    const AudioBuffer out = pool.audio(out_index);
    // memcpy counts bytes, hence the factor, and needs the input and output buffers not to
    // overlap.
    std::memcpy(out.left, in, n * sizeof(float));
    if (!one) std::memcpy(out.right, in, n * sizeof(float));
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ControlToAudio, definition, init); }

}  // namespace graph::nodes::converters::control_to_audio
