/*
 * Turns a component's binding into a small typed handle, formats its value as text, and queues the
 * shapes that draw it. The binding builders return a handle with null pointers when the target is
 * null or its tag is not one they take, so callers test the handle before calling load or store,
 * which dereference without a check. The shape helpers that queue commands themselves convert
 * world coordinates to screen pixels through the shared g_view, drop what is culled, then fill a
 * DrawCommand and push it. Text and Bézier curves instead go to cairnlib with their world
 * coordinates unchanged. Because g_view is read at the time of each call, camera and zoom must be
 * set before drawing or measuring.
 */
#include "gui/canvas/node_components/component_support.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/core/mod_param.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::support {

namespace {

template <typename T>
T load(const T& field) {
    // atomic_ref needs a non-const object here, hence the const_cast; the field is only read.
    // Relaxed order prevents torn values but orders nothing between fields, so two loads in a row
    // may come from different audio-thread updates.
    return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void store(T& field, T v) {
    std::atomic_ref<T>(field).store(v, std::memory_order_relaxed);
}

using cairnlib::renderer::DrawCommand;
using cairnlib::renderer::DrawKind;
using cairnlib::renderer::g_view;

// The camera offset is in world units, since it is added before the zoom: x 10 with offset 5 at
// zoom 2 lands on pixel 30.
float sx(float x) { return (x + g_view.camera_offset[0]) * g_view.zoom; }
float sy(float y) { return (y + g_view.camera_offset[1]) * g_view.zoom; }

// Fills only what the shapes share. The caller must still set the member that matches `kind`
// before pushing the command.
DrawCommand command(DrawKind kind, const Color& color, uint32_t layer) {
    DrawCommand c;
    c.kind = kind;
    c.color = cairnlib::renderer::toColorF(color);
    c.z = cairnlib::renderer::layerZ(layer);
    return c;
}

}  // namespace

// --- Bindings -------------------------------------------------------------------------

float FloatBinding::load() const { return support::load(*value); }
// The qualified name is needed: inside the struct, a plain `store` would find this member instead
// of the atomic helper.
void FloatBinding::store(float v) const { support::store(*value, v); }
std::optional<float> FloatBinding::modulated() const {
    if (!param || !support::load(param->modulated)) return std::nullopt;
    const float d = support::load(param->display);
    // Only NaN differs from itself, so a display value that is not a number counts as unmodulated.
    if (d != d) return std::nullopt;
    return d;
}

// Range, default and skew are copied once, so a handle does not follow later changes to them; the
// value itself is reached through the pointer.
FloatBinding floatBinding(const NodeComponent& c) {
    FloatBinding b;
    if (!c.binding.target) return b;
    if (c.binding.tag == BindingTag::float_param) {
        auto* p = static_cast<graph::ModParam*>(c.binding.target);
        b.value = &p->value;
        b.param = p;
        b.min = p->min;
        b.max = p->max;
        b.default_value = p->default_value;
        b.skew = p->skew;
    } else if (c.binding.tag == BindingTag::f32_value) {
        b.value = static_cast<float*>(c.binding.target);
        b.min = c.config.min;
        b.max = c.config.max;
        b.default_value = c.config.default_value;
        b.skew = c.config.skew;
    }
    // The negated comparison catches NaN as well as zero and negative skews, and isfinite catches
    // infinity; all of them become 1.
    if (!(b.skew > 0) || !std::isfinite(b.skew)) b.skew = 1;
    return b;
}

int32_t IntBinding::load() const { return support::load(*value); }
void IntBinding::store(int32_t v) const { support::store(*value, v); }
int32_t IntBinding::shown() const {
    if (param && support::load(param->modulated)) {
        const float d = support::load(param->display);
        // 2147483520 is the largest float below 2^31. Converting a float outside the int32_t range
        // is undefined, so the clamp must come before the cast, which then cuts towards zero: 2.9
        // shows as 2.
        if (d == d) return int32_t(std::clamp(d, -2147483520.0f, 2147483520.0f));
    }
    return load();
}

IntBinding intBinding(const NodeComponent& c) {
    IntBinding b;
    if (!c.binding.target) return b;
    if (c.binding.tag == BindingTag::int_param) {
        auto* p = static_cast<graph::ModIntParam*>(c.binding.target);
        b.value = &p->value;
        b.param = p;
        b.min = p->min;
        b.max = p->max;
        b.default_value = p->default_value;
    } else if (c.binding.tag == BindingTag::u32_field) {
        b.value = static_cast<int32_t*>(c.binding.target);
        b.min = c.config.int_min;
        b.max = c.config.int_max;
        b.default_value = c.config.int_default;
    }
    // Reversed limits are put in order, 10..2 becoming 2..10, so that code clamping to them gets
    // min <= max, which std::clamp requires.
    if (b.max < b.min) std::swap(b.min, b.max);
    return b;
}

// Only bit 0 of a parameter's value counts: 3 reads as true, 2 as false. Storing writes exactly 0
// or 1 and so clears the other bits.
bool BoolBinding::load() const { return param ? (support::load(param->value) & 1) != 0 : support::load(*flag); }
void BoolBinding::store(bool v) const {
    if (param) {
        support::store(param->value, uint8_t(v ? 1 : 0));
    } else {
        support::store(*flag, v);
    }
}
bool BoolBinding::modulated() const { return param && support::load(param->modulated); }
bool BoolBinding::effective() const {
    return modulated() ? (support::load(param->effective_value) & 1) != 0 : load();
}
// A plain flag carries no default of its own, so the caller supplies it as `state_default`.
bool BoolBinding::defaultValue(bool state_default) const {
    return param ? (param->default_value & 1) != 0 : state_default;
}

BoolBinding boolBinding(const NodeComponent& c) {
    BoolBinding b;
    if (!c.binding.target) return b;
    if (c.binding.tag == BindingTag::bool_param) b.param = static_cast<graph::ModToggle*>(c.binding.target);
    if (c.binding.tag == BindingTag::bool_field) b.flag = static_cast<bool*>(c.binding.target);
    return b;
}

// --- Numbers --------------------------------------------------------------------------

float normalised(float value, float min, float max) {
    const float range = max - min;
    // Written as a negation so that a NaN range also gives 0. Results may leave 0..1: with limits
    // 10 and 20, 15 gives 0.5 and 25 gives 1.5.
    if (!(range > 0)) return 0;
    const float n = (value - min) / range;
    return n == n ? n : 0.0f;
}

float roundHalfAway(float v) { return std::round(v); }

std::string_view formatKnobValue(float value, char* out, size_t capacity) {
    // The threshold is tested before rounding, so 999.996 prints as "1000.00" and not "1.00k". The
    // sign is kept: -1500 gives "-1.50k".
    const auto r = std::fabs(value) >= 1000 ? fmt::format_to_n(out, capacity, "{:.2f}k", value / 1000)
                                            : fmt::format_to_n(out, capacity, "{:.2f}", value);
    // format_to_n reports the full length even when it cut the text, so the minimum keeps the view
    // inside `out`. No terminating zero is written.
    return {out, std::min(r.size, capacity)};
}

std::string_view formatMilliseconds(float seconds, char* out, size_t capacity) {
    const auto r = fmt::format_to_n(out, capacity, "{:.0f}ms", double(seconds) * 1000);
    // The limit of 16 includes the "ms". Text that is too long is replaced, not cut, as a
    // shortened number would read as a different time; the "?" is a literal and does not point
    // into `out`.
    if (r.size > 16 || r.size > capacity) return "?";
    return {out, r.size};
}

// --- Drawing --------------------------------------------------------------------------

Color hovered(const Color& base, bool hover) { return hover ? theme::highlight(base) : base; }

Color raise15(const Color& c) {
    // Adds 15% of the distance to 255 and drops the fraction: 55 becomes 85, while 255 stays.
    auto up = [](uint8_t v) { return uint8_t(std::min(255.0f, (255.0f - v) * 0.15f + v)); };
    return {up(c.r), up(c.g), up(c.b), c.a};
}

void fillRect(const Color& color, uint32_t layer, float x, float y, float w, float h) {
    const float X = sx(x), Y = sy(y), W = w * g_view.zoom, H = h * g_view.zoom;
    if (cairnlib::renderer::isCulled(X, Y, X + W, Y + H)) return;
    DrawCommand c = command(DrawKind::rect, color, layer);
    c.rect = {X, Y, W, H};
    cairnlib::renderer::pushCommand(c);
}

void fillRounded(const Color& color, uint32_t layer, float x, float y, float w, float h, float radius) {
    if (!(w > 0) || !(h > 0)) return;
    const float X = sx(x), Y = sy(y), W = w * g_view.zoom, H = h * g_view.zoom;
    if (cairnlib::renderer::isCulled(X, Y, X + W, Y + H)) return;
    DrawCommand c = command(DrawKind::rounded_rect, color, layer);
    // The radius is limited to half the shorter side in world units, then scaled: a 20 by 10 box
    // with radius 8 gets 5, which is 10 pixels at zoom 2.
    c.rounded_rect = {X, Y, W, H, std::min(radius, std::min(w, h) / 2) * g_view.zoom};
    cairnlib::renderer::pushCommand(c);
}

void outlineRounded(const Color& color, uint32_t layer, float x, float y, float w, float h, float radius,
                    float pixels) {
    if (!(w > 0) || !(h > 0)) return;
    const float X = sx(x), Y = sy(y), W = w * g_view.zoom, H = h * g_view.zoom;
    if (cairnlib::renderer::isCulled(X, Y, X + W, Y + H)) return;
    DrawCommand c = command(DrawKind::rounded_rect_outline, color, layer);
    c.rounded_rect_outline = {X, Y, W, H, std::min(radius, std::min(w, h) / 2) * g_view.zoom, pixels};
    cairnlib::renderer::pushCommand(c);
}

void arc(const Color& color, uint32_t layer, float cx, float cy, float r, float a0, float a1, float pixels) {
    if (!(r > 0)) return;
    const float X = sx(cx), Y = sy(cy), R = r * g_view.zoom;
    if (cairnlib::renderer::isCulled(X - R, Y - R, X + R, Y + R)) return;
    DrawCommand c = command(DrawKind::arc_outline, color, layer);
    // The command takes half the band's width, so a 4 pixel arc passes 2; ring does the same.
    c.arc_outline = {X, Y, R, a0, a1, pixels / 2};
    cairnlib::renderer::pushCommand(c);
}

void line(const Color& color, uint32_t layer, float x1, float y1, float x2, float y2, float pixels) {
    const float X1 = sx(x1), Y1 = sy(y1), X2 = sx(x2), Y2 = sy(y2);
    // A horizontal or vertical line has a bounding box without area, so the box is widened by the
    // stroke on every side before the culling test.
    if (cairnlib::renderer::isCulled(std::min(X1, X2) - pixels, std::min(Y1, Y2) - pixels,
                                     std::max(X1, X2) + pixels, std::max(Y1, Y2) + pixels))
        return;
    DrawCommand c = command(DrawKind::line, color, layer);
    c.line = {X1, Y1, X2, Y2, pixels};
    cairnlib::renderer::pushCommand(c);
}

void text(std::string_view s, const Color& color, uint32_t layer, float x, float y, float size) {
    if (s.empty()) return;
    cairnlib::drawText(s, color, layer, x, y, size);
}

float textWidth(std::string_view s, float size) {
    const float zoom = g_view.zoom;
    if (!(zoom > 0) || s.empty()) return 0;
    // Text is measured at a whole pixel size of at least 1, then converted back. Size 12 at zoom
    // 1.3 is measured at 16 pixels, so the world width can shift slightly as the zoom changes.
    const auto pixels = uint32_t(std::max(1.0f, std::round(size * zoom)));
    return cairnlib::renderer::measureText(s, pixels).width / zoom;
}

// The result is a view into the caller's text, which must outlive it. Each cut measures the
// remainder again, so the cost grows with the number of cuts.
std::string_view fitText(std::string_view s, float size, float width) {
    if (!(width > 0)) return {};
    while (!s.empty() && textWidth(s, size) > width) s.remove_suffix(1);
    return s;
}

void centredText(std::string_view s, const Color& color, uint32_t layer, float cx, float top, float size) {
    text(s, color, layer, cx - textWidth(s, size) / 2, top, size);
}

// At zoom 3, 2 units give 6 pixels; at zoom 0.5 the second argument wins and the stroke stays 2
// pixels.
float strokePixels(float world_units) { return std::max(world_units * g_view.zoom, world_units); }

Color withAlpha(Color color, uint8_t alpha) {
    color.a = alpha;
    return color;
}

void disc(const Color& color, uint32_t layer, float cx, float cy, float r) {
    if (!(r > 0)) return;
    const float X = sx(cx), Y = sy(cy), R = r * g_view.zoom;
    if (cairnlib::renderer::isCulled(X - R, Y - R, X + R, Y + R)) return;
    DrawCommand c = command(DrawKind::circle, color, layer);
    c.circle = {X, Y, R};
    cairnlib::renderer::pushCommand(c);
}

void ring(const Color& color, uint32_t layer, float cx, float cy, float r, float pixels) {
    if (!(r > 0)) return;
    const float X = sx(cx), Y = sy(cy), R = r * g_view.zoom;
    // The culling box includes the stroke, which reaches beyond the radius; otherwise a ring just
    // off the edge would lose its visible rim.
    if (cairnlib::renderer::isCulled(X - R - pixels, Y - R - pixels, X + R + pixels, Y + R + pixels)) return;
    DrawCommand c = command(DrawKind::circle_outline, color, layer);
    c.circle_outline = {X, Y, R, pixels / 2};
    cairnlib::renderer::pushCommand(c);
}

void triangle(const Color& color, uint32_t layer, float x0, float y0, float x1, float y1, float x2, float y2) {
    const float X0 = sx(x0), Y0 = sy(y0), X1 = sx(x1), Y1 = sy(y1), X2 = sx(x2), Y2 = sy(y2);
    if (cairnlib::renderer::isCulled(std::min({X0, X1, X2}), std::min({Y0, Y1, Y2}), std::max({X0, X1, X2}),
                                     std::max({Y0, Y1, Y2})))
        return;
    DrawCommand c = command(DrawKind::triangle, color, layer);
    c.triangle = {X0, Y0, X1, Y1, X2, Y2};
    cairnlib::renderer::pushCommand(c);
}

void bezier(const Color& color, uint32_t layer, const float (&p)[4][2], float pixels) {
    // The width is divided by the zoom only above 1: 3 pixels become 1.5 at zoom 2 but stay 3 at
    // zoom 0.5. The maximum also rules out dividing by zero.
    cairnlib::drawBezierCurveCubicV(color, layer, {p[0][0], p[0][1]}, {p[1][0], p[1][1]}, {p[2][0], p[2][1]},
                                    {p[3][0], p[3][1]}, pixels / std::max(g_view.zoom, 1.0f));
}

}  // namespace gui::canvas::node_components::support
