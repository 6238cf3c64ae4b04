/*
 * Registers the whole math family through one call, handing the same tables to each node's own
 * registerNodes; a new math node has to be added here.
 */
#include "graph/nodes/math/math_nodes.h"

#include "graph/nodes/math/accumulator.h"
#include "graph/nodes/math/arithmetic.h"
#include "graph/nodes/math/derivative.h"
#include "graph/nodes/math/min_max.h"
#include "graph/nodes/math/modulus.h"

namespace graph::nodes::math {

void registerNodes(NodeTables& tables) {
    arithmetic::registerNodes(tables);
    min_max::registerNodes(tables);
    modulus::registerNodes(tables);
    accumulator::registerNodes(tables);
    derivative::registerNodes(tables);
}

}  // namespace graph::nodes::math
