/*
 * Lists the parameters and hideable outputs of the one selected node as rows in columns, and turns
 * presses and drags on those rows into writes to the node's records. update() settles which node
 * is shown; draw() and input() then build the layout from the same panel size, row count and
 * scroll, so a control is hit where it is drawn. Row numbers run through the parameters first and
 * then through the listed outputs in port-list order. A press is offered to the scrollbar, then to
 * the parameter rows, then to the outputs. Drag state and scroll offset persist in ParamsTab
 * between passes.
 */
#include "gui/inspector/params_tab.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cairnlib/primitives.h"
#include "graph/core/graph.h"
#include "graph/core/mod_param.h"
#include "graph/core/shared_field.h"
#include "graph/registry/node_registry.h"
#include "graph/services/message_log.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/gui_node.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::inspector {

namespace {

constexpr uint32_t layer = 3;
constexpr float label_size = 12, header_size = 10;
constexpr float value_small_size = 10;  // a value too wide for its room at the label size
constexpr float scrollbar_width = 6;
// Keeps the thumb large enough to grab when the content is much longer than the panel.
constexpr float scroll_thumb_least = 16;

using cairnlib::drawLineFixed;
using cairnlib::drawRectangleOutlineFixed;
using cairnlib::drawTextFixed;

// Only the low two bits choose the kind; higher bits are dropped, so the result is within 0..3.
ParamKind kindOf(const ParamDescriptor& d) { return ParamKind(uint8_t(d.kind) & 3); }
// Either value that is not Float or Integer counts as a switch, matching the default branches
// below that cast such a record to ModToggle.
bool isBool(const ParamDescriptor& d) { return kindOf(d) != ParamKind::Float && kindOf(d) != ParamKind::Integer; }

bool inside(float px, float py, float x0, float y0, float x1, float y1) {
    return px >= x0 && px <= x1 && py >= y0 && py <= y1;
}

// Top of text of height h centred in a band of `band` units starting at y.
float centred(float y, float band, float h) { return y + (band - h) / 2; }

// The optional outputs the tab lists after the parameters, by port-list index.
template <typename Fn>
void forEachListedOutput(const GUINode& node, Fn&& fn) {
    // Drawing, hit testing and counting all go through this loop, so output row numbers agree
    // between them. Changing the filter or order here changes all three together.
    for (size_t p = 0; p < node.ports.size(); ++p) {
        if (node.ports[p].is_output && node.ports[p].hideable) fn(p);
    }
}

uint32_t listedOutputCount(const GUINode& node) {
    uint32_t n = 0;
    forEachListedOutput(node, [&](size_t) { ++n; });
    return n;
}

// Null when the descriptor has no modulation port or its index lies past the node's port list, so
// callers can treat both as "no button".
const GUIPort* modPortOf(const GUINode& node, const ParamDescriptor& d) {
    if (!d.has_mod_port || d.mod_port >= node.ports.size()) return nullptr;
    return &node.ports[d.mod_port];
}

// The slider position of a parameter's value, before clamping.
float fractionOf(const ParamDescriptor& d) {
    if (kindOf(d) == ParamKind::Float) {
        const auto& p = *static_cast<const graph::ModParam*>(d.param);
        float f = (graph::loadRelaxed(p.value) - p.min) / (p.max - p.min);
        // Inverse of the curve in setFromPosition. With range 0..100 and skew 2, the value 25
        // gives 0.25, and 0.25 to the power 1/2 puts the slider at 0.5.
        if (p.skew != 1.0f) f = std::pow(f, 1.0f / p.skew);
        return f;
    }
    const auto& p = *static_cast<const graph::ModIntParam*>(d.param);
    // An empty or reversed range has no meaningful position; returning here also avoids dividing
    // by zero.
    if (p.max <= p.min) return 0;
    // max - min of int32_t overflows for min = INT32_MIN, max = INT32_MAX: taken in double.
    return float((double(graph::loadRelaxed(p.value)) - double(p.min)) / (double(p.max) - double(p.min)));
}

// The bytes of a descriptor's set value.
void* valueBytes(const ParamDescriptor& d, uint32_t& length) {
    // The length must match the stored type, four bytes for float and integer and one for a
    // toggle, because the caller hands address and length to the parameter watch as raw bytes.
    switch (kindOf(d)) {
    case ParamKind::Float: length = 4; return &static_cast<graph::ModParam*>(d.param)->value;
    case ParamKind::Integer: length = 4; return &static_cast<graph::ModIntParam*>(d.param)->value;
    default: length = 1; return &static_cast<graph::ModToggle*>(d.param)->value;
    }
}

// The value of step k of a stepped parameter.
float stepValue(const graph::ModParam& p, uint32_t steps, long k) {
    k = std::clamp<long>(k, 0, long(steps));
    // The last step returns max itself, so rounding in the division cannot leave the top just
    // short of it. With range 0..1 and 4 steps, step 3 gives 0.75 and step 4 gives exactly 1.
    return k == long(steps) ? p.max : float(double(p.min) + (double(p.max) - double(p.min)) * double(k) / steps);
}

// The step a stepped parameter's value is nearest to.
long stepOf(const graph::ModParam& p, uint32_t steps) {
    const double range = double(p.max) - double(p.min);
    // A range of zero has one possible value, so step 0 stands for it and the division below is
    // skipped.
    if (range == 0) return 0;
    const double f = (double(graph::loadRelaxed(p.value)) - double(p.min)) / range;
    // The comparison of f with itself is false for NaN, which lround could not turn into a
    // meaningful step; NaN becomes step 0. Values outside the range land on the nearest end step.
    return f == f ? std::clamp<long>(std::lround(f * steps), 0, long(steps)) : 0;
}

// The value a slider at position t (0..1) sets: the float's curve undone, the integer
// rounded half away from zero.
void setFromPosition(const ParamDescriptor& d, float t, bool approach) {
    if (kindOf(d) == ParamKind::Float && d.steps > 0) {
        // Whole steps only, the nearest to the pointer, however finely it is dragged.
        auto& p = *static_cast<graph::ModParam*>(d.param);
        // `approach` is not used for stepped values: easing would store values between steps. With
        // 4 steps, a position of 0.6 gives 2.4, so step 2 is set.
        graph::storeRelaxed(p.value, stepValue(p, d.steps, std::lround(double(t) * d.steps)));
    } else if (kindOf(d) == ParamKind::Float) {
        auto& p = *static_cast<graph::ModParam*>(d.param);
        // Skew bends the position before it is scaled: at skew 2 the middle of the slider, 0.5,
        // becomes 0.25 of the range, giving finer control near the minimum.
        const float curved = p.skew != 1.0f ? std::pow(t, p.skew) : t;
        const float target = p.min + (p.max - p.min) * curved;
        const float now = graph::loadRelaxed(p.value);
        // When easing, a call covers a fifth of the remaining distance, so the value glides after
        // the pointer over successive passes. From 0 towards 100 it goes 20, 36, 48.8. Without
        // easing the target is stored at once.
        graph::storeRelaxed(p.value, approach ? now + (target - now) * 0.2f : target);
    } else {
        auto& p = *static_cast<graph::ModIntParam*>(d.param);
        // Computed in double because the difference of two int32_t limits does not fit an int32_t.
        // For range 0..5, position 0.5 gives 2.5 and rounds to 3.
        const double v = double(p.min) + std::round(double(t) * (double(p.max) - double(p.min)));
        // Clamped before the cast, since converting a double outside the int32_t range is
        // undefined behaviour.
        graph::storeRelaxed(p.value, int32_t(std::clamp(v, double(INT32_MIN), double(INT32_MAX))));
    }
}

void resetToDefault(const ParamDescriptor& d) {
    switch (kindOf(d)) {
    case ParamKind::Float: {
        auto& p = *static_cast<graph::ModParam*>(d.param);
        graph::storeRelaxed(p.value, p.default_value);
        break;
    }
    case ParamKind::Integer: {
        auto& p = *static_cast<graph::ModIntParam*>(d.param);
        graph::storeRelaxed(p.value, p.default_value);
        break;
    }
    default: {
        auto& p = *static_cast<graph::ModToggle*>(d.param);
        graph::storeRelaxed(p.value, p.default_value);
        break;
    }
    }
}

// Removes every cable at one port of the node, walking the cable list from its end.
// Returns how many could not be removed (each said on the console).
uint32_t disconnectPort(CanvasState& gui, uint16_t node_id, const GUIPort& port) {
    uint32_t failed = 0;
    for (size_t i = gui.edges.size(); i-- > 0;) {
        if (i >= gui.edges.size()) continue;  // a removal may shorten the list
        // Copied out of the list, because the call below may change the list while the edge's four
        // fields are still in use as arguments.
        const graph::Edge edge = gui.edges[i];
        // An output port is matched against the source end of a cable and an input port against
        // the target end, so the same port index on the other side does not count.
        const bool here = port.is_output ? edge.source == node_id && edge.source_port == port.index
                                         : edge.target == node_id && edge.target_port == port.index;
        if (!here) continue;
        if (auto r = command_system::disconnectPorts(gui, edge.source, edge.source_port, edge.target,
                                                     edge.target_port);
            !r) {
            ++failed;
            if (port.is_output) {
                graph::message_log::error("Failed to disconnect output port: error.{}", errorName(r.error()));
            } else {
                graph::message_log::error("Failed to disconnect mod port: error.{}", errorName(r.error()));
            }
        }
    }
    return failed;
}

// The mod button of a parameter's modulation port: shown loses its cables and hides,
// hidden comes back at a free place on its side.
void toggleModPort(CanvasState& gui, GUINode& node, GUIPort& port) {
    if (port.visible) {
        // Cables go before the port is hidden, so none is left attached to a port that is not
        // shown. If even one stays, the port remains visible; cables already removed are not put
        // back.
        if (disconnectPort(gui, node.node_id, port) != 0) {
            graph::message_log::log(unremoved_cable_text);
            return;
        }
        port.visible = 0;
        return;
    }
    // The port is made visible once a free place on its side is found; without one it stays
    // hidden, its position is untouched and a message is logged.
    if (const auto place = node.findFreeModPortPosition(port.side)) {
        port.position = *place;
        port.visible = 1;
    } else {
        graph::message_log::log(canvas::node_components::no_free_mod_port_text);
    }
}

void toggleOutput(CanvasState& gui, GUINode& node, GUIPort& port) {
    // Hiding follows the same rule as for a modulation port, but showing needs no search for a
    // place: the output comes back at the position it already has.
    if (port.visible && disconnectPort(gui, node.node_id, port) != 0) {
        graph::message_log::log(unremoved_cable_text);
        return;
    }
    port.visible = port.visible ? 0 : 1;
}

// Row labels are centred by the height of this one letter rather than their own, so labels with
// different letters line up across rows.
float heightOfA(float size) { return measureTextFixed("A", size).height; }

}  // namespace

