#include "graph/nodes/simulations/magnetic_particle.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "graph/saved/node_data.h"

namespace graph::nodes::simulations::magnetic_particle {

namespace {

constexpr PortDef ports[] = {
    // The parameters' modulation inputs, hidden on the face until shown.
    inputPort("Speed", 0.0f, SignalKind::Control, 6, false),
    inputPort("Field", 1.0f, SignalKind::Control, 6, false),
    inputPort("Warp", 2.0f, SignalKind::Control, 6, false),
    outputPort("X", 2.0f, SignalKind::Control),
    outputPort("Y", 4.0f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    {.key = "speed", .placed = true, .label = "Speed", .rect = ParamRect{0, 6, 2, 2.5f}},
    {.key = "field", .placed = true, .label = "Field", .rect = ParamRect{2, 6, 2, 2.5f}},
    {.key = "warp", .placed = true, .label = "Warp", .rect = ParamRect{4, 6, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    paramDesc<ModParam>("speed", offsetof(MovingPointParams, speed)),
    paramDesc<ModParam>("field", offsetof(MovingPointParams, second)),
    paramDesc<ModParam>("warp", offsetof(MovingPointParams, third)),
};

constexpr NodeDef definition{
    .name = "Magnetic Particle",
    .description = "Charged particle in a varying magnetic field creating spirograph patterns",
    .flags = node_flags::Control | node_flags::LFO | node_flags::Simulation,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 8.5f,
};

constexpr MovingPointType kind{
    .type = NodeType::MagneticParticle,
    .definition = &definition,
    .defaults = {.speed = ModParam::make(0.05f, 0.001f, 1.0f, 3.0f),
                 .second = ModParam::make(8.0f, 1.0f, 20.0f),
                 .third = ModParam::make(0.3f, 0.0f, 1.0f)},
    .x = 0.5,
    .y = 0,
    .vx = 0,
    .vy = 0.3,
};

constexpr double time_per_speed = 0.005;  // simulated time per frame at speed 1
constexpr double largest_step = 0.001;
constexpr double spring = 0.2;

std::pair<float, float> advance(MovingPointState& p, float speed, float field_value, float warp_value) {
    const double b = std::max(double(field_value), 1.0);
    const double w = std::clamp(double(warp_value), 0.0, 1.0);
    const double span = time_per_speed * double(speed);
    const uint32_t n = subStepsAt(speed);
    const double h = span / n;
    constexpr double pi = std::numbers::pi;
    for (uint32_t k = 0; k < n; ++k) {
        const double bz = b * (1.0 + w * std::cos(pi * p.x) * std::cos(pi * p.y));
        // Both accelerations from the velocity before this sub-step.
        const double ax = p.vy * bz - spring * p.x;
        const double ay = -p.vx * bz - spring * p.y;
        p.vx += h * ax;
        p.vy += h * ay;
        p.x += h * p.vx;
        p.y += h * p.vy;
    }
    return {outputSample(p.x), outputSample(p.y)};
}

}  // namespace

uint32_t subStepsAt(float speed) {
    return subSteps(time_per_speed * double(withinRange(kind.defaults.speed, speed)), largest_step);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initMovingPoint(kind, process, id, arena, pool);
}

void process(Node& node) { processMovingPoint(node, advance); }

void registerNodes(NodeTables& tables) { registerMovingPoint(tables, kind, init, data_fields); }

}  // namespace graph::nodes::simulations::magnetic_particle
