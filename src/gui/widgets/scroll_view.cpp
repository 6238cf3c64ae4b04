/*
 * Keeps one axis's visible window, the fractions start and end, consistent with sizes, scale and
 * user input. updateAxis first rescales the window when a size changed, then fixes the span for
 * axes that cannot zoom, then lets the bar move it, and last clamps it into 0..1. zoomAt changes
 * the same two fractions about the mouse. Scrollbar drags live in one record shared by all views,
 * so a single bar follows the mouse at a time.
 */
#include "gui/widgets/scroll_view.h"

#include <algorithm>

#include "cairnlib/primitives.h"
#include "gui/widgets/frame_input.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::scroll_view {

// A press starts a drag only while none is active; the view pointer is compared with this to find
// the bar that owns it.
ScrollbarDrag g_scrollbar_drag;

namespace {

constexpr float min_span = 0.0001f;
constexpr float full_span = 0.9999f;  // at or above: everything visible, the scrollbar is inert
constexpr float thumb_min = 16;

float maxStart(float span) { return std::max(1.0f - span, 0.0f); }

}  // namespace

void ScrollView::updateAxis(FrameInput& gui, const AxisOpts& o, uint32_t layer) {
    // Written as a negated test so that NaN is turned away too; the divisions below rely on both
    // sizes being positive.
    if (!(o.content > 0) || !(o.view_size > 0)) return;

    // Keep the scale when a size changes: a resized panel shows more or less content
    // at the same UI units per content unit.
    if (last_view_size > 0 && last_content_size > 0 &&
        (o.view_size != last_view_size || o.content != last_content_size)) {
        // The span grows with the view and shrinks as the content grows. With a span of 0.2, a
        // view going from 200 to 300 gives 0.3, and content doubling gives 0.1.
        const float span = std::clamp(
            (o.view_size / last_view_size) * (last_content_size / o.content) * (end - start), min_span, 1.0f);
        // A window that would pass the end slides back instead of being cut, which keeps the
        // scale.
        if (start + span > 1) {
            start = maxStart(span);
            end = 1;
        } else {
            end = start + span;
        }
    }
    last_view_size = o.view_size;
    last_content_size = o.content;

    if (!o.zoomable) {
        // With no unit_px the scale is the one that fits everything, so the span comes out as 1.
        // With view 200, unit_px 2 and content 400 it is 200 / 800 = 0.25.
        const float u = o.unit_px > 0 ? o.unit_px : o.view_size / o.content;
        const float span = std::clamp(o.view_size / (u * o.content), min_span, 1.0f);
        start = std::clamp(start, 0.0f, maxStart(span));
        end = start + span;
    }

    const bool vertical = o.vertical != 0;
    const float bar_pos = o.bar_pos < 0 ? o.view_pos : o.bar_pos;
    const float L = o.bar_len > 0 ? o.bar_len : o.view_size;
    if (o.bar == uint8_t(Bar::scrollbar)) {
        // Taken before the drag below changes start: the thumb is drawn from s0, so it shows a
        // drag's movement one frame after the window has it.
        const float s0 = start, span = end - start;
        const float bx = vertical ? o.bar_cross : bar_pos, by = vertical ? bar_pos : o.bar_cross;
        const float bw = vertical ? o.bar_thickness : L, bh = vertical ? L : o.bar_thickness;
        const float along = vertical ? gui.mouse[1] : gui.mouse[0];
        const bool live = span < full_span;
        bool hovered = false;
        ScrollbarDrag& drag = g_scrollbar_drag;
        if (live) {
            hovered = gui.mouse[0] >= bx && gui.mouse[0] <= bx + bw && gui.mouse[1] >= by && gui.mouse[1] <= by + bh;
            if (hovered && gui.left_pressed && !drag.active) {
                drag = ScrollbarDrag{this, true, along, start};
                gui.takePress(0);
            }
            if (drag.active && drag.view == this) {
                if (gui.left_down) {
                    // Measured from the values saved at the press, not added up frame by frame, so
                    // a mouse that overshoots an end and returns finds the thumb where it left it.
                    // On a bar of 200, moving 50 shifts start by 0.25.
                    start = std::clamp(drag.saved_start + (along - drag.saved_mouse) / L, 0.0f, maxStart(span));
                    end = start + span;
                } else {
                    drag = ScrollbarDrag{};
                }
            }
        }
        const float mid = o.bar_cross + o.bar_thickness / 2;
        if (vertical) {
            cairnlib::drawLineFixed(theme::mg, layer, mid, bar_pos, mid, bar_pos + L, 2);
        } else {
            cairnlib::drawLineFixed(theme::mg, layer, bar_pos, mid, bar_pos + L, mid, 2);
        }
        cairnlib::Color color = theme::mg;
        if (!live) {
            color.a = 120;
        } else if (hovered || (drag.active && drag.view == this)) {
            color = theme::mg_hi;
        }
        // The minimum keeps a small window's thumb easy to grab: L = 200 and span 0.02 would give
        // 4, drawn as 16.
        const float thumb_start = bar_pos + L * s0, thumb_length = std::max(L * span, thumb_min);
        if (vertical) {
            fillRectFixed(color, layer, o.bar_cross, thumb_start, o.bar_thickness, thumb_length);
        } else {
            fillRectFixed(color, layer, thumb_start, o.bar_cross, thumb_length, o.bar_thickness);
        }
    } else if (o.bar >= uint8_t(Bar::zoom_bar)) {
        if (vertical) {
            ui::zoomBar(gui, start, end, layer, o.bar_cross, bar_pos, o.bar_thickness, L);
        } else {
            ui::zoomBar(gui, start, end, layer, bar_pos, o.bar_cross, L, o.bar_thickness);
        }
        if (o.zoomable) {
            // The zoom bar is not given the limits, so they are applied here as spans. A larger
            // scale means a smaller span: view 200 and content 100 give 0.1 for a max_unit_px of
            // 20 and 0.5 for a min_unit_px of 4. Ordering a and b below keeps the clamp's bounds
            // valid even if the limits are swapped.
            const float a = std::clamp(o.view_size / (o.content * o.max_unit_px), min_span, 1.0f);
            const float b = std::clamp(o.view_size / (o.content * o.min_unit_px), min_span, 1.0f);
            const float span = std::min(std::clamp(end - start, std::min(a, b), std::max(a, b)), 1.0f);
            if (start + span > 1) {
                start = maxStart(span);
                end = 1;
            } else {
                end = start + span;
            }
        }
    }

    // The last repair moves start and keeps the span, whichever branch ran above.
    const float span = end - start;
    start = std::clamp(start, 0.0f, maxStart(span));
    end = start + span;
}

void ScrollView::zoomAt(const AxisOpts& o, float factor, float mouse) {
    if (!(o.content > 0) || !(o.view_size > 0)) return;
    // The floor avoids dividing by zero when start equals end.
    const float current = o.view_size / std::max(o.content * (end - start), 0.001f);
    const float anchor = o.content * start + (mouse - o.view_pos) / current;
    float next = current * factor;
    // The minimum is applied last, so it wins if the limits conflict.
    next = std::min(next, o.max_unit_px);
    next = std::max(next, o.min_unit_px);
    if (!(next > 0)) return;  // no zoom limits given: there is no scale to go to
    const float span = std::min(o.view_size / next / o.content, 1.0f);
    // Places start so that the anchor lands under the mouse again. Content 100, view 200 at
    // position 0, window 0..0.5: the scale is 4 and a mouse at 100 is over content 25. A factor of
    // 2, if the limits allow it, gives scale 8, span 0.25 and start (25 - 12.5) / 100 = 0.125.
    start = std::clamp((anchor - (mouse - o.view_pos) / next) / o.content, 0.0f, maxStart(span));
    end = start + span;
}

}  // namespace gui::scroll_view
