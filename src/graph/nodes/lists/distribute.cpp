#include "graph/nodes/lists/distribute.h"

#include "graph/node_tables.h"

namespace graph::nodes::lists::distribute {

namespace {
SignalKind listOf(SignalKind kind) { return listForm(kind).value_or(kind); }
SignalKind baseOf(SignalKind kind) { return baseForm(kind).value_or(kind); }
}  // namespace

SignalKind mapResolvedType(bool is_output, uint8_t, SignalKind kind) {
    return is_output ? listOf(kind) : baseOf(kind);
}

void registerNodes(NodeTables& tables) {
    for (NodeType type : {NodeType::ListRepeat, NodeType::ListDistribute, NodeType::ListInsert}) tables.resolved_type[toIndex(type)] = mapResolvedType;
}

}  // namespace graph::nodes::lists::distribute
