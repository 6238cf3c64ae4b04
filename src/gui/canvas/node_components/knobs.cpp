/*
 * Lets the pointer change bound values and draws them as dials or a fader. An update resolves the
 * component's binding, turns the value into a 0..1 position, looks for a new press, and otherwise
 * carries on a running drag by mapping the pointer back to a value. The draw functions resolve the
 * same binding again and only read it. The drag in progress lives in CanvasState under the node id
 * and component index. Input is used up by clearing fields there, so a component updated earlier
 * in the frame gets it first.
 */
#include "gui/canvas/node_components/knobs.h"

#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cairnlib/renderer.h"
#include "graph/core/mod_param.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/canvas_state.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::knobs {

namespace s = support;

namespace {

constexpr float pi = std::numbers::pi_v<float>;
// The sweep covers 270 degrees, with -π/2, straight up, exactly halfway; the bipolar arc in
// drawArcs relies on that midpoint.
constexpr float sweep_start = -5 * pi / 4;
constexpr float sweep_end = pi / 4;

// The drawn position: normalised, shaped by 1 / skew, clamped.
float shapedPosition(float value, float min, float max, float skew) {
    float n = s::normalised(value, min, max);
    // Undoes the pow(p, skew) of the updates: with skew 2, a value a quarter of the way along the
    // range gives 0.25^(1/2) = 0.5, the top of the dial. A value below min makes n negative, which
    // pow could turn into NaN, so it skips the shaping.
    if (skew != 1 && n > 0) n = std::pow(n, 1 / skew);
    return std::clamp(n, 0.0f, 1.0f);
}

// Zero means no snapping. A missing, negative, NaN or infinite step also comes out as 0, so
// callers need only test step > 0 before dividing by it.
float snapStep(const NodeComponent& c) {
    const float step = c.config.snap_step.value_or(0.0f);
    return step > 0 && std::isfinite(step) ? step : 0.0f;
}

// The shared start of the knob family's update: hover, the Ctrl gesture, the double
// click and the press. True when the update is done for this frame.
enum class Press { none, handled, reset };
Press knobPress(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index,
                ModPortRoute route, float position) {
    const bool active = isActive(gui, node_id, index);
    const bool hit = hitTest(gui, rect);
    // A knob being dragged stays highlighted when the pointer leaves it. The flag is set ahead of
    // the early returns so that no path leaves it stale.
    c.state.hovered = hit || active;
    if (!hit) return Press::none;
    if (modPortGesture(gui, node_id, index, hit, route)) return Press::handled;
    // Tested before the plain press, because the second click of a pair is a press too and would
    // start a drag instead.
    if (takeDoubleClick(gui, hit)) return Press::reset;
    if (gui.left_pressed) {
        beginDrag(gui, node_id, index, storedPosition(position), true);
        takePress(gui);
        return Press::handled;
    }
    return Press::none;
}

bool dragging(const CanvasState& gui, uint16_t node_id, uint8_t index) {
    return isActive(gui, node_id, index) && gui.left_down && gui.value_drag.value_valid && gui.value_drag.press_valid;
}

// Looks at left_released alone, so clearing left_down earlier in the same update does not keep the
// drag from ending.
void endOnRelease(CanvasState& gui, uint16_t node_id, uint8_t index) {
    if (isActive(gui, node_id, index) && gui.left_released) endDrag(gui);
}

// --- Drawing ----------------------------------------------------------------------------

struct KnobGeometry {
    float cx, cy, r;
};
KnobGeometry knobGeometry(const ComponentRect& rect) {
    // One rectangle unit is 10 drawing units. The vertical centre also comes from the width, which
    // keeps the dial in a square at the top and leaves extra height for text: 4 by 5 at the origin
    // gives centre (20, 20) and radius 18.5.
    return {rect.x * 10 + rect.width * 5, rect.y * 10 + rect.width * 5, rect.width * 5 - 1.5f};
}

// The value arc, the track and (when `modulated` is given) the modulation arc.
void drawArcs(const KnobGeometry& g, float n, bool bipolar, std::optional<float> modulated, const s::Color& c,
              float zoom) {
    const float thick = std::max(1.5f * zoom, 1.5f), thin = std::max(0.5f * zoom, 0.5f);
    const float a = knobAngle(n), top = -pi / 2;
    // A bipolar arc grows from the top towards the value on either side. Positions next to the
    // arc's origin would give an arc of almost no length, so they draw none.
    if (!bipolar) {
        if (n > 0.0001f) s::arc(c, 1, g.cx, g.cy, g.r, sweep_start, a, thick);
    } else if (n < 0.4999f) {
        s::arc(c, 1, g.cx, g.cy, g.r, a, top, thick);
    } else if (n > 0.5001f) {
        s::arc(c, 1, g.cx, g.cy, g.r, top, a, thick);
    }
    s::arc(c, 2, g.cx, g.cy, g.r, sweep_start, sweep_end, thin);
    if (modulated) {
        const float m = knobAngle(std::clamp(*modulated, 0.0f, 1.0f));
        // Runs one unit outside the value arc, between the base and the modulated position.
        // Modulation can pull either way, so min and max put the smaller angle first.
        if (std::fabs(m - a) > 0.0001f) s::arc(theme::accent, 3, g.cx, g.cy, g.r + 1, std::min(a, m), std::max(a, m), thin);
    }
}

void knobText(std::string_view text, const s::Color& c, const ComponentRect& rect) {
    s::centredText(text, c, 3, rect.x * 10 + rect.width * 5, rect.y * 10 + rect.height * 10 - 6.5f, 5);
}

}  // namespace

