// The three-dimensional decorative displays: wireframes turned by frame clocks (a fixed
// step per frame, so they follow the frame rate) and drawn through the shared
// perspective projection. Their angles live in the binding's record.
#include <algorithm>
#include <array>
#include <cmath>

#include "graph/registry/display_bindings.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/displays_testing/decorative_support.h"
#include "gui/canvas/node_components/framework.h"

namespace gui::canvas::node_components::displays_testing::decorative {

namespace {

using graph::DisplayBinding;
using Point = std::array<float, 2>;
constexpr float pi = 3.14159265f, half_pi = pi / 2;

// How a kind's angles run: each state slot's frame-clock factor (0: held) and whether
// it wraps at 2 pi.
struct AngleRule {
    ComponentKind kind;
    std::array<float, 4> factors;
    std::array<bool, 4> wrapped;
};

// A moving slot is left unwrapped where its draw function multiplies it by a fractional rate,
// because a jump back by 2 pi would then show. In drawPlanetOrbit the inner planet runs at 1.4, so
// such a jump would move it by 2.8 pi, which is 0.4 of a turn off. The exception is slot 3 of the
// platonic solids, which is no angle and has its own span in update.
constexpr AngleRule angle_rules[] = {
    {ComponentKind::torus_display, {0.41f, 0.67f, 0, 0}, {true, true, false, false}},
    {ComponentKind::pyramid_display, {0.37f, 0.71f, 0.19f, 0}, {true, true, true, false}},
    {ComponentKind::globe_display, {0.55f, 0, 0, 0}, {true, false, false, false}},
    {ComponentKind::saturn_display, {0, 0.48f, 0, 0}, {false, true, false, false}},
    {ComponentKind::platonic_solids_display, {0.43f, 0.67f, 0, 0.12f}, {true, true, false, false}},
    {ComponentKind::planet_orbit_3d_display, {1, 0, 0, 0}, {false, false, false, false}},
    {ComponentKind::mesh_deform_display, {0, 0.52f, 0.9f, 0}, {false, true, false, false}},
    {ComponentKind::ridgeline_display, {0.8f, 0, 0, 0}, {false, false, false, false}},
    {ComponentKind::arc_sections_display, {1, 0, 0, 0}, {false, false, false, false}},
    {ComponentKind::torus_knot_display, {0, 0.6f, 0, 0}, {false, true, false, false}},
    {ComponentKind::hyperboloid_display, {0, 0.55f, 0, 0}, {false, true, false, false}},
    {ComponentKind::gyroscope_display, {0, 0.55f, 0.22f, 0}, {false, true, true, false}},
    {ComponentKind::mobius_display, {0, 0.52f, 0, 0}, {false, true, false, false}},
    {ComponentKind::lissajous_3d_display, {0.42f, 0.38f, 0, 0}, {true, true, false, false}},
    {ComponentKind::nested_cubes_display, {1, 0, 0, 0}, {false, false, false, false}},
};

// The clock runs through one unit for each of the four solids in drawPlatonic, so this must stay
// equal to the number of cases there.
constexpr float platonic_morph_span = 4;

// Advances the record's state once per call, with params[0] as the speed shared by all its slots.
// The draw functions only read the state, so everything that moves is moved here. A slot with
// factor 0 keeps whatever the record holds, which is how a display gets a fixed tilt.
void update(CanvasState&, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    DisplayBinding* b = recordOf<DisplayBinding>(c);
    if (!b) return;
    const AngleRule* rule = nullptr;
    for (const AngleRule& s : angle_rules)
        if (s.kind == c.kind) rule = &s;
    // A kind without a row in angle_rules is still drawn, but stands still.
    if (!rule) return;
    const float speed = valueOf(b->params[0]);
    for (size_t i = 0; i < 4; ++i) {
        if (rule->factors[i] == 0) continue;
        frameClock(b->state[i], speed, rule->factors[i]);
        if (rule->wrapped[i]) wrapAngle(b->state[i]);
    }
    // Subtracting the span instead of resetting to 0 keeps the remainder: 4.05 becomes 0.05 and
    // the tetrahedron comes round again without losing time.
    if (c.kind == ComponentKind::platonic_solids_display && b->state[3] >= platonic_morph_span)
        b->state[3] -= platonic_morph_span;
}

void edge(float t, Point a, Point b) { line(t, a[0], a[1], b[0], b[1]); }

// The four edges of every quad of a grid whose first three corners turn clockwise on
// screen (it faces the viewer).
template <size_t Rows, size_t Columns>
void facingQuads(float t, const std::array<std::array<Point, Columns>, Rows>& p, size_t row_quads, bool wrap_columns) {
    // With wrapping, the last column joins the first, so the torus's 12 columns give 12 quads per
    // row and the grid closes into a tube; without it there is one quad fewer than columns.
    const size_t column_quads = wrap_columns ? Columns : Columns - 1;
    for (size_t i = 0; i < row_quads; ++i) {
        // The caller closes or opens the rows through `row_quads`. The torus passes all 22, so row
        // 21 joins row 0, while the globe passes 10 for its 11 rows, which keeps one pole from
        // being joined to the other.
        const size_t i1 = (i + 1) % Rows;
        for (size_t k = 0; k < column_quads; ++k) {
            const size_t k1 = (k + 1) % Columns;
            const Point a = p[i][k], b = p[i][k1], c = p[i1][k1], d = p[i1][k];
            // Twice the signed area of the triangle a, b, c. Screen y grows downwards, so
            // clockwise is positive: (0,0), (1,0), (1,1) gives 1 * 1 - 0 * 1 = 1 and is drawn.
            // Swapping rows and columns in a grid, or the sign of one coordinate, would show the
            // far side instead.
            const float cross = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
            // Written as a negation so that a quad with no area or with a NaN corner is skipped
            // too. An edge between two facing quads is drawn twice, once for each.
            if (!(cross > 0)) continue;
            edge(t, a, b);
            edge(t, b, c);
            edge(t, c, d);
            edge(t, d, a);
        }
    }
}

// Turns a drawing function into the callback that registration takes. Draw is a template argument,
// so each display gets its own plain function with nothing captured. The background goes down
// first, and a component without a display record draws nothing at all.
template <void (*Draw)(const Frame&, const DisplayBinding&)>
void drawWith(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const DisplayBinding* b = recordOf<const DisplayBinding>(c);
    if (!b) return;
    const Frame f = frameOf(rect);
    background(f);
    Draw(f, *b);
}

// Lines through the projection of point(k), k = 0 ... n.
template <typename Curve>
void curve(float t, uint32_t n, const Projection& P, Curve point) {
    // `point` returns three coordinates, which std::apply spreads into the projection's arguments.
    // There are n segments and n + 1 points, and nothing joins the end to the start: a closed
    // figure needs point(n) to fall on point(0), as an angle of 2 pi * k / n does.
    Point prev = std::apply(P, point(0u));
    for (uint32_t k = 1; k <= n; ++k) {
        const Point next = std::apply(P, point(k));
        edge(t, prev, next);
        prev = next;
    }
}

// Rows go round the ring and columns round the tube, with y as the axis. The distance from the
// axis, rho, runs from 0.58 + 0.28 = 0.86 on the outside to 0.30 at the hole.
void drawTorus(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(b.state[0], b.state[1], b.state[2], 0.44f * f.W, f.CX, f.CY);
    std::array<std::array<Point, 12>, 22> p;
    for (size_t i = 0; i < 22; ++i) {
        const float phi = two_pi * float(i) / 22;
        for (size_t k = 0; k < 12; ++k) {
            const float theta = two_pi * float(k) / 12, rho = 0.58f + 0.28f * std::cos(theta);
            p[i][k] = P(rho * std::cos(phi), 0.28f * std::sin(theta), rho * std::sin(phi));
        }
    }
    facingQuads(0.8f, p, 22, true);
}

void drawPyramid(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(b.state[0], b.state[1], b.state[2], 0.42f * f.W, f.CX, f.CY);
    const Point v[] = {P(0, 0.85f, 0), P(0.7f, -0.4f, 0.7f), P(-0.7f, -0.4f, 0.7f), P(-0.7f, -0.4f, -0.7f),
                       P(0.7f, -0.4f, -0.7f)};
    // Vertex 0 is the apex and 1 to 4 go round the base in order, so the first four pairs are the
    // slanted edges and the last four close the base.
    constexpr int edges[][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {1, 2}, {2, 3}, {3, 4}, {4, 1}};
    for (const auto& e : edges) edge(1.2f, v[e[0]], v[e[1]]);
}

// The tilt is fixed at 0.41 and the spin is added to the longitudes rather than to the projection.
// The 11 rows are 18 degrees apart from pole to pole, and the 16 columns are pi / 8 apart, a full
// turn.
void drawGlobe(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(0.41f, 0, 0, 0.42f * f.W, f.CX, f.CY);
    std::array<std::array<Point, 16>, 11> p;
    for (size_t i = 0; i < 11; ++i) {
        const float lat = -half_pi + pi * float(i) / 10;
        for (size_t k = 0; k < 16; ++k) {
            const float lon = b.state[0] + pi * float(k) / 8;
            p[i][k] = P(std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon));
        }
    }
    facingQuads(0.7f, p, 10, true);
}

// Latitude and longitude in radians to a point with y as the polar axis. `r` is the distance from
// the centre, so callers may vary it per point, as drawMeshDeform does, or use it for flat rings
// at latitude 0.
std::array<float, 3> onSphere(float lat, float lon, float r = 1) {
    return {r * std::cos(lat) * std::cos(lon), r * std::sin(lat), r * std::cos(lat) * std::sin(lon)};
}

void drawSaturn(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(b.state[0], b.state[1], 0, 0.35f * f.W, f.CX, f.CY);
    for (uint32_t i = 0; i < 6; ++i) {
        const float lon = two_pi * float(i) / 6;
        curve(3, 28, P, [&](uint32_t j) { return onSphere(-half_pi + pi * float(j) / 28, lon); });
    }
    // The parallels lie at -54, -18, 18 and 54 degrees. Steps 0 and 5 are left out because they
    // are the poles, where the circle shrinks to a point.
    for (uint32_t k = 1; k <= 4; ++k) {
        const float lat = -half_pi + pi * float(k) / 5;
        curve(3, 28, P, [&](uint32_t j) { return onSphere(lat, two_pi * float(j) / 28); });
    }
    for (const float r : {1.25f, 1.55f, 1.85f})
        curve(3, 28, P, [&](uint32_t j) { return onSphere(0, two_pi * float(j) / 28, r); });
}

// The edges of a solid: the pairs of vertices at the shortest distance.
void drawSolid(float t, const Projection& P, const std::array<float, 3>* v, size_t n, float scale) {
    // Finds the shortest squared distance in a first pass and draws every pair that matches it in
    // a second, so no edge list is needed. This works only for solids whose edges all have the
    // same length and whose other pairs are farther apart.
    float shortest = 1e30f;
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const float dx = v[i][0] - v[j][0], dy = v[i][1] - v[j][1], dz = v[i][2] - v[j][2];
            shortest = std::min(shortest, dx * dx + dy * dy + dz * dz);
        }
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j) {
            const float dx = v[i][0] - v[j][0], dy = v[i][1] - v[j][1], dz = v[i][2] - v[j][2];
            // The distances are squared, and the margin of 0.1 percent absorbs rounding in the
            // golden-ratio coordinates. For the cube an edge gives 4 and a face diagonal 8, so the
            // limit of 4.004 leaves just the 12 edges.
            if (dx * dx + dy * dy + dz * dz > shortest * 1.001f) continue;
            edge(t, P(scale * v[i][0], scale * v[i][1], scale * v[i][2]),
                 P(scale * v[j][0], scale * v[j][1], scale * v[j][2]));
        }
}