// --- Layout ------------------------------------------------------------------------------

ParamsLayout ParamsLayout::make(const panel_wm::ContentRect& content, uint32_t row_count, float scroll) {
    ParamsLayout l;
    l.x = content.x;
    l.y = content.y;
    // 38 is the 11 above the header, the 22 of the header and 5 below the last row, the same parts
    // content_height adds up. A panel 278 high gives (278 - 38) / 24 = 10 rows.
    const float fit = std::floor((content.h - 38) / row_height);
    // The comparison is false for NaN as well as for a panel too low for one row, and both give 1.
    // The cap keeps the float within uint32_t before the cast; the minimum of 1 matters because
    // the row count is divided by this value.
    l.rows_per_column = fit >= 1 ? uint32_t(std::min(fit, 65536.0f)) : 1;
    l.row_count = row_count;
    // Division rounded up: 23 rows at 10 per column need 3 columns. With no rows the result is
    // still 1.
    l.columns = std::max<uint32_t>(1, (row_count + l.rows_per_column - 1) / l.rows_per_column);
    // Columns the width holds side by side; the rows of those that do not fit go into
    // these, which then run below the panel.
    const float side_by_side = std::floor((content.w - 5 - column_width) / column_step) + 1;
    // The first column needs its width plus the 5-unit margin, and a further one needs 365 more. A
    // width of 730 gives floor(365 / 365) + 1 = 2; at 729 it is 1. A panel too narrow for one
    // column still gets one.
    const uint32_t fitting = side_by_side >= 1 ? uint32_t(std::min(side_by_side, 65536.0f)) : 1;
    if (l.columns > fitting) {
        l.columns = fitting;
        // Rows are spread again over the fitting columns, rounding up so none is lost. 50 rows at
        // 10 per column want 5 columns; if 2 fit, each takes 25 rows and the content grows to 638
        // units, which makes the panel scroll.
        l.rows_per_column = (row_count + fitting - 1) / fitting;
    }
    l.view_height = std::max(content.h, 0.0f);
    // With no rows the height stays 0, so maxScroll() is 0. It must be set before the scroll clamp
    // below, which depends on it.
    if (row_count > 0) l.content_height = header_offset + header_height + row_height * float(l.rows_per_column) + 5;
    l.scroll = scroll >= 0 ? std::min(scroll, l.maxScroll()) : 0;  // NaN: 0
    return l;
}