float knobAngle(float n) { return sweep_start + n * 3 * pi / 2; }

// --- knob ---------------------------------------------------------------------------------

void updateKnob(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const s::FloatBinding b = s::floatBinding(c);
    if (!b) return;
    const float value = b.load();
    float n = s::normalised(value, b.min, b.max);
    if (b.skew != 1 && n > 0) n = std::pow(n, 1 / b.skew);
    switch (knobPress(gui, c, rect, node_id, index, ModPortRoute::through_container, n)) {
    case Press::handled: return;
    case Press::reset: b.store(b.default_value); return;
    case Press::none: break;
    }
    if (dragging(gui, node_id, index)) {
        // Until the pointer has moved vertically nothing is written, so a plain click cannot shift
        // the value through rounding in the stored position or the skew curve.
        if (gui.mouse_world_raw[1] != gui.value_drag.press[1]) {
            float p = verticalDragPosition(gui);
            if (b.skew != 1) p = std::pow(p, b.skew);
            float v = b.min + (b.max - b.min) * p;
            const float step = snapStep(c);
            // Multiples count from 0, not from min: step 0.5 takes 1.3 to 0.5 * round(2.6) = 1.5.
            // Holding Shift suspends snapping.
            if (step > 0 && !gui.shift) v = step * s::roundHalfAway(v / step);
            // A parameter covers 70% of the remaining distance in each frame, which smooths the
            // motion: towards a steady 10 it goes 0, 7, 9.1. Other targets take the new value at
            // once.
            b.store(b.param ? value + (v - value) * 0.7f : v);
        }
        // Marks the held button as used, so components updated later in this frame do not act on
        // it.
        gui.left_down = 0;
    }
    endOnRelease(gui, node_id, index);
}

void drawKnob(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const s::FloatBinding b = s::floatBinding(c);
    if (!b) return;
    const bool hover = c.state.hovered;
    const s::Color color = s::hovered(theme::fg, hover);
    const float value = b.load();
    const float n = shapedPosition(value, b.min, b.max, b.skew);
    std::optional<float> mod;
    if (const auto m = b.modulated()) mod = shapedPosition(*m, b.min, b.max, b.skew);
    drawArcs(knobGeometry(rect), n, c.config.centered, mod, color, zoom);
    char buffer[32];
    const bool caption = !hover && !c.config.show_value && !c.label.empty();
    // The formatted text may point into buffer, which therefore has to outlive this call.
    knobText(caption ? c.label : s::formatKnobValue(value, buffer, sizeof buffer), color, rect);
}

// --- knob_int -----------------------------------------------------------------------------

