/*
 * Implements six small controls: a sequencer step, a momentary button, a toggle, a row or grid of
 * segments, a 4 x 4 field of drum pads and a draggable number cell. For each kind registerKinds
 * pairs an update, which tests the mouse, writes the bound value and takes the press, with a draw,
 * which reads that value again. Between the two, the component's state bytes carry hover marks and
 * the button's pulse time. Segments and pads share their placement helpers between update and
 * draw, so what is hit matches what is shown.
 */
#include "gui/canvas/node_components/switches.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/canvas_state.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::switches {

namespace s = support;

namespace {

struct Inset {
    float x, y, w, h;
};
// Turns a rectangle into world units, ten to one, with a margin of 1.5 on each side: a 2 x 2
// rectangle becomes 17 x 17.
Inset inset(const ComponentRect& r) { return {r.x * 10 + 1.5f, r.y * 10 + 1.5f, r.width * 10 - 3, r.height * 10 - 3}; }

// Follows the zoom when magnified but stays at 1 below that, so outlines do not thin out as the
// canvas shrinks.
float outlineWidth(float zoom) { return std::max(zoom, 1.0f); }

double now(const CanvasState& gui) { return gui.clock.timer ? gui.clock.timer() : 0.0; }

// The button's and toggle's working state beyond the hover flag.
struct ButtonState {
    // The clock time up to which drawButton shows the face lit, so that a very short press can
    // still be seen after the value has gone back to false.
    double pulse_until = 0;
};

// The face of a button or toggle: a square centred in the rectangle, above the caption line.
Inset face(const NodeComponent& c, const ComponentRect& r) {
    // A label reserves 6.5 world units at the bottom, the same strip caption writes into. For a
    // labelled 3 x 3 rectangle the height left is 23.5, so the square has a side of 20.5 and sits
    // 4.75 in from the left and 1.5 from the top.
    const float h = r.height * 10 - (c.label.empty() ? 0 : 6.5f);
    const float side = std::min(r.width * 10, h) - 3;
    return {r.x * 10 + (r.width * 10 - side) / 2, r.y * 10 + (h - side) / 2, side, side};
}

void caption(const NodeComponent& c, const ComponentRect& r, const s::Color& color) {
    s::centredText(c.label, color, 2, r.x * 10 + r.width * 5, r.y * 10 + r.height * 10 - 6.5f, 5);
}

// Marks a modulated toggle: a dot at the face's top-right corner, 1 in from each edge.
void modulationDot(const Inset& f) { cairnlib::drawCircle(theme::accent, 3, f.x + f.w - 1, f.y + 1, 2); }

// --- step_sequencer_switch ----------------------------------------------------------------

void updateStep(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t, uint8_t) {
    const s::BoolBinding b = s::boolBinding(c);
    const bool hit = hitTest(gui, rect);
    c.state.hovered = hit;
    if (!b || !hit) return;
    // Asked before the plain press; otherwise the second press of a double click would flip the
    // step again instead of restoring its default.
    if (takeDoubleClick(gui, hit)) {
        b.store(b.defaultValue(false));
    } else if (gui.left_pressed) {
        b.store(!b.load());
        takePress(gui);
    }
}

void drawStep(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const s::BoolBinding b = s::boolBinding(c);
    if (!b) return;
    const s::Color color = s::hovered(theme::fg, c.state.hovered);
    const Inset r = inset(rect);
    // Without a shared step counter no step counts as playing.
    const bool playing =
        c.current_step && s::loadShared(*c.current_step) == c.step_index;
    // The playing step looks the same whether it is on or off: the accent fill takes the place of
    // the on and off looks while the sequencer stands on it.
    if (playing) {
        s::fillRounded(s::hovered(theme::accent, c.state.hovered), 1, r.x, r.y, r.w, r.h, 2);
        s::outlineRounded(color, 1, r.x, r.y, r.w, r.h, 2, outlineWidth(zoom));
    } else if (b.load()) {
        s::fillRounded(color, 1, r.x, r.y, r.w, r.h, 2);
    } else {
        s::outlineRounded(color, 1, r.x, r.y, r.w, r.h, 2, outlineWidth(zoom));
    }
}

// --- button ------------------------------------------------------------------------------

void updateButton(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const s::BoolBinding b = s::boolBinding(c);
    const bool hit = hitTest(gui, rect);
    c.state.hovered = hit;
    if (!b) return;
    if (modPortGesture(gui, node_id, index, hit, ModPortRoute::node)) return;
    if (b.modulated()) return;
    // Runs on every update with the mouse button up, wherever the pointer is, so the value falls
    // back to false even if the release was not seen here.
    if (!gui.left_down) b.store(false);
    if (hit && gui.left_pressed) {
        b.store(true);
        // A missing, negative or NaN length falls back to 0.175 seconds: a press at 10.0 keeps the
        // face lit until 10.175.
        const float pulse = c.config.pulse_seconds > 0 ? c.config.pulse_seconds : 0.175f;
        c.state.as<ButtonState>().pulse_until = now(gui) + pulse;
        takePress(gui);
    }
    // Comes after the press branch, so when press and release fall in one frame the value ends as
    // false and the pulse alone shows the press.
    if (gui.left_released) b.store(false);
}

void drawButton(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const s::BoolBinding b = s::boolBinding(c);
    if (!b) return;
    const s::Color color = s::hovered(theme::fg, c.state.hovered);
    const Inset f = face(c, rect);
    const auto* gui = static_cast<const CanvasState*>(context);
    // The context can be null, in which case there is no clock and the face follows the value
    // alone.
    const bool pulse = gui && now(*gui) < c.state.as<ButtonState>().pulse_until;
    if (b.effective() || pulse) {
        s::fillRounded(theme::accent, 1, f.x, f.y, f.w, f.h, 2);
    } else {
        s::outlineRounded(color, 1, f.x, f.y, f.w, f.h, 2, outlineWidth(zoom));
    }
    caption(c, rect, color);
    if (b.modulated()) modulationDot(f);
}

// --- toggle --------------------------------------------------------------------------------

void updateToggle(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const s::BoolBinding b = s::boolBinding(c);
    const bool hit = hitTest(gui, rect);
    c.state.hovered = hit;
    if (!b || !hit) return;
    if (modPortGesture(gui, node_id, index, hit, ModPortRoute::node)) return;
    // Stands after the gesture, so the port of a modulated toggle can still be worked, and before
    // the clicks, so they leave the stored value alone.
    if (b.modulated()) return;
    if (takeDoubleClick(gui, hit)) {
        b.store(b.defaultValue(false));
    } else if (gui.left_pressed) {
        b.store(!b.load());
        takePress(gui);
    }
}

void drawToggle(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const s::BoolBinding b = s::boolBinding(c);
    if (!b) return;
    const bool hover = c.state.hovered;
    // A colour of the component's own applies to the face; the caption keeps the theme's colour.
    const s::Color base = c.color ? *c.color : theme::fg;
    const s::Color face_color = hover ? s::raise15(base) : base;
    const Inset f = face(c, rect);
    if (b.effective()) {
        s::fillRounded(face_color, 1, f.x, f.y, f.w, f.h, 2);
    } else {
        s::outlineRounded(face_color, 1, f.x, f.y, f.w, f.h, 2, outlineWidth(zoom));
    }
    caption(c, rect, s::hovered(theme::fg, hover));
    if (b.modulated()) modulationDot(f);
}

// --- segment_selector ------------------------------------------------------------------------

struct SegmentState {
    int32_t hovered_index = -1;
};

struct Segment {
    float x, y, w, h;
};
// Places option `i`, filling each row from left to right before going down. The gaps are taken off
// first and the rest is shared evenly: a width of 97 with 4 columns and a gap of 3 gives (97 - 9)
// / 4 = 22 per segment, so option 5 is in column 1 of row 1, 25 from the left. `columns` and
// `rows` must not be zero.
Segment segmentRect(const Inset& r, const SegmentGrid& g, float gap, uint32_t i) {
    const float w = (r.w - gap * float(g.columns - 1)) / float(g.columns);
    const float h = (r.h - gap * float(g.rows - 1)) / float(g.rows);
    const uint32_t k = i % g.columns, j = i / g.columns;
    return {r.x + float(k) * (w + gap), r.y + float(j) * (h + gap), w, h};
}

void updateSegments(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t, uint8_t) {
    SegmentState& state = c.state.as<SegmentState>();
    state.hovered_index = -1;
    const size_t n = c.config.options.size();
    const s::IntBinding b = s::intBinding(c);
    // No options would mean zero columns, by which segmentRect divides.
    if (n == 0 || !b) return;
    const SegmentGrid g = segmentGrid(n, c.config.rows);
    const Inset r = inset(rect);
    const float gap = c.config.gap * 10;
    const float mx = gui.mouse_world[0], my = gui.mouse_world[1];
    // A pointer in the gap between two segments hits neither, and a press there is not taken.
    // Where a gap of 0 makes edges meet, the earlier option wins.
    for (uint32_t i = 0; i < n; ++i) {
        const Segment sg = segmentRect(r, g, gap, i);
        if (mx >= sg.x && mx <= sg.x + sg.w && my >= sg.y && my <= sg.y + sg.h) {
            state.hovered_index = int32_t(i);
            break;
        }
    }
    if (state.hovered_index >= 0 && gui.left_pressed) {
        // The bound number is the option's index, so reordering the options changes what a stored
        // value means.
        b.store(state.hovered_index);
        takePress(gui);
    }
}

void drawSegments(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const size_t n = c.config.options.size();
    const s::IntBinding b = s::intBinding(c);
    if (n == 0 || !b) return;
    const int32_t hovered = c.state.as<SegmentState>().hovered_index;
    const SegmentGrid g = segmentGrid(n, c.config.rows);
    const Inset r = inset(rect);
    // A stored number outside the options matches none of them, and no segment is then drawn as
    // chosen.
    const int32_t selected = b.load();
    for (uint32_t i = 0; i < n; ++i) {
        const Segment sg = segmentRect(r, g, c.config.gap * 10, i);
        const bool over = hovered == int32_t(i);
        const bool chosen = selected == int32_t(i);
        if (chosen) s::fillRounded(s::hovered(theme::fg, over), 2, sg.x, sg.y, sg.w, sg.h, 2);
        const s::Color tc = chosen ? theme::bg : (over ? theme::fg_hi : theme::fg);
        // Half a space free on each side keeps the label inside its segment (and its
        // fill) and apart from the next one's: a label too wide at the caption size
        // takes the next size down, and is cut only when even that is too wide.
        const float room = sg.w - s::textWidth(" ", 5);
        std::string_view t = c.config.options[i];
        const float size = s::textWidth(t, 5) <= room ? 5.0f : 4.0f;
        t = s::fitText(t, size, room);
        s::text(t, tc, 3, sg.x + (sg.w - s::textWidth(t, size)) / 2, sg.y + (sg.h - size) / 2, size);
    }
}

// --- drum_pad_grid ------------------------------------------------------------------------

struct PadState {
    int32_t hovered_pad = -1;
};

const DrumPadsBinding* padsOf(const NodeComponent& c) {
    // The tag decides whether the untyped target may be read as drum pads; a null result makes
    // both update and draw do nothing.
    return c.binding.tag == BindingTag::drum_pads ? static_cast<const DrumPadsBinding*>(c.binding.target) : nullptr;
}

void updatePads(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t, uint8_t) {
    PadState& state = c.state.as<PadState>();
    state.hovered_pad = -1;
    const DrumPadsBinding* pads = padsOf(c);
    // The negated comparisons also turn away NaN sizes, which, like zero, would make the divisions
    // below meaningless.
    if (!pads || !hitTest(gui, rect) || !(rect.width > 0) || !(rect.height > 0)) return;
    // The pointer's distance from the left edge in quarter widths: at world x 75, with the
    // rectangle at 2 and 8 wide, (7.5 - 2) / 2 = 2.75 falls in column 2.
    const auto column = int32_t(std::floor((gui.mouse_world[0] / 10 - rect.x) / (rect.width / 4)));
    const auto row = int32_t(std::floor((gui.mouse_world[1] / 10 - rect.y) / (rect.height / 4)));
    // Exactly on the right or bottom edge the division gives 4, one past the last column or row.
    if (column < 0 || row < 0 || column > 3 || row > 3) return;
    state.hovered_pad = padAt(column, row);
    if (gui.left_pressed && pads->selected_pad) {
        // Written as a relaxed atomic, the same way drawPads reads it, because the number lives
        // outside this component and may be read on another thread.
        std::atomic_ref<int32_t>(*pads->selected_pad).store(state.hovered_pad, std::memory_order_relaxed);
        takePress(gui);
    }
}

// `prefix` then as much of `text` as fits `width` at text size `size`, cut at a whole
// UTF-8 character, into `out`.
std::string_view fitText(std::string_view prefix, std::string_view text, float width, float size, std::string& out) {
    // Measures the whole string again after each removed character. The result points into `out`,
    // so it lasts until `out` changes; it is empty when nothing of `text` fits, so a prefix is not
    // shown by itself.
    out.assign(prefix);
    out.append(text);
    while (out.size() > prefix.size() && s::textWidth(out, size) > width) {
        // Starts at the last byte and steps back over continuation bytes to the one that begins
        // the character, so resize drops the character whole: a final two-byte letter loses both
        // bytes at once.
        size_t cut = out.size() - 1;
        while (cut > prefix.size() && (uint8_t(out[cut]) & 0xC0) == 0x80) --cut;  // a continuation byte
        out.resize(cut);
    }
    return out.size() > prefix.size() ? std::string_view(out) : std::string_view();
}

void drawPads(const void*, const NodeComponent& c, const ComponentRect& rect, float zoom) {
    const DrumPadsBinding* pads = padsOf(c);
    if (!pads) return;
    // One string serves the labels of all pads, so a view into it is good only until the next pad
    // is handled.
    std::string buffer_for_label;
    // A stored number beyond the grid is shown as the nearest pad, 0 or 15, while without a number
    // -1 matches no pad.
    const int32_t selected =
        pads->selected_pad
            ? std::clamp(std::atomic_ref<int32_t>(*pads->selected_pad).load(std::memory_order_relaxed), 0, 15)
            : -1;
    const int32_t base =
        pads->base_note ? s::loadShared(*pads->base_note) : 0;
    const float cw = rect.width * 10 / 4, ch = rect.height * 10 / 4;
    for (int32_t row = 0; row < 4; ++row) {
        for (int32_t column = 0; column < 4; ++column) {
            const int32_t pad = padAt(column, row);
            const float x = rect.x * 10 + float(column) * cw + 1, y = rect.y * 10 + float(row) * ch + 1;
            const float w = cw - 2, h = ch - 2;
            const float flash =
                pads->flash ? s::loadShared(pads->flash[pad]) : 0;
            if (flash > 0.01f) {
                // The flash is capped at 1 because a larger factor could push a channel beyond
                // what uint8_t holds. Alpha is scaled along with the colours, so a flash of 0.5
                // halves all four.
                const float k = std::min(flash, 1.0f);
                const s::Color a = theme::accent;
                s::fillRounded({uint8_t(a.r * k), uint8_t(a.g * k), uint8_t(a.b * k), uint8_t(a.a * k)}, 2, x, y, w,
                               h, 2);
            }
            const bool has_sample = pads->pad_samples && pads->pad_samples[pad] != nullptr;
            // Being selected outranks having a sample, and an empty pad gets the dimmest of the
            // three colours; hovering brightens whichever was chosen.
            s::Color outline = pad == selected ? theme::accent : (has_sample ? theme::fg : theme::mg);
            if (c.state.as<PadState>().hovered_pad == pad) outline = s::raise15(outline);
            s::outlineRounded(outline, 2, x, y, w, h, 2, outlineWidth(zoom));
            // Rounds the text's place after camera and zoom are applied, then converts it back to
            // world units. At zoom 2, a place 10.3 from the view's origin becomes 20.6, rounds to
            // 21 and returns as 10.5, so the letters keep to whole steps of the zoomed view as the
            // camera moves.
            const float px = std::round((x + 2 + cairnlib::renderer::g_view.camera_offset[0]) * zoom) / zoom -
                             cairnlib::renderer::g_view.camera_offset[0];
            const float py = std::round((y + 1 + cairnlib::renderer::g_view.camera_offset[1]) * zoom) / zoom -
                             cairnlib::renderer::g_view.camera_offset[1];
            char buffer[8];
            // A high base note can carry the upper pads past 127; those get no note name.
            if (const auto name = noteName(base + pad, buffer, sizeof buffer)) s::text(*name, theme::fg, 3, px, py, 5);
            // The pad's sample by name under the note; a file that did not load is marked.
            const bool failed = pads->load_failed && pads->load_failed[pad] != 0;
            if (pads->labels && pads->label_lengths) {
                // At most 32 bytes of a label are read, whatever its stored length says.
                const std::string_view label(pads->labels[pad], std::min<uint64_t>(pads->label_lengths[pad], 32));
                const std::string_view shown = fitText(failed ? std::string_view("! ") : std::string_view(), label,
                                                       w - 4, 4, buffer_for_label);
                if (!shown.empty()) s::text(shown, failed ? theme::accent : theme::mg, 3, px, py + 6, 4);
            }
        }
    }
}

// --- matrix_cell ----------------------------------------------------------------------------

s::IntBinding cellBinding(const NodeComponent& c) {
    // Both updateCell and drawCell take their binding from here. A plain number without a
    // parameter behind it has no range of its own, so it gets -24 to 24 with a default of 0.
    s::IntBinding b = s::intBinding(c);
    if (b && !b.param) {
        b.min = -24;
        b.max = 24;
        b.default_value = 0;
    }
    return b;
}

// A press inside starts a drag that goes on when the pointer leaves the cell, because the later
// steps depend on isActive and not on the hit.
void updateCell(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    const s::IntBinding b = cellBinding(c);
    if (!b) return;
    const bool active = isActive(gui, node_id, index);
    const bool hit = hitTest(gui, rect);
    c.state.hovered = hit || active;
    if (hit) {
        // Checked before the press, so a double click resets the cell without also starting a
        // drag.
        if (takeDoubleClick(gui, hit)) {
            b.store(b.default_value);
            return;
        }
        if (gui.left_pressed) {
            beginDrag(gui, node_id, index, b.load(), true);
            takePress(gui);
            return;
        }
    }
    if (active && gui.left_down) {
        // Ten world units make one step, and moving up raises the value because y grows downward.
        // From a press at 100 with the value 2, a pointer at 65 gives 3.5 steps, rounded to 4, so
        // 6 is stored. With Shift the same move is 0.4375 of a step and changes nothing.
        const float t = (gui.mouse_world_raw[1] - gui.value_drag.press[1]) / 10;
        const float d = gui.shift ? -t * 0.125f : -t;
        // Counts from the value at the press, not from the last stored one, so rounding does not
        // build up over the drag. The sum is made in double and clamped before the cast, which
        // keeps the conversion within int32_t.
        const double v = double(gui.value_drag.value) + std::round(double(d));
        b.store(int32_t(std::clamp(v, double(b.min), double(b.max))));
        // Cleared so that code running after this does not see the button as held and act on the
        // same drag.
        gui.left_down = 0;
    }
    if (active && gui.left_released) endDrag(gui);
}

void drawCell(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const s::IntBinding b = cellBinding(c);
    if (!b) return;
    const s::Color color = s::hovered(theme::fg, c.state.hovered);
    const Inset r = inset(rect);
    const bool lit = c.highlight && s::loadShared(*c.highlight);
    if (lit) s::fillRounded(color, 1, r.x, r.y, r.w, r.h, 2);
    char buffer[16];
    const auto out = fmt::format_to_n(buffer, sizeof buffer, "{}", b.load());
    // A number longer than 8 characters is left out instead of cut, since a cut number would read
    // as a different value; the highlight is still drawn.
    if (out.size > 8) return;
    const std::string_view t(buffer, out.size);
    s::text(t, lit ? theme::bg : color, 3, r.x + (r.w - s::textWidth(t, 5)) / 2, r.y + (r.h - 5) / 2, 5);
}

}  // namespace

