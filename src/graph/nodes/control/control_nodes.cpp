/*
 * Enters the definitions of the slew limiter, sample and hold and envelope follower into the
 * caller's tables, one call per module.
 */
#include "graph/nodes/control/control_nodes.h"

#include "graph/nodes/control/envelope_follower.h"
#include "graph/nodes/control/sample_and_hold.h"
#include "graph/nodes/control/slew_limiter.h"

namespace graph::nodes::control {

void registerNodes(NodeTables& tables) {
    slew_limiter::registerNodes(tables);
    sample_and_hold::registerNodes(tables);
    envelope_follower::registerNodes(tables);
}

}  // namespace graph::nodes::control
