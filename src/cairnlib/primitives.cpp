/*
 * Turns each drawing call into one DrawCommand in logical window pixels. Coordinates pass through
 * the UI scale or through camera and zoom, the resulting box is tested with isCulled, and what is
 * left goes to pushCommand or pushText. The transform is read from g_view at the call, so a later
 * change of camera does not move what is queued. World text is the exception: its size stays
 * unzoomed and the flush applies the zoom, so the zoom must hold until then.
 */
#include "cairnlib/primitives.h"

#include <algorithm>
#include <cmath>

#include "cairnlib/renderer.h"

namespace cairnlib {

using renderer::DrawCommand;
using renderer::DrawKind;
using renderer::g_view;

namespace {

// Halves round away from zero: 3 at a scale of 1.5 is 4.5 and becomes 5.
float screen(float v) { return std::round(v * g_view.ui_scale); }
// The offset is in world units, as it is added before the zoom: x 5, offset 10 and zoom 2 give
// pixel 30.
float worldX(float x) { return (x + g_view.camera_offset[0]) * g_view.zoom; }
float worldY(float y) { return (y + g_view.camera_offset[1]) * g_view.zoom; }
// A stroke of 4 becomes 8 at zoom 2 but stays 4 at zoom 0.5.
float worldStroke(float t) { return std::max(t, t * g_view.zoom); }

// The geometry is still the default empty rect; the caller must fill the member that matches kind
// before queueing.
DrawCommand command(DrawKind kind, const Color& color, uint32_t layer) {
    DrawCommand c;
    c.kind = kind;
    c.color = renderer::toColorF(color);
    c.z = renderer::layerZ(layer);
    return c;
}

// Text size is unsigned in the command; huge sizes saturate instead of wrapping.
uint32_t textSize(float size) {
    const float s = std::trunc(std::max(size, 1.0f));
    // The limit is the largest float below 2^32; converting a larger one to uint32_t would be
    // undefined.
    return s >= 4294967040.0f ? 4294967040u : uint32_t(s);
}

void queueLine(const Color& color, uint32_t layer, float x1, float y1, float x2, float y2, float t) {
    // Half the stroke is added on every side: a level line at y = -2 with t = 6 reaches down to y
    // = 1 and is kept.
    if (renderer::isCulled(std::min(x1, x2) - t / 2, std::min(y1, y2) - t / 2, std::max(x1, x2) + t / 2,
                           std::max(y1, y2) + t / 2))
        return;
    DrawCommand c = command(DrawKind::line, color, layer);
    c.line = {x1, y1, x2, y2, t};
    renderer::pushCommand(c);
}

}  // namespace

void drawTextFixed(std::string_view text, const Color& color, uint32_t layer, float x, float y, float size) {
    const float X = screen(x), Y = screen(y);
    const uint32_t S = textSize(size * g_view.ui_scale);
    // An estimate from bytes, not glyphs: 12 bytes at size 20 give 144 by 30.
    const float width = float(text.size()) * float(S) * 0.6f, height = float(S) * 1.5f;
    if (renderer::isCulled(X, Y, X + width, Y + height)) return;
    DrawCommand c = command(DrawKind::text, color, layer);
    // pushText sets the bytes and length once it has copied them; the last 0 marks a size already
    // in pixels.
    c.text = {nullptr, 0, X, Y, S, 0};
    renderer::pushText(c, text);
}

void drawText(std::string_view text, const Color& color, uint32_t layer, float x, float y, float size) {
    const uint32_t S = textSize(size);
    // Too small to read at this zoom: the flush would draw nothing of it either.
    if (!(std::round(g_view.zoom * float(S)) >= renderer::min_world_text_pixels)) return;
    const float X = std::round(worldX(x)), Y = std::round(worldY(y));
    // The estimated box is in screen pixels, so it grows with the zoom: an
    // unzoomed box would cull text whose glyphs reach into the window.
    const float width = float(text.size()) * float(S) * 0.6f * g_view.zoom;
    const float height = float(S) * 1.5f * g_view.zoom;
    if (renderer::isCulled(X, Y, X + width, Y + height)) return;
    DrawCommand c = command(DrawKind::text, color, layer);
    c.text = {nullptr, 0, X, Y, S, 1};
    renderer::pushText(c, text);
}

void drawLineFixed(const Color& color, uint32_t layer, float x1, float y1, float x2, float y2, float thickness) {
    queueLine(color, layer, screen(x1), screen(y1), screen(x2), screen(y2), thickness * g_view.ui_scale);
}

void drawLine(const Color& color, uint32_t layer, float x1, float y1, float x2, float y2, float thickness) {
    queueLine(color, layer, worldX(x1), worldY(y1), worldX(x2), worldY(y2), worldStroke(thickness));
}

void drawRectangleOutlineFixed(const Color& color, uint32_t layer, float x, float y, float w, float h,
                               float thickness) {
    const float X = screen(x), Y = screen(y);
    // The size comes from the rounded edges, so neighbours meet: at scale 1.5, x = 1 and w = 1
    // span pixels 2 to 3, and a box at x = 2 starts at 3.
    const float W = screen(x + w) - X, H = screen(y + h) - Y;
    if (renderer::isCulled(X, Y, X + W, Y + H)) return;
    DrawCommand c = command(DrawKind::rect_outline, color, layer);
    c.rect_outline = {X, Y, W, H, thickness * g_view.ui_scale};
    renderer::pushCommand(c);
}

void drawRoundedRectangleOutline(const Color& color, uint32_t layer, float x, float y, float w, float h,
                                 float radius, float thickness) {
    const float X = worldX(x), Y = worldY(y), W = w * g_view.zoom, H = h * g_view.zoom;
    if (renderer::isCulled(X, Y, X + W, Y + H)) return;
    DrawCommand c = command(DrawKind::rounded_rect_outline, color, layer);
    c.rounded_rect_outline = {X, Y, W, H, radius * g_view.zoom, worldStroke(thickness)};
    renderer::pushCommand(c);
}

void drawCircle(const Color& color, uint32_t layer, float x, float y, float r) {
    const float cx = worldX(x), cy = worldY(y), R = r * g_view.zoom;
    if (renderer::isCulled(cx - R, cy - R, cx + R, cy + R)) return;
    DrawCommand c = command(DrawKind::circle, color, layer);
    c.circle = {cx, cy, R};
    renderer::pushCommand(c);
}

void drawBezierCurveCubicV(const Color& color, uint32_t layer, Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3,
                           float thickness) {
    const Vec2 a{worldX(p0.x), worldY(p0.y)}, b{worldX(c1.x), worldY(c1.y)};
    const Vec2 d{worldX(c2.x), worldY(c2.y)}, e{worldX(p3.x), worldY(p3.y)};
    const float T = worldStroke(thickness);
    // A Bezier curve stays within the hull of its four points, so their box plus half the stroke
    // holds all of it.
    if (renderer::isCulled(std::min({a.x, b.x, d.x, e.x}) - T / 2, std::min({a.y, b.y, d.y, e.y}) - T / 2,
                           std::max({a.x, b.x, d.x, e.x}) + T / 2, std::max({a.y, b.y, d.y, e.y}) + T / 2))
        return;
    DrawCommand c = command(DrawKind::bezier, color, layer);
    c.bezier = {a.x, a.y, b.x, b.y, d.x, d.y, e.x, e.y, T};
    renderer::pushCommand(c);
}

}  // namespace cairnlib
