#pragma once
// Magnetic Particle: a charged particle circling in a magnetic field perpendicular to
// the plane, of strength Field, varied over the plane by Warp, with a weak spring back to
// the centre. X and Y are its position. Field is held inside its range where it drives
// the motion.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/simulations/moving_point.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::simulations::magnetic_particle {

inline constexpr uint8_t input_field = 1;
inline constexpr uint8_t input_warp = 2;

inline ModParam& field(MovingPointState& state) { return state.params.second; }
inline ModParam& warp(MovingPointState& state) { return state.params.third; }

// Sub-steps per frame at `speed` (held inside 0.001..1): 5 at 1, 1 below 0.2.
uint32_t subStepsAt(float speed);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::simulations::magnetic_particle
