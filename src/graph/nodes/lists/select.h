#pragma once
// List readers: a list in, single signals out. Select outputs one element of its list,
// picked by "i" frame by frame (wrapped, so -1 is the last element); its module also
// holds the resolved-kind rule of every list reader.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/core/signal_kind.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::select {

// The kind a generic port takes when kind `kind` reaches it.
SignalKind mapResolvedType(bool is_output, uint8_t port, SignalKind kind);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::select
