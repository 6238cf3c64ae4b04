/*
 * Handles option lists, dragged numbers and passive displays on the canvas. Updates resolve a
 * binding, test the pointer against the component's rectangle and store the new value; draws
 * resolve the binding again and work from what they find. An open dropdown is recorded twice, in
 * its own DropdownState and in the canvas-wide open_popup, and the two have to change together.
 * The drag fields share the canvas's single drag record, which holds the value and pointer
 * position at the press. The scope draws from a copy of a sample ring that is filled elsewhere.
 */
#include "gui/canvas/node_components/menus.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "graph/core/mod_param.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_components/store_dropdowns.h"
#include "gui/canvas/canvas_state.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::menus {

namespace s = support;

namespace {

struct Inset {
    float x, y, w, h;
};
// Converts rectangle units to drawing units, 10 to 1, and takes 1.5 off each side: a 10 by 2
// rectangle at the origin becomes 97 by 17 at (1.5, 1.5).
Inset inset(const ComponentRect& r) { return {r.x * 10 + 1.5f, r.y * 10 + 1.5f, r.width * 10 - 3, r.height * 10 - 3}; }

float outlineWidth(float zoom) { return std::max(zoom, 1.0f); }

// --- dropdown_menu ------------------------------------------------------------------------

void closeList(CanvasState& gui, DropdownState& state) {
    state.open = false;
    gui.open_popup = {};
}

void updateDropdown(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    DropdownState& state = c.state.as<DropdownState>();
    const size_t count = optionCount(c);
    const s::IntBinding b = s::intBinding(c);
    // Done first, so that a popup whose owner has gone or closed does not block this dropdown from
    // opening.
    validateOpenPopup(gui);
    if (count == 0 || !b) {
        // A list that loses its options or its binding while open is closed here, since the code
        // below could no longer do it.
        if (state.open) closeList(gui, state);
        return;
    }
    const auto n = int32_t(std::min<size_t>(count, 1u << 20));
    // These are the bounds of inset() in rectangle units, 0.15 being 1.5 / 10, so the tested box
    // matches the drawn one. R is the height of the box and of each row in the list.
    const float x0 = rect.x + 0.15f, y0 = rect.y + 0.15f, W = rect.width - 0.3f, R = rect.height - 0.3f;
    const float mx = gui.mouse_world[0] / 10, my = gui.mouse_world[1] / 10;
    state.hovered_option = -1;
    const bool over_box = mx >= x0 && mx <= x0 + W && my >= y0 && my <= y0 + R;
    c.state.hovered = over_box;
    if (over_box) {
        if (modPortGesture(gui, node_id, index, true, ModPortRoute::node)) return;
        if (gui.left_pressed) {
            if (state.open) {
                // A press on the box of an open list closes it and is used up, so nothing else
                // reacts to the same click.
                closeList(gui, state);
                takePress(gui);
            } else if (!gui.open_popup.active) {
                state.open = true;
                state.scroll = 0;
                gui.open_popup = {node_id, index, true};
                takePress(gui);
            }
            return;
        }
    }
    if (!state.open) return;
    const int32_t rows = std::min(n, visible_rows);
    const float list_top = y0 + R;
    const bool over_list = mx >= x0 && mx <= x0 + W && my >= list_top && my <= list_top + R * float(rows);
    if ((over_box || over_list) && gui.scroll != 0 && n > visible_rows) {
        // The offset stops where the last option reaches the bottom row. Clearing gui.scroll
        // afterwards marks the wheel movement as used for this frame.
        state.scroll = std::clamp(state.scroll + int32_t(gui.scroll), 0, n - visible_rows);
        gui.scroll = 0;
    }
    if (over_list && R > 0) {
        // The row under the pointer plus the scroll offset: 2.4 rows below the top with an offset
        // of 3 gives option 5.
        const int32_t i = state.scroll + int32_t(std::floor((my - list_top) / R));
        // The list test includes its bottom edge, where the row number is one too high: 4
        // unscrolled options give 4 there, which is rejected.
        if (i >= 0 && i < n) {
            state.hovered_option = i;
            if (gui.left_pressed) {
                b.store(i);
                closeList(gui, state);
                takePress(gui);
            }
        }
    } else if (!over_box && gui.left_pressed) {
        closeList(gui, state);  // the press stays for what lies under it
    }
}

void drawDropdown(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const size_t count = optionCount(c);
    const s::IntBinding b = s::intBinding(c);
    if (count == 0 || !b) return;
    const DropdownState& state = c.state.as<DropdownState>();
    const auto n = int32_t(std::min<size_t>(count, 1u << 20));
    const Inset r = inset(rect);
    const float x = r.x, y = r.y, w = r.w, rh = r.h;
    const bool open = state.open;
    const s::Color color = s::hovered(theme::fg, c.state.hovered && !open);
    // An open list extends over whatever lies below the box, so it moves from layers 2 and 3 up to
    // 8 and 9.
    const uint32_t fill_layer = open ? 8 : 2, line_layer = open ? 9 : 3;
    const int32_t rows = std::min(n, visible_rows);
    s::fillRounded(theme::bg, fill_layer, x, y, w, open ? rh * float(rows + 1) : rh, 2);
    s::outlineRounded(color, line_layer, x, y, w, open ? rh * float(rows + 1) : rh, 2, 1);
    if (!c.label.empty()) s::centredText(c.label, color, fill_layer, x + w / 2, y + rh - 6.5f, 5);
    // The stored index may lie outside the current list, so it is clamped for display; the stored
    // value is left as it is.
    const int32_t shown = std::clamp(b.load(), 0, n - 1);
    s::text(s::fitText(optionAt(c, size_t(shown)), 5, w - 10), color, fill_layer, x + 5, y + (rh - 5) / 2, 5);
    if (!open) return;
    const bool bar = n > visible_rows;
    for (int32_t k = 0; k < rows; ++k) {
        const int32_t i = state.scroll + k;
        // The offset can be out of date if the list has become shorter since it was scrolled.
        if (i >= n) break;
        const float top = y + rh * float(k + 1);
        s::line(theme::fg, line_layer, x + 1, top, x + w - 1, top, 1);
        const s::Color tc = i == state.hovered_option ? theme::fg_hi : theme::fg;
        // The text is cut to leave 5 units on each side, and 2.5 more when the scroll bar takes up
        // the right edge.
        s::text(s::fitText(optionAt(c, size_t(i)), 5, bar ? w - 12.5f : w - 10), tc, line_layer, x + 5,
                top + (rh - 5) / 2, 5);
    }
    if (bar) {
        const float track_top = y + rh + 1.5f, track = rh * 5 - 3;
        // The thumb takes 5 / n of the track, a quarter for 20 options, but at least 4 units so
        // that it stays visible in long lists.
        const float thumb = std::max(5.0f / float(n) * track, 4.0f);
        // Offset 0 puts the thumb at the top and the largest offset, n - visible_rows, at the
        // bottom. The bar exists only when n exceeds visible_rows, so the divisor is positive.
        const float t = std::clamp(track_top + float(state.scroll) / float(n - visible_rows) * (track - thumb), track_top,
                                   track_top + std::max(track - thumb, 0.0f));
        s::fillRect(theme::mg, 8, x + w - 2.5f, track_top, 1, track);
        s::fillRect(theme::fg, 9, x + w - 2.5f, t, 1, thumb);
    }
}

// --- drag_select, drag_int -------------------------------------------------------------------

// The integer drag shared by drag_select (wrapping through the options) and drag_int.
void updateIntDrag(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index,
                   const s::IntBinding& b, int32_t default_value, int32_t lo, int32_t hi, bool wrap) {
    const bool active = isActive(gui, node_id, index);
    const bool hit = hitTest(gui, rect);
    c.state.hovered = hit || active;
    if (hit) {
        if (modPortGesture(gui, node_id, index, hit, ModPortRoute::node)) return;
        if (takeDoubleClick(gui, hit)) {
            b.store(default_value);
            return;
        }
        if (gui.left_pressed) {
            // The drag starts from the shown value, which is the one the field displays, not from
            // the stored one.
            beginDrag(gui, node_id, index, b.shown(), true);
            takePress(gui);
            return;
        }
    }
    if (active && gui.left_down) {
        // Every 10 units of upward travel add one step, or every 80 with Shift. The distance is
        // measured from the press and added to the value saved then, so rounding does not build up
        // from frame to frame.
        const float t = (gui.mouse_world_raw[1] - gui.value_drag.press[1]) / 10;
        const double d = std::round(double(gui.shift ? -t * 0.125f : -t));
        const double v = double(gui.value_drag.value) + (std::isfinite(d) ? d : 0.0);
        if (wrap) {
            // Computed in double because hi - lo + 1 can exceed int32_t. With 5 options, 6 wraps
            // to 1; fmod keeps the sign, so -1 stays -1 and the correction below makes it 4.
            const double span = double(hi) - double(lo) + 1;
            double k = std::fmod(v - lo, span);
            if (k < 0) k += span;
            b.store(int32_t(lo + k));
        } else {
            b.store(int32_t(std::clamp(v, double(lo), double(hi))));
        }
        gui.left_down = 0;
    }
    if (active && gui.left_released) endDrag(gui);
}

void updateDragSelect(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const size_t count = optionCount(c);
    const s::IntBinding b = s::intBinding(c);
    if (count == 0 || !b) return;
    const auto n = int32_t(std::min<size_t>(count, 1u << 20));
    updateIntDrag(gui, c, rect, node_id, index, b, int32_t(c.config.default_index), 0, n - 1, true);
}

s::IntBinding dragIntBinding(const NodeComponent& c) {
    s::IntBinding b = s::intBinding(c);
    if (b) {  // the state's range and default
        // The bounds are sorted because the clamp in updateIntDrag needs lo <= hi.
        b.min = std::min(c.config.int_min, c.config.int_max);
        b.max = std::max(c.config.int_min, c.config.int_max);
        b.default_value = c.config.int_default;
    }
    return b;
}

void updateDragInt(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const s::IntBinding b = dragIntBinding(c);
    if (!b) return;
    updateIntDrag(gui, c, rect, node_id, index, b, b.default_value, b.min, b.max, false);
}

// The text between two lines, or caption left and value right; caption over value in a
// field too narrow for both on one line but tall enough for two.
void drawField(const NodeComponent& c, const ComponentRect& rect, std::string_view value_text, bool fixed_digits) {
    const Inset r = inset(rect);
    const bool hover = c.state.hovered;
    const s::Color color = s::hovered(theme::fg, hover);
    // Numbers sit at the bottom of the field and option text at mid-height.
    const float top = fixed_digits ? r.y + r.h - 6.5f : r.y + (r.h - 5) / 2;
    auto width = [&](std::string_view t) {
        if (!fixed_digits) return s::textWidth(t, 5);
        const float digit = s::textWidth("0", 5), point = s::textWidth(".", 5);
        float w = 0;
        // Each character other than the point takes the width of a "0", so a number keeps its
        // width while its digits change: "-1.25" is four digit cells and one point.
        for (char ch : t) w += ch == '.' ? point : digit;
        return w;
    };
    auto put = [&](std::string_view t, float x, float top) {
        if (!fixed_digits) {
            s::text(t, color, 3, x, top, 5);
            return;
        }
        const float digit = s::textWidth("0", 5), point = s::textWidth(".", 5);
        for (size_t i = 0; i < t.size(); ++i) {
            const float cell = t[i] == '.' ? point : digit;
            const std::string_view ch = t.substr(i, 1);
            // Centres a glyph in its cell, since a "1" or a minus sign can be narrower than a "0".
            s::text(ch, color, 3, x + (cell - s::textWidth(ch, 5)) / 2, top, 5);
            x += cell;
        }
    };
    const bool has_caption = !c.label.empty();
    // A caption and value that cannot stand side by side a space apart take turns in the
    // middle, as a compact field's do: the caption at rest, the value while hovered.
    const bool side_by_side = has_caption && !c.config.compact &&
                              s::textWidth(c.label, 5) + s::textWidth(" ", 5) + width(value_text) <= r.w - 3;
    constexpr float line = 6, line_gap = 2;  // a line of size-5 text, and the air between two
    // Two lines need 2 * 6 + 2 = 14 units. A rectangle 2 units high has 17 after the inset and
    // fits them; one of height 1 has 7 and falls through to the single line.
    if (has_caption && !c.config.compact && !side_by_side && r.h >= 2 * line + line_gap) {
        const float mid = r.y + r.h / 2;
        s::text(c.label, color, 3, r.x + (r.w - s::textWidth(c.label, 5)) / 2, mid - line_gap / 2 - line, 5);
        // The extra line - 5 makes the pair symmetric: the caption covers mid - 7 to mid - 2, the
        // value mid + 2 to mid + 7.
        put(value_text, r.x + (r.w - width(value_text)) / 2, mid + line_gap / 2 + (line - 5));
        return;
    }
    if (!side_by_side) {
        const bool show_caption = has_caption && !hover;
        const std::string_view t = show_caption ? c.label : value_text;
        const float tw = show_caption ? s::textWidth(t, 5) : width(t);
        const float tx = r.x + (r.w - tw) / 2;
        if (show_caption) {
            s::text(t, color, 3, tx, top, 5);
        } else {
            put(t, tx, top);
        }
        if (!fixed_digits) {  // the two lines beside a centred option
            const float mid = top + 2.5f;
            // Each line stops 4 units short of the text and is left out when no room remains,
            // which would otherwise give a line running backwards through the text.
            if (tx - 4 > r.x + 1.5f) s::line(color, 3, r.x + 1.5f, mid, tx - 4, mid, 1);
            if (r.x + r.w - 1.5f > tx + tw + 4) s::line(color, 3, tx + tw + 4, mid, r.x + r.w - 1.5f, mid, 1);
        }
        return;
    }
    s::text(c.label, color, 3, r.x + 1.5f, top, 5);
    put(value_text, r.x + r.w - 1.5f - width(value_text), top);
}

void drawDragSelect(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const size_t count = optionCount(c);
    const s::IntBinding b = s::intBinding(c);
    if (count == 0 || !b) return;
    const auto n = int32_t(std::min<size_t>(count, 1u << 20));
    const std::string_view option = optionAt(c, size_t(std::clamp(b.shown(), 0, n - 1)));
    // Cut to the inset width less 3, the same room that drawField allows for its contents.
    drawField(c, rect, s::fitText(option, 5, rect.width * 10 - 6), false);
}

void drawDragInt(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const s::IntBinding b = dragIntBinding(c);
    if (!b) return;
    char buffer[16];
    const auto r = fmt::format_to_n(buffer, sizeof buffer, "{}", b.shown());
    drawField(c, rect, {buffer, std::min(r.size, sizeof buffer)}, true);
}

// --- drag_float ----------------------------------------------------------------------------

struct FloatField {
    s::FloatBinding b;
    float min, max, default_value, span, skew;
};
FloatField floatField(const NodeComponent& c) {
    FloatField f{s::floatBinding(c), c.config.min, c.config.max, c.config.default_value, c.config.drag_scale,
                 c.config.skew};
    // Written as !(x > 0) so that NaN is caught along with zero and negatives. The span divides
    // the travel and the skew is inverted, so neither may be zero.
    if (!(f.span > 0) || !std::isfinite(f.span)) f.span = 8;
    if (!(f.skew > 0) || !std::isfinite(f.skew)) f.skew = 1;
    return f;
}

float shownFloat(const FloatField& f) { return f.b.modulated().value_or(f.b.load()); }

void updateDragFloat(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const FloatField f = floatField(c);
    if (!f.b) return;
    const bool active = isActive(gui, node_id, index);
    const bool hit = hitTest(gui, rect);
    c.state.hovered = hit || active;
    if (hit) {
        if (modPortGesture(gui, node_id, index, hit, ModPortRoute::node)) return;
        if (takeDoubleClick(gui, hit)) {
            f.b.store(f.default_value);
            return;
        }
        if (gui.left_pressed) {
            float n = std::clamp(s::normalised(shownFloat(f), f.min, f.max), 0.0f, 1.0f);
            if (f.skew != 1 && n > 0) n = std::pow(n, 1 / f.skew);
            // Saves the position on the drag scale, after the skew is undone, so the later
            // movement is linear in pointer travel.
            beginDrag(gui, node_id, index, storedPosition(n), true);
            takePress(gui);
            return;
        }
    }
    if (active && gui.left_down && gui.value_drag.value_valid) {
        const float travel = (gui.mouse_world_raw[1] - gui.value_drag.press[1]) / -10;
        // The saved position is in thousandths, and a span of 8 means 80 units of travel for the
        // whole range, 640 with Shift. From 500, moving up 20 units gives 0.5 + 2 / 8 = 0.75; with
        // skew 2 that becomes 0.5625 of the range.
        float n = std::clamp(float(gui.value_drag.value) / 1000 + travel / (f.span * (gui.shift ? 8.0f : 1.0f)), 0.0f,
                             1.0f);
        if (f.skew != 1) n = std::pow(n, f.skew);
        f.b.store(f.min + (f.max - f.min) * n);
        gui.left_down = 0;
    }
    if (active && gui.left_released) endDrag(gui);
}

void drawDragFloat(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const FloatField f = floatField(c);
    if (!f.b) return;
    char buffer[40];
    const float v = shownFloat(f);
    fmt::format_to_n_result<char*> r{};
    switch (c.config.decimals) {
    case 0: r = fmt::format_to_n(buffer, sizeof buffer, "{:.0f}", v); break;
    case 1: r = fmt::format_to_n(buffer, sizeof buffer, "{:.1f}", v); break;
    case 3: r = fmt::format_to_n(buffer, sizeof buffer, "{:.3f}", v); break;
    default: r = fmt::format_to_n(buffer, sizeof buffer, "{:.2f}", v); break;
    }
    // r.size is the length of the full text, including what did not fit. Values too long for a
    // field are not drawn at all, and the limit also keeps the view below inside the buffer.
    if (r.size > 32) return;
    drawField(c, rect, {buffer, r.size}, true);
}

// --- light, label, scope ------------------------------------------------------------------

void drawLight(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const s::BoolBinding b = s::boolBinding(c);
    if (!b) return;
    const Inset r = inset(rect);
    s::fillRounded(b.load() ? theme::accent : theme::mg, 1, r.x, r.y, r.w, r.h, 2);
    s::outlineRounded(theme::fg, 1, r.x, r.y, r.w, r.h, 2, outlineWidth(zoom));
}

// The label's text, or the node's own text when the label is bound to one.
void drawLabel(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const graph::NameBufferBinding* bound = store_dropdowns::nameBinding(c);
    const std::string_view text = bound ? store_dropdowns::boundName(*bound) : c.label;
    if (text.empty()) return;
    s::text(text, theme::fg, 2, rect.x * 10 + (rect.width * 10 - s::textWidth(text, 5)) / 2,
            rect.y * 10 + (rect.height * 10 - 5) / 2, 5);
}

void drawScope(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    if (c.binding.tag != BindingTag::scope || !c.binding.target) return;
    const auto* ring = static_cast<const ScopeRing*>(c.binding.target);
    const Inset r = inset(rect);
    s::fillRounded(theme::bg, 1, r.x, r.y, r.w, r.h, 2);
    s::outlineRounded(theme::fg, 3, r.x, r.y, r.w, r.h, 2, outlineWidth(zoom));
    // A copy taken at the start keeps the trace consistent within the frame.
    const uint64_t count = s::loadShared(ring->count);
    const uint64_t write_pos = s::loadShared(ring->write_index);
    const uint64_t stride = std::max<uint64_t>(1, s::loadShared(ring->stride));
    // Comes after the frame is drawn, so a scope without samples still shows as an empty box.
    if (count == 0) return;
    // One static buffer serves all scopes. It is filled and used within a single call, so two
    // calls must not overlap.
    static std::array<float, ScopeRing::capacity> copy;
    for (size_t i = 0; i < copy.size(); ++i) {
        copy[i] = s::loadShared(ring->ring[i]);
    }
    const float pw = r.w - 3;
    // The state is read as ScopeState only when its tag says it is one; otherwise the scale is 1.
    const float time_scale = c.state.tag == uint8_t(ComponentKind::scope) ? c.state.as<ScopeState>().time_scale : 1.0f;
    const ScopePoints sp = scopePoints(count, stride, pw, time_scale);
    if (sp.points < 2) return;
    const uint64_t filled = std::min(count, ScopeRing::capacity);
    const float h = (r.h - 3) / 2, centre = r.y + 1.5f + h;
    float px = 0, py = 0;
    for (uint64_t i = 0; i < sp.points; ++i) {
        const uint64_t at = sp.start + stride * i;
        if (at >= filled) break;
        // Offsets count from the oldest sample. Before the ring has filled that is index 0;
        // afterwards it is write_pos, and the modulo wraps the rest: with write_pos at capacity -
        // 1, offset 3 is index 2.
        const float v = count < ScopeRing::capacity ? copy[at] : copy[(write_pos + at) % ScopeRing::capacity];
        const float x = r.x + 1.5f + pw * float(i) / float(sp.points - 1);
        // A NaN sample is drawn at the centre line, and the clamp keeps louder samples inside the
        // frame.
        const float y = centre - h * std::clamp(v == v ? v : 0.0f, -1.0f, 1.0f);
        if (i > 0) s::line(theme::accent, 2, px, py, x, y, 1);
        px = x;
        py = y;
    }
}

}  // namespace

