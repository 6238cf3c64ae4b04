// The one list of node families. Each family registers its own rows.
#include "graph/node_tables.h"
#include "graph/nodes/special/empty.h"

namespace graph {

void registerAllNodeTypes(NodeTables& tables) {
    registerEmptyNode(tables);
}

}  // namespace graph
