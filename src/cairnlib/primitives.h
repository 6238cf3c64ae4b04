#pragma once
// The drawing primitives most code uses. Each converts its arguments to logical
// window pixels, culls against the viewport and queues one draw command; a culled
// or overflowing command is dropped silently. "Fixed" functions take screen space
// (UI units, pixel = round(v x ui_scale)); the others take canvas world units
// (pixel = (v + camera_offset) x zoom; strokes never thinner than unzoomed).
// Every call takes a layer: z = 10 + 20 x layer. Main thread only.
#include <cstdint>
#include <string_view>

#include "cairnlib/color.h"

namespace cairnlib {

struct Vec2 {
    float x, y;
};

void drawTextFixed(std::string_view text, const Color& color, uint32_t layer, float x, float y, float size);
void drawText(std::string_view text, const Color& color, uint32_t layer, float x, float y, float size);
void drawLineFixed(const Color& color, uint32_t layer, float x1, float y1, float x2, float y2, float thickness);
void drawLine(const Color& color, uint32_t layer, float x1, float y1, float x2, float y2, float thickness);
void drawRectangleOutlineFixed(const Color& color, uint32_t layer, float x, float y, float w, float h,
                               float thickness);
void drawRoundedRectangleOutline(const Color& color, uint32_t layer, float x, float y, float w, float h,
                                 float radius, float thickness);
void drawCircle(const Color& color, uint32_t layer, float x, float y, float r);
void drawBezierCurveCubicV(const Color& color, uint32_t layer, Vec2 p0, Vec2 c1, Vec2 c2, Vec2 p3, float thickness);

}  // namespace cairnlib
