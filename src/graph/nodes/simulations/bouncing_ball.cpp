#include "graph/nodes/simulations/bouncing_ball.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "graph/saved/node_data.h"

namespace graph::nodes::simulations::bouncing_ball {

namespace {

constexpr PortDef ports[] = {
    // The parameters' modulation inputs, hidden on the face until shown.
    inputPort("Speed", 0.0f, SignalKind::Control, 6, false),
    inputPort("Shape", 1.0f, SignalKind::Control, 6, false),
    inputPort("Gravity", 2.0f, SignalKind::Control, 6, false),
    outputPort("X", 2.0f, SignalKind::Control),
    outputPort("Y", 4.0f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    {.key = "speed", .placed = true, .label = "Speed", .rect = ParamRect{0, 6, 2, 2.5f}},
    {.key = "shape", .placed = true, .label = "Shape", .rect = ParamRect{2, 6, 2, 2.5f}},
    {.key = "gravity", .placed = true, .label = "Gravity", .rect = ParamRect{4, 6, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    paramDesc<ModParam>("speed", offsetof(MovingPointParams, speed)),
    paramDesc<ModParam>("shape", offsetof(MovingPointParams, second)),
    paramDesc<ModParam>("gravity", offsetof(MovingPointParams, third)),
};

constexpr NodeDef definition{
    .name = "Bouncing Ball",
    .description = "Billiard ball in a stadium boundary creating geometric patterns",
    .flags = node_flags::Control | node_flags::LFO | node_flags::Simulation,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 8.5f,
};

constexpr MovingPointType kind{
    .type = NodeType::BouncingBall,
    .definition = &definition,
    .defaults = {.speed = ModParam::make(0.05f, 0.001f, 1.0f, 3.0f),
                 .second = ModParam::make(0.5f, 0.0f, 2.0f),
                 .third = ModParam::make(0.0f, 0.0f, 1.0f)},
    .x = 0,
    .y = 0,
    .vx = 0.5403,
    .vy = 0.8415,
};

constexpr double time_per_speed = 0.01;  // simulated time per frame at speed 1
constexpr double largest_step = 0.002;

// Reflects the ball off the end circle of radius 1 about (centre, 0) once it has left
// it, and puts it just inside.
void reflectOffEnd(MovingPointState& p, double centre) {
    const double dx = p.x - centre, dy = p.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    if (!(length > 1.0)) return;
    const double ux = dx / length, uy = dy / length;
    const double along = p.vx * ux + p.vy * uy;
    p.vx -= 2.0 * along * ux;
    p.vy -= 2.0 * along * uy;
    p.x = centre + 0.999 * ux;
    p.y = 0.999 * uy;
}

std::pair<float, float> advance(MovingPointState& p, float speed, float shape_value, float gravity_value) {
    const double s = std::clamp(double(shape_value), 0.0, 2.0);
    const double g = 5.0 * double(gravity_value);
    const double span = time_per_speed * double(speed);
    const uint32_t n = subStepsAt(speed);
    const double h = span / n;
    for (uint32_t k = 0; k < n; ++k) {
        p.vy -= h * g;
        p.x += h * p.vx;
        p.y += h * p.vy;
        if (-s <= p.x && p.x <= s) {
            // Mirrored back by the distance it overshot.
            if (p.y > 1.0) {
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

uint32_t subStepsAt(float speed) {
    return subSteps(time_per_speed * double(withinRange(kind.defaults.speed, speed)), largest_step);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initMovingPoint(kind, process, id, arena, pool);
}

void process(Node& node) { processMovingPoint(node, advance); }

void registerNodes(NodeTables& tables) { registerMovingPoint(tables, kind, init, data_fields); }

}  // namespace graph::nodes::simulations::bouncing_ball
