/*
 * Connects the canvas setup of the three control shapers by calling the GUI registration of each
 * module in turn.
 */
#include "graph/nodes/control/control_nodes.h"
#include "graph/nodes/control/envelope_follower.h"
#include "graph/nodes/control/sample_and_hold.h"
#include "graph/nodes/control/slew_limiter.h"

namespace graph::nodes::control {

void registerGUI() {
    slew_limiter::registerGUI();
    sample_and_hold::registerGUI();
    envelope_follower::registerGUI();
}

}  // namespace graph::nodes::control
