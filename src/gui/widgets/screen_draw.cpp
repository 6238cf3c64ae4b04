/*
 * Turns shapes given in UI units into draw commands in window pixels. Each shape function scales
 * its geometry by g_view.ui_scale, returns early when the resulting pixel box is culled, and
 * otherwise fills one command and pushes it. Text measuring runs the other way: it measures at a
 * pixel size and divides the result back into UI units.
 */
#include "gui/widgets/screen_draw.h"

#include <algorithm>
#include <cmath>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"

namespace gui {

namespace {

using cairnlib::renderer::DrawCommand;
using cairnlib::renderer::DrawKind;
using cairnlib::renderer::g_view;

struct PixelBox {
    float x, y, w, h;
};

// Rounds the two edges rather than the size, so boxes that touch in UI units also touch in pixels.
// At ui_scale 1.5, x = 1 and w = 1 give 2..3, and the neighbour at x = 2 starts at 3. Rounding w
// by itself would give 2 pixels and overlap that neighbour.
PixelBox toPixels(float x, float y, float w, float h) {
    const float ui = g_view.ui_scale;
    const float X = std::round(x * ui), Y = std::round(y * ui);
    return {X, Y, std::round((x + w) * ui) - X, std::round((y + h) * ui) - Y};
}

// Sets only what all kinds share. The caller must still fill the member that belongs to the kind
// before pushing.
DrawCommand command(DrawKind kind, const cairnlib::Color& color, uint32_t layer) {
    DrawCommand c;
    c.kind = kind;
    c.color = cairnlib::renderer::toColorF(color);
    c.z = cairnlib::renderer::layerZ(layer);
    return c;
}

}  // namespace

void fillRectFixed(const cairnlib::Color& color, uint32_t layer, float x, float y, float w, float h) {
    const PixelBox b = toPixels(x, y, w, h);
    if (cairnlib::renderer::isCulled(b.x, b.y, b.x + b.w, b.y + b.h)) return;
    DrawCommand c = command(DrawKind::rect, color, layer);
    c.rect = {b.x, b.y, b.w, b.h};
    cairnlib::renderer::pushCommand(c);
}

void drawImageFixed(uint32_t texture, uint32_t layer, float x, float y, float w, float h) {
    const PixelBox b = toPixels(x, y, w, h);
    if (cairnlib::renderer::isCulled(b.x, b.y, b.x + b.w, b.y + b.h)) return;
    DrawCommand c = command(DrawKind::image, cairnlib::Color{255, 255, 255, 255}, layer);
    c.image = {b.x, b.y, b.w, b.h, texture};
    cairnlib::renderer::pushCommand(c);
}

void fillRoundedRectFixed(const cairnlib::Color& color, uint32_t layer, float x, float y, float w, float h,
                          float radius) {
    const PixelBox b = toPixels(x, y, w, h);
    if (cairnlib::renderer::isCulled(b.x, b.y, b.x + b.w, b.y + b.h)) return;
    DrawCommand c = command(DrawKind::rounded_rect, color, layer);
    c.rounded_rect = {b.x, b.y, b.w, b.h, radius * g_view.ui_scale};
    cairnlib::renderer::pushCommand(c);
}

void roundedRectOutlineFixed(const cairnlib::Color& color, uint32_t layer, float x, float y, float w, float h,
                             float radius, float thickness) {
    const PixelBox b = toPixels(x, y, w, h);
    if (cairnlib::renderer::isCulled(b.x, b.y, b.x + b.w, b.y + b.h)) return;
    DrawCommand c = command(DrawKind::rounded_rect_outline, color, layer);
    c.rounded_rect_outline = {b.x, b.y, b.w, b.h, radius * g_view.ui_scale, thickness * g_view.ui_scale};
    cairnlib::renderer::pushCommand(c);
}

void arcOutlineFixed(const cairnlib::Color& color, uint32_t layer, float cx, float cy, float radius,
                     float start_angle, float end_angle, float thickness) {
    const float ui = g_view.ui_scale;
    const float X = std::round(cx * ui), Y = std::round(cy * ui), R = radius * ui;
    // Culls by the box of the whole circle, whatever the angles, so a short arc can be queued
    // while its own part is outside the window.
    if (cairnlib::renderer::isCulled(X - R, Y - R, X + R, Y + R)) return;
    DrawCommand c = command(DrawKind::arc_outline, color, layer);
    c.arc_outline = {X, Y, R, start_angle, end_angle, thickness * ui};
    cairnlib::renderer::pushCommand(c);
}

TextExtent measureTextFixed(std::string_view text, float size) {
    // A scale of zero or less counts as 1, because the result is divided by it below.
    const float ui = g_view.ui_scale > 0 ? g_view.ui_scale : 1.0f;
    // Whole pixels, at least 1: size 13 at scale 1.25 is 16.25, measured at 16.
    const auto pixels = uint32_t(std::trunc(std::max(size * ui, 1.0f)));
    const auto measured = cairnlib::renderer::measureText(text, pixels);
    return {measured.width / ui, measured.height / ui};
}

}  // namespace gui
