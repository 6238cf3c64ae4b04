#pragma once
// List count: a list in, its length out as an integer.
#include <cstdint>

#include "graph/signal_kind.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::count {

// The kind a generic port takes when kind `kind` reaches it.
SignalKind mapResolvedType(bool is_output, uint8_t port, SignalKind kind);

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::lists::count
