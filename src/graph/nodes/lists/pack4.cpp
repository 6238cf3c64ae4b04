#include "graph/nodes/lists/pack4.h"

#include "graph/node_tables.h"

namespace graph::nodes::lists::pack4 {

namespace {
SignalKind listOf(SignalKind kind) { return listForm(kind).value_or(kind); }
}  // namespace

SignalKind mapResolvedType(bool is_output, uint8_t, SignalKind kind) {
    return is_output ? listOf(kind) : kind;
}

void registerNodes(NodeTables& tables) {
    for (NodeType type : {NodeType::Pack4}) tables.resolved_type[toIndex(type)] = mapResolvedType;
}

}  // namespace graph::nodes::lists::pack4