// For 23 rows at 10 per column the columns hold 10, 10 and 3, and later columns hold 0. The
// product is taken in 64 bits so a large column number cannot wrap round to a row that exists.
uint32_t ParamsLayout::rowsInColumn(uint32_t column) const {
    const uint64_t first = uint64_t(column) * rows_per_column;
    if (first >= row_count) return 0;
    return uint32_t(std::min<uint64_t>(rows_per_column, row_count - first));
}

RowRect RowRect::of(const ParamsLayout& layout, uint32_t row) {
    // Rows fill a column from top to bottom before the next begins: at 10 per column, row 13 is
    // the fourth row of the second column. The divisor is at least 1 by ParamsLayout::make.
    const uint32_t column = row / layout.rows_per_column, r = row % layout.rows_per_column;
    RowRect rect;
    rect.column_x = layout.columnX(column);
    rect.label_x = rect.column_x + 5;
    rect.slider_x = rect.column_x + 97;
    // The slider ends at 97 + 94 = 191; after the 4-unit gap that leaves 245 - 195 = 50 units for
    // the value text. Moving either offset changes how soon values shrink or lose digits.
    rect.value_right = rect.column_x + 245;
    rect.button_column = rect.column_x + 245;
    rect.signal_x = rect.column_x + 299;
    // headerTop() already has the scroll subtracted, so rows move with the content for drawing and
    // for hit testing alike.
    rect.top = layout.headerTop() + ParamsLayout::header_height + ParamsLayout::row_height * float(r);
    return rect;
}

