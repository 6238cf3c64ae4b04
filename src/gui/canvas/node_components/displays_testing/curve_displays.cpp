// The two-dimensional decorative displays driven by clocks alone: sine, wireframe cube,
// noise field, hypercube, lissajous, spirograph, ripple, phyllotaxis, radar, orbits,
// DNA helix, rose curve, pendulum wave, pulse rings, metaballs, bubbles and squircle.
// Their clocks live in the component's state; the binding's record gives the
// parameters.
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
constexpr float pi = 3.14159265f;

// How a kind's clocks run: which parameter is the speed, each clock's factor (0: no
// such clock), and where the first clock folds back (0: never).
struct ClockRule {
    ComponentKind kind;
    uint8_t speed_slot;
    std::array<float, 3> factors;
    float fold_at;
    float fold_by;
};

// The one update serves every kind listed here, and a kind without a row gets no clock movement. A
// sine speed of 1 adds 2 pi per unit of dt, one full cycle. The sine folds at 1000 turns and the
// lissajous at 200, so the phase stays small enough for a float while the fold itself, being whole
// turns, does not move the picture.
constexpr ClockRule clock_rules[] = {
    {ComponentKind::sine_display, 2, {two_pi, 0, 0}, sine_phase_fold, sine_phase_fold},
    {ComponentKind::wireframe_display, 0, {0.5f, 1.2f, 0}, 0, 0},
    {ComponentKind::noise_field_display, 0, {1, 0, 0}, 0, 0},
    {ComponentKind::hypercube_display, 0, {0.7f, 0.5f, 0.3f}, 0, 0},
    {ComponentKind::lissajous_display, 2, {0.8f, 0, 0}, lissajous_phase_fold, lissajous_phase_fold},
    {ComponentKind::spirograph_display, 2, {0.4f, 0, 0}, 0, 0},
    {ComponentKind::ripple_display, 0, {1, 0, 0}, 0, 0},
    {ComponentKind::phyllotaxis_display, 0, {0.25f, 0, 0}, 0, 0},
    {ComponentKind::radar_display, 0, {two_pi * 0.4f, 0, 0}, two_pi, two_pi},
    {ComponentKind::orbits_display, 0, {1, 0, 0}, 0, 0},
    {ComponentKind::dna_helix_display, 0, {two_pi * 0.3f, 0, 0}, 0, 0},
    {ComponentKind::rose_curve_display, 0, {0.35f, 0.07f, 0}, 0, 0},
    {ComponentKind::pendulum_wave_display, 0, {1, 0, 0}, 0, 0},
    {ComponentKind::pulse_rings_display, 0, {1, 0, 0}, 0, 0},
    {ComponentKind::metaballs_display, 0, {1, 0, 0}, 0, 0},
    {ComponentKind::bubbles_display, 0, {0.4f, 0, 0}, 0, 0},
    {ComponentKind::squircle_display, 0, {0.28f, 0, 0}, 0, 0},
};

// A linear search over the table; null tells update to leave the clocks alone.
const ClockRule* ruleOf(ComponentKind kind) {
    for (const ClockRule& rule : clock_rules)
        if (rule.kind == kind) return &rule;
    return nullptr;
}

// The const and non-const forms reach the same three floats: update writes them, the draws only
// read them.
float* clocksOf(NodeComponent& c) { return c.state.as<Clocks>().value; }
const float* clocksOf(const NodeComponent& c) { return c.state.as<Clocks>().value; }

// The one update of every clock-driven kind.
void update(CanvasState& gui, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    const ClockRule* rule = ruleOf(c.kind);
    // Null when the binding's tag does not belong to this kind, or when it has no target.
    const DisplayBinding* b = recordOf<DisplayBinding>(c);
    if (!rule || !b) return;
    // A missing speed parameter reads as 0, so the clocks stand still instead of failing.
    const float speed = valueOf(b->params[rule->speed_slot]);
    float* clocks = clocksOf(c);
    // A factor of 0 leaves that clock at its start value, so the wireframe's third clock stays 0.
    for (size_t i = 0; i < 3; ++i)
        if (rule->factors[i] != 0) dtClock(clocks[i], frameDt(gui), speed, rule->factors[i]);
    // Only the first clock folds, by one subtraction per update. For the radar this brings the
    // sweep back under one turn, which the lag in drawRadar counts on.
    if (rule->fold_at > 0 && clocks[0] >= rule->fold_at) clocks[0] -= rule->fold_by;
}

