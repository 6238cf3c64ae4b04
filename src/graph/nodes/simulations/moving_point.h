#pragma once
// The state the Bouncing Ball and the Magnetic Particle share: one point moving in a
// plane, integrated per frame in double precision, whose position is the X and Y
// outputs and whose recent path is trace 1 of the face.
#include <cstdint>
#include <span>

#include "error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/simulations/simulation_common.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_type.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}
namespace json {
struct FieldDesc;
}

namespace graph::nodes::simulations {

// Inputs: parameter k's modulation input is input k. Outputs: X, Y.
inline constexpr uint8_t moving_point_param_count = 3;
inline constexpr uint8_t input_speed = 0;
inline constexpr uint8_t output_x = 0;
inline constexpr uint8_t output_y = 1;

// Speed is simulated time per frame (its range bounds the sub-steps); the second and
// third parameters are the type's own: the Bouncing Ball's Shape and Gravity, the
// Magnetic Particle's Field and Warp.
struct MovingPointParams {
    ModParam speed;
    ModParam second;
    ModParam third;
};

struct MovingPointState {
    MovingPointParams params;  // the saved record
    double x = 0, y = 0, vx = 0, vy = 0;
    XyTraceBuffer trace;
    uint32_t trace_counter = 0;
};

// What makes one of the two types: its table entries, its parameters and its start.
struct MovingPointType {
    NodeType type;
    const NodeDef* definition;
    MovingPointParams defaults;
    double x, y, vx, vy;  // where the point starts and how it moves then
};

// A node of `kind`: three unconnected inputs (the parameters' modulation inputs, in
// parameter order) and the X and Y outputs, the state at its defaults.
Result<Node> initMovingPoint(const MovingPointType& kind, ProcessFn process, uint16_t id,
                             allocators::MemorySource& arena, pools::SignalDataPool& pool);
// Registers the type's definition and init, and its saved record (`fields`: the three
// parameters of MovingPointParams under the type's keys). `kind` lives as long as the
// program (its defaults are the record's defaults).
void registerMovingPoint(NodeTables& tables, const MovingPointType& kind, NodeInitFn init,
                         std::span<const json::FieldDesc> fields);

// One block: per frame the three parameters (speed held inside its range), then
// `advance(state, speed, second, third)`, which moves the point through one frame and
// gives the frame's X and Y, then the outputs and the trace. Audio thread.
template <typename Advance>
void processMovingPoint(Node& node, Advance&& advance) {
    MovingPointState& state = node.data<MovingPointState>();
    const uint64_t frames = blockFrames(node);
    float speed[max_block_length], second[max_block_length], third[max_block_length];
    frameValues(node, state.params.speed, speed, frames);
    frameValues(node, state.params.second, second, frames);
    frameValues(node, state.params.third, third, frames);
    float* out_x = node.pool->control(node.outputs[output_x].buffer_index);
    float* out_y = node.pool->control(node.outputs[output_y].buffer_index);
    for (uint64_t f = 0; f < frames; ++f) {
        const auto [x, y] = advance(state, withinRange(state.params.speed, speed[f]), second[f], third[f]);
        out_x[f] = x;
        out_y[f] = y;
        if (takeTracePoint(state.trace_counter)) state.trace.push(0, x, y);
    }
}

}  // namespace graph::nodes::simulations
