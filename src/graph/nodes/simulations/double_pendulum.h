#pragma once
// Double Pendulum: a frictionless double pendulum of total length 1 and total mass 1,
// integrated per frame with fourth-order Runge-Kutta; X1, Y1 and X2, Y2 are its two
// bobs (y up, the pivot at the origin), traces 1 and 2 their recent paths. A state that
// is no longer finite starts again from the start.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::simulations::double_pendulum {

// Parameter k's modulation input is input k.
inline constexpr uint8_t input_speed = 0;
inline constexpr uint8_t input_length = 1;
inline constexpr uint8_t input_mass = 2;
inline constexpr uint8_t output_x1 = 0;  // then Y1, X2, Y2

struct Data {
    ModParam speed = ModParam::make(0.02f, 0.001f, 1.0f, 3.0f);
    ModParam length = ModParam::make(0.5f, 0.1f, 0.9f);  // the second arm; the first is 1 - length
    ModParam mass = ModParam::make(0.5f, 0.01f, 0.99f);  // the second bob; the first is 1 - mass
};

// Both arms start above the pivot's level on the right, at rest.
inline constexpr double start_theta1 = 2.5, start_theta2 = 2.0;

struct State {
    Data data;
    double theta1 = start_theta1, theta2 = start_theta2;  // radians from straight down
    double omega1 = 0.0, omega2 = 0.0;
    XyTraceBuffer trace;
    uint32_t trace_counter = 0;
};

// Runge-Kutta steps per frame at `speed` (held inside 0.001..1): 1 up to 0.5, 2 above.
uint32_t subStepsAt(float speed);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::simulations::double_pendulum