std::string_view signalText(uint8_t kind) {
    static constexpr std::array<std::string_view, 16> names = {
        "—", "—", "Audio", "Control", "Gate", "Integer", "Note", "Audio[]",
        "Control[]", "Gate[]", "Integer[]", "Note[]", "—", "—", "—", "—"};
    // The mask matches the 16 entries, so no kind can index past the table.
    return names[kind & 0x0F];
}

std::string_view floatValueText(float value, std::array<char, 17>& buffer) {
    const auto r = fmt::format_to_n(buffer.data(), 16, "{:.2f}", value);
    // format_to_n writes no more than 16 bytes but reports the full length, so a larger size means
    // the text was cut. A cut number would read as a different value, so "?" is given instead;
    // 1e14 with its 15 digits and ".00" is such a case.
    if (r.size > 16) return "?";
    return {buffer.data(), r.size};
}

FittedValue fitText(std::string_view text, float room) {
    for (const float size : {label_size, value_small_size}) {
        if (measureTextFixed(text, size).width <= room) return {text, size};
    }
    // An empty text tells the caller that nothing fitted. The returned text is otherwise a view of
    // the caller's characters, not a copy.
    return {};
}

namespace {

// The first of the value's texts in these forms that fits the room; "?" when none does.
template <typename Value>
FittedValue fitFormatted(Value value, std::span<const fmt::string_view> forms, float room,
                         std::array<char, 17>& buffer) {
    // One form is tried at both sizes before the next, so smaller type is preferred to fewer
    // digits. Each attempt overwrites the buffer, and the result points into it, so it holds until
    // the buffer is used again.
    for (const fmt::string_view form : forms) {
        const auto r = fmt::format_to_n(buffer.data(), 16, fmt::runtime(form), value);
        if (r.size > 16) continue;
        if (const FittedValue f = fitText({buffer.data(), r.size}, room); !f.text.empty()) return f;
    }
    // The fallback is not measured against the room.
    return {"?", label_size};
}

// An integer's text as it fits, else in exponent form.
FittedValue fitInteger(std::string_view text, double value, float room, std::array<char, 17>& buffer) {
    // `text` may itself lie in `buffer`, as it does when called from draw(), so it has to be tried
    // before the exponent forms overwrite it.
    if (const FittedValue f = fitText(text, room); !f.text.empty()) return f;
    static constexpr fmt::string_view forms[] = {"{:.2e}", "{:.0e}"};
    return fitFormatted(value, forms, room, buffer);
}

}  // namespace

FittedValue fitFloatValue(float value, float room, std::array<char, 17>& buffer) {
    // Checked first so that a value too long in two-decimal form shows "?" even though an exponent
    // form such as "1e+14" would be short enough.
    if (floatValueText(value, buffer) == "?") return {"?", label_size};
    static constexpr fmt::string_view forms[] = {"{:.2f}", "{:.1f}", "{:.0f}", "{:.2e}", "{:.0e}"};
    return fitFormatted(value, forms, room, buffer);
}

std::string_view fieldNameAsWords(std::string_view key, std::array<char, 48>& buffer) {
    // Longer names are cut to the buffer's 48 bytes. The result points into the buffer, so a later
    // call with the same buffer replaces it.
    const size_t n = std::min(key.size(), buffer.size());
    for (size_t i = 0; i < n; ++i) buffer[i] = key[i] == '_' ? ' ' : key[i];
    // An empty name has no first byte to capitalise, and a first byte outside a..z stays as it is.
    if (n > 0 && buffer[0] >= 'a' && buffer[0] <= 'z') buffer[0] = char(buffer[0] - 'a' + 'A');
    return {buffer.data(), n};
}

