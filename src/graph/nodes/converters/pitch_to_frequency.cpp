/*
 * Maps each integer pitch sample to a normalised frequency value by table lookup. The node is
 * stateless, and process calls no logarithm or power function, only freqOfPitch.
 */
#include "graph/nodes/converters/pitch_to_frequency.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/core/pools.h"

namespace graph::nodes::converters::pitch_to_frequency {

namespace {

constexpr PortDef ports[] = {
    inputPort("Pitch", 1.0f, SignalKind::Integer),
    outputPort("Freq", 1.0f, SignalKind::Control),
};

constexpr NodeDef definition{
    .name = "Pitch -> Freq",
    .description = "Converts MIDI pitch values to frequency",
    .flags = node_flags::Pitch | node_flags::Converter,
    .ports = ports,
    .width = face_width,
    .height = face_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStateless(id, arena, pool, NodeType::Pitch2Frequency, ports, process);
}

void process(Node& node) {
    const SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    float* out = pool.control(node.outputs[0].buffer_index);
    const Port& in = node.inputs[0];
    // An uncabled input gives a constant 0 and its buffer is not read. Pitch 0 would give the same
    // value, since the lowest table entries are 0.
    if (in.connection_count == 0) {
        std::fill_n(out, n, 0.0f);
        return;
    }
    const int16_t* pitch = pool.integer(in.buffer_index);
    // The lookup clamps, so any 16-bit value is a valid index: -5 reads entry 0 and 200 reads
    // entry 127. Pitch 69, 440 Hz, gives about 0.4475.
    for (uint64_t i = 0; i < n; ++i) out[i] = freqOfPitch(pitch[i]);
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::Pitch2Frequency, definition, init); }

}  // namespace graph::nodes::converters::pitch_to_frequency