// Wireframe angle a and hypercube angle c start turned.
void startClocks(ComponentState& state) { state.as<Clocks>() = {}; }
void startWireframe(ComponentState& state) { state.as<Clocks>() = {{0.4f, 0, 0}}; }
void startHypercube(ComponentState& state) { state.as<Clocks>() = {{0, 0, 0.2f}}; }

// Lines through point(k) for k = 0 ... n.
template <typename Point>
void polyline(float t, uint32_t n, Point point) {
    // The first point is taken before the loop, so n lines need n + 1 calls. A point that is not
    // finite loses just the lines touching it, because line() checks both ends.
    auto [px, py] = point(0u);
    for (uint32_t k = 1; k <= n; ++k) {
        const auto [x, y] = point(k);
        line(t, px, py, x, y);
        px = x, py = y;
    }
}

// Rounds down rather than towards zero, so a negative clock still runs forwards through the cycle:
// -0.25 gives 0.75.
float fraction(float v) { return v - std::floor(v); }

// The draw is a template argument, so each kind gets its own plain function to register, with the
// record check and panel shared. The panel must come first or it would cover the figure.
template <void (*Draw)(const Frame&, const DisplayBinding&, const float*)>
void drawWith(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const DisplayBinding* b = recordOf<const DisplayBinding>(c);
    if (!b) return;
    const Frame f = frameOf(rect);
    background(f);
    Draw(f, *b, clocksOf(c));
}

void drawSine(const Frame& f, const DisplayBinding& b, const float* t) {
    // The amplitude is limited so that the curve stays within 0.45 of the height either side of
    // the middle; the frequency is the number of whole waves across the width.
    const float a = std::clamp(valueOf(b.params[0]), 0.0f, 1.0f), freq = valueOf(b.params[1]);
    polyline(3, 80, [&](uint32_t k) {
        const float u = float(k) / 80;
        return std::array{f.X + f.W * u, f.CY + 0.45f * f.H * a * std::sin(t[0] + freq * two_pi * u)};
    });
}

void drawWireframe(const Frame& f, const DisplayBinding&, const float* t) {
    const float ca = std::cos(t[0]), sa = std::sin(t[0]), cb = std::cos(t[1]), sb = std::sin(t[1]);
    std::array<std::array<float, 2>, 8> p;
    for (uint32_t i = 0; i < 8; ++i) {
        // Bits 0, 1 and 2 of the corner number choose the signs of x, y and z: corner 5 is (1, -1,
        // 1). The edge loop below relies on this numbering.
        const float x = i & 1 ? 1.f : -1.f, y = i & 2 ? 1.f : -1.f, z = i & 4 ? 1.f : -1.f;
        const float x1 = x * cb + z * sb, z1 = z * cb - x * sb;
        const float y2 = y * ca - z1 * sa, z2 = y * sa + z1 * ca;
        // A corner is at most about 1.73 from the centre, so the divisor stays between about 3.8
        // and 5.2 and cannot reach zero. A larger z2 draws smaller.
        const float k = 0.32f * f.m * 3.5f / (4.5f + 0.4f * z2);
        p[i] = {f.CX + k * x1, f.CY + k * y2};
    }
    // Two corners share an edge when their numbers differ in one bit. Starting only from the
    // corner with the bit clear draws each of the 12 edges once.
    for (uint32_t bit = 1; bit < 8; bit <<= 1)
        for (uint32_t i = 0; i < 8; ++i)
            if (!(i & bit)) line(3, p[i][0], p[i][1], p[i | bit][0], p[i | bit][1]);
}