void updateKnobInt(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const s::IntBinding b = s::intBinding(c);
    if (!b) return;
    const float n = s::normalised(float(b.load()), float(b.min), float(b.max));
    switch (knobPress(gui, c, rect, node_id, index, ModPortRoute::through_container, n)) {
    case Press::handled: return;
    case Press::reset: b.store(b.default_value); return;
    case Press::none: break;
    }
    if (dragging(gui, node_id, index)) {
        if (gui.mouse_world_raw[1] != gui.value_drag.press[1]) {
            const float p = verticalDragPosition(gui);
            // The subtraction is done in 64 bits because max - min of two int32_t values can
            // overflow. The fraction is dropped: 0..10 at position 0.57 gives 5.
            auto v = int64_t(std::trunc(double(b.min) + double(int64_t(b.max) - b.min) * double(p)));
            // A step below 1 is cut to 0, which turns snapping off.
            const auto step = int64_t(snapStep(c));
            // Adding half a step before the integer division rounds a positive value to the
            // nearest multiple: with step 4, 5 becomes 4 and 6 becomes 8.
            if (step > 0 && !gui.shift) v = step * ((v + step / 2) / step);
            // The clamp comes after the snap because snapping can leave the range: with 0..10 and
            // step 4, 10 becomes 12 and is brought back to 10.
            b.store(int32_t(std::clamp<int64_t>(v, b.min, b.max)));
        }
        gui.left_down = 0;
    }
    endOnRelease(gui, node_id, index);
}

void drawKnobInt(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const s::IntBinding b = s::intBinding(c);
    if (!b) return;
    const bool hover = c.state.hovered;
    const s::Color color = s::hovered(theme::fg, hover);
    const int32_t value = b.load();
    const float n = std::clamp(s::normalised(float(value), float(b.min), float(b.max)), 0.0f, 1.0f);
    std::optional<float> mod;
    if (b.param && b.shown() != value) mod = s::normalised(float(b.shown()), float(b.min), float(b.max));
    drawArcs(knobGeometry(rect), n, c.config.centered, mod, color, zoom);
    char buffer[16];
    const auto r = fmt::format_to_n(buffer, sizeof buffer, "{}", value);
    const bool caption = !hover && !c.config.show_value && !c.label.empty();
    knobText(caption ? c.label : std::string_view(buffer, std::min(r.size, sizeof buffer)), color, rect);
}

// --- sync_knob ----------------------------------------------------------------------------

namespace {

// A short-lived view of a sync_knob binding. A null b means the component is not bound to one;
// synced, division and setDivision dereference b untested, so callers check it first.
struct Sync {
    const graph::SyncKnobBinding* b = nullptr;
    s::FloatBinding free;
    int32_t count = 0;
    // atomic_ref gives indivisible access to a plain field that other threads may use in the same
    // way. Relaxed order promises nothing about the order of the flag and the division.
    bool synced() const { return b->sync && std::atomic_ref<bool>(*b->sync).load(std::memory_order_relaxed); }
    int32_t division() const {
        return b->division ? std::atomic_ref<int32_t>(*b->division).load(std::memory_order_relaxed) : 0;
    }
    void setDivision(int32_t d) const {
        if (b->division) std::atomic_ref<int32_t>(*b->division).store(d, std::memory_order_relaxed);
    }
    // 1 - division / (count - 1): the first, longest division at the right end.
    float divisionPosition(float d) const {
        // With 5 options, division 1 sits at 1 - 1/4 = 0.75. One option or none leaves no range to
        // divide by, so the position is fixed at 1.
        return count > 1 ? std::clamp(1 - d / float(count - 1), 0.0f, 1.0f) : 1.0f;
    }
};

Sync syncOf(const NodeComponent& c) {
    Sync s;
    if (c.binding.tag != BindingTag::sync_knob || !c.binding.target) return s;
    s.b = static_cast<const graph::SyncKnobBinding*>(c.binding.target);
    if (s.b->value) {
        // floatBinding works from a component, so it gets a copy that points at the float target
        // and keeps the other settings; c itself is not changed.
        NodeComponent free_view = c;
        free_view.binding = {BindingTag::float_param, s.b->value};
        s.free = support::floatBinding(free_view);
    }
    s.count = int32_t(std::min<size_t>(s.b->division_options.size(), 1u << 20));
    return s;
}

}  // namespace

