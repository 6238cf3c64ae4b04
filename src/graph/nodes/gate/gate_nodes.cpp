/*
 * Adds the three gate shapers to the node tables by calling each one's own registration in turn.
 */
#include "graph/nodes/gate/gate_nodes.h"

#include "graph/nodes/gate/gate_extend.h"
#include "graph/nodes/gate/humanizer.h"

namespace graph::nodes::gate {

void registerNodes(NodeTables& tables) {
    gate_extend::registerNodes(tables);
    gate_length::registerNodes(tables);
    humanizer::registerNodes(tables);
}

}  // namespace graph::nodes::gate