void drawNoiseField(const Frame& f, const DisplayBinding& b, const float* t) {
    // The lower limit keeps some variation across the panel when the scale is missing, zero or
    // negative.
    const float k = std::max(valueOf(b.params[1]), 0.1f);
    for (uint32_t i = 0; i < 28; ++i) {
        const float v = 0.09f * t[0] + k * float(i) / 27;
        for (uint32_t j = 0; j < 36; ++j) {
            const float u = 0.12f * t[0] + k * float(j) / 35;
            // Three layers of noise at rising frequency, with weights 0.6, 0.3 and 0.1 that add up
            // to 1, so s runs from 0 to 6.
            const float s = 6 * (0.6f * valueNoise(u, v) + 0.1f * valueNoise(4.3f * u - 2.1f, 4.3f * v + 1.3f) +
                                 0.3f * valueNoise(2.1f * u + 1.7f, 2.1f * v - 0.8f));
            const float frac = fraction(s);
            // Dots appear where s is within 0.07 of a whole number, which traces contour lines:
            // 2.95 gets a dot, 2.5 does not. When the noise is not a number both comparisons fail
            // and nothing is drawn.
            if (frac < 0.07f || frac > 0.93f)
                dot(1.3f, f.X + f.W / 36 * (float(j) + 0.5f), f.Y + f.H / 28 * (float(i) + 0.5f));
        }
    }
}

void drawHypercube(const Frame& f, const DisplayBinding&, const float* t) {
    const float ca = std::cos(t[0]), sa = std::sin(t[0]), cb = std::cos(t[1]), sb = std::sin(t[1]);
    const float cc = std::cos(t[2]), sc = std::sin(t[2]);
    std::array<std::array<float, 2>, 16> p;
    for (uint32_t i = 0; i < 16; ++i) {
        const float x = i & 1 ? 1.f : -1.f, y = i & 2 ? 1.f : -1.f, z = i & 4 ? 1.f : -1.f, w = i & 8 ? 1.f : -1.f;
        // The first clock turns the x-w plane and the second the y-z plane; the third turns only
        // the finished picture.
        const float x1 = x * ca - w * sa, w1 = x * sa + w * ca;
        const float y1 = y * cb - z * sb, z1 = y * sb + z * cb;
        // The first of two perspective steps, from four dimensions to three. w1 stays within about
        // 1.42 of zero, so the divisor stays above 1.8; the next line does the same from three to
        // two, using z1 already scaled by pw.
        const float pw = 2.5f / (2.51f - 0.45f * w1);
        const float q = 3 / (4 + 0.35f * z1 * pw);
        const float k = 0.2f * f.m * pw * q;
        p[i] = {f.CX + k * (x1 * cc - y1 * sc), f.CY + k * (x1 * sc + y1 * cc)};
    }
    // The same one-bit rule as for the cube, with four bits: 4 x 8 = 32 edges.
    for (uint32_t bit = 1; bit < 16; bit <<= 1)
        for (uint32_t i = 0; i < 16; ++i)
            if (!(i & bit)) line(3, p[i][0], p[i][1], p[i | bit][0], p[i | bit][1]);
}

void drawLissajous(const Frame& f, const DisplayBinding& b, const float* t) {
    const float a = valueOf(b.params[0]), bb = valueOf(b.params[1]);
    polyline(3, 599, [&](uint32_t k) {
        // Dividing by 599, the last k, puts the end exactly one turn after the start, so the
        // figure closes when both frequencies are whole numbers.
        const float u = two_pi * float(k) / 599;
        return std::array{f.CX + 0.46f * f.W * std::sin(t[0] + a * u), f.CY + 0.46f * f.H * std::sin(bb * u)};
    });
}

void drawSpirograph(const Frame& f, const DisplayBinding& b, const float* t) {
    // r is kept away from 0 because k divides by it: at r = 0.05, o is 0.95 and k is 19.
    const float r = std::clamp(valueOf(b.params[0]), 0.05f, 0.95f), o = 1 - r, k = o / r;
    const float d = valueOf(b.params[1]);
    // A pen distance stored far below its range can cancel the ratio: a divisor under
    // the formula's own guard would blow the curve up across the whole canvas.
    const float divisor = d + o + 0.001f;
    // Written as a negated comparison so that a divisor that is not a number is refused too.
    if (!(std::fabs(divisor) >= 0.001f)) return;
    // The pen reaches at most o + d from the centre for a positive d, so this scale keeps the
    // curve within 0.45 of the shorter side.
    const float s = 0.45f * f.m / divisor;
    polyline(3, 1000, [&](uint32_t i) {
        // Covers 15 turns. The clock shifts where this stretch begins along a fixed curve; it does
        // not rotate the figure.
        const float u = t[0] + 30 * pi * float(i) / 1000;
        return std::array{f.CX + s * (o * std::cos(u) + d * std::cos(k * u)),
                          f.CY + s * (o * std::sin(u) - d * std::sin(k * u))};
    });
}

