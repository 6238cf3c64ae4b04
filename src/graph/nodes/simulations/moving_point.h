#pragma once
// The state the Bouncing Ball and the Magnetic Particle share: one point moving in a
// plane, integrated per frame in double precision, whose position is the X and Y
// outputs and whose recent path is trace 1 of the face.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/simulations/simulation_common.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_type.h"
#include "graph/registry/widget_bindings.h"
#include "graph/saved/node_data.h"

namespace graph {
struct NodeTables;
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

// The saved key and the face label of the second or third parameter.
struct MovingPointParamName {
    std::string_view key, label;
};

// The ports: the three parameters' modulation inputs, hidden on the face until shown,
// then X and Y.
constexpr std::array<PortDef, 5> movingPointPorts(MovingPointParamName second, MovingPointParamName third) {
    return {inputPort("Speed", 0.0f, SignalKind::Control, 6, false),
            inputPort(second.label, 1.0f, SignalKind::Control, 6, false),
            inputPort(third.label, 2.0f, SignalKind::Control, 6, false), outputPort("X", 2.0f, SignalKind::Control),
            outputPort("Y", 4.0f, SignalKind::Control)};
}
// The three knobs under the trace.
constexpr std::array<ParamDef, moving_point_param_count> movingPointKnobs(MovingPointParamName second,
                                                                          MovingPointParamName third) {
    return {ParamDef{.key = "speed", .placed = true, .label = "Speed", .rect = ParamRect{0, 6, 2, 2.5f}},
            ParamDef{.key = second.key, .placed = true, .label = second.label, .rect = ParamRect{2, 6, 2, 2.5f}},
            ParamDef{.key = third.key, .placed = true, .label = third.label, .rect = ParamRect{4, 6, 2, 2.5f}}};
}
// The saved record: the three plain values.
constexpr std::array<json::FieldDesc, moving_point_param_count> movingPointFields(MovingPointParamName second,
                                                                                  MovingPointParamName third) {
    return {paramDesc<ModParam>("speed", offsetof(MovingPointParams, speed)),
            paramDesc<ModParam>(second.key, offsetof(MovingPointParams, second)),
            paramDesc<ModParam>(third.key, offsetof(MovingPointParams, third))};
}

// What makes one of the two types: its table entries, its parameters, its start and the
// time its frames take.
struct MovingPointType {
    NodeType type;
    const NodeDef* definition;
    std::span<const json::FieldDesc> fields;
    MovingPointParams defaults;
    double x, y, vx, vy;    // where the point starts and how it moves then
    double time_per_speed;  // simulated time per frame at speed 1
    double largest_step;    // the longest sub-step
};

// Sub-steps per frame at `speed`, held inside the speed's range.
inline uint32_t subStepsAt(const MovingPointType& kind, float speed) {
    return subSteps(kind.time_per_speed * double(withinRange(kind.defaults.speed, speed)), kind.largest_step);
}

// A node of `kind`: three unconnected inputs and the X and Y outputs, the state at its
// defaults.
Result<Node> initMovingPoint(const MovingPointType& kind, ProcessFn process, uint16_t id,
                             allocators::MemorySource& arena, pools::SignalDataPool& pool);
// Registers the type's definition, init and saved record. `kind` lives as long as the
// program (its defaults are the record's defaults).
void registerMovingPoint(NodeTables& tables, const MovingPointType& kind, NodeInitFn init);

// The point back where `kind` starts, moving as it starts.
inline void restartMovingPoint(MovingPointState& state, const MovingPointType& kind) {
    state.x = kind.x;
    state.y = kind.y;
    state.vx = kind.vx;
    state.vy = kind.vy;
}

// One block: per frame the three parameters, then `advance(state, speed, second, third)`,
// which moves the point through one frame of `kind` (speed held inside its range, and
// `steps` sub-steps of `h`) and gives the frame's X and Y, then the outputs and the
// trace. A state that is no longer finite starts again from the start. Audio thread.
template <typename Advance>
void processMovingPoint(Node& node, const MovingPointType& kind, Advance&& advance) {
    MovingPointState& state = node.data<MovingPointState>();
    const uint64_t frames = blockFrames(node);
    float speed[max_block_length], second[max_block_length], third[max_block_length];
    frameValues(node, state.params.speed, speed, frames);
    frameValues(node, state.params.second, second, frames);
    frameValues(node, state.params.third, third, frames);
    float* out_x = node.pool->control(node.outputs[output_x].buffer_index);
    float* out_y = node.pool->control(node.outputs[output_y].buffer_index);
    for (uint64_t f = 0; f < frames; ++f) {
        const uint32_t steps = subStepsAt(kind, speed[f]);
        const double h = kind.time_per_speed * double(withinRange(kind.defaults.speed, speed[f])) / steps;
        auto [x, y] = advance(state, steps, h, second[f], third[f]);
        if (!allFinite({state.x, state.y, state.vx, state.vy})) {
            restartMovingPoint(state, kind);  // and this frame is the first from the start
            std::tie(x, y) = advance(state, steps, h, second[f], third[f]);
        }
        out_x[f] = x;
        out_y[f] = y;
        if (takeTracePoint(state.trace_counter)) state.trace.push(0, x, y);
    }
}

}  // namespace graph::nodes::simulations