std::string_view ParamsTab::rowLabel(const CanvasState& gui, const GUINode& node, size_t index,
                                     std::array<char, 48>& buffer) {
    const ParamDescriptor& d = node.params[index];
    // Without a graph or a live engine node there are no definitions to match, so a non-empty
    // descriptor label is shown as it stands.
    const graph::Node* live = gui.graph ? gui.graph->findNode(node.node_id) : nullptr;
    const std::span<const graph::ParamDef> defs =
        live ? graph::getNodeDef(live->nodeType()).params : std::span<const graph::ParamDef>{};
    const graph::ParamDef* def = nullptr;
    for (const graph::ParamDef& p : defs) {
        // The loop does not stop at a match, so of several definitions with the same key the last
        // one is used.
        if (p.key == d.label) def = &p;
    }
    // A label that is not a saved field's name is the face's own.
    if (!def && !d.label.empty()) return d.label;
    // Reached when the label is a saved field name or is empty. A labelled component bound to the
    // same record wins over the definition's label, and the reworded field name is the last
    // resort.
    for (const NodeComponent& c : node.components) {
        if (c.binding.target == d.param && !c.label.empty()) return c.label;
    }
    if (def && !def->label.empty()) return def->label;
    return fieldNameAsWords(d.label, buffer);
}

// --- Update ------------------------------------------------------------------------------

void ParamsTab::update(CanvasState& gui) {
    if (gui.selection.size() == 1) {
        const uint16_t id = gui.selection.ids()[0];
        // Drag and scroll survive while the same node stays selected; a different node starts at
        // the top with no drag, so a row number from the old node is not applied to the new one.
        if (!has_node || id != node_id) {
            active_row = 0;
            dragging = false;
            scroll = 0;
        }
        node_id = id;
        has_node = true;
        return;
    }
    // With nothing or several nodes selected all state is cleared, so selecting the earlier node
    // again also starts at the top.
    node_id = 0;
    has_node = false;
    active_row = 0;
    dragging = false;
    scroll = 0;
}

// Looked up anew on each call instead of keeping a pointer, since the node may be gone while
// node_id still names it. Both draw() and input() return when this is null.
GUINode* ParamsTab::shownNode(CanvasState& gui) const {
    if (!has_node || !gui.graph || !gui.graph->findNode(node_id)) return nullptr;
    return gui.gui_nodes.find(node_id);
}

// --- Drawing -----------------------------------------------------------------------------

void ParamsTab::drawRowSeparator(float column_x, float row_top) {
    cairnlib::Color line = theme::mg;
    line.a = 90;
    drawLineFixed(line, layer, column_x + 5, row_top + ParamsLayout::row_height, column_x + 355,
                  row_top + ParamsLayout::row_height, 1);
}

void ParamsTab::drawSlider(const RowRect& row, uint8_t flags, float y, float fraction) {
    const float f = std::clamp(fraction, 0.0f, 1.0f);
    const float x = row.slider_x, w = row.slider_width;
    fillRectFixed(theme::bg, layer, x, y + 5, w, 14);
    // The fill sits 2 units inside the outline at both ends, hence w - 4: a slider 94 wide at 0.5
    // is filled for 45 units.
    const float fill = f * (w - 4);
    if (fill > 0) fillRectFixed((flags & 1) ? theme::fg_hi : theme::fg, layer, x + 2, y + 7, fill, 10);
    drawRectangleOutlineFixed(theme::fg, layer, x, y + 5, w, 14, 1);
}

void ParamsTab::drawModButtonState(bool on, float x, float y) {
    const float s = ParamsLayout::button_size;
    // The offsets 18 and 3 have to agree with RowRect::buttonX() and buttonY(), which input() uses
    // to test presses.
    fillRectFixed(on ? theme::fg : theme::bg, layer, x + 18, y + 3, s, s);
    drawRectangleOutlineFixed(theme::fg, layer, x + 18, y + 3, s, s, 1);
}

void ParamsTab::drawSignalText(const RowRect& row, uint8_t kind, float y) {
    drawTextFixed(signalText(kind), theme::portColor(graph::SignalKind(kind & 0x0F)), layer, row.signal_x,
                  centred(y, ParamsLayout::row_height, heightOfA(header_size)), header_size);
}