constexpr float golden = 1.618034f;
// Alternate corners of the cube below: each pair is at squared distance 8, so all six pairs count
// as edges.
constexpr std::array<float, 3> tetrahedron[] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
constexpr std::array<float, 3> cube[] = {{-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {1, 1, -1},
                                         {-1, -1, 1},  {1, -1, 1},  {-1, 1, 1},  {1, 1, 1}};
constexpr std::array<float, 3> octahedron[] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
constexpr std::array<float, 3> icosahedron[] = {
    {0, 1, golden},  {0, -1, golden},  {0, 1, -golden},  {0, -1, -golden}, {1, golden, 0},  {-1, golden, 0},
    {1, -golden, 0}, {-1, -golden, 0}, {golden, 0, 1},   {-golden, 0, 1},  {golden, 0, -1}, {-golden, 0, -1}};
// 1 / sqrt(3), which brings a corner such as (1, 1, 1) to distance 1 from the centre. The
// icosahedron's 0.5257311 does the same for its vertices at sqrt(1 + golden * golden), about
// 1.902, and the octahedron needs no scaling.
constexpr float unit_cube_scale = 0.57735026f;

void drawPlatonic(const Frame& f, const DisplayBinding& b) {
    const float morph = b.state[3];
    // The negated test also turns away NaN, which the conversion to int below could not take.
    if (!(morph >= 0 && morph < platonic_morph_span)) return;  // a speed stored out of range
    const Projection P = projection(b.state[0], b.state[1], b.state[2], 0.4f * f.W, f.CX, f.CY);
    // Only the whole part chooses the solid, so 2.7 draws the octahedron and the change to the
    // next is sudden.
    switch (int(morph)) {
    case 0: drawSolid(1.1f, P, tetrahedron, 4, unit_cube_scale); break;
    case 1: drawSolid(1.1f, P, cube, 8, unit_cube_scale); break;
    case 2: drawSolid(1.1f, P, octahedron, 6, 1); break;
    default: drawSolid(1.1f, P, icosahedron, 12, 0.5257311f); break;
    }
}

void drawPlanetOrbit(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(b.state[1], b.state[2], 0, 0.44f * f.W, f.CX, f.CY);
    dot(3, f.CX, f.CY);
    struct Orbit {
        float radius, rate, inclination, planet;
    };
    for (const Orbit o : {Orbit{0.45f, 1.4f, 0, 3.5f}, Orbit{0.78f, 0.65f, 0.52f, 2.8f}}) {
        // A circle tilted about the x axis that keeps its radius: at u = pi / 2 with radius 0.78
        // and inclination 0.52 it gives y = -0.388 and z = 0.677. The path and the planet both
        // come from this function, so the planet stays on its orbit.
        const auto at = [&](float u) {
            return std::array{o.radius * std::cos(u), -o.radius * std::sin(u) * std::sin(o.inclination),
                              o.radius * std::sin(u) * std::cos(o.inclination)};
        };
        curve(3, 36, P, [&](uint32_t k) { return at(two_pi * float(k) / 36); });
        const Point planet = std::apply(P, at(b.state[0] * o.rate));
        dot(o.planet, planet[0], planet[1]);
    }
}

void drawMeshDeform(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(b.state[0], b.state[1], 0, 0.4f * f.W, f.CX, f.CY);
    const float w = b.state[2];
    // The radius swings between 0.78 and 1.22. The longitude is multiplied by a whole number so
    // that each circle of latitude meets itself after a full turn.
    const auto at = [&](float lat, float lon) {
        return onSphere(lat, lon, 1 + 0.22f * std::sin(3 * lat + w) * std::cos(2 * lon + 1.3f * w));
    };
    for (uint32_t i = 0; i < 10; ++i) {
        const float lat = -half_pi + pi * float(i) / 9;
        curve(3, 14, P, [&](uint32_t k) { return at(lat, two_pi * float(k) / 14); });
    }
    // The meridians use the same nine steps of latitude and fourteen of longitude as the circles
    // above, so the two sets of lines meet at shared points. Changing a count in one loop only
    // would break the mesh.
    for (uint32_t k = 0; k < 14; ++k) {
        const float lon = two_pi * float(k) / 14;
        curve(3, 9, P, [&](uint32_t i) { return at(-half_pi + pi * float(i) / 9, lon); });
    }
}

void drawRidgeline(const Frame& f, const DisplayBinding& b) {
    const float t = b.state[0];
    for (uint32_t i = 0; i < 22; ++i) {
        // A flat drawing without projection. The rows run from 8 to 92 percent of the height, and
        // v * v leaves the top row straight and gives the bottom row the full swing.
        const float v = float(i) / 21, base = f.Y + 0.08f * f.H + (f.H - 0.16f * f.H) * v;
        Point prev{};
        for (uint32_t k = 0; k <= 49; ++k) {
            const float s = 2 * float(k) / 49 - 1;
            const Point p{f.X + 0.08f * f.W + (f.W - 0.16f * f.W) * float(k) / 49,
                          base + f.H * 0.55f * v * v * std::exp(-6 * s * s) *
                                     (std::sin(2.1f * v + 5.5f * s + t) + 0.45f * std::sin(11 * s - 1.4f * t))};
            if (k > 0) edge(3, prev, p);
            prev = p;
        }
    }
}

void drawArcSections(const Frame& f, const DisplayBinding& b) {
    // Radians each section turns per unit of the clock; the signs make some run against the
    // others.
    constexpr float rate[] = {0.20f, -0.15f, 0.31f, -0.08f, 0.24f, -0.19f, 0.13f};
    constexpr float span[] = {0.72f, 1.05f, 0.53f, 0.88f, 0.62f, 0.97f, 0.77f};
    const float outer = 0.3432f * f.W, inner = 0.1848f * f.W;
    float earlier = 0;
    for (size_t i = 0; i < 7; ++i) {
        // `earlier` sums the full spans before this section, so at clock 0 the sections lie one
        // after another: the first ends at 0.66 and the second starts at 0.72, the 0.06 taken off
        // the sweep being the gap.
        const float start = earlier + b.state[0] * rate[i], sweep = span[i] - 0.06f;
        earlier += span[i];
        const auto at = [&](float r, float a) { return Point{f.CX + r * std::cos(a), f.CY + r * std::sin(a)}; };
        for (const float r : {outer, inner}) {
            Point prev = at(r, start);
            for (uint32_t k = 1; k <= 18; ++k) {
                const Point next = at(r, start + sweep * float(k) / 18);
                edge(1, prev, next);
                prev = next;
            }
        }
        edge(1, at(inner, start), at(outer, start));
        edge(1, at(inner, start + sweep), at(outer, start + sweep));
    }
}

void drawTorusKnot(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(b.state[0], b.state[1], 0, 0.46f * f.W, f.CX, f.CY);
    curve(3, 180, P, [&](uint32_t k) {
        // Over one turn of u the curve goes three times round the axis and twice round a tube of
        // radius 1/3, with rho between 1/3 and 1. Both multiples are whole, so it closes.
        const float u = two_pi * float(k) / 180, rho = 2.0f / 3 + std::cos(2 * u) / 3;
        return std::array{rho * std::cos(3 * u), std::sin(2 * u) / 3, rho * std::sin(3 * u)};
    });
}

void drawHyperboloid(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(b.state[0], b.state[1], 0, 0.44f * f.W, f.CX, f.CY);
    constexpr float r = 0.82f, twist = 0.75f;
    for (uint32_t i = 0; i < 18; ++i) {
        const float v = two_pi * float(i) / 18;
        // Straight lines between two equal circles, the lower one turned by `twist`. The waist
        // comes from the twist alone: halfway down the radius is 0.82 * cos(0.375), about 0.76.
        edge(3, P(r * std::cos(v), r, r * std::sin(v)), P(r * std::cos(v + twist), -r, r * std::sin(v + twist)));
    }
    for (const float height : {r, -r}) {
        const float shift = height > 0 ? 0 : twist;
        curve(3, 32, P, [&](uint32_t k) {
            const float a = two_pi * float(k) / 32 + shift;
            return std::array{r * std::cos(a), height, r * std::sin(a)};
        });
    }
}

// The three rings share one set of angles and so turn as one rigid body; drawRing puts each in a
// different plane.
void drawGyroscope(const Frame& f, const DisplayBinding& b) {
    constexpr float radius[] = {0.92f, 0.74f, 0.56f};
    for (uint8_t i = 0; i < 3; ++i) drawRing(i, radius[i], b.state[0], b.state[1], b.state[2], f.CX, f.CY, 0.46f * f.W);
}

void drawMobius(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(b.state[0], b.state[1], 0, 0.4f * f.W, f.CX, f.CY);
    // `u` goes round the strip and `s` across it, and the half angle gives it a half twist. At u =
    // 2 pi the line for s = 0.16 has rho 0.84, which is where the line for -0.16 began, so the two
    // continue each other.
    const auto at = [](float u, float s) {
        const float rho = 1 + s * std::cos(u / 2);
        return std::array{rho * std::cos(u), s * std::sin(u / 2), rho * std::sin(u)};
    };
    for (const float s : {-0.32f, -0.16f, 0.0f, 0.16f, 0.32f})
        curve(3, 36, P, [&](uint32_t k) { return at(two_pi * float(k) / 36, s); });
    // Stops at 35 because a rib at 2 pi would repeat the first one reversed. Each rib's five
    // points are the offsets of the five lengthwise lines above.
    for (uint32_t k = 0; k < 36; ++k) {
        const float u = two_pi * float(k) / 36;
        curve(3, 4, P, [&](uint32_t j) { return at(u, -0.32f + 0.16f * float(j)); });
    }
}

void drawLissajous3d(const Frame& f, const DisplayBinding& b) {
    const Projection P = projection(0.4f, b.state[0], 0, 0.46f * f.W, f.CX, f.CY);
    const float phase = b.state[1];
    // The multiples 3, 2 and 5 of u are whole, so the curve closes for any phase; 240 steps leave
    // 48 for each period of the fastest.
    curve(3, 240, P, [&](uint32_t k) {
        const float u = two_pi * float(k) / 240;
        return std::array{std::sin(3 * u + phase), std::sin(2 * u), std::sin(5 * u + 0.65f * phase)};
    });
}

void drawNestedCubes(const Frame& f, const DisplayBinding& b) {
    struct Turn {
        float a, b, c, size;
    };
    // Signed turning rates about the three projection angles, then the size. One clock drives all
    // three cubes, and the differing rates keep them from turning together.
    constexpr Turn turns[] = {{0.71f, 1.0f, 0.37f, 0.36f}, {-0.43f, -0.6f, 0.29f, 0.62f}, {0.19f, 0.38f, -0.55f, 0.90f}};
    const float t = b.state[0];
    for (const Turn& turn : turns) {
        const Projection P = projection(t * turn.a, t * turn.b, t * turn.c, 0.46f * f.W * turn.size, f.CX, f.CY);
        drawSolid(0.9f, P, cube, 8, unit_cube_scale);
    }
}

template <void (*Draw)(const Frame&, const DisplayBinding&)>
void add(ComponentKind kind) {
    registerComponentKind(kind, onCanvas<update>, drawWith<Draw>);
}

}  // namespace

