#pragma once
// Pack: single signals in, one list out.
#include <cstdint>

#include "graph/signal_kind.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::pack4 {

// The kind a generic port takes when kind `kind` reaches it.
SignalKind mapResolvedType(bool is_output, uint8_t port, SignalKind kind);

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::lists::pack4
