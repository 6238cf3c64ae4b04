#pragma once
// Portal In and Portal Out: carry a signal between two places of a patch by channel
// name, without a cable. Neither processes anything; the portal manager links them.
#include "base/error.h"
#include "graph/core/node.h"
#include "graph/services/portal_manager.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::portal {

using Data = PortalData;

Result<Node> initPortalIn(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initPortalOut(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

// Sets a portal node's channel name (cut to 32 bytes); the caller refreshes the portals.
void setChannelName(Node& node, std::string_view name);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::portal
