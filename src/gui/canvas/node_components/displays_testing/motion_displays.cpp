// The decorative displays that simulate: the Lorenz attractor, the double pendulum,
// boids, a bouncing ball, a spring lattice and lightning. Their state is the record in
// the node's data that the binding points at; the draw only reads it.
#include <algorithm>
#include <cmath>

#include "graph/registry/display_bindings.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/displays_testing/decorative_support.h"
#include "gui/canvas/node_components/framework.h"

namespace gui::canvas::node_components::displays_testing::decorative {

namespace {

using graph::DisplayPoint;
constexpr float pi = 3.14159265f;

// The trail's points oldest first, joined by count - 1 lines; nothing under 2 points.
template <size_t N, typename Place>
void drawTrail(const graph::DisplayTrail<N>& trail, float t, Place place) {
    // Before the ring has filled, only the points pushed so far are drawn; afterwards the count is
    // held at N, so no slot is visited twice.
    const uint64_t count = std::min<uint64_t>(trail.count, N);
    if (count < 2) return;
    // The head is taken as the slot after the newest point, so the oldest lies count slots behind
    // it. N is added before subtracting because the operands are unsigned. With N 8, head 3 and
    // count 5 this gives (3 + 8 - 5) % 8 = 6, and the loop walks slots 6, 7, 0, 1, 2.
    const uint64_t first = (trail.head % N + N - count) % N;
    auto [px, py] = place(trail.points[first]);
    for (uint64_t i = 1; i < count; ++i) {
        const auto [x, y] = place(trail.points[(first + i) % N]);
        line(t, px, py, x, y);
        px = x, py = y;
    }
}

// --- Lorenz attractor ------------------------------------------------------------------

void updateLorenz(CanvasState&, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    auto* b = recordOf<graph::LorenzDisplayBinding>(c);
    if (!b) return;
    // Speed sets how many steps run in an update, while the step length stays at 0.004. A longer
    // step would be the simpler way to go faster, but it would change the accuracy of the
    // integration.
    const uint32_t steps = subSteps(valueOf(b->speed));
    for (uint32_t i = 0; i < steps; ++i) {
        // The old position is copied first so that the three equations read the same state. Using
        // b->x after its update would mix two moments in one Euler step.
        const float x = b->x, y = b->y, z = b->z;
        b->x = x + 0.004f * 10 * (y - x);
        b->y = y + 0.004f * (x * (28 - z) - y);
        b->z = z + 0.004f * (x * y - 2.6666667f * z);
    }
    // One point is stored per update, however many steps ran. The scaling brings the path to about
    // -1..1 around the centre: z = 47 becomes (47 - 23) / 24 = 1, which the draw places 0.48 of
    // the height from the middle.
    b->trail.push(b->x / 22, (b->z - 23) / 24);
}

void drawLorenz(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* b = recordOf<const graph::LorenzDisplayBinding>(c);
    if (!b) return;
    const Frame f = frameOf(rect);
    background(f);
    drawTrail(b->trail, 1, [&](const DisplayPoint& p) {
        return std::array{f.CX + 0.48f * f.W * p.x, f.CY + 0.48f * f.H * p.y};
    });
}

// --- Double pendulum -------------------------------------------------------------------

void updatePendulum(CanvasState&, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    auto* b = recordOf<graph::PendulumDisplayBinding>(c);
    if (!b) return;
    // As with the attractor, speed picks the number of steps and the step length stays fixed, here
    // at 0.008.
    const uint32_t steps = subSteps(valueOf(b->speed));
    for (uint32_t i = 0; i < steps; ++i) {
        const float t1 = b->theta1, t2 = b->theta2, w1 = b->omega1, w2 = b->omega2;
        // The cosine lies in -1..1, so d stays between 1 and 3 and the divisions below cannot hit
        // zero.
        const float delta = t1 - t2, d = 2 - std::cos(2 * delta);
        const float sd = std::sin(delta), cd = std::cos(delta);
        const float a1 = (-19.6f * std::sin(t1) - 9.8f * std::sin(t1 - 2 * t2) - 2 * sd * (w2 * w2 + w1 * w1 * cd)) / d;
        const float a2 = 2 * sd * (w1 * w1 + 9.8f * std::cos(t1) + w2 * w2 * cd) / d;
        b->omega1 = w1 + 0.008f * a1;
        b->omega2 = w2 + 0.008f * a2;
        // The angles advance with the speeds just computed, not with w1 and w2. This semi-implicit
        // order holds the energy steadier than a plain Euler step would, so keep the speed updates
        // first.
        b->theta1 = t1 + 0.008f * b->omega1;
        b->theta2 = t2 + 0.008f * b->omega2;
    }
    // The trail holds the end of the second rod relative to the pivot, in rod lengths. Both angles
    // at 0 give (0, -2), hanging straight down. The draw multiplies by L, so the trail follows a
    // resize of the component.
    b->trail.push(std::sin(b->theta1) + std::sin(b->theta2), -std::cos(b->theta1) - std::cos(b->theta2));
}

void drawPendulum(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* b = recordOf<const graph::PendulumDisplayBinding>(c);
    if (!b) return;
    const Frame f = frameOf(rect);
    background(f);
    // The two rods together reach 0.46 of f.m from the pivot. The pivot and L are shared by the
    // trail and the rods; if they differed, the trail would come away from the rod's end.
    const float px = f.X + 0.5f * f.W, py = f.Y + 0.65f * f.H, L = 0.23f * f.m;
    drawTrail(b->trail, 1, [&](const DisplayPoint& p) { return std::array{px + L * p.x, py + L * p.y}; });
    const float ex = px + L * std::sin(b->theta1), ey = py - L * std::cos(b->theta1);
    line(3, px, py, ex, ey);
    line(3, ex, ey, ex + L * std::sin(b->theta2), ey - L * std::cos(b->theta2));
}

// --- Boids -----------------------------------------------------------------------------

float lengthOf(DisplayPoint p) { return std::sqrt(p.x * p.x + p.y * p.y); }

// Positions come from the index alone, with unsigned products that wrap by design, so each start
// gives the same flock. The headings are spread evenly round the circle at speed 0.05.
void startBoids(graph::BoidsDisplayBinding& b) {
    for (uint32_t i = 0; i < graph::boid_count; ++i) {
        const uint32_t hx = 73244475u + i * 512711325u, hy = 366222375u + i * 952178175u;
        b.positions[i] = {float(fold(hx)) / 65535 * 0.8f + 0.1f, float(fold(hy)) / 65535 * 0.8f + 0.1f};
        const float a = two_pi * float(i) / float(graph::boid_count);
        b.velocities[i] = {0.05f * std::cos(a), 0.05f * std::sin(a)};
    }
    b.initialized = true;
}

float wrapUnit(float v) {
    if (v < 0) return v + 1;
    if (v > 1) return v - 1;
    return v;
}

void updateBoids(CanvasState& gui, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    auto* b = recordOf<graph::BoidsDisplayBinding>(c);
    if (!b) return;
    if (!b->initialized) startBoids(*b);
    const float dt = frameDt(gui);
    // At speed 1 the limits are 0.17 and 0.051. The added 0.02 keeps the flock drifting even at
    // speed 0.
    const float vmax = 0.15f * valueOf(b->speed) + 0.02f, vmin = 0.3f * vmax;
    constexpr size_t n = graph::boid_count;
    // New velocities are collected here and written back after the loop. Written in place, later
    // boids would react to neighbours that had already turned, and the result would depend on the
    // index order.
    std::array<DisplayPoint, n> next;
    for (size_t i = 0; i < n; ++i) {
        const DisplayPoint pi_ = b->positions[i], vi = b->velocities[i];
        DisplayPoint separation{}, velocity_sum{}, position_sum{};
        uint32_t close = 0, neighbours = 0;
        for (size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const DisplayPoint d{b->positions[j].x - pi_.x, b->positions[j].y - pi_.y};
            // The small addend keeps the division below from being 0 / 0 when two boids share a
            // position; such a pair then adds no push.
            const float dist = lengthOf(d) + 0.0001f;
            // Each close neighbour adds a push of about unit length away from it, and the pushes
            // are summed, not averaged, so a crowd repels more strongly than one boid. A boid this
            // close also counts as a neighbour below.
            if (dist < 0.09f) {
                separation.x -= d.x / dist;
                separation.y -= d.y / dist;
                ++close;
            }
            if (dist < 0.22f) {
                velocity_sum.x += b->velocities[j].x;
                velocity_sum.y += b->velocities[j].y;
                position_sum.x += b->positions[j].x;
                position_sum.y += b->positions[j].y;
                ++neighbours;
            }
        }
        DisplayPoint steer{};
        if (close > 0) steer = {0.06f * separation.x, 0.06f * separation.y};
        if (neighbours > 0) {
            // Neighbour sums become averages, so the pull towards the common heading and the
            // common centre does not grow with the size of the group.
            const float k = 1.0f / float(neighbours);
            steer.x += 0.04f * (velocity_sum.x * k - vi.x) + 0.008f * (position_sum.x * k - pi_.x);
            steer.y += 0.04f * (velocity_sum.y * k - vi.y) + 0.008f * (position_sum.y * k - pi_.y);
        }
        // The weights above are meant per sixtieth of a second: with dt = 1/60 the factor is 1,
        // and at half that frame rate it is 2.
        DisplayPoint v{vi.x + steer.x * dt * 60, vi.y + steer.y * dt * 60};
        const float s = lengthOf(v);
        // Speed is held between vmin and vmax by rescaling, which keeps the heading. A boid almost
        // at rest has no usable heading, and dividing by its speed would blow up, so it is left
        // alone.
        if (s > 0.0001f && (s > vmax || s < vmin)) {
            const float scale = (s > vmax ? vmax : vmin) / s;
            v = {v.x * scale, v.y * scale};
        }
        next[i] = v;
    }
    for (size_t i = 0; i < n; ++i) {
        b->velocities[i] = next[i];
        b->positions[i] = {wrapUnit(b->positions[i].x + next[i].x * dt), wrapUnit(b->positions[i].y + next[i].y * dt)};
    }
}

void drawBoids(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* b = recordOf<const graph::BoidsDisplayBinding>(c);
    if (!b) return;
    const Frame f = frameOf(rect);
    background(f);
    // The first update places the boids; until then only the background is drawn.
    if (!b->initialized) return;
    for (size_t i = 0; i < graph::boid_count; ++i) {
        const DisplayPoint p{f.X + f.W * b->positions[i].x, f.Y + f.H * b->positions[i].y};
        const DisplayPoint v = b->velocities[i];
        // The velocity is reduced to a heading, with the addend covering a zero velocity. The
        // arrow's size is therefore fixed and does not show the speed.
        const float k = 1 / (lengthOf(v) + 0.0001f);
        const DisplayPoint u{v.x * k, v.y * k};
        const DisplayPoint tip{p.x + 5 * u.x, p.y + 5 * u.y}, back{p.x - 2.5f * u.x, p.y - 2.5f * u.y};
        // (-u.y, u.x) is the heading turned by a quarter, so the two corners sit 2.5 to either
        // side of the tail.
        const DisplayPoint c1{back.x - 2.5f * u.y, back.y + 2.5f * u.x}, c2{back.x + 2.5f * u.y, back.y - 2.5f * u.x};
        line(3, tip.x, tip.y, c1.x, c1.y);
        line(3, tip.x, tip.y, c2.x, c2.y);
        line(3, c1.x, c1.y, c2.x, c2.y);
    }
}

// --- Bouncing ball ---------------------------------------------------------------------

void bounce(float& position, float& velocity) {
    // The position is put back on the wall and the sign of the velocity is forced inwards. Merely
    // negating it could send a ball that is already returning back into the wall. A hit keeps 88%
    // of the speed: -0.5 at position -0.01 becomes 0.44 at position 0.
    if (position < 0) {
        position = 0;
        velocity = std::fabs(velocity) * 0.88f;
    } else if (position > 1) {
        position = 1;
        velocity = -0.88f * std::fabs(velocity);
    }
}

void updateBall(CanvasState& gui, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    auto* b = recordOf<graph::BallDisplayBinding>(c);
    if (!b) return;
    // The frame is cut into four equal steps to keep each one short near the walls. Here speed
    // stretches the step itself, unlike the attractor and the pendulum.
    const float h = frameDt(gui) * valueOf(b->speed) * 0.25f;
    for (int i = 0; i < 4; ++i) {
        // Gravity changes the velocity before the position moves, and the walls are tested after
        // each small step, so the point pushed to the trail lies inside the unit square.
        b->vy -= 2.8f * h;
        b->x += h * b->vx;
        b->y += h * b->vy;
        bounce(b->x, b->vx);
        bounce(b->y, b->vy);
    }
    b->trail.push(b->x, b->y);
}

void drawBall(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* b = recordOf<const graph::BallDisplayBinding>(c);
    if (!b) return;
    const Frame f = frameOf(rect);
    background(f);
    drawTrail(b->trail, 1, [&](const DisplayPoint& p) { return std::array{f.X + f.W * p.x, f.Y + f.H * p.y}; });
    dot(3, f.X + f.W * b->x, f.Y + f.H * b->y);
}

// --- Spring lattice --------------------------------------------------------------------

constexpr float lattice_spacing = 0.2533333f;

void updateLattice(CanvasState& gui, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    auto* b = recordOf<graph::LatticeDisplayBinding>(c);
    if (!b) return;
    if (!b->initialized) {
        // The masses start on a grid from 0.12 to 0.88, stored row by row, with neighbours exactly
        // one rest length apart.
        for (uint32_t r = 0; r < 4; ++r)
            for (uint32_t col = 0; col < 4; ++col)
                b->positions[r * 4 + col] = {0.12f + lattice_spacing * float(col), 0.12f + lattice_spacing * float(r)};
        // Two inner masses are moved off the grid. Without this the springs would start at rest
        // and nothing would move until the first kick.
        b->positions[5].x += 0.06f;
        b->positions[5].y += 0.04f;
        b->positions[10].x -= 0.05f;
        b->positions[10].y -= 0.03f;
        b->initialized = true;
    }
    const float h = frameDt(gui) * valueOf(b->speed);
    // The timer counts time scaled by speed, so a kick comes about every 2.5 seconds at speed 1
    // and never at speed 0.
    b->kick_timer += h;
    if (b->kick_timer > 2.5f) {
        b->kick_timer = 0;
        const uint32_t k = b->kick_counter++;
        const float a = two_pi * float((k + 1) % 24) / 24;
        // The step of 5 shares no factor with 16, so the kicks reach all 16 masses before one
        // repeats. Kick 0 hits mass 8 at 15 degrees, kick 1 hits mass 13 at 30 degrees.
        DisplayPoint& v = b->velocities[(5 * k + 8) & 15];
        v.x += 0.4f * std::cos(a);
        v.y += 0.4f * std::sin(a);
    }
    std::array<DisplayPoint, graph::lattice_masses> force{};
    const auto spring = [&](size_t i, size_t j) {
        const DisplayPoint d{b->positions[j].x - b->positions[i].x, b->positions[j].y - b->positions[i].y};
        // A stretched spring gives a positive k and pulls the two masses together, a compressed
        // one pushes them apart. Dividing by l makes k times d a force along the spring: a stretch
        // of 0.05 gives about 180 * 0.05 = 9. Both ends get the same force with opposite signs.
        const float l = lengthOf(d) + 0.0001f, k = (l - lattice_spacing) * 180 / l;
        force[i].x += k * d.x;
        force[i].y += k * d.y;
        force[j].x -= k * d.x;
        force[j].y -= k * d.y;
    };
    // Each mass links only to its right and next-row neighbours, so each of the 24 springs is
    // counted once.
    for (size_t r = 0; r < 4; ++r)
        for (size_t col = 0; col < 4; ++col) {
            if (col < 3) spring(r * 4 + col, r * 4 + col + 1);
            if (r < 3) spring(r * 4 + col, r * 4 + col + 4);
        }
    // Masses move only after the forces of all springs are summed; moving them earlier would feed
    // changed lengths into later springs. The factor 0.985 damps the motion so that kicks die
    // away.
    for (size_t i = 0; i < graph::lattice_masses; ++i) {
        DisplayPoint& v = b->velocities[i];
        v = {(v.x + force[i].x * h) * 0.985f, (v.y + force[i].y * h) * 0.985f};
        b->positions[i].x += v.x * h;
        b->positions[i].y += v.y * h;
    }
}

void drawLattice(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* b = recordOf<const graph::LatticeDisplayBinding>(c);
    if (!b) return;
    const Frame f = frameOf(rect);
    background(f);
    if (!b->initialized) return;
    const auto at = [&](size_t i) {
        return std::array{f.X + f.W * b->positions[i].x, f.Y + f.H * b->positions[i].y};
    };
    const auto spring = [&](size_t i, size_t j) {
        const auto [x1, y1] = at(i);
        const auto [x2, y2] = at(j);
        line(1, x1, y1, x2, y2);
    };
    for (size_t r = 0; r < 4; ++r)
        for (size_t col = 0; col < 3; ++col) spring(r * 4 + col, r * 4 + col + 1);
    for (size_t r = 0; r < 3; ++r)
        for (size_t col = 0; col < 4; ++col) spring(r * 4 + col, r * 4 + col + 4);
    for (size_t i = 0; i < graph::lattice_masses; ++i) {
        const auto [x, y] = at(i);
        dot(3, x, y);
    }
}

// --- Lightning -------------------------------------------------------------------------

void strike(graph::LightningDisplayBinding& b) {
    ++b.strike_counter;
    // The first and last points are not written, so the bolt's ends stay put. The sine is 0 at 0
    // and 15 and largest around 7 and 8, which makes the middle swing widest. The counter enters
    // the hash, giving each strike its own shape.
    for (uint32_t i = 1; i + 1 < graph::bolt_points; ++i) {
        const uint32_t n = b.strike_counter * 1234567u + i * 9876541u;
        b.offsets[i] = std::sin(pi * float(i) / 15) * (2 * (float(fold2(n)) / 65535 - 0.5f));
    }
}

void updateLightning(CanvasState& gui, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    auto* b = recordOf<graph::LightningDisplayBinding>(c);
    if (!b) return;
    const float h = frameDt(gui) * valueOf(b->speed);
    if (b->flash == 1 && b->timer == 0) strike(*b);
    b->timer += h;
    // The flash fades from 1 to 0 in a third of a second at speed 1, and the clamp at 0 is what
    // the draw tests to show nothing between strikes.
    b->flash = std::max(b->flash - 3 * h, 0.0f);
    // This comes after the fade so that the new bolt is first drawn at full flash, 2.5 thick.
    if (b->timer >= 1.4f) {
        strike(*b);
        b->timer = 0;
        b->flash = 1;
    }
}

void drawLightning(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* b = recordOf<const graph::LightningDisplayBinding>(c);
    if (!b) return;
    const Frame f = frameOf(rect);
    background(f);
    if (!(b->flash > 0)) return;
    const float t = 1.5f * b->flash + 1;
    for (uint32_t i = 0; i + 1 < graph::bolt_points; ++i) {
        const auto at = [&](uint32_t k) {
            return std::array{f.CX + 0.38f * f.W * b->offsets[k], f.Y + f.H * (1 - float(k) / 15)};
        };
        const auto [x1, y1] = at(i);
        const auto [x2, y2] = at(i + 1);
        line(t, x1, y1, x2, y2);
    }
}

}  // namespace

void registerMotionKinds() {
    // An update and its draw must name the same binding type, since each passes that type to
    // recordOf on its own.
    registerComponentKind(ComponentKind::lorenz_display, onCanvas<updateLorenz>, drawLorenz);
    registerComponentKind(ComponentKind::double_pendulum_display, onCanvas<updatePendulum>, drawPendulum);
    registerComponentKind(ComponentKind::boids_display, onCanvas<updateBoids>, drawBoids);
    registerComponentKind(ComponentKind::bouncing_ball_display, onCanvas<updateBall>, drawBall);
    registerComponentKind(ComponentKind::spring_lattice_display, onCanvas<updateLattice>, drawLattice);
    registerComponentKind(ComponentKind::lightning_display, onCanvas<updateLightning>, drawLightning);
}

}  // namespace gui::canvas::node_components::displays_testing::decorative
