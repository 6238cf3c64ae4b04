/*
 * Writes the element count of the connected list to every frame of an integer output. The count is
 * taken once per block, and the node needs no state.
 */
#include "graph/nodes/lists/count.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::lists::count {

namespace {

// A kind that has no list form is kept as it is.
SignalKind listOf(SignalKind kind) { return listForm(kind).value_or(kind); }

constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic),
    outputPort("", 1.0f, SignalKind::Integer),
};

constexpr NodeDef definition{
    .name = "Count",
    .description = "Outputs the number of channels in a list",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 1,
};

}  // namespace

// The output is an integer whatever arrives; only the input follows the cable, in its list form.
SignalKind mapResolvedType(bool is_output, uint8_t, SignalKind kind) {
    return is_output ? SignalKind::Integer : listOf(kind);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initStatelessNode(NodeType::ListCount, ports, process, id, arena, pool);
}

void process(Node& node) {
    const Port& out = node.outputs[0];
    if (out.connection_count == 0) return;
    const Port& in = node.inputs[0];
    const SignalDataPool& pool = *node.pool;
    int16_t count = 0;
    // The kind is tested before the list pool is used, because the buffer index of another kind
    // does not name a list. Without a connected list the count stays 0.
    if (in.connection_count > 0 && isListKind(in.signalKind())) count = pool.list(in.buffer_index).elementCount();
    std::fill_n(pool.integer(out.buffer_index), pool.blockLength(), count);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ListCount, definition, init);
    tables.resolved_type[toIndex(NodeType::ListCount)] = mapResolvedType;
}

}  // namespace graph::nodes::lists::count