// Gives the configured options alone. optionCount and optionAt let option_labels take precedence
// when it is set.
std::span<const std::string_view> optionsOf(const NodeComponent& c) { return c.config.options; }

size_t optionCount(const NodeComponent& c) { return c.option_labels ? c.option_count : c.config.options.size(); }

std::string_view optionAt(const NodeComponent& c, size_t i) {
    // An index past the end or a null label gives an empty text, so callers need no test of their
    // own.
    if (c.option_labels) return i < c.option_count && c.option_labels[i] ? *c.option_labels[i] : std::string_view{};
    return i < c.config.options.size() ? c.config.options[i] : std::string_view{};
}

void validateOpenPopup(CanvasState& gui) {
    if (!gui.open_popup.active) return;
    const GUINode* owner = gui.gui_nodes.find(gui.open_popup.node_id);
    bool open = false;
    if (owner && gui.open_popup.component_index < owner->components.size()) {
        const NodeComponent& c = owner->components[gui.open_popup.component_index];
        // Kind and tag are both checked before the state is read as a DropdownState, because the
        // component at this index may have changed since the popup opened.
        open = (c.kind == ComponentKind::dropdown_menu && c.state.tag == uint8_t(ComponentKind::dropdown_menu) &&
                c.state.as<DropdownState>().open) ||
               store_dropdowns::isOpen(c);
    }
    if (!open) gui.open_popup = {};
}

