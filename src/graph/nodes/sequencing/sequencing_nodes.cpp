#include "graph/nodes/sequencing/sequencing_nodes.h"

#include "graph/nodes/sequencing/euclidean.h"
#include "graph/nodes/sequencing/rhythm_mutator.h"

namespace graph::nodes::sequencing {

void registerNodes(NodeTables& tables) {
    euclidean::registerNodes(tables);
    rhythm_mutator::registerNodes(tables);
}

}  // namespace graph::nodes::sequencing
