#pragma once
// What the control kinds share beyond the framework: reading and writing a bound value
// (plain field or modulatable parameter) race-free with the audio thread, the value
// texts, and world-space drawing with the canvas camera. Main thread only.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "cairnlib/color.h"
#include "gui/nodes/gui_node.h"

namespace gui::canvas::node_components::support {

using cairnlib::Color;

// --- Bound values -------------------------------------------------------------------
// Every read and write of a value the audio thread also reads or writes goes through
// a relaxed atomic access of the field, so the two threads never race.

// A field of the node's data that the audio thread writes, read without a race.
template <typename T>
T loadShared(const T& field) {
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}

// A float binding: f32_value (range, default and skew from the component's settings)
// or float_param (from the parameter). `param` is null for a plain float.
struct FloatBinding {
    float* value = nullptr;
    graph::ModParam* param = nullptr;
    float min = 0, max = 1, default_value = 0, skew = 1;
    explicit operator bool() const { return value != nullptr; }
    float load() const;
    void store(float v) const;
    // The modulated value while a cable drives the parameter and it is a number.
    std::optional<float> modulated() const;
};
FloatBinding floatBinding(const NodeComponent& c);

// An integer binding: u32_field (range and default from the settings) or int_param.
struct IntBinding {
    int32_t* value = nullptr;
    graph::ModIntParam* param = nullptr;
    int32_t min = 0, max = 1, default_value = 0;
    explicit operator bool() const { return value != nullptr; }
    int32_t load() const;
    void store(int32_t v) const;
    // What the control shows: the modulated value (as an integer) while modulated and a
    // number, else the value.
    int32_t shown() const;
};
IntBinding intBinding(const NodeComponent& c);

// A bool binding: bool_field or bool_param.
struct BoolBinding {
    bool* flag = nullptr;                // bool_field
    graph::ModToggle* param = nullptr;   // bool_param
    explicit operator bool() const { return flag != nullptr || param != nullptr; }
    bool load() const;
    void store(bool v) const;
    bool modulated() const;
    bool effective() const;  // the gate's value while modulated, else the value
    bool defaultValue(bool state_default) const;
};
BoolBinding boolBinding(const NodeComponent& c);

// --- Numbers ------------------------------------------------------------------------

// (value - min) / (max - min), 0 for an empty or inverted range or a NaN; not clamped.
float normalised(float value, float min, float max);
// Rounds half away from zero.
float roundHalfAway(float v);
// A knob's value text: magnitude 1000 or more as thousands with two decimals and "k"
// (1500 -> "1.50k"), else two decimals. Written into `out` (at least 32 bytes).
std::string_view formatKnobValue(float value, char* out, size_t capacity);
// A free sync time in seconds as whole milliseconds ("250ms"); "?" beyond 16 characters.
std::string_view formatMilliseconds(float seconds, char* out, size_t capacity);

// --- Display geometry ---------------------------------------------------------------

// A rectangle in world units.
struct Box {
    float x, y, w, h;
};
// The component's rectangle (grid units) in world units, inset by `by` on every side.
inline Box inset(const ComponentRect& r, float by) {
    return {r.x * 10 + by, r.y * 10 + by, r.width * 10 - 2 * by, r.height * 10 - 2 * by};
}
// The binding's target when the binding is of `tag`, else null.
template <typename T>
T* bound(const NodeComponent& c, BindingTag tag) {
    return c.binding.tag == tag ? static_cast<T*>(c.binding.target) : nullptr;
}

// --- Drawing (world units) ----------------------------------------------------------

Color hovered(const Color& base, bool hover);  // the theme highlight of fg, mg or accent
Color raise15(const Color& base);               // r, g, b raised 15% towards 255
void fillRect(const Color& color, uint32_t layer, float x, float y, float w, float h);
void fillRounded(const Color& color, uint32_t layer, float x, float y, float w, float h, float radius);
// Outline with a line width in pixels (not scaled by the zoom).
void outlineRounded(const Color& color, uint32_t layer, float x, float y, float w, float h, float radius,
                    float pixels);
// An arc band of `pixels` width from angle a0 to a1 (radians, clockwise on screen).
void arc(const Color& color, uint32_t layer, float cx, float cy, float r, float a0, float a1, float pixels);
void line(const Color& color, uint32_t layer, float x1, float y1, float x2, float y2, float pixels);
void text(std::string_view s, const Color& color, uint32_t layer, float x, float y, float size);
// Width of `s` at world text size `size`, in world units.
float textWidth(std::string_view s, float size);
// `s` cut from its end, one character at a time, until it fits `width`; empty when
// width is not positive.
std::string_view fitText(std::string_view s, float size, float width);
void centredText(std::string_view s, const Color& color, uint32_t layer, float cx, float top, float size);

// The displays' shapes, in world units. Stroke widths given as `pixels` are not scaled;
// strokePixels gives a width of so many world units that is never thinner than as many
// pixels.
float strokePixels(float world_units);
Color withAlpha(Color color, uint8_t alpha);
void disc(const Color& color, uint32_t layer, float cx, float cy, float r);
void ring(const Color& color, uint32_t layer, float cx, float cy, float r, float pixels);
void triangle(const Color& color, uint32_t layer, float x0, float y0, float x1, float y1, float x2, float y2);
// A cubic Bézier from p0 to p3 with control points p1, p2 ({x, y} pairs).
void bezier(const Color& color, uint32_t layer, const float (&p)[4][2], float pixels);

}  // namespace gui::canvas::node_components::support
