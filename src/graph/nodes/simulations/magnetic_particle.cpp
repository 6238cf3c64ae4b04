#include "graph/nodes/simulations/magnetic_particle.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace graph::nodes::simulations::magnetic_particle {

namespace {

constexpr MovingPointParamName second{"field", "Field"}, third{"warp", "Warp"};
constexpr auto ports = movingPointPorts(second, third);
constexpr auto params = movingPointKnobs(second, third);
constexpr auto data_fields = movingPointFields(second, third);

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
    .fields = data_fields,
    .defaults = {.speed = ModParam::make(0.05f, 0.001f, 1.0f, 3.0f),
                 .second = ModParam::make(8.0f, 1.0f, 20.0f),
                 .third = ModParam::make(0.3f, 0.0f, 1.0f)},
    .x = 0.5,
    .y = 0,
    .vx = 0,
    .vy = 0.3,
    .time_per_speed = 0.005,
    .largest_step = 0.001,
};

constexpr double spring = 0.2;

std::pair<float, float> advance(MovingPointState& p, uint32_t steps, double h, float field_value, float warp_value) {
    const double b = std::max(double(field_value), 1.0);
    const double w = std::clamp(double(warp_value), 0.0, 1.0);
    constexpr double pi = std::numbers::pi;
    for (uint32_t k = 0; k < steps; ++k) {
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

uint32_t subStepsAt(float speed) { return simulations::subStepsAt(kind, speed); }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initMovingPoint(kind, process, id, arena, pool);
}

void process(Node& node) { processMovingPoint(node, kind, advance); }

void registerNodes(NodeTables& tables) { registerMovingPoint(tables, kind, init); }

}  // namespace graph::nodes::simulations::magnetic_particle
