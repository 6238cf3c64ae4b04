#pragma once
// Bouncing Ball: a billiard ball in a stadium (a straight section from -Shape to Shape
// between y = -1 and y = 1, closed by half circles of radius 1), pulled down by Gravity.
// X is the ball's x scaled into -1..1 by the stadium's half length, Y its height.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/simulations/moving_point.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::simulations::bouncing_ball {

inline constexpr uint8_t input_shape = 1;
inline constexpr uint8_t input_gravity = 2;

inline ModParam& shape(MovingPointState& state) { return state.params.second; }
inline ModParam& gravity(MovingPointState& state) { return state.params.third; }

// Sub-steps per frame at `speed` (held inside 0.001..1): 5 at 1, 1 below 0.2.
uint32_t subStepsAt(float speed);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::simulations::bouncing_ball
