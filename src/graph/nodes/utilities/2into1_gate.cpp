#include "graph/nodes/utilities/2into1_gate.h"

#include <algorithm>

#include "graph/engine_globals.h"
#include "graph/node_data.h"
#include "graph/node_tables.h"
#include "graph/pools.h"

namespace graph::nodes::utilities::two_into_one_gate {

namespace {

constexpr PortDef ports[] = {
    inputPort("Gate", 1.0f, SignalKind::Gate),
    inputPort("A", 2.0f, SignalKind::Generic, 6, true, true),
    inputPort("B", 3.0f, SignalKind::Generic),
    outputPort("Out", 2.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "2\u21921 Gate",
    .description = "Selects input A (gate low) or B (gate high)",
    .flags = node_flags::Utility,
    .ports = ports,
    .width = 3,
    .height = 3,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::TwoIntoOneGate);
    return node;
}

void process(Node& node) {
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min(pool.blockLength(), max_block_length);
    // Input 1 decides the kind; the node's generic ports share it.
    const SignalKind kind = node.inputs[1].signalKind();
    if (!ab_routing::routable(kind)) return;
    const Port& a = node.inputs[input_a];
    const Port& b = node.inputs[input_b];
    const Port& out = node.outputs[output_out];
    if (out.buffer_index == 0) return;  // no buffer of its own yet
    if (a.connection_count == 0 || b.connection_count == 0) {
        ab_routing::clearOutput(pool, kind, out.buffer_index, frames);
        return;
    }
    // An unconnected Gate reads the silent buffer: always low.
    const uint8_t* gate = pool.gate(node.inputs[input_gate].buffer_index);
    uint8_t sel[max_block_length];
    ab_routing::gateFrames(gate, kind, sel, frames);
    ab_routing::merge(pool, kind, a.buffer_index, b.buffer_index, out.buffer_index, sel, false, frames);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::TwoIntoOneGate, definition, init);
}

}  // namespace graph::nodes::utilities::two_into_one_gate
