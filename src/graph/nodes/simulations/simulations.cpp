/*
 * Fills the node tables with the simulation types by passing the same tables to each module in
 * turn.
 */
#include "graph/nodes/simulations/simulations.h"

#include "graph/nodes/simulations/ball_pit.h"
#include "graph/nodes/simulations/bouncing_ball.h"
#include "graph/nodes/simulations/double_pendulum.h"
#include "graph/nodes/simulations/gravity_sequencer.h"
#include "graph/nodes/simulations/lorenz_lfo.h"
#include "graph/nodes/simulations/magnetic_particle.h"
#include "graph/nodes/simulations/three_body.h"

namespace graph::nodes::simulations {

// A simulation added to this group needs its call here for its definition and init, and another in
// registerGUI for its face.
void registerNodes(NodeTables& tables) {
    bouncing_ball::registerNodes(tables);
    magnetic_particle::registerNodes(tables);
    lorenz_lfo::registerNodes(tables);
    double_pendulum::registerNodes(tables);
    three_body::registerNodes(tables);
    ball_pit::registerNodes(tables);
    gravity_sequencer::registerNodes(tables);
}

}  // namespace graph::nodes::simulations
