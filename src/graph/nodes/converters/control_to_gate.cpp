/*
 * Compares each control sample with a fixed threshold and writes one gate byte per sample. There
 * is no state and no hysteresis, so an input wavering around 0.5 can switch the gate from one
 * sample to the next.
 */
#include "graph/nodes/converters/control_to_gate.h"

#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/core/pools.h"

namespace graph::nodes::converters::control_to_gate {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Control),
    outputPort("Out", 1.0f, SignalKind::Gate),
};

constexpr NodeDef definition{
    .name = "Control \xE2\x86\x92 Gate",
    .description = "Converts control signals to gate signals (>0.5 = on)",
    .flags = node_flags::Control | node_flags::Converter | node_flags::Gate,
    .ports = ports,
    .width = face_width,
    .height = face_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStateless(id, arena, pool, NodeType::ControlToGate, ports, process);
}

// The input's connection count is not consulted, so its buffer index must name a readable control
// buffer even without a cable. With 0.5 in the gate stays 0; with 0.51 it is 1.
void process(Node& node) {
    const pools::SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const float* in = pool.control(node.inputs[0].buffer_index);
    uint8_t* out = pool.gate(node.outputs[0].buffer_index);
    // Strictly above the threshold; a NaN compares false and gives a low gate.
    for (uint64_t i = 0; i < n; ++i) out[i] = in[i] > 0.5f ? 1 : 0;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::ControlToGate, definition, init); }

}  // namespace graph::nodes::converters::control_to_gate
