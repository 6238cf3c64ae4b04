#include "graph/nodes/simulations/simulations.h"

#include "graph/nodes/simulations/bouncing_ball.h"
#include "graph/nodes/simulations/double_pendulum.h"
#include "graph/nodes/simulations/lorenz_lfo.h"
#include "graph/nodes/simulations/magnetic_particle.h"
#include "graph/nodes/simulations/three_body.h"

namespace graph::nodes::simulations {

void registerNodes(NodeTables& tables) {
    bouncing_ball::registerNodes(tables);
    magnetic_particle::registerNodes(tables);
    lorenz_lfo::registerNodes(tables);
    double_pendulum::registerNodes(tables);
    three_body::registerNodes(tables);
}

}  // namespace graph::nodes::simulations
