#include "graph/nodes/lists/select.h"

#include "graph/node_tables.h"

namespace graph::nodes::lists::select {

namespace {
SignalKind listOf(SignalKind kind) { return listForm(kind).value_or(kind); }
SignalKind baseOf(SignalKind kind) { return baseForm(kind).value_or(kind); }
}  // namespace

SignalKind mapResolvedType(bool is_output, uint8_t, SignalKind kind) {
    return is_output ? baseOf(kind) : listOf(kind);
}

void registerNodes(NodeTables& tables) {
    for (NodeType type : {NodeType::Unpack4, NodeType::ListSelect, NodeType::ListSeqSwitch, NodeType::ListSum}) tables.resolved_type[toIndex(type)] = mapResolvedType;
}

}  // namespace graph::nodes::lists::select
