/*
 * Adds the clock node types to one table by handing it to each type's own registerNodes. A new
 * clock type needs its call here.
 */
#include "graph/nodes/clock/clock_nodes.h"

#include "graph/nodes/clock/clock.h"
#include "graph/nodes/clock/clock_divider.h"
#include "graph/nodes/clock/clock_multiplier.h"
#include "graph/nodes/clock/clock_quantize.h"
#include "graph/nodes/clock/counter.h"

namespace graph::nodes::clock {

void registerNodes(NodeTables& tables) {
    clock::registerNodes(tables);
    clock_divider::registerNodes(tables);
    clock_multiplier::registerNodes(tables);
    clock_quantize::registerNodes(tables);
    counter::registerNodes(tables);
}

}  // namespace graph::nodes::clock
