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

// One Boris step per sub-step: half the spring's kick, the velocity turned by the
// magnetic field (an exact rotation, so the field never changes the speed), the other
// half kick, then the move with the new velocity. The energy of the motion stays bounded
// for ever at every setting, where an explicit Euler step adds some in every sub-step.
std::pair<float, float> advance(MovingPointState& p, uint32_t steps, double h, float field_value, float warp_value) {
    const double b = double(withinRange(kind.defaults.second, field_value));
    const double w = std::clamp(double(warp_value), 0.0, 1.0);
    const double half_kick = 0.5 * h * spring;
    constexpr double pi = std::numbers::pi;
    for (uint32_t k = 0; k < steps; ++k) {
        const double bz = b * (1.0 + w * std::cos(pi * p.x) * std::cos(pi * p.y));
        double vx = p.vx - half_kick * p.x;
        double vy = p.vy - half_kick * p.y;
        // dv/dt = (vy, -vx) Bz turns v clockwise; t and s are the half-angle terms.
        const double t = 0.5 * h * bz;
        const double s = 2.0 * t / (1.0 + t * t);
        const double ux = vx + vy * t, uy = vy - vx * t;
        vx += uy * s;
        vy -= ux * s;
        p.vx = vx - half_kick * p.x;
        p.vy = vy - half_kick * p.y;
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
