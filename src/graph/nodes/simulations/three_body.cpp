/*
 * Advances a small gravity simulation by one or more sub-steps for each frame of a block and
 * writes the three positions to six control outputs. For each frame, process takes the parameter
 * values, gets a sub-step count from subStepsAt and runs step that many times, with pull supplying
 * the attraction of each pair. The Bodies live in the node's State, so each block carries on from
 * where the last one ended. Zoom and the shift to the centre of mass touch only what is written
 * out, never the stored motion.
 */
#include "graph/nodes/simulations/three_body.h"

#include <algorithm>
#include <cmath>

#include "graph/nodes/simulations/simulation_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::simulations::three_body {

namespace {

// Order matters here: the four inputs line up with input_speed to input_boundary, and the outputs
// alternate X and Y per body, which process relies on when it writes body b to outputs 2b and 2b +
// 1.
constexpr PortDef ports[] = {
    // The parameters' modulation inputs, hidden on the face until shown.
    inputPort("Speed", 0.0f, SignalKind::Control, 6, false),
    inputPort("Mass", 1.0f, SignalKind::Control, 6, false),
    inputPort("Zoom", 2.0f, SignalKind::Control, 6, false),
    inputPort("Bound", 3.0f, SignalKind::Control, 6, false),
    outputPort("X1", 1.0f, SignalKind::Control),
    outputPort("Y1", 2.0f, SignalKind::Control),
    outputPort("X2", 3.0f, SignalKind::Control),
    outputPort("Y2", 4.0f, SignalKind::Control),
    outputPort("X3", 5.0f, SignalKind::Control),
    outputPort("Y3", 6.0f, SignalKind::Control),
};

// The four knobs fill the strip under the 6 unit high trace display: 4 times 2 gives the node's
// width of 8, and 6 + 2.5 its height of 8.5.
constexpr ParamDef params[] = {
    {.key = "speed", .placed = true, .label = "Speed", .rect = ParamRect{0, 6, 2, 2.5f}},
    {.key = "mass", .placed = true, .label = "Mass", .rect = ParamRect{2, 6, 2, 2.5f}},
    {.key = "zoom", .placed = true, .label = "Zoom", .rect = ParamRect{4, 6, 2, 2.5f}},
    {.key = "boundary", .placed = true, .label = "Bound", .rect = ParamRect{6, 6, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, speed),
    NODE_PARAM(Data, mass),
    NODE_PARAM(Data, zoom),
    NODE_PARAM(Data, boundary),
};

constexpr NodeDef definition{
    .name = "Three Body",
    .description = "Chaotic gravitational three-body simulation with triple traces",
    .flags = node_flags::Control | node_flags::LFO | node_flags::Simulation,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 8.5f,
};

constexpr double time_per_speed = 0.002;  // simulated time per frame at speed 1
// Bounds dt: at speed 1 a frame covers 0.002, which is split into 4 steps of 0.0005.
constexpr double largest_step = 0.0005;
constexpr double softening = 0.01;  // keeps close encounters finite
constexpr Data default_data{};

// 1 / r^3 of the softened distance from body j to body k, and the offset between them.
struct Pull {
    double dx, dy, factor;
};
// Softening keeps r2 at 0.01 or more, so the factor stays at or below 1 / (0.01 * 0.1) = 1000. Two
// bodies on the same spot have zero offsets and so exert no pull on each other.
Pull pull(const Bodies& s, size_t j, size_t k) {
    const double dx = s.x[k] - s.x[j], dy = s.y[k] - s.y[j];
    const double r2 = dx * dx + dy * dy + softening;
    return {dx, dy, 1.0 / (r2 * std::sqrt(r2))};
}

// One semi-implicit Euler step of dt: the third body's mass m3, the boundary radius.
void step(Bodies& s, double m3, double radius, double dt) {
    const Pull p12 = pull(s, 0, 1), p13 = pull(s, 0, 2), p23 = pull(s, 1, 2);
    // Each pair is worked out once and used with opposite signs, scaled by the mass of the other
    // body (1, 1 and m3). Gravity alone therefore leaves the total momentum unchanged; a changed
    // sign or a missing m3 would make the whole system drift.
    double ax[body_count] = {p12.dx * p12.factor + m3 * p13.dx * p13.factor,
                             -p12.dx * p12.factor + m3 * p23.dx * p23.factor,
                             -p13.dx * p13.factor - p23.dx * p23.factor};
    double ay[body_count] = {p12.dy * p12.factor + m3 * p13.dy * p13.factor,
                             -p12.dy * p12.factor + m3 * p23.dy * p23.factor,
                             -p13.dy * p13.factor - p23.dy * p23.factor};
    for (size_t b = 0; b < body_count; ++b) {
        // Beyond the boundary a pull back that grows with the cube of the distance past it.
        const double r = std::sqrt(s.x[b] * s.x[b] + s.y[b] * s.y[b]);
        // The boundary is centred on the origin, not on the centre of mass. With radius 3 and a
        // body at distance 3.5, the extra pull is 0.5 cubed, 0.125, along the unit vector towards
        // the origin. The division by r happens only where r exceeds the radius, so a body at the
        // origin never reaches it.
        if (r > radius) {
            const double beyond = r - radius;
            const double strength = beyond * beyond * beyond;
            ax[b] -= s.x[b] / r * strength;
            ay[b] -= s.y[b] / r * strength;
        }
    }
    // All accelerations come from the old positions, and the velocities are updated before the
    // positions use them. Moving the bodies first would turn this into explicit Euler, which tends
    // to add energy to orbits.
    for (size_t b = 0; b < body_count; ++b) {
        s.vx[b] += dt * ax[b];
        s.vy[b] += dt * ay[b];
    }
    for (size_t b = 0; b < body_count; ++b) {
        s.x[b] += dt * s.vx[b];
        s.y[b] += dt * s.vy[b];
    }
}

}  // namespace

// Takes the range from default_data because no node is at hand; process holds the same speed
// inside its own parameter's range when it derives dt, so the two ranges must agree.
uint32_t subStepsAt(float speed) {
    return subSteps(time_per_speed * double(withinRange(default_data.speed, speed)), largest_step);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeSimulation<State>(NodeType::ThreeBody, ports, {}, process, id, arena, pool, [](State& state) -> Status {
        bindModInput(state.data.speed, input_speed);
        bindModInput(state.data.mass, input_mass);
        bindModInput(state.data.zoom, input_zoom);
        bindModInput(state.data.boundary, input_boundary);
        return {};
    });
}

void process(Node& node) {
    State& state = node.data<State>();
    const uint64_t frames = blockFrames(node);
    float speed[max_block_length], mass[max_block_length], zoom[max_block_length], boundary[max_block_length];
    frameValues(node, state.data.speed, speed, frames);
    frameValues(node, state.data.mass, mass, frames);
    frameValues(node, state.data.zoom, zoom, frames);
    frameValues(node, state.data.boundary, boundary, frames);
    float* out[2 * body_count];
    // Output pointers are fetched once per block, in the port order X1, Y1, X2 and so on.
    for (uint8_t k = 0; k < 2 * body_count; ++k) out[k] = node.pool->control(node.outputs[output_x1 + k].buffer_index);

    Bodies& s = state.bodies;
    for (uint64_t f = 0; f < frames; ++f) {
        // Mass and the boundary drive the motion: held inside their ranges. Zoom only
        // scales the outputs: its lower bound as the parameter holds it.
        const double m3 = withinRange(state.data.mass, mass[f]);
        const double z = std::max(zoom[f], 0.5f);
        const double radius = withinRange(state.data.boundary, boundary[f]);
        const uint32_t steps = subStepsAt(speed[f]);
        // Dividing the frame's time by the step count keeps the simulated time per frame
        // independent of that count: speed 0.05 gives one step of 0.0001.
        const double dt = time_per_speed * double(withinRange(state.data.speed, speed[f])) / steps;
        for (uint32_t k = 0; k < steps; ++k) step(s, m3, radius, dt);
        // A NaN or infinity would spread through every later step, so the state is tested before
        // anything is written. After a reset the same number of steps runs again, so this frame
        // still gets usable outputs.
        if (!allFinite(s.x) || !allFinite(s.y) || !allFinite(s.vx) || !allFinite(s.vy)) {
            s = Bodies{};  // and this frame is the first from the start
            for (uint32_t k = 0; k < steps; ++k) step(s, m3, radius, dt);
        }
        // The masses are 1, 1 and m3, hence the divisor m3 + 2. At the start positions with m3 =
        // 3, cx is (-0.52 + 1.56) / 5 = 0.208.
        const double cx = (s.x[0] + s.x[1] + m3 * s.x[2]) / (m3 + 2.0);
        const double cy = (s.y[0] + s.y[1] + m3 * s.y[2]) / (m3 + 2.0);
        float outputs[2 * body_count];
        for (size_t b = 0; b < body_count; ++b) {
            outputs[2 * b] = outputSample((s.x[b] - cx) / z);
            outputs[2 * b + 1] = outputSample((s.y[b] - cy) / z);
            out[2 * b][f] = outputs[2 * b];
            out[2 * b + 1][f] = outputs[2 * b + 1];
        }
        // The counter is kept in State, so the choice of trace points continues across blocks.
        if (takeTracePoint(state.trace_counter)) {
            for (size_t b = 0; b < body_count; ++b) state.trace.push(b, outputs[2 * b], outputs[2 * b + 1]);
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ThreeBody, definition, init);
    tables.self_contained[toIndex(NodeType::ThreeBody)] = true;
    // The node's state is a State, so the offset tells where its Data begins; the field table
    // covers the parameters and not the bodies or the trace.
    registerNodeData<Data>(tables, NodeType::ThreeBody, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::simulations::three_body
