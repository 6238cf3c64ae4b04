/*
 * Moves a point through a stadium in small time steps and returns its position for output. The
 * constants below describe the node and its starting motion, and the functions at the end hand
 * them to shared moving point code, with advance as the step function. advance applies gravity,
 * then moves the ball, then handles the walls, and leaves the curved ends to reflectOffEnd.
 */
#include "graph/nodes/simulations/bouncing_ball.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace graph::nodes::simulations::bouncing_ball {

namespace {

// Ports, knobs and saved fields are all built from this pair, so its order must agree with shape()
// and gravity(), which read the second and third parameters.
constexpr MovingPointParamName second{"shape", "Shape"}, third{"gravity", "Gravity"};
constexpr auto ports = movingPointPorts(second, third);
constexpr auto params = movingPointKnobs(second, third);
constexpr auto data_fields = movingPointFields(second, third);

constexpr NodeDef definition{
    .name = "Bouncing Ball",
    .description = "Billiard ball in a stadium boundary creating geometric patterns",
    .flags = node_flags::Control | node_flags::LFO | node_flags::Simulation,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 8.5f,
};

// The starting velocity has length 1, since 0.5403² + 0.8415² is about 1. At speed 1 a frame
// covers 0.01 of simulated time, cut into five steps of 0.002.
constexpr MovingPointType kind{
    .type = NodeType::BouncingBall,
    .definition = &definition,
    .fields = data_fields,
    .defaults = {.speed = ModParam::make(0.05f, 0.001f, 1.0f, 3.0f),
                 .second = ModParam::make(0.5f, 0.0f, 2.0f),
                 .third = ModParam::make(0.0f, 0.0f, 1.0f)},
    .x = 0,
    .y = 0,
    .vx = 0.5403,
    .vy = 0.8415,
    .time_per_speed = 0.01,
    .largest_step = 0.002,
};

// Reflects the ball off the end circle of radius 1 about (centre, 0) once it has left
// it, and puts it just inside.
void reflectOffEnd(MovingPointState& p, double centre) {
    const double dx = p.x - centre, dy = p.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    // Also leaves on a NaN length, and past this line the divisions cannot meet zero.
    if (!(length > 1.0)) return;
    const double ux = dx / length, uy = dy / length;
    // Only the outward part of the velocity is reversed: with u = (1, 0), velocity (0.6, 0.8)
    // becomes (-0.6, 0.8).
    const double along = p.vx * ux + p.vy * uy;
    p.vx -= 2.0 * along * ux;
    p.vy -= 2.0 * along * uy;
    p.x = centre + 0.999 * ux;
    p.y = 0.999 * uy;
}

std::pair<float, float> advance(MovingPointState& p, uint32_t steps, double h, float shape_value, float gravity_value) {
    const double s = std::clamp(double(shape_value), 0.0, 2.0);
    const double g = 5.0 * double(gravity_value);
    for (uint32_t k = 0; k < steps; ++k) {
        p.vy -= h * g;
        p.x += h * p.vx;
        p.y += h * p.vy;
        if (-s <= p.x && p.x <= s) {
            // Mirrored back by the distance it overshot.
            if (p.y > 1.0) {
                // A height of 1.03 becomes 0.97, and the velocity is forced downwards whatever its
                // sign was.
                p.y = 2.0 - p.y;
                p.vy = -std::fabs(p.vy);
            } else if (p.y < -1.0) {
                p.y = -2.0 - p.y;
                p.vy = std::fabs(p.vy);
            }
        }
        if (p.x > s) reflectOffEnd(p, s);
        if (p.x < -s) reflectOffEnd(p, -s);
    }
    return {outputSample(p.x / (s + 1.0)), outputSample(p.y)};
}

}  // namespace

uint32_t subStepsAt(float speed) { return simulations::subStepsAt(kind, speed); }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initMovingPoint(kind, process, id, arena, pool);
}

void process(Node& node) { processMovingPoint(node, kind, advance); }

void registerNodes(NodeTables& tables) { registerMovingPoint(tables, kind, init); }

}  // namespace graph::nodes::simulations::bouncing_ball
