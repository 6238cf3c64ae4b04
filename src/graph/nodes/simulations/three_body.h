#pragma once
// Three Body: three gravitating bodies in a plane (the third of mass Mass, the others of
// mass 1), held together by a soft boundary of radius Bound; the outputs are their
// positions around the centre of mass divided by Zoom, traces 1 to 3 their recent paths.
// Mass and Bound are held inside their ranges where they drive the motion, and bodies
// whose state is no longer finite start again from the start.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::simulations::three_body {

// Parameter k's modulation input is input k.
inline constexpr uint8_t input_speed = 0;
inline constexpr uint8_t input_mass = 1;
inline constexpr uint8_t input_zoom = 2;
inline constexpr uint8_t input_boundary = 3;
inline constexpr uint8_t output_x1 = 0;  // then Y1, X2, Y2, X3, Y3
inline constexpr size_t body_count = 3;

struct Data {
    ModParam speed = ModParam::make(0.05f, 0.001f, 1.0f, 3.0f);
    ModParam mass = ModParam::make(1.0f, 0.1f, 3.0f);
    ModParam zoom = ModParam::make(1.5f, 0.5f, 10.0f);
    ModParam boundary = ModParam::make(3.0f, 1.0f, 10.0f);
};

// Positions and velocities, body by body; zero total momentum at the start.
struct Bodies {
    double x[body_count] = {0.0, -0.52, 0.52};
    double y[body_count] = {0.6, -0.3, -0.3};
    double vx[body_count] = {0.5, -0.5, 0.0};
    double vy[body_count] = {0.3, 0.3, -0.6};
};

struct State {
    Data data;
    Bodies bodies;
    XyTraceBuffer trace;
    uint32_t trace_counter = 0;
};

// Euler sub-steps per frame at `speed` (held inside 0.001..1): 4 at 1, 1 up to 0.25.
uint32_t subStepsAt(float speed);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::simulations::three_body
