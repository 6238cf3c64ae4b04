#pragma once
// The init of a workload's own source node: no type of its own, one output of `kind`,
// state `S` and processing `process` (the note and control sources of the workloads).
#include "base/allocators.h"
#include "base/error.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/registry/node_type.h"

namespace bench {

template <typename S, void (*process)(graph::Node&), graph::SignalKind kind = graph::SignalKind::Note>
Result<graph::Node> sourceNodeInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    graph::Node node;
    auto outputs = graph::allocatePorts(arena, 1);
    if (!outputs) return std::unexpected(outputs.error());
    (*outputs)[0].kind = graph::kindByte(kind);
    (*outputs)[0].is_output = 1;
    auto state = graph::allocateState<S>(arena);
    if (!state) return std::unexpected(state.error());
    node.outputs = *outputs;
    node.state = *state;
    node.process = process;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(graph::NodeType::Empty);
    return node;
}

}  // namespace bench