// Projects a circle lying in the plane that the index picks: x and y for 0, x and z for 1, y and z
// for any other value. It lies outside the unnamed namespace, so other displays can use it too.
void drawRing(uint8_t ring_index, float radius, float alpha, float beta, float gamma, float cx, float cy, float scale) {
    const Projection P = projection(alpha, beta, gamma, scale, cx, cy);
    curve(3, 36, P, [&](uint32_t k) {
        const float u = two_pi * float(k) / 36, a = radius * std::cos(u), s = radius * std::sin(u);
        switch (ring_index) {
        case 0: return std::array{a, s, 0.0f};
        case 1: return std::array{a, 0.0f, s};
        default: return std::array{0.0f, a, s};
        }
    });
}

// A display that is to move needs both a line here and a row in angle_rules, since all of them
// share the one update function.
void registerSolidKinds() {
    add<drawTorus>(ComponentKind::torus_display);
    add<drawPyramid>(ComponentKind::pyramid_display);
    add<drawGlobe>(ComponentKind::globe_display);
    add<drawSaturn>(ComponentKind::saturn_display);
    add<drawPlatonic>(ComponentKind::platonic_solids_display);
    add<drawPlanetOrbit>(ComponentKind::planet_orbit_3d_display);
    add<drawMeshDeform>(ComponentKind::mesh_deform_display);
    add<drawRidgeline>(ComponentKind::ridgeline_display);
    add<drawArcSections>(ComponentKind::arc_sections_display);
    add<drawTorusKnot>(ComponentKind::torus_knot_display);
    add<drawHyperboloid>(ComponentKind::hyperboloid_display);
    add<drawGyroscope>(ComponentKind::gyroscope_display);
    add<drawMobius>(ComponentKind::mobius_display);
    add<drawLissajous3d>(ComponentKind::lissajous_3d_display);
    add<drawNestedCubes>(ComponentKind::nested_cubes_display);
}

}  // namespace gui::canvas::node_components::displays_testing::decorative
