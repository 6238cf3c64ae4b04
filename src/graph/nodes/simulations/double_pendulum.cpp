/*
 * Simulates two linked arms and writes the positions of both bobs for each frame of a block.
 * process reads the modulated parameters, copies the stored angles and angular velocities into a
 * local Motion, advances it with rungeKutta and stores it back at the end. rungeKutta gets its
 * rates from slope and its trial states from along. The step count comes from subStepsAt, so fast
 * settings take more steps instead of longer ones.
 */
#include "graph/nodes/simulations/double_pendulum.h"

#include <algorithm>
#include <cmath>

#include "graph/nodes/simulations/simulation_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::simulations::double_pendulum {

namespace {

// The order is fixed by the input and output constants: process reads the four outputs as
// consecutive entries from output_x1.
constexpr PortDef ports[] = {
    // The parameters' modulation inputs, hidden on the face until shown.
    inputPort("Speed", 0.0f, SignalKind::Control, 6, false),
    inputPort("Length", 1.0f, SignalKind::Control, 6, false),
    inputPort("Mass", 2.0f, SignalKind::Control, 6, false),
    outputPort("X1", 1.0f, SignalKind::Control),
    outputPort("Y1", 2.0f, SignalKind::Control),
    outputPort("X2", 3.0f, SignalKind::Control),
    outputPort("Y2", 4.0f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    {.key = "speed", .placed = true, .label = "Speed", .rect = ParamRect{0, 6, 2, 2.5f}},
    {.key = "length", .placed = true, .label = "Length", .rect = ParamRect{2, 6, 2, 2.5f}},
    {.key = "mass", .placed = true, .label = "Mass", .rect = ParamRect{4, 6, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, speed),
    NODE_PARAM(Data, length),
    NODE_PARAM(Data, mass),
};

constexpr NodeDef definition{
    .name = "Double Pendulum",
    .description = "Chaotic double pendulum simulation with dual XY traces",
    .flags = node_flags::Control | node_flags::LFO | node_flags::Simulation,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 8.5f,
};

constexpr double time_per_speed = 0.002;  // simulated time per frame at speed 1
// At speed 1 a frame covers 0.002, so it takes two steps of 0.001; at the default 0.02 it covers
// 0.00004 in one step.
constexpr double largest_step = 0.001;
constexpr double g = 9.81;
constexpr Data default_data{};

struct Pendulum {
    double l1, l2, m1, m2;
};

// (theta1, theta2, omega1, omega2) and its rate of change.
struct Motion {
    double t1, t2, w1, w2;
};

// Gives the rates of the four values: the angles change by the angular velocities, and those by
// the accelerations a1 and a2. An arm pair hanging straight down at rest gives zero for all four.
Motion slope(const Pendulum& p, const Motion& s) {
    const double d = s.t1 - s.t2;
    // Never below 2 * m1, because the cosine is at most 1. With m1 held at 0.01 or more, n stays
    // at 0.02 or more.
    const double n = 2.0 * p.m1 + p.m2 - p.m2 * std::cos(2.0 * d);
    const double sin_d = std::sin(d), cos_d = std::cos(d);
    const double a1 = (-g * (2.0 * p.m1 + p.m2) * std::sin(s.t1) - p.m2 * g * std::sin(s.t1 - 2.0 * s.t2) -
                       2.0 * sin_d * p.m2 * (s.w2 * s.w2 * p.l2 + s.w1 * s.w1 * p.l1 * cos_d)) /
                      (p.l1 * n);
    const double a2 =
        2.0 * sin_d *
        (s.w1 * s.w1 * p.l1 * (p.m1 + p.m2) + g * (p.m1 + p.m2) * std::cos(s.t1) + s.w2 * s.w2 * p.l2 * p.m2 * cos_d) /
        (p.l2 * n);
    return {s.w1, s.w2, a1, a2};
}

// The state reached from s by moving for dt at the constant rate k.
Motion along(const Motion& s, const Motion& k, double dt) {
    return {s.t1 + dt * k.t1, s.t2 + dt * k.t2, s.w1 + dt * k.w1, s.w2 + dt * k.w2};
}

// Samples the rate at the start, twice at the middle and once at the end. Each sample starts again
// from s but uses the rate found just before it, so the four calls cannot be reordered.
Motion rungeKutta(const Pendulum& p, const Motion& s, double dt) {
    const Motion k1 = slope(p, s);
    const Motion k2 = slope(p, along(s, k1, dt / 2.0));
    const Motion k3 = slope(p, along(s, k2, dt / 2.0));
    const Motion k4 = slope(p, along(s, k3, dt));
    // The weights 1, 2, 2 and 1 add up to 6, so a constant rate moves the state by exactly dt
    // times that rate.
    const double w = dt / 6.0;
    return {
        s.t1 + w * (k1.t1 + 2.0 * k2.t1 + 2.0 * k3.t1 + k4.t1), s.t2 + w * (k1.t2 + 2.0 * k2.t2 + 2.0 * k3.t2 + k4.t2),
        s.w1 + w * (k1.w1 + 2.0 * k2.w1 + 2.0 * k3.w1 + k4.w1), s.w2 + w * (k1.w2 + 2.0 * k2.w2 + 2.0 * k3.w2 + k4.w2)};
}

}  // namespace

uint32_t subStepsAt(float speed) {
    return subSteps(time_per_speed * double(withinRange(default_data.speed, speed)), largest_step);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeSimulation<State>(NodeType::DoublePendulum, ports, {}, process, id, arena, pool,
                                 [](State& state) -> Status {
                                     bindModInput(state.data.speed, input_speed);
                                     bindModInput(state.data.length, input_length);
                                     bindModInput(state.data.mass, input_mass);
                                     return {};
                                 });
}

void process(Node& node) {
    State& state = node.data<State>();
    const uint64_t frames = blockFrames(node);
    // One value per frame, so the block's frame count must not exceed max_block_length.
    float speed[max_block_length], length[max_block_length], mass[max_block_length];
    frameValues(node, state.data.speed, speed, frames);
    frameValues(node, state.data.length, length, frames);
    frameValues(node, state.data.mass, mass, frames);
    float* out[4];
    for (uint8_t k = 0; k < 4; ++k) out[k] = node.pool->control(node.outputs[output_x1 + k].buffer_index);

    Motion s{state.theta1, state.theta2, state.omega1, state.omega2};
    for (uint64_t f = 0; f < frames; ++f) {
        // Both masses stay inside (0, 1), so the denominators never vanish.
        const float l2 = std::clamp(length[f], 0.1f, 0.9f);
        const float m2 = std::clamp(mass[f], 0.01f, 0.99f);
        // A length of 0.3 gives arms of 0.7 and 0.3; the masses split the same way.
        const Pendulum p{1.0 - double(l2), double(l2), 1.0 - double(m2), double(m2)};
        const uint32_t steps = subStepsAt(speed[f]);
        // The frame's time is shared equally among its steps, so a changed step count alters the
        // accuracy but not the speed.
        const double dt = time_per_speed * double(withinRange(state.data.speed, speed[f])) / steps;
        for (uint32_t k = 0; k < steps; ++k) s = rungeKutta(p, s, dt);
        // Checked before anything is output or stored, since one NaN would spread to every later
        // frame.
        if (!allFinite({s.t1, s.t2, s.w1, s.w2})) {
            s = {start_theta1, start_theta2, 0.0, 0.0};  // and this frame is the first from the start
            for (uint32_t k = 0; k < steps; ++k) s = rungeKutta(p, s, dt);
        }
        // The total length is 1: the positions are already divided by it.
        const double x1 = p.l1 * std::sin(s.t1), y1 = -p.l1 * std::cos(s.t1);
        // The second bob hangs from the first, so its offset is added to x1 and y1. Cosine is
        // subtracted because angles are measured from straight down and y points up.
        const float outputs[4] = {outputSample(x1), outputSample(y1), outputSample(x1 + p.l2 * std::sin(s.t2)),
                                  outputSample(y1 - p.l2 * std::cos(s.t2))};
        for (int k = 0; k < 4; ++k) out[k][f] = outputs[k];
        // One counter serves both traces, so their points come from the same frames.
        if (takeTracePoint(state.trace_counter)) {
            state.trace.push(0, outputs[0], outputs[1]);
            state.trace.push(1, outputs[2], outputs[3]);
        }
    }
    // The next block continues from here. The angles are not wrapped, so they keep counting whole
    // turns.
    state.theta1 = s.t1;
    state.theta2 = s.t2;
    state.omega1 = s.w1;
    state.omega2 = s.w2;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::DoublePendulum, definition, init);
    tables.self_contained[toIndex(NodeType::DoublePendulum)] = true;
    // The offset tells the shared code where the saved record lies inside State.
    registerNodeData<Data>(tables, NodeType::DoublePendulum, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::simulations::double_pendulum
