/*
 * Computes an integer remainder for each sample. The node needs no state of its own, so init only
 * sets up the ports and process works straight from the pool buffers.
 */
#include "graph/nodes/math/modulus.h"

#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::math::modulus {

namespace {

// The ports are fixed to Integer, so process needs no switch over signal kinds. It reads A as
// input 0 and B as input 1, in this order.
constexpr PortDef ports[] = {
    inputPort("A", 1.0f, SignalKind::Integer, 6, true, true),
    inputPort("B", 2.0f, SignalKind::Integer),
    outputPort("Out", 1.5f, SignalKind::Integer),
};

constexpr NodeDef definition{
    .name = "Mod",
    .description = "Computes A mod B (integer remainder)",
    .flags = node_flags::Math,
    .ports = ports,
    .width = 2,
    .height = 2,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::Modulus, ports, process, id, arena, pool);
}

// The sign follows A and not B: -7 mod 3 gives -1, and 7 mod -3 gives 1. A wrap into a
// non-negative range, as in the Accumulator, would give 2 for the first.
void process(Node& node) {
    const SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const int16_t* a = pool.integer(node.inputs[0].buffer_index);
    const int16_t* b = pool.integer(node.inputs[1].buffer_index);
    int16_t* out = pool.integer(node.outputs[0].buffer_index);
    // In 32 bits, where -32768 % -1 is 0; the remainder takes the sign of A.
    for (uint64_t i = 0; i < n; ++i) out[i] = b[i] == 0 ? int16_t(0) : int16_t(int32_t(a[i]) % int32_t(b[i]));
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::Modulus, definition, init); }

}  // namespace graph::nodes::math::modulus