void drawRipple(const Frame& f, const DisplayBinding& b, const float* t) {
    // Waves per panel width turned into radians per world unit, so the pattern keeps its look when
    // the node is resized.
    const float kappa = two_pi * valueOf(b.params[1]) / f.W;
    const float s1x = f.X + 0.33f * f.W, s2x = f.X + 0.67f * f.W, phase = two_pi * t[0];
    for (uint32_t i = 0; i < 26; ++i) {
        const float y = f.Y + f.H * (float(i) + 0.5f) / 26, dy = y - f.CY;
        for (uint32_t j = 0; j < 32; ++j) {
            const float x = f.X + f.W * (float(j) + 0.5f) / 32;
            const float r1 = std::hypot(x - s1x, dy), r2 = std::hypot(x - s2x, dy);
            // The sum of the two waves runs from -2 to 2 and only high crests get a dot: 0.5 and
            // 0.5 do, 1 and -0.5 do not. Subtracting the phase makes the crests travel outwards as
            // the clock grows.
            if (std::sin(kappa * r1 - phase) + std::sin(kappa * r2 - phase) > 0.75f) dot(1.5f, x, y);
        }
    }
}

void drawPhyllotaxis(const Frame& f, const DisplayBinding&, const float* t) {
    // 14.8323965 is the square root of 220, the number of dots, so the last one (219) lands just
    // inside 0.46 of the shorter side.
    const float rho = 0.46f * f.m / 14.8323965f;
    for (uint32_t i = 0; i < 220; ++i) {
        // Each dot turns by the golden angle, about 137.5 degrees, from the one before; the square
        // root of the index keeps the dots evenly dense from centre to rim.
        const float a = t[0] + 2.3999631f * float(i), r = rho * std::sqrt(float(i));
        dot(1.4f, f.CX + r * std::cos(a), f.CY + r * std::sin(a));
    }
}

void drawRadar(const Frame& f, const DisplayBinding&, const float* t) {
    const float R = 0.46f * f.m;
    for (uint32_t k = 1; k <= 4; ++k) {
        const float r = R * float(k) / 4;
        ring(1, 48, f.CX, f.CY, r);
        for (uint32_t j = 0; j < 32; ++j) {
            const float angle = float(j) / 32 * two_pi;
            // How far the sweep has moved on since it passed this angle. With the sweep at 0.5 and
            // the dot at 6.087 the difference is -5.587, which wraps to 0.696 and is lit; the
            // trail is 0.22 of a turn long.
            float lag = t[0] - angle;
            if (lag < 0) lag += two_pi;
            if (lag < 1.3823007f) dot(1.2f, f.CX + r * std::cos(angle), f.CY + r * std::sin(angle));
        }
    }
    line(3, f.CX, f.CY, f.CX + R * std::cos(t[0]), f.CY + R * std::sin(t[0]));
}

void drawOrbits(const Frame& f, const DisplayBinding&, const float* t) {
    constexpr float radius[] = {0.18f, 0.32f, 0.46f, 0.60f}, rate[] = {3.1f, 1.9f, 1.1f, 0.6f};
    constexpr float phase[] = {0, 1.3f, 2.8f, 0.7f}, size[] = {2.2f, 2.0f, 2.4f, 1.8f};
    dot(3, f.CX, f.CY);
    for (size_t i = 0; i < 4; ++i) {
        // The rates are not whole numbers, so folding this clock at 2 pi would make the dots jump:
        // 3.1 x 2 pi is not a whole number of turns.
        const float r = 0.5f * f.m * radius[i], a = t[0] * rate[i] + phase[i];
        ring(1, 48, f.CX, f.CY, r);
        dot(size[i], f.CX + r * std::cos(a), f.CY + r * std::sin(a));
    }
}

