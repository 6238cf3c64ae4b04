/*
 * Supplies the geometry, noise and drawing helpers that the decorative displays build on, and
 * registers their kinds through three group functions. A draw derives its frame from the
 * component's rectangle, fills the panel, then sends points through line, dot or ring. Points that
 * are not finite are dropped at that last step, so the formulas before it need not check their
 * results.
 */
#include "gui/canvas/node_components/displays_testing/decorative_displays.h"

#include <algorithm>
#include <cmath>

#include "cairnlib/primitives.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/displays_testing/decorative_support.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::displays_testing::decorative {

Frame frameOf(const ComponentRect& rect) {
    Frame f;
    f.X = rect.x * 10;
    f.Y = rect.y * 10;
    f.W = rect.width * 10;
    f.H = rect.height * 10;
    f.CX = f.X + f.W / 2;
    f.CY = f.Y + f.H / 2;
    f.m = std::min(f.W, f.H);
    return f;
}

Projection projection(float alpha, float beta, float gamma, float s, float cx, float cy) {
    return {std::cos(alpha), std::sin(alpha), std::cos(beta), std::sin(beta),
            std::cos(gamma), std::sin(gamma), s,              cx,
            cy};
}

std::array<float, 2> Projection::operator()(float x, float y, float z) const {
    const float y1 = y * ca - z * sa, z1 = y * sa + z * ca;
    const float x2 = x * cb + z1 * sb, z2 = z1 * cb - x * sb;
    // Perspective grows towards positive z2: 1 at z2 = 0, about 1.43 at 1. The divisor reaches
    // zero at about 3.33, so models must stay well inside that distance.
    const float f = 2 / (2 - 0.6f * z2);
    return {cx + s * f * (x2 * cg - y1 * sg), cy + s * f * (y1 * cg + x2 * sg)};
}

uint32_t subSteps(float speed) {
    const float steps = 8 * speed;
    if (!(steps >= 0.5f)) return 1;  // 0, negative or not a number
    // Tested before rounding, so a huge or infinite speed never reaches the integer conversion. A
    // speed of 0.3 gives 2.4, hence 2 steps.
    if (steps >= 32) return 32;
    return uint32_t(std::lround(steps));
}

uint32_t fold(uint32_t h) { return (h & 0xFFFFu) ^ (h >> 16); }

uint32_t fold2(uint32_t n) {
    n ^= n >> 13;
    n *= 1000000007u;
    return (n & 0xFFFFu) ^ (n >> 17);
}

namespace {

float latticeValue(int32_t p, int32_t q) {
    // Converted to unsigned first, because the products are meant to wrap and signed overflow
    // would be undefined.
    uint32_t n = uint32_t(p) * 1619u + uint32_t(q) * 31337u + 1013904223u;
    n ^= n >> 13;
    const uint32_t mixed = (n * (n * n * 15731u + 789221u) + 1376312589u) & 0x7FFFFFFFu;
    return float(mixed) / 2147483648.0f;
}

// Flat at 0 and 1, so neighbouring cells of the noise join without a crease.
float smooth(float f) { return f * f * (3 - 2 * f); }

}  // namespace

float valueNoise(float u, float v) {
    const float fu = std::floor(u), fv = std::floor(v);
    // A lattice corner must fit 32 bits; a scale or time stored far out of range gives
    // no value rather than an out-of-range conversion.
    constexpr float limit = 2147483520.0f;
    // The limit is the largest float below 2^31, so p + 1 and q + 1 fit as well. The negated form
    // also catches inputs that are not a number.
    if (!(std::fabs(fu) < limit && std::fabs(fv) < limit)) return std::nanf("");
    const int32_t p = int32_t(fu), q = int32_t(fv);
    const float wu = smooth(u - fu), wv = smooth(v - fv);
    const float a = latticeValue(p, q), b = latticeValue(p + 1, q);
    const float c = latticeValue(p, q + 1), d = latticeValue(p + 1, q + 1);
    const float low = a + (b - a) * wu, high = c + (d - c) * wu;
    return low + (high - low) * wv;
}

void background(const Frame& f) { support::fillRounded(theme::bg, 1, f.X, f.Y, f.W, f.H, 2); }

void line(float t, float x1, float y1, float x2, float y2) {
    if (!std::isfinite(x1) || !std::isfinite(y1) || !std::isfinite(x2) || !std::isfinite(y2)) return;
    cairnlib::drawLine(theme::accent, 1, x1, y1, x2, y2, t);
}

void dot(float r, float x, float y) {
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(r)) return;
    support::disc(theme::accent, 1, x, y, r);
}

void ring(float t, uint32_t n, float cx, float cy, float radius) {
    // Starts at angle 0, and the last step comes back to it, closing the ring.
    float px = cx + radius, py = cy;
    for (uint32_t k = 1; k <= n; ++k) {
        const float a = float(k) / float(n) * two_pi;
        const float x = cx + radius * std::cos(a), y = cy + radius * std::sin(a);
        line(t, px, py, x, y);
        px = x, py = y;
    }
}

float frameDt(const CanvasState& gui) { return gui.dt; }

void registerKinds() {
    registerCurveKinds();
    registerMotionKinds();
    registerSolidKinds();
}

}  // namespace gui::canvas::node_components::displays_testing::decorative
