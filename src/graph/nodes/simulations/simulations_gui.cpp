/*
 * Registers the canvas faces of the simulations, one call per module, separately from their
 * definitions and init functions.
 */
#include "graph/nodes/simulations/ball_pit.h"
#include "graph/nodes/simulations/bouncing_ball.h"
#include "graph/nodes/simulations/double_pendulum.h"
#include "graph/nodes/simulations/gravity_sequencer.h"
#include "graph/nodes/simulations/lorenz_lfo.h"
#include "graph/nodes/simulations/magnetic_particle.h"
#include "graph/nodes/simulations/simulations.h"
#include "graph/nodes/simulations/three_body.h"

namespace graph::nodes::simulations {

// Takes no tables: the Chaotic LFO and the Magnetic Particle, for example, hand their hooks to
// registerNodeGUI under their NodeType.
void registerGUI() {
    bouncing_ball::registerGUI();
    magnetic_particle::registerGUI();
    lorenz_lfo::registerGUI();
    double_pendulum::registerGUI();
    three_body::registerGUI();
    ball_pit::registerGUI();
    gravity_sequencer::registerGUI();
}

}  // namespace graph::nodes::simulations