void drawDnaHelix(const Frame& f, const DisplayBinding&, const float* t) {
    const float top = f.Y + 0.04f * f.H, span = 0.92f * f.H, A = 0.38f * f.W;
    for (uint32_t k = 0; k < 18; ++k) {
        // Three full twists from top to bottom. The strands below use the same formula, and that
        // is what makes the rungs end on them; change both together.
        const float v = float(k) / 17, x = A * std::cos(t[0] + 6 * pi * v), y = top + span * v;
        line(3, f.CX + x, y, f.CX - x, y);
    }
    for (const float side : {1.0f, -1.0f}) {
        polyline(3, 80, [&](uint32_t i) {
            const float v = float(i) / 80;
            return std::array{f.CX + side * A * std::cos(t[0] + 6 * pi * v), top + span * v};
        });
    }
}

void drawRoseCurve(const Frame& f, const DisplayBinding&, const float* t) {
    // The second clock moves k between 2 and 5, changing the petals, while the first turns the
    // whole curve. At sin(t[1]) = 0, k is 3.5.
    const float k = 2 + 3 * (0.5f * std::sin(t[1]) + 0.5f), R = 0.46f * f.m;
    polyline(3, 600, [&](uint32_t i) {
        // Five turns of u. A negative r is intended and puts the point on the opposite side of the
        // centre.
        const float u = 10 * pi * float(i) / 600, r = R * std::cos(k * u);
        return std::array{f.CX + r * std::cos(t[0] + u), f.CY + r * std::sin(t[0] + u)};
    });
}

void drawPendulumWave(const Frame& f, const DisplayBinding&, const float* t) {
    std::array<std::array<float, 2>, 8> bobs;
    const float length = 0.72f * f.H;
    for (uint32_t i = 0; i < 8; ++i) {
        const float px = f.X + f.W * (float(i) + 0.5f) / 8, py = f.Y + 0.92f * f.H;
        // Bob i makes i + 10 swings in 8 clock units, so all bobs line up again at 8. At 4 the
        // even bobs are at one end and the odd ones at the other.
        const float phi = 1.1938052f * std::cos(t[0] * float(i + 10) * two_pi / 8);
        bobs[i] = {px + length * std::sin(phi), py - length * std::cos(phi)};
        line(3, px, py, bobs[i][0], bobs[i][1]);
        dot(2.5f, bobs[i][0], bobs[i][1]);
    }
    // A separate pass, since each link needs the next bob's position, which the loop above has not
    // yet computed at that point.
    for (uint32_t i = 0; i + 1 < 8; ++i) line(3, bobs[i][0], bobs[i][1], bobs[i + 1][0], bobs[i + 1][1]);
}

void drawPulseRings(const Frame& f, const DisplayBinding&, const float* t) {
    for (uint32_t i = 0; i < 4; ++i) {
        // Four rings a quarter of a cycle apart: a clock of 0.1 gives ages 0.1, 0.35, 0.6 and
        // 0.85.
        const float age = fraction(t[0] + float(i) / 4);
        // Leaves out both ends of the cycle, so the jump from full size back to nothing happens
        // while the ring is hidden.
        if (age < 0.04f || age > 0.96f) continue;
        ring(1, 48, f.CX, f.CY, 0.46f * f.m * age);
    }
    dot(3, f.CX, f.CY);
}

