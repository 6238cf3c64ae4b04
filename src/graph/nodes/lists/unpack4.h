#pragma once
// Unpack: one list in, its elements copied out to up to 16 single outputs. The face
// shows as many outputs as the list has elements (at least two).
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/lists/pack4.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::lists::unpack4 {

using pack4::ChannelCounts;
inline constexpr uint8_t channel_port_count = pack4::channel_port_count;

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lists::unpack4