void updateSyncKnob(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const Sync sync = syncOf(c);
    if (!sync.b || !sync.free) return;
    // With an empty option list the knob acts as a free one, so count - 1 is at least 0 wherever
    // synced is true.
    const bool synced = sync.synced() && sync.count > 0;
    const s::FloatBinding& f = sync.free;
    const float value = f.load();
    float n;
    if (synced) {
        n = sync.divisionPosition(float(sync.division()));
    } else {
        n = s::normalised(value, f.min, f.max);
        if (f.skew != 1 && n > 0) n = std::pow(n, 1 / f.skew);
    }
    switch (knobPress(gui, c, rect, node_id, index, ModPortRoute::node, n)) {
    case Press::handled: return;
    case Press::reset:
        if (synced) {
            // A double click selects index 7, or the last option in a shorter list: 5 options give
            // index 4.
            sync.setDivision(std::min(7, sync.count - 1));
        } else {
            f.store(f.default_value);
        }
        return;
    case Press::none: break;
    }
    if (dragging(gui, node_id, index)) {
        if (gui.mouse_world_raw[1] != gui.value_drag.press[1]) {
            float p = verticalDragPosition(gui);
            if (synced) {
                // Undoes divisionPosition: with 5 options, position 0.75 gives (1 - 0.75) * 4 = 1.
                // The index is stored at once, without the gradual approach used for the free
                // time.
                const float d = s::roundHalfAway((1 - p) * float(sync.count - 1));
                sync.setDivision(int32_t(std::clamp(d, 0.0f, float(sync.count - 1))));
            } else {
                if (f.skew != 1) p = std::pow(p, f.skew);
                const float v = f.min + (f.max - f.min) * p;
                f.store(value + (v - value) * 0.7f);
            }
        }
        gui.left_down = 0;
    }
    endOnRelease(gui, node_id, index);
}

void drawSyncKnob(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const Sync sync = syncOf(c);
    if (!sync.b || !sync.free) return;
    const bool hover = c.state.hovered;
    const s::Color color = s::hovered(theme::fg, hover);
    const bool synced = sync.synced() && sync.count > 0;
    const s::FloatBinding& f = sync.free;
    // Used as an index below, so a stored division outside the list is pulled back. The inner max
    // keeps the bounds in order for an empty list, as std::clamp requires.
    const int32_t division = std::clamp(sync.division(), 0, std::max(sync.count - 1, 0));
    float n;
    std::optional<float> mod;
    if (synced) {
        n = sync.divisionPosition(float(division));
        if (sync.b->shown_division) {
            const float m = s::loadShared(*sync.b->shown_division);
            // Only NaN differs from itself; it means there is no modulated division, and no second
            // arc is drawn.
            if (m == m) mod = sync.divisionPosition(m);
        }
    } else {
        n = shapedPosition(f.load(), f.min, f.max, f.skew);
        if (const auto m = f.modulated()) mod = shapedPosition(*m, f.min, f.max, f.skew);
    }
    drawArcs(knobGeometry(rect), n, false, mod, color, zoom);
    char buffer[32];
    std::string_view text;
    if (!hover && !c.label.empty()) {
        text = c.label;
    } else if (synced) {
        text = sync.b->division_options[size_t(division)];
    } else {
        text = s::formatMilliseconds(f.load(), buffer, sizeof buffer);
    }
    knobText(text, color, rect);
}

// --- slider -------------------------------------------------------------------------------