void ParamsTab::draw(CanvasState& gui, const panel_wm::ContentRect& content) const {
    if (!has_node) {
        const TextExtent size = measureTextFixed(select_node_text, 14);
        drawTextFixed(select_node_text, theme::fg, layer, content.x + (content.w - size.width) / 2,
                      content.y + (content.h - size.height) / 2, 14);
        return;
    }
    const GUINode* node = shownNode(gui);
    if (!node) return;
    const uint32_t params = uint32_t(node->params.size());
    // The scroll is clamped in this local layout alone, as draw() is const; input() is what writes
    // the clamped offset back.
    const ParamsLayout layout = ParamsLayout::make(content, params + listedOutputCount(*node), scroll);
    if (layout.row_count == 0) return;

    // Column boxes and headers.
    const float hy = layout.headerTop();
    const float header_text_y = centred(hy, ParamsLayout::header_height, heightOfA(header_size));
    // Runs until the rows are used up, so no empty column box is drawn when there are rows to
    // show.
    for (uint32_t c = 0; uint64_t(c) * layout.rows_per_column < layout.row_count; ++c) {
        const float cx = layout.columnX(c);
        fillRectFixed(theme::bg, layer, cx, hy, ParamsLayout::column_width, layout.columnHeight(c));
        drawRectangleOutlineFixed(theme::mg, layer, cx, hy, ParamsLayout::column_width, layout.columnHeight(c), 1);
        drawTextFixed("Parameter", theme::accent, layer, cx + 5, header_text_y, header_size);
        const float value_w = measureTextFixed("Value", header_size).width;
        drawTextFixed("Value", theme::accent, layer, cx + 245 - value_w, header_text_y, header_size);
        const float mod_w = measureTextFixed("Mod Port", header_size).width;
        // 54 is the width between the value column's edge at 245 and the signal column at 299; the
        // heading is centred in it.
        drawTextFixed("Mod Port", theme::accent, layer, cx + 245 + (54 - mod_w) / 2, header_text_y, header_size);
        drawTextFixed("Signal", theme::accent, layer, cx + 299, header_text_y, header_size);
        drawLineFixed(theme::mg, layer, cx + 5, hy + ParamsLayout::header_height, cx + 355,
                      hy + ParamsLayout::header_height, 1);
    }

    const float label_h = heightOfA(label_size);
    // Both buffers are reused from row to row. The texts pointing into them are drawn before the
    // next row overwrites them.
    std::array<char, 17> buffer{};
    std::array<char, 48> label_buffer{};
    for (uint32_t i = 0; i < params; ++i) {
        const ParamDescriptor& d = node->params[i];
        const RowRect row = RowRect::of(layout, i);
        const float ry = row.top;
        drawTextFixed(rowLabel(gui, *node, i, label_buffer), theme::fg, layer, row.label_x,
                      centred(ry, ParamsLayout::row_height, label_h), label_size);
        // The value text stands between the slider's end and the value column's edge.
        const float room = row.value_right - (row.slider_x + row.slider_width + ParamsLayout::value_gap);
        FittedValue value;
        if (!d.param) {
            value = {"?", label_size};
        } else if (kindOf(d) == ParamKind::Float || kindOf(d) == ParamKind::Integer) {
            const bool active = dragging && active_row == i;
            drawSlider(row, active ? 1 : 0, ry, fractionOf(d));
            if (kindOf(d) == ParamKind::Float && d.steps > 0) {
                // A step is shown as its number (a whole value where the steps are whole).
                const auto& p = *static_cast<const graph::ModParam*>(d.param);
                const long k = stepOf(p, d.steps);
                // When the range equals the step count, one step is one unit and the real value is
                // shown: range 1..8 with 7 steps shows 3 at step 2. Otherwise the step number is
                // shown: range 0..1 with 4 steps shows 2 at 0.5.
                const bool whole = double(p.max) - double(p.min) == double(d.steps);
                const auto r = fmt::format_to_n(buffer.data(), 16, "{}", whole ? long(std::lround(p.min)) + k : k);
                value = fitInteger({buffer.data(), r.size}, double(whole ? long(std::lround(p.min)) + k : k), room,
                                   buffer);
            } else if (kindOf(d) == ParamKind::Float) {
                value = fitFloatValue(graph::loadRelaxed(static_cast<const graph::ModParam*>(d.param)->value), room,
                                      buffer);
            } else {
                const int32_t v = graph::loadRelaxed(static_cast<const graph::ModIntParam*>(d.param)->value);
                const auto r = fmt::format_to_n(buffer.data(), 16, "{}", v);
                value = fitInteger({buffer.data(), r.size}, double(v), room, buffer);
            }
        } else {
            const bool on = graph::loadRelaxed(static_cast<const graph::ModToggle*>(d.param)->value) != 0;
            const float sx = row.slider_x;
            fillRectFixed(theme::bg, layer, sx, ry + 5, ParamsLayout::switch_width, 14);
            drawRectangleOutlineFixed(theme::fg, layer, sx, ry + 5, ParamsLayout::switch_width, 14, 1);
            // The knob lies at the right end over a filled track when on, and at the left end of
            // an empty track when off.
            if (on) {
                fillRectFixed(theme::fg, layer, sx + 2, ry + 7, 32, 10);
                fillRectFixed(theme::bg, layer, sx + 25, ry + 8, 8, 8);
            } else {
                fillRectFixed(theme::fg, layer, sx + 3, ry + 8, 8, 8);
            }
            value = {on ? "On" : "Off", label_size};
        }
        const TextExtent extent = measureTextFixed(value.text, value.size);
        // Placed by its measured width so values end on the same edge whatever their length or
        // size.
        drawTextFixed(value.text, theme::fg, layer, row.value_right - extent.width,
                      centred(ry, ParamsLayout::row_height, extent.height), value.size);
        if (const GUIPort* port = modPortOf(*node, d)) {
            drawSignalText(row, port->kind, ry);
            drawModButtonState(port->visible != 0, row.button_column, ry);
        }
        drawRowSeparator(row.column_x, ry);
    }

    // Output rows continue the numbering after the last parameter; input() starts its count the
    // same way.
    uint32_t i = params;
    forEachListedOutput(*node, [&](size_t p) {
        const GUIPort& port = node->ports[p];
        const RowRect row = RowRect::of(layout, i++);
        drawTextFixed(port.name, theme::fg, layer, row.label_x, centred(row.top, ParamsLayout::row_height, label_h),
                      label_size);
        drawModButtonState(port.visible != 0, row.button_column, row.top);
        drawSignalText(row, port.kind, row.top);
        drawRowSeparator(row.column_x, row.top);
    });
    ui::scrollbar(gui, scroll, layer, layout.content_height, layout.view_height,
                  content.x + content.w - scrollbar_width - 2, content.y, scrollbar_width, content.h);
}

