#pragma once
// List count: a list in, its length out as an integer.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/core/signal_kind.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::count {

// The kind a generic port takes when kind `kind` reaches it.
SignalKind mapResolvedType(bool is_output, uint8_t port, SignalKind kind);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::count