void updateSlider(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const s::FloatBinding b = s::floatBinding(c);
    if (!b) return;
    const bool active = isActive(gui, node_id, index);
    const bool hit = hitTest(gui, rect);
    const bool vertical = c.config.vertical;
    const float step = snapStep(c);
    // The bounds are sorted because std::clamp needs them in order even if min lies above max.
    const float lo = std::min(b.min, b.max), hi = std::max(b.min, b.max);
    // A parameter moves 20% of the way in each call: from 0 towards 1 it reaches 0.2, then 0.36.
    auto put = [&](float v) {
        v = std::clamp(v, lo, hi);
        const float value = b.load();
        b.store(b.param ? value + (v - value) * 0.2f : v);
    };
    auto fractionAt = [&](float mx, float my) {
        // Dividing by 10 brings the mouse into rectangle units. y grows downwards, so the fraction
        // is flipped to put 1 at the top.
        if (vertical) return rect.height > 0 ? 1 - (my / 10 - rect.y) / rect.height : 0.0f;
        return rect.width > 0 ? (mx / 10 - rect.x) / rect.width : 0.0f;
    };
    auto snapped = [&](float v) { return step > 0 && !gui.shift ? step * std::round(v / step) : v; };
    c.state.hovered = hit || active;
    if (hit) {
        if (takeDoubleClick(gui, hit)) {
            b.store(b.default_value);
            return;
        }
        if (gui.left_pressed) {
            gui.active_component = {node_id, index, true};
            put(snapped(b.min + (b.max - b.min) * fractionAt(gui.mouse_world[0], gui.mouse_world[1])));
            gui.value_drag = {0, gui.mouse_world, 1, 1};
            takePress(gui);
            return;
        }
    }
    if (active && gui.left_down) {
        // Shift changes from following the pointer to relative movement at a quarter of the speed:
        // on a slider 10 units wide, moving 20 to the right adds 20 * 0.25 / 100 = 5% of the range
        // before put scales it.
        if (gui.shift) {
            float u = b.load();
            if (gui.value_drag.press_valid) {
                const float d = vertical ? (gui.mouse_world[1] - gui.value_drag.press[1]) * -0.25f / (rect.height * 10)
                                         : (gui.mouse_world[0] - gui.value_drag.press[0]) * 0.25f / (rect.width * 10);
                if (std::isfinite(d)) u += (b.max - b.min) * d;
                // Moved along each frame so that d holds just the latest movement; otherwise the
                // same distance would be added again.
                gui.value_drag.press = gui.mouse_world;
            }
            put(u);
        } else {
            const float f = std::clamp(fractionAt(gui.mouse_world[0], gui.mouse_world[1]), 0.0f, 1.0f);
            put(snapped(b.min + (b.max - b.min) * f));
        }
        gui.left_down = 0;
    }
    if (active && gui.left_released) gui.active_component = {};
}

void drawSlider(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const s::FloatBinding b = s::floatBinding(c);
    if (!b) return;
    const bool hover = c.state.hovered;
    const s::Color color = s::hovered(theme::fg, hover);
    const bool show_text = c.config.text;
    const float x0 = rect.x * 10 + 1.5f, y0 = rect.y * 10 + 1.5f;
    const float W = rect.width * 10 - 3, H = rect.height * 10 - 3 - (show_text ? 6.5f : 0);
    const float value = b.load();
    const float f = std::clamp(s::normalised(value, b.min, b.max), 0.0f, 1.0f);
    s::outlineRounded(color, 1, x0, y0, W, H, 2, std::max(0.75f * zoom, 0.75f));
    if (c.config.vertical) {
        const float len = f * (H - 3);
        // A vertical bar stands on the bottom edge, so its top is the inner height less its
        // length.
        if (len > 0.5f) s::fillRounded(color, 2, x0 + 1.5f, y0 + 1.5f + (H - 3) - len, W - 3, len, 1);
    } else {
        const float len = f * (W - 3);
        if (len > 0.5f) s::fillRounded(color, 2, x0 + 1.5f, y0 + 1.5f, len, H - 3, 1);
    }
    if (!show_text) return;
    char buffer[32];
    std::string_view text = c.label;
    if (hover || c.config.show_value || c.label.empty()) {
        const auto r = fmt::format_to_n(buffer, sizeof buffer, "{:.2f}", value);
        text = {buffer, std::min(r.size, sizeof buffer)};
    }
    knobText(text, color, rect);
}

void registerKinds() {
    registerComponentKind(ComponentKind::knob, onCanvas<updateKnob>, drawKnob);
    registerComponentKind(ComponentKind::knob_int, onCanvas<updateKnobInt>, drawKnobInt);
    registerComponentKind(ComponentKind::sync_knob, onCanvas<updateSyncKnob>, drawSyncKnob);
    registerComponentKind(ComponentKind::slider, onCanvas<updateSlider>, drawSlider);
}

}  // namespace gui::canvas::node_components::knobs
