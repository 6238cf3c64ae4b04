/*
 * Fills the tables with the logic family's nodes: the gates' registration first, then the
 * comparator's.
 */
#include "graph/nodes/logic/logic_nodes.h"

#include "graph/nodes/logic/comparator.h"
#include "graph/nodes/logic/logic_gates.h"

namespace graph::nodes::logic {

void registerNodes(NodeTables& tables) {
    logic_gates::registerNodes(tables);
    comparator::registerNodes(tables);
}

}  // namespace graph::nodes::logic
