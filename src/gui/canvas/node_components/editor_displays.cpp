/*
 * Lets the mouse edit two kinds of control and draws them: a ring of twelve pitch-class toggles
 * with an octave box, and a bar graph painted by dragging. The values live in the records that the
 * component bindings point to and are read and written with relaxed loads and stores. For each
 * kind an update function hit-tests the mouse and stores the change, and a draw function reads the
 * same record back. The ring's hovered entry also passes through its record, so drawing shows what
 * the last update found. Component rectangles are a tenth of the scale of mouse and drawing
 * coordinates, hence the factors of 10.
 */
#include "gui/canvas/node_components/editor_displays.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string_view>

#include "graph/core/mod_param.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/registry/widget_bindings.h"
#include "graph/core/shared_field.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::editor_displays {

namespace s = support;
using graph::loadRelaxed;
using graph::storeRelaxed;
using graph::nodes::oscillators::BarEditorBinding;

namespace {

constexpr std::string_view note_names[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Indexed by the hovered entry, with the octave after the twelve classes, so `ring_octave` must
// not exceed 12, the last index.
constexpr std::string_view interval_names[13] = {"1",  "m2", "M2", "m3", "M3", "4", "TT",
                                                  "5",  "m6", "M6", "m7", "M7", "8"};
constexpr bool black_key[12] = {false, true, false, true, false, false, true, false, true, false, true, false};

// --- pitch_ring ---------------------------------------------------------------------

struct Ring {
    float x, y, w, h, side, cx, cy, radius;
    // Entries sit like the hours of a clock: 0 is at the top and 3 at the right, because the sine
    // moves x and the cosine is subtracted from a y that grows downwards.
    std::array<float, 2> entry(int i) const {
        const float a = float(i) * std::numbers::pi_v<float> / 6;
        return {cx + radius * std::sin(a), cy - radius * std::cos(a)};
    }
    // The top right corner of the rectangle. drawPitchRing works out the same 0.24 by 0.13 box for
    // itself, so the two must change together.
    bool inOctaveBox(float mx, float my) const {
        return mx >= x + w - 0.24f * side && mx <= x + w && my >= y && my <= y + 0.13f * side;
    }
};

Ring ringOf(const ComponentRect& r) {
    const float x = r.x * 10, y = r.y * 10, w = r.width * 10, h = r.height * 10, side = std::min(w, h);
    return {x, y, w, h, side, x + w / 2, y + h / 2, 0.33f * side};
}

// The tag tells what the target points to, so it is checked before the cast; a component with
// another binding gives null and the callers do nothing.
graph::PitchRingBinding* ringBinding(const NodeComponent& c) {
    return c.binding.tag == BindingTag::pitch_ring ? static_cast<graph::PitchRingBinding*>(c.binding.target) : nullptr;
}

// Null for an entry that is neither a class nor the octave, and for one with no toggle bound.
graph::ModToggle* toggleOf(const graph::PitchRingBinding& b, uint8_t entry) {
    return entry < 12 ? b.pitch_classes[entry] : entry == ring_octave ? b.octave : nullptr;
}

bool isOn(const graph::ModToggle* t) { return t && loadRelaxed(t->value) != 0; }

// The root's pitch class, 0 to 11.
int rootClass(const graph::PitchRingBinding& b) {
    const int root = b.root ? loadRelaxed(*b.root) : 0;
    // The remainder of a negative number is negative in C++, so a root of -1 gives -1, then 11,
    // which is B. A single % would index before the name table. Without a bound root the class is
    // 0, C.
    return ((root % 12) + 12) % 12;
}

// --- bar_editor ----------------------------------------------------------------------

BarEditorBinding* barBinding(const NodeComponent& c) {
    return c.binding.tag == BindingTag::bar_editor ? static_cast<BarEditorBinding*>(c.binding.target) : nullptr;
}

// The bars in use: the whole list, or as many as the count says (none below 1).
uint64_t barCount(const BarEditorBinding& b) {
    if (!b.values) return 0;
    if (!b.shown) return b.count;
    const int32_t shown = loadRelaxed(*b.shown);
    // The test for less than 1 has to come before the cast, since a negative count would turn into
    // a huge unsigned one and show the whole list.
    return shown < 1 ? 0 : std::min<uint64_t>(uint64_t(shown), b.count);
}

// The height fraction of a value in [min, max]; 0 for an empty range.
float barFraction(float value, float min, float max) {
    const float f = (value - min) / (max - min);
    // An empty range divides by zero and gives infinity or NaN, which clamp alone would not turn
    // into 0. In an ordinary range, 0.25 within -1 to 1 gives 0.625.
    return std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
}

void paint(const CanvasState& gui, const NodeComponent& c, const BarEditorBinding& b, const ComponentRect& rect) {
    const uint64_t n = barCount(b);
    if (n == 0 || !(rect.width > 0) || !(rect.height > 0)) return;
    const float mx = gui.mouse_world[0] / 10, my = gui.mouse_world[1] / 10;
    // The upper limit below 1 keeps the right edge on the last bar: with 8 bars, 0.999 * 8 = 7.992
    // gives index 7. The clamp also lets a drag that leaves the sides go on with the first or last
    // bar.
    const float across = std::clamp((mx - rect.x) / rect.width, 0.0f, 0.999f);
    const auto index = uint64_t(std::floor(across * float(n)));
    if (index >= n) return;
    const float min = c.config.min, max = c.config.max;
    // The top of the rectangle is the maximum, so the fraction is turned over: a mouse a quarter
    // of the way down stores 0.75 in a range of 0 to 1.
    storeRelaxed(b.values[index], min + (max - min) * (1 - std::clamp((my - rect.y) / rect.height, 0.0f, 1.0f)));
}

}  // namespace

void updatePitchRing(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t, uint8_t) {
    graph::PitchRingBinding* b = ringBinding(c);
    if (!b) return;
    // Cleared before the hit test so that the highlight goes out when the mouse leaves.
    b->hovered = ring_none;
    c.state.hovered = 0;
    if (!hitTest(gui, rect)) return;
    const Ring ring = ringOf(rect);
    const float mx = gui.mouse_world[0], my = gui.mouse_world[1];
    if (ring.inOctaveBox(mx, my)) {
        b->hovered = ring_octave;
    } else {
        // Neighbouring entries overlap in reach: with a side of 100 the reach is 9.9 but half the
        // distance between two is about 8.5. The loop therefore takes the nearest, comparing
        // squared distances, instead of the first within reach.
        const float reach = std::max(0.099f * ring.side, 4.0f);
        float best = reach * reach;
        for (int i = 0; i < 12; ++i) {
            const auto [ex, ey] = ring.entry(i);
            const float d = (mx - ex) * (mx - ex) + (my - ey) * (my - ey);
            if (d < best) best = d, b->hovered = uint8_t(i);
        }
    }
    c.state.hovered = b->hovered != ring_none;
    graph::ModToggle* toggle = toggleOf(*b, b->hovered);
    // An entry without a toggle is still highlighted but takes no clicks.
    if (!toggle) return;
    // Tested before the plain press, so when both flags are set the toggle goes back to its
    // default instead of flipping.
    if (gui.double_click) {
        storeRelaxed(toggle->value, toggle->default_value);
        takePress(gui);
    } else if (gui.left_pressed) {
        storeRelaxed(toggle->value, uint8_t(isOn(toggle) ? 0 : 1));
        takePress(gui);
    }
}

void drawPitchRing(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const graph::PitchRingBinding* b = ringBinding(c);
    if (!b) return;
    const Ring ring = ringOf(rect);
    const float stroke = s::strokePixels(1);
    s::ring(s::withAlpha(theme::mg, 153), 1, ring.cx, ring.cy, ring.radius, stroke);

    std::array<int, 12> active{};
    int active_count = 0;
    for (int i = 0; i < 12; ++i) {
        // Filled in ascending order, which is clockwise on the ring; the fill and outline below
        // rely on that order to avoid crossing themselves.
        if (isOn(b->pitch_classes[i])) active[size_t(active_count++)] = i;
    }
    if (active_count >= 3) {
        const auto first = ring.entry(active[0]);
        // A fan from the first lit entry fills the polygon, which is convex because its corners
        // lie on a circle. Four lit entries make two triangles.
        for (int k = 1; k + 1 < active_count; ++k) {
            const auto p = ring.entry(active[size_t(k)]), q = ring.entry(active[size_t(k + 1)]);
            s::triangle(s::withAlpha(theme::fg, 30), 1, first[0], first[1], p[0], p[1], q[0], q[1]);
        }
    }
    if (active_count >= 2) {
        for (int k = 0; k < active_count; ++k) {
            const auto p = ring.entry(active[size_t(k)]), q = ring.entry(active[size_t((k + 1) % active_count)]);
            s::line(s::withAlpha(theme::fg, 178), 2, p[0], p[1], q[0], q[1], stroke);
        }
    }

    const int root = rootClass(*b);
    for (int i = 0; i < 12; ++i) {
        const auto [ex, ey] = ring.entry(i);
        const float r = 0.045f * ring.side * (i == 0 ? 1.35f : 1.0f);
        // Entries are intervals above the root, not fixed notes: with root 9 (A), entry 3 is 12 %
        // 12 = 0 and is labelled C.
        const int pitch = (root + i) % 12;
        const bool hovered = b->hovered == i, on = isOn(b->pitch_classes[i]);
        if (black_key[pitch]) s::disc(theme::mg, 2, ex, ey, r);
        const s::Color colour = s::hovered(theme::fg, hovered);
        if (on) {
            s::disc(colour, 3, ex, ey, r);
        } else {
            s::ring(s::withAlpha(colour, hovered ? 255 : 140), 3, ex, ey, r, stroke);
        }
        const float label_radius = ring.radius + 0.09f * ring.side + 2.5f;
        const float a = float(i) * std::numbers::pi_v<float> / 6;
        const std::string_view name = note_names[pitch];
        const float lx = ring.cx + label_radius * std::sin(a), ly = ring.cy - label_radius * std::cos(a);
        s::centredText(name, s::withAlpha(theme::fg, hovered || on ? 255 : 102), 2, lx, std::round(ly - 5 * 0.75f), 5);
    }

    if (b->hovered == ring_none) {
        s::centredText(note_names[root], s::withAlpha(theme::fg, 204), 2, ring.cx, ring.cy - 8 * 0.75f, 8);
    } else if (b->hovered <= ring_octave) {
        s::centredText(interval_names[b->hovered], theme::fg_hi, 2, ring.cx, ring.cy - 8 * 0.75f, 8);
    }

    const float bw = 0.24f * ring.side, bh = 0.13f * ring.side, bx = ring.x + ring.w - bw, by = ring.y;
    const bool box_hovered = b->hovered == ring_octave;
    const s::Color box_colour = s::hovered(theme::fg, box_hovered);
    constexpr std::string_view caption = "8ve";
    if (isOn(b->octave)) {
        s::fillRounded(box_colour, 2, bx, by, bw, bh, 2);
        s::centredText(caption, theme::bg, 3, bx + bw / 2, by + bh / 2 - 5 * 0.75f, 5);
    } else {
        s::outlineRounded(s::withAlpha(box_colour, 140), 2, bx, by, bw, bh, 2, stroke);
        s::centredText(caption, s::withAlpha(theme::fg, 178), 3, bx + bw / 2, by + bh / 2 - 5 * 0.75f, 5);
    }
}

void updateBarEditor(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    BarEditorBinding* b = barBinding(c);
    if (!b) return;
    const bool active = isActive(gui, node_id, index);
    // Stays highlighted during a drag even when the mouse has left the rectangle.
    c.state.hovered = active || hitTest(gui, rect);
    if (gui.left_pressed && hitTest(gui, rect)) {
        beginDrag(gui, node_id, index, 0, false);
        // Painting on the press itself lets a click without movement set a bar.
        paint(gui, c, *b, rect);
        takePress(gui);
        return;
    }
    if (!active) return;
    if (gui.left_down) {
        paint(gui, c, *b, rect);
        gui.left_down = 0;
    }
    // Checked after painting and outside the branch above, so the drag ends whether or not the
    // button still reads as down.
    if (gui.left_released) endDrag(gui);
}

void drawBarEditor(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const BarEditorBinding* b = barBinding(c);
    if (!b) return;
    const float ix = rect.x * 10 + 1.5f, iy = rect.y * 10 + 1.5f, iw = rect.width * 10 - 3, ih = rect.height * 10 - 3;
    s::fillRounded(theme::bg, 1, ix, iy, iw, ih, 2);
    const float x0 = rect.x * 10 + 3, y0 = rect.y * 10 + 3, cw = rect.width * 10 - 6, ch = rect.height * 10 - 6;
    const uint64_t n = barCount(*b);
    // When present, the overlay is read at the same indices as the values, so it must hold at
    // least as many floats as there are bars in use.
    const auto* overlay = static_cast<const float*>(b->overlay);
    const float min = c.config.min, max = c.config.max;
    if (n > 0 && cw > 0 && ch > 0) {
        // The gap is 15 percent of a slot but at least 1: a slot of 10 leaves a bar of 8.5, a slot
        // of 4 a bar of 3.
        const float slot = cw / float(n), gap = std::max(0.15f * slot, 1.0f), width = slot - gap;
        const float bottom = y0 + ch;
        for (uint64_t i = 0; i < n; ++i) {
            const float x = x0 + slot * float(i) + gap / 2;
            const float h = ch * barFraction(loadRelaxed(b->values[i]), min, max);
            // With an overlay the stored values step back to the muted colour, and the overlay's
            // half-width bars are drawn over them in the accent colour.
            if (h > 0.5f) s::fillRect(overlay ? theme::mg : theme::accent, 1, x, bottom - h, width, h);
            if (!overlay) continue;
            const float oh = ch * barFraction(loadRelaxed(overlay[i]), min, max);
            if (oh > 0.5f) s::fillRect(theme::accent, 1, x + width / 4, bottom - oh, width / 2, oh);
        }
    }
    s::outlineRounded(s::hovered(theme::fg, c.state.hovered), 2, ix, iy, iw, ih, 2, s::strokePixels(1));
}

void registerKinds() {
    registerComponentKind(ComponentKind::pitch_ring, onCanvas<updatePitchRing>, drawPitchRing);
    registerComponentKind(ComponentKind::bar_editor, onCanvas<updateBarEditor>, drawBarEditor);
}

}  // namespace gui::canvas::node_components::editor_displays
