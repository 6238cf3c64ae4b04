/*
 * Expands gate bytes into control samples at full scale or zero, one for one. It keeps nothing
 * between blocks, so init uses the shared stateless helper and each output sample depends only on
 * the gate byte at the same position.
 */
#include "graph/nodes/converters/gate_to_control.h"

#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/converters.h"
#include "graph/core/pools.h"

namespace graph::nodes::converters::gate_to_control {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Gate),
    outputPort("Out", 1.0f, SignalKind::Control),
};

constexpr NodeDef definition{
    .name = "Gate \xE2\x86\x92 Control",
    .description = "Converts gate signals to control signals (true=1.0, false=0.0)",
    .flags = node_flags::Control | node_flags::Converter | node_flags::Gate,
    .ports = ports,
    .width = face_width,
    .height = face_height,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStateless(id, arena, pool, NodeType::GateToControl, ports, process);
}

// The connection count is not checked, so the input index must name a readable gate buffer even
// when uncabled. Input bytes 0, 1 and 128 give 0.0, 1.0 and 1.0.
void process(Node& node) {
    const pools::SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const uint8_t* in = pool.gate(node.inputs[0].buffer_index);
    float* out = pool.control(node.outputs[0].buffer_index);
    // Any non-zero byte counts as on, not only the lowest bit.
    for (uint64_t i = 0; i < n; ++i) out[i] = in[i] != 0 ? 1.0f : 0.0f;
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::GateToControl, definition, init); }

}  // namespace graph::nodes::converters::gate_to_control
