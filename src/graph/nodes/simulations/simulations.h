#pragma once
// The simulations: Bouncing Ball, Magnetic Particle, Chaotic LFO, Double Pendulum, Three
// Body, Ball Pit and Gravity Sequencer. Each type lives in its own module here; this
// registers them together.
namespace graph {
struct NodeTables;
}

namespace graph::nodes::simulations {

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::simulations