SegmentGrid segmentGrid(size_t options, uint8_t rows) {
    // Zero rows count as one. The columns are rounded up so that every option has a place: 7
    // options over 2 rows need (7 + 1) / 2 = 4 columns, leaving the last place empty.
    const uint32_t r = std::max<uint32_t>(rows, 1);
    return {r, uint32_t((options + r - 1) / r)};
}

// Numbers the pads from the bottom left, while rows count from the top: the top row holds 12 to 15
// and the bottom row 0 to 3. Column 2 of row 1 is 2 - 4 + 12 = 10.
int32_t padAt(int32_t column, int32_t row) { return column - 4 * row + 12; }

std::optional<std::string_view> noteName(int32_t note, char* out, size_t capacity) {
    static constexpr std::string_view names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    if (note < 0 || note > 127) return std::nullopt;
    // Octaves start at -1, so note 0 is C-1 and note 60 is C4 (60 / 12 - 1). format_to_n reports
    // the full length even when it had to cut, hence the limit in the return below; the text is
    // not zero-terminated.
    const auto r = fmt::format_to_n(out, capacity, "{}{}", names[note % 12], note / 12 - 1);
    return std::string_view(out, std::min(r.size, capacity));
}

void registerKinds() {
    registerComponentKind(ComponentKind::step_sequencer_switch, onCanvas<updateStep>, drawStep);
    registerComponentKind(ComponentKind::button, onCanvas<updateButton>, drawButton);
    registerComponentKind(ComponentKind::toggle, onCanvas<updateToggle>, drawToggle);
    // This kind and the pad grid set up their state explicitly because no hover is -1, and a state
    // of plain zeros would mark the first option or pad.
    registerComponentKind(ComponentKind::segment_selector, onCanvas<updateSegments>, drawSegments,
                          [](ComponentState& st) { st.as<SegmentState>() = {}; });
    registerComponentKind(ComponentKind::drum_pad_grid, onCanvas<updatePads>, drawPads,
                          [](ComponentState& st) { st.as<PadState>() = {}; });
    registerComponentKind(ComponentKind::matrix_cell, onCanvas<updateCell>, drawCell);
}

}  // namespace gui::canvas::node_components::switches