void configureScope(NodeComponent& c, float time_scale, uint8_t kind_class) {
    if (c.state.tag != uint8_t(ComponentKind::scope)) {
        // The state may hold another type's data, so it is reset and tagged before being used as a
        // ScopeState. With the tag already right, only the settings are replaced.
        c.state = ComponentState{};
        c.state.tag = uint8_t(ComponentKind::scope);
    }
    c.state.as<ScopeState>() = {.time_scale = time_scale, .kind_class = kind_class};
}

ScopePoints scopePoints(uint64_t count, uint64_t stride, float plot_width, float time_scale) {
    if (count == 0 || stride == 0 || !(plot_width > 0) || !(time_scale > 0)) return {};
    const uint64_t filled = std::min(count, ScopeRing::capacity);
    // Four samples fit in each unit of width, divided by the time scale. With 300 samples held,
    // stride 4, width 100 and scale 2, 400 / 2 = 200 are shown as 50 points starting at sample
    // 100.
    const double fit = std::floor(std::floor(double(plot_width) * 4) / double(time_scale));
    // A tiny time scale makes fit huge; limiting it to 1e9 keeps the conversion to an integer
    // defined.
    const uint64_t shown = std::min<uint64_t>(filled, fit > 0 ? uint64_t(std::min(fit, 1e9)) : 0);
    const uint64_t points = (shown + stride - 1) / stride;
    const uint64_t back = points * stride;
    // Rounding the point count up can reach back past the oldest sample, in which case the trace
    // starts at 0.
    return {back > filled ? 0 : filled - back, points};
}

void registerKinds() {
    // The dropdown and the scope also pass a function that sets their typed state to its defaults;
    // the drag kinds keep nothing of their own there. Light, label and scope take no input, so
    // they have no update.
    registerComponentKind(ComponentKind::dropdown_menu, onCanvas<updateDropdown>, drawDropdown,
                          [](ComponentState& st) { st.as<DropdownState>() = {}; });
    registerComponentKind(ComponentKind::drag_select, onCanvas<updateDragSelect>, drawDragSelect);
    registerComponentKind(ComponentKind::drag_float, onCanvas<updateDragFloat>, drawDragFloat);
    registerComponentKind(ComponentKind::drag_int, onCanvas<updateDragInt>, drawDragInt);
    registerComponentKind(ComponentKind::light, nullptr, drawLight);
    registerComponentKind(ComponentKind::label, nullptr, drawLabel);
    registerComponentKind(ComponentKind::scope, nullptr, drawScope,
                          [](ComponentState& st) { st.as<ScopeState>() = {}; });
}

}  // namespace gui::canvas::node_components::menus
