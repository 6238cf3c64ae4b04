#include "graph/nodes/lists/count.h"

#include "graph/node_tables.h"

namespace graph::nodes::lists::count {

namespace {
SignalKind listOf(SignalKind kind) { return listForm(kind).value_or(kind); }
}  // namespace

SignalKind mapResolvedType(bool is_output, uint8_t, SignalKind kind) {
    return is_output ? SignalKind::Integer : listOf(kind);
}

void registerNodes(NodeTables& tables) {
    for (NodeType type : {NodeType::ListCount}) tables.resolved_type[toIndex(type)] = mapResolvedType;
}

}  // namespace graph::nodes::lists::count