// --- Input -------------------------------------------------------------------------------

void ParamsTab::scrollInput(CanvasState& gui, const panel_wm::ContentRect& content, const ParamsLayout& layout,
                            bool in_panel) {
    ui::ScrollDrag& drag = ui::g_widgets.scroll;
    const float most = layout.maxScroll();
    if (!(most > 0)) {
        // The drag record is shared between widgets and the address in `offset` says whose drag it
        // is, so it is cleared here only when it belongs to this tab.
        if (drag.offset == &scroll) drag = {};
        scroll = 0;
        return;
    }
    const float mx = gui.mouse[0], my = gui.mouse[1];
    if (in_panel && gui.scroll != 0) {
        // One wheel unit moves the content by one row. The wheel amount is then zeroed so code
        // reading it later does not scroll again.
        scroll = std::clamp(scroll + gui.scroll * ParamsLayout::row_height, 0.0f, most);
        gui.scroll = 0;
    }
    const float bar_x = content.x + content.w - scrollbar_width - 2;
    if (gui.left_pressed && inside(mx, my, bar_x, content.y, bar_x + scrollbar_width, content.y + content.h)) {
        // The pointer position and current offset are both remembered, so a press on the bar does
        // not itself move the content; later movement is measured from this point.
        drag = {&scroll, my, scroll};
        gui.takePress(0);
    }
    if (drag.offset != &scroll) return;
    if (!gui.left_down) {
        drag = {};
        return;
    }
    // The thumb follows the pointer: its track is the bar less the thumb.
    const float thumb = std::max(layout.view_height / layout.content_height * content.h, scroll_thumb_least);
    // Pointer travel is scaled from the free track to the scroll range. For a panel 259 high with
    // content 518, the thumb is 129.5 and the track 129.5, so moving 10 units scrolls 20. The test
    // prevents a division by zero or a reversed drag when the panel is no taller than the thumb.
    if (content.h - thumb > 0)
        scroll = std::clamp(drag.start_offset + (my - drag.anchor_y) * most / (content.h - thumb), 0.0f, most);
}

