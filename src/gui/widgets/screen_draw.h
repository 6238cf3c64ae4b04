#pragma once
// Screen-space shapes that have no primitive of their own (filled and rounded
// rectangles) and text measured in UI units. Like the "Fixed" primitives they take
// UI units (pixel = round(v x ui_scale)), cull against the window and queue one
// command on a layer; a culled or overflowing command is dropped. Main thread only.
#include <cstdint>
#include <string_view>

#include "cairnlib/color.h"

namespace gui {

struct TextExtent {
    float width = 0, height = 0;  // UI units
};

// Both edges rounded to pixels, the size taken as their difference.
void fillRectFixed(const cairnlib::Color& color, uint32_t layer, float x, float y, float w, float h);
void fillRoundedRectFixed(const cairnlib::Color& color, uint32_t layer, float x, float y, float w, float h,
                          float radius);
void roundedRectOutlineFixed(const cairnlib::Color& color, uint32_t layer, float x, float y, float w, float h,
                             float radius, float thickness);
// A stroked arc around (cx, cy): angles in radians from +x towards +y (clockwise on
// screen); the band runs inward from the circle over 2 x thickness.
void arcOutlineFixed(const cairnlib::Color& color, uint32_t layer, float cx, float cy, float radius,
                     float start_angle, float end_angle, float thickness);
// A texture stretched over a box, untinted (the image command).
void drawImageFixed(uint32_t texture, uint32_t layer, float x, float y, float w, float h);
// The size of text drawn by drawTextFixed at `size`, in UI units (0 x 0 without fonts).
TextExtent measureTextFixed(std::string_view text, float size);

}  // namespace gui