void drawMetaballs(const Frame& f, const DisplayBinding&, const float* clocks) {
    const float t = clocks[0];
    // Centres are in fractions of the panel; the largest swing is 0.32, so they stay between 0.18
    // and 0.82.
    const float bx[] = {0.5f + 0.32f * std::cos(0.7f * t), 0.5f + 0.3f * std::cos(1.1f * t + 2.1f),
                        0.5f + 0.25f * std::cos(0.5f * t + 4.2f)};
    const float by[] = {0.5f + 0.32f * std::sin(t), 0.5f + 0.28f * std::sin(0.6f * t + 1),
                        0.5f + 0.27f * std::sin(0.9f * t + 2.5f)};
    for (uint32_t i = 0; i < 24; ++i) {
        const float v = float(i) / 23;
        for (uint32_t j = 0; j < 30; ++j) {
            const float u = float(j) / 29;
            float sum = 0;
            for (size_t k = 0; k < 3; ++k) {
                const float du = u - bx[k], dv = v - by[k];
                // One ball alone passes the threshold of 1 within about 0.278 of its centre. Two
                // balls each 0.35 away give about 0.63 apiece and pass together, which makes them
                // merge. The 0.001 prevents a division by zero at a centre.
                sum += 0.0784f / (du * du + dv * dv + 0.001f);
            }
            if (sum > 1) dot(1.4f, f.X + f.W * u, f.Y + f.H * v);
        }
    }
}

void drawBubbles(const Frame& f, const DisplayBinding&, const float* t) {
    constexpr float px[] = {0.12f, 0.27f, 0.44f, 0.61f, 0.78f, 0.20f, 0.52f, 0.70f, 0.35f, 0.88f};
    constexpr float r[] = {0.06f, 0.09f, 0.05f, 0.10f, 0.07f, 0.12f, 0.06f, 0.08f, 0.11f, 0.05f};
    for (uint32_t i = 0; i < 10; ++i) {
        const float age = fraction(t[0] + float(i) / 10);
        if (age < 0.03f || age > 0.94f) continue;
        // The age moves the bubble across the height and also swells it: at 0.5 it is at
        // mid-height with 0.9 of its table radius.
        ring(1, 24, f.X + f.W * px[i], f.Y + f.H * age, (0.8f * age + 0.5f) * f.m * r[i]);
    }
}

void drawSquircle(const Frame& f, const DisplayBinding&, const float* t) {
    // n runs from 1 to 8: 1 is a diamond, 2 a circle, and 8 nearly a square.
    const float n = 1 + 7 * (0.5f * std::sin(t[0]) + 0.5f), R = 0.44f * f.m;
    polyline(3, 200, [&](uint32_t i) {
        const float u = two_pi * float(i) / 200, cu = std::cos(u), su = std::sin(u);
        // The n-norm of the direction; dividing R by it puts the point on the outline. At 45
        // degrees, n = 2 gives 1 and n = 1 gives about 1.41, which pulls the point in. The small
        // offset keeps each base above zero.
        const float d = std::pow(std::pow(std::fabs(cu) + 0.0001f, n) + std::pow(std::fabs(su) + 0.0001f, n), 1 / n);
        return std::array{f.CX + R / d * cu, f.CY + R / d * su};
    });
}

// Registration alone does not animate a kind: update also needs its row in clock_rules.
template <void (*Draw)(const Frame&, const DisplayBinding&, const float*)>
void add(ComponentKind kind, TemplateFn start = startClocks) {
    registerComponentKind(kind, onCanvas<update>, drawWith<Draw>, start);
}

}  // namespace

void registerCurveKinds() {
    add<drawSine>(ComponentKind::sine_display);
    add<drawWireframe>(ComponentKind::wireframe_display, startWireframe);
    add<drawNoiseField>(ComponentKind::noise_field_display);
    add<drawHypercube>(ComponentKind::hypercube_display, startHypercube);
    add<drawLissajous>(ComponentKind::lissajous_display);
    add<drawSpirograph>(ComponentKind::spirograph_display);
    add<drawRipple>(ComponentKind::ripple_display);
    add<drawPhyllotaxis>(ComponentKind::phyllotaxis_display);
    add<drawRadar>(ComponentKind::radar_display);
    add<drawOrbits>(ComponentKind::orbits_display);
    add<drawDnaHelix>(ComponentKind::dna_helix_display);
    add<drawRoseCurve>(ComponentKind::rose_curve_display);
    add<drawPendulumWave>(ComponentKind::pendulum_wave_display);
    add<drawPulseRings>(ComponentKind::pulse_rings_display);
    add<drawMetaballs>(ComponentKind::metaballs_display);
    add<drawBubbles>(ComponentKind::bubbles_display);
    add<drawSquircle>(ComponentKind::squircle_display);
}

}  // namespace gui::canvas::node_components::displays_testing::decorative