void ParamsTab::input(CanvasState& gui, const panel_wm::ContentRect& content) {
    GUINode* node = shownNode(gui);
    if (!node) return;
    const uint32_t params = uint32_t(node->params.size());
    const float mx = gui.mouse[0], my = gui.mouse[1];
    const bool in_panel = inside(mx, my, content.x, content.y, content.x + content.w, content.y + content.h);
    // The layout is built once for scrolling and again below, because scrollInput() may change
    // `scroll` and the rows must be tested at their new places.
    scrollInput(gui, content, ParamsLayout::make(content, params + listedOutputCount(*node), scroll), in_panel);
    const ParamsLayout layout = ParamsLayout::make(content, params + listedOutputCount(*node), scroll);
    // Stores the clamped offset, so a panel that grew or a node that lost rows does not keep an
    // offset beyond its end.
    scroll = layout.scroll;
    // Only the rows this pass edits are watched, so an edit of any row, however many
    // the node has, becomes a pending edit.
    ParamWatch watch;
    const auto watchRow = [&](const ParamDescriptor& d) {
        // Has to run before the value is stored, so that the watch is given the bytes as they were
        // before the edit.
        uint32_t length = 0;
        void* bytes = valueBytes(d, length);
        watch.add(bytes, length);
    };

    if (in_panel && gui.left_pressed) {
        for (uint32_t i = 0; i < params && gui.left_pressed; ++i) {
            const ParamDescriptor& d = node->params[i];
            if (!d.param) continue;
            const RowRect row = RowRect::of(layout, i);
            const float ry = row.top;
            // The pressable area follows what is drawn: 36 units for a switch, 94 for a slider,
            // and 14 high from 5 below the row's top.
            const float control_w = isBool(d) ? ParamsLayout::switch_width : row.slider_width;
            if (inside(mx, my, row.slider_x, ry + 5, row.slider_x + control_w, ry + 19)) {
                watchRow(d);
                // A double click resets the value instead of starting a drag or flipping a switch,
                // and the flag is cleared so it acts once.
                if (gui.double_click) {
                    gui.double_click = 0;
                    resetToDefault(d);
                } else if (isBool(d)) {
                    auto& p = *static_cast<graph::ModToggle*>(d.param);
                    graph::storeRelaxed(p.value, uint8_t(graph::loadRelaxed(p.value) ? 0 : 1));
                } else {
                    active_row = i;
                    dragging = true;
                    // A press sets the value without easing, so the slider jumps to the pointer.
                    // An unstepped float then eases towards later positions in the drag branch
                    // below.
                    setFromPosition(d, std::clamp((mx - row.slider_x) / row.slider_width, 0.0f, 1.0f), false);
                }
                gui.takePress(0);
                break;
            }
            if (modPortOf(*node, d) &&
                inside(mx, my, row.buttonX(), row.buttonY(), row.buttonX() + ParamsLayout::button_size,
                       row.buttonY() + ParamsLayout::button_size)) {
                gui.takePress(0);
                toggleModPort(gui, *node, node->ports[d.mod_port]);
                break;
            }
        }
    }
    // Tested again because a parameter row may have taken the press in the loop above.
    if (in_panel && gui.left_pressed) {
        uint32_t i = params;
        forEachListedOutput(*node, [&](size_t p) {
            const RowRect row = RowRect::of(layout, i++);
            // forEachListedOutput cannot be stopped early, so later rows check whether the press
            // is still there. The row counter has to advance before this return to stay in step
            // with the ports.
            if (!gui.left_pressed ||
                !inside(mx, my, row.buttonX(), row.buttonY(), row.buttonX() + ParamsLayout::button_size,
                        row.buttonY() + ParamsLayout::button_size)) {
                return;
            }
            gui.takePress(0);
            toggleOutput(gui, *node, node->ports[p]);
        });
    }

    // The drag goes on wherever the mouse is, until the button is let go.
    if (dragging) {
        if (!gui.left_down) {
            active_row = 0;
            dragging = false;
        } else if (active_row < params && node->params[active_row].param && !isBool(node->params[active_row])) {
            const ParamDescriptor& d = node->params[active_row];
            const RowRect row = RowRect::of(layout, active_row);
            watchRow(d);
            // The pointer is clamped to the slider's ends, so dragging past them holds the minimum
            // or maximum. Easing runs in each pass of the drag, even when the mouse is still.
            setFromPosition(d, std::clamp((mx - row.slider_x) / row.slider_width, 0.0f, 1.0f), true);
        } else if (active_row >= params) {
            // The shown node may now have fewer parameters than when the drag began; the drag then
            // ends instead of reading past the list.
            active_row = 0;
            dragging = false;
        }
    }
    // Passes that edit no value hand over nothing. Port visibility and cable changes made above do
    // not go through this watch.
    if (watch.count > 0) command_system::finishParamWatch(gui, watch);
}

}  // namespace gui::inspector
