/*
 * Draws sample waveforms, looper recordings and a wave's curve, and turns mouse presses on the
 * first two into marker moves or file drags. The update functions read the mouse state, write
 * hover flags and markers, and begin drags; the draw functions take the bound view as const and
 * only paint it. A marker drag spans several updates: the press picks a marker and keeps it in
 * selected_marker, later updates move that one, and the release clears it. Marker values sit
 * behind pointers that may be null and are read and written with relaxed atomics. A component
 * without its binding is skipped by update and draw alike.
 */
#include "gui/canvas/node_components/sample_displays.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "assets/looper_view.h"
#include "assets/project_folder.h"
#include "assets/waveform_view.h"
#include "graph/registry/widget_bindings.h"
#include "graph/services/message_log.h"
#include "graph/core/shared_field.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/sample_drag.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::sample_displays {

namespace s = support;
using s::Box;
using s::bound;
using s::inset;
using graph::loadRelaxed;
using graph::storeRelaxed;

namespace {

// Caps both the peak columns and the play marks. Longer input is cut off after 64 entries, not
// resampled to fit.
constexpr size_t max_columns = 64;
constexpr std::string_view file_icon = "\xF3\xB0\x98\x95";  // U+F0615 of the UI font

// Values from start on are one more than the marker's slot in view.markers. none has no slot, so
// it has to be ruled out before indexing with target - 1.
enum Marker : uint8_t { none = 0, start = 1, end = 2, loop_start = 3, loop_end = 4 };

// Target must be start to loop_end. An absent marker gives NaN, which fails every range comparison
// and is skipped by the finite test in drawWaveform, so callers need no separate null check.
float markerValue(const assets::WaveformView& view, uint8_t target) {
    const float* m = view.markers[target - 1];
    return m ? loadRelaxed(*m) : std::nanf("");
}

// The fraction of the rectangle's width under world x, 0 to 1.
float fractionAcross(const ComponentRect& rect, float world_x) {
    // Written as a negation so that a NaN width also returns here, before the division.
    if (!(rect.width > 0)) return 0;
    // World coordinates are ten times the rectangle's units. With rect.x 3 and width 20, world x
    // 130 gives (130 - 30) / 200 = 0.5.
    const float x = (world_x - rect.x * 10) / (rect.width * 10);
    return std::isfinite(x) ? std::clamp(x, 0.0f, 1.0f) : 0.0f;
}

// Hands the file to the sample drag; a path longer than the drag can hold is refused.
// A relative path names a file beside the project: what leaves the node is the file.
void startDragOut(CanvasState& gui, const char* path, uint64_t path_len, std::string_view name) {
    // The raw length is tested before any resolving, and the result is tested again below because
    // a resolved path can be longer than the one given.
    const std::string resolved = path_len <= sample_drag::path_capacity
                                     ? assets::resolveProjectPath({path, size_t(path_len)})
                                     : std::string();
    if (path_len > sample_drag::path_capacity || resolved.size() > sample_drag::path_capacity) {
        // When the raw path was too long, resolved is empty, so the larger of the two sizes is the
        // one that broke the limit.
        graph::message_log::logf("{} ({} bytes, at most {})", sample_drag::path_too_long_text,
                                 std::max<uint64_t>(path_len, resolved.size()), sample_drag::path_capacity);
        return;
    }
    (void)gui.sample_drag.start(resolved, name, gui.mouse);
}

// The nearest present marker to x; on equal distances the earlier one.
uint8_t nearestMarker(const assets::WaveformView& view, float x) {
    uint8_t best = none;
    float best_distance = 0;
    for (uint8_t target = start; target <= loop_end; ++target) {
        if (!view.markers[target - 1]) continue;
        const float d = std::fabs(x - markerValue(view, target));
        // The first present marker is taken at any distance, so best_distance needs no large
        // initial value. The strict comparison settles ties: with start at 0.25, end at 0.75 and x
        // at 0.5, start stays. Without markers the result is none, which moveMarker ignores.
        if (best == none || d < best_distance) best = target, best_distance = d;
    }
    return best;
}

// Columns of peak bars over the box: half height `scale` x h x peak around the middle.
template <typename ColourOf>
void drawColumns(const float* peaks, uint64_t count, const Box& b, float scale, ColourOf colour_of) {
    const uint64_t n = std::min<uint64_t>(count, max_columns);
    // Leaves before the division by n below.
    if (n == 0) return;
    // Bars leave a gap of 0.5 but never get thinner than 1. A box 128 wide with 64 columns has
    // step 2 and bars of 1.5; at 64 wide the step is 1 and the bars touch.
    const float step = b.w / float(n), width = std::max(step - 0.5f, 1.0f), mid = b.y + b.h / 2;
    for (uint64_t i = 0; i < n; ++i) {
        const float peak = loadRelaxed(peaks[i]);
        // A peak that is not finite counts as silence. With scale 0.45 and a box 40 high, a full
        // peak gives half = 18, a bar 36 high.
        const float half = std::isfinite(peak) ? scale * b.h * std::clamp(peak, 0.0f, 1.0f) : 0.0f;
        const float x = b.x + float(i) * step;
        if (half > 0.5f) {
            s::fillRect(colour_of(i, n), 1, x, mid - half, width, 2 * half);
        } else {
            // Quiet columns still get a bar 0.5 high, so silence shows as a thin middle line
            // instead of a hole.
            s::fillRect(colour_of(i, n), 1, x, mid - 0.25f, width, 0.5f);
        }
    }
}

void outline(const Box& b, bool hovered) {
    s::outlineRounded(s::hovered(theme::fg, hovered), 2, b.x, b.y, b.w, b.h, 2, s::strokePixels(1.25f));
}

}  // namespace

void moveMarker(assets::WaveformView& view, uint8_t target, float x) {
    // The range test has to come first, as it guards the index into markers.
    if (target < start || target > loop_end || !view.markers[target - 1]) return;
    float* const* m = view.markers;
    float v = x;
    switch (target) {
    case start:
        // With the single-marker bit set, start is a lone position and takes x as it is, without
        // regard to an end marker.
        if (view.single_marker & 1) break;
        // With end at 0.5, dragging start to 0.7 leaves it at 0.49. The outer max keeps the result
        // from going negative when end itself is closer to 0 than the gap.
        v = std::max(0.0f, m[1] ? std::min(x, loadRelaxed(*m[1]) - min_marker_gap) : x);
        break;
    // Mirror of start: with start at 0.3, dragging end to 0.1 leaves it at 0.31.
    case end: v = std::max(m[0] ? loadRelaxed(*m[0]) + min_marker_gap : 0.0f, std::min(x, 1.0f)); break;
    case loop_start:
        // Without a loop end the marker still stops at 0.99, which leaves room for the gap;
        // loop_end likewise stays at 0.01 or above without a loop start.
        v = m[3] ? std::max(0.0f, std::min(x, loadRelaxed(*m[3]) - min_marker_gap))
                 : std::max(0.0f, std::min(x, 1 - min_marker_gap));
        break;
    case loop_end:
        v = m[2] ? std::max(loadRelaxed(*m[2]) + min_marker_gap, std::min(x, 1.0f))
                 : std::max(min_marker_gap, std::min(x, 1.0f));
        break;
    }
    // Stored once, after limiting, so a concurrent reader does not meet the raw x.
    storeRelaxed(*m[target - 1], v);
}

void updateWaveform(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    auto* view = bound<assets::WaveformView>(c, BindingTag::waveform_view);
    if (!view) return;
    const bool active = isActive(gui, node_id, index);
    const bool hit = hitTest(gui, rect);
    // An active drag keeps the highlight even when the mouse leaves the rectangle.
    view->hover = c.state.hovered = hit || active;

    if (hit && gui.left_pressed) {
        // 0 is the top edge and 1 the bottom. With rect.y 10 and height 40, world y 420 gives (42
        // - 10) / 40 = 0.8, which is in the file-drag quarter. Without a drag path that quarter
        // moves markers like the rest.
        const float down = rect.height > 0 ? (gui.mouse_world[1] / 10 - rect.y) / rect.height : 0;
        if (down > 0.75f && view->drag_path_len > 0) {
            const uint64_t name_len = view->name && view->name_len ? *view->name_len : 0;
            startDragOut(gui, view->drag_path, view->drag_path_len, {view->name, size_t(name_len)});
            // No beginDrag here: the gesture belongs to the sample drag, and the marker code below
            // must not follow it.
            takePress(gui);
            return;
        }
        const float x = fractionAcross(rect, gui.mouse_world[0]);
        // Chosen once per press. Later updates reuse the choice, so a dragged marker is not
        // swapped for another that comes nearer.
        view->selected_marker = (view->single_marker & 1) ? uint8_t(start) : nearestMarker(*view, x);
        moveMarker(*view, view->selected_marker, x);
        beginDrag(gui, node_id, index, 0, false);
        takePress(gui);
        return;
    }
    if (!active) return;
    if (gui.left_down) {
        // The mask keeps the low three bits; moveMarker rejects 0 and 5 to 7, so only real markers
        // move. A mouse outside the rectangle moves the marker to the nearer end.
        moveMarker(*view, view->selected_marker & 7, fractionAcross(rect, gui.mouse_world[0]));
        // Clears the held button so that code reading gui later does not act on the same drag.
        gui.left_down = 0;
    }
    if (gui.left_released) {
        view->selected_marker = none;
        endDrag(gui);
    }
}

void drawWaveform(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* view = bound<const assets::WaveformView>(c, BindingTag::waveform_view);
    if (!view) return;
    const Box inner = inset(rect, 1.5f), b = inset(rect, 3);
    s::fillRounded(theme::bg, 1, inner.x, inner.y, inner.w, inner.h, 2);

    const bool position_mode = view->single_marker & 1;
    // Loaded once, so the column colours and the marker lines agree even if a marker moves during
    // drawing.
    const float first = markerValue(*view, start), last = markerValue(*view, end);
    drawColumns(view->peaks, view->peak_count, b, 0.45f, [&](uint64_t i, uint64_t n) {
        // Takes each column's left edge. With 64 columns, first 0.25 and last 0.5, columns 16 to
        // 31 get the accent; 32 sits exactly on last and does not. A missing marker is NaN and
        // leaves all columns muted.
        const float at = float(i) / float(n);
        return !position_mode && first <= at && at < last ? theme::accent : theme::mg;
    });

    const auto markerLine = [&](float value, const s::Color& colour, uint32_t layer, float width) {
        if (!std::isfinite(value)) return;
        // Keeps lines for 0 and 1 half a unit inside the box, clear of its edge.
        const float x = std::clamp(b.x + b.w * value, b.x + 0.5f, b.x + b.w - 0.5f);
        s::line(colour, layer, x, b.y + 1, x, b.y + b.h - 1, s::strokePixels(width));
    };
    if (position_mode) {
        markerLine(first, theme::accent, 3, 3);
    } else {
        const uint32_t divisions = view->beat_divisions;
        if (divisions >= 2 && divisions <= 64 && std::isfinite(first) && std::isfinite(last)) {
            for (uint32_t i = 1; i < divisions; ++i) {
                // Splits the selection, not the whole sample: first 0.2, last 0.6 and 4 divisions
                // put lines at 0.3, 0.4 and 0.5.
                const float x = b.x + b.w * (first + (last - first) * float(i) / float(divisions));
                s::line(theme::fg, 4, x, b.y + 2, x, b.y + b.h - 2, s::strokePixels(0.75f));
            }
        }
        markerLine(first, theme::fg, 2, 1);
        markerLine(last, theme::fg, 2, 1);
    }
    markerLine(markerValue(*view, loop_start), theme::accent, 2, 1);
    markerLine(markerValue(*view, loop_end), theme::accent, 2, 1);

    // The count is loaded once and capped before it bounds the reads of play_markers.
    const uint64_t marks = std::min<uint64_t>(loadRelaxed(view->play_marker_count), max_columns);
    for (uint64_t i = 0; i < marks; ++i) {
        const float mark = loadRelaxed(view->play_markers[i]);
        if (!std::isfinite(mark)) continue;
        const float x = b.x + b.w * std::clamp(mark, 0.0f, 1.0f);
        s::line(theme::fg, 3, x, b.y + 1, x, b.y + b.h - 1, s::strokePixels(0.5f));
    }
    outline(inner, view->hover);

    // A file that did not load: said across the empty display, above its name.
    if ((view->load_failed & 1) && view->peak_count == 0)
        s::centredText(load_failed_text, theme::accent, 3, b.x + b.w / 2, b.y + b.h / 2 - 5, 5);

    const uint64_t name_len = view->name && view->name_len ? *view->name_len : 0;
    if (name_len == 0) return;
    const std::string_view name(view->name, size_t(name_len));
    const float top = b.y + b.h - 7;
    if (view->drag_path_len == 0) {
        s::centredText(name, theme::mg, 3, b.x + b.w / 2, top, 5);
        return;
    }
    const float icon_width = s::textWidth(file_icon, 5);
    // Centres icon, gap and name as one group. In a box 100 wide with an icon of 5 and a name of
    // 33, the group is 40 wide and starts 30 from the left.
    const float left = b.x + (b.w - (icon_width + 2 + s::textWidth(name, 5))) / 2;
    s::text(file_icon, theme::mg, 3, left, top, 5);
    s::text(name, theme::mg, 3, left + icon_width + 2, top, 5);
}

// Needs no drag state of its own: a press anywhere on the display hands the file over at once.
// Hover, and with it the press, requires a finished loop flag, a path and the mouse inside.
void updateLooper(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t, uint8_t) {
    auto* view = bound<assets::LooperView>(c, BindingTag::looper);
    if (!view) return;
    const bool has_loop = view->has_loop && loadRelaxed(*view->has_loop);
    view->hover = c.state.hovered = has_loop && view->drag_path_len > 0 && hitTest(gui, rect);
    if (!view->hover || !gui.left_pressed) return;
    // The name is stored inside the view, so its length is capped at that array's size before a
    // view of it is made.
    const size_t name_len = size_t(std::min<uint64_t>(view->name_len, sizeof view->name));
    startDragOut(gui, view->path, view->drag_path_len, {view->name, name_len});
    takePress(gui);
}

void drawLooper(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* view = bound<const assets::LooperView>(c, BindingTag::looper);
    if (!view) return;
    const Box b = inset(rect, 0);
    s::fillRounded(theme::bg, 1, b.x, b.y, b.w, b.h, 2);
    const bool recording = view->recording && loadRelaxed(*view->recording);
    const bool has_loop = view->has_loop && loadRelaxed(*view->has_loop);
    const float mid = b.y + b.h / 2;
    // Peaks take precedence over the captions: a recording that already has peaks shows its
    // columns, and a failed load is reported only when there are none and no recording runs.
    if (view->peak_count > 0) {
        const s::Color colour = recording ? s::withAlpha(theme::fg, 200) : theme::accent;
        drawColumns(view->peaks, view->peak_count, b, 0.42f, [&](uint64_t, uint64_t) { return colour; });
        // Peaks can be present without a loop, for instance while recording; there is then no play
        // position to show.
        if (has_loop) {
            const float position = loadRelaxed(view->play_fraction);
            const float x = b.x + b.w * (std::isfinite(position) ? std::clamp(position, 0.0f, 1.0f) : 0.0f);
            s::line(theme::fg, 3, x, b.y + 1, x, b.y + b.h - 1, s::strokePixels(1));
        }
    } else if (recording) {
        constexpr std::string_view caption = "recording...";
        s::text(caption, s::withAlpha(theme::fg, 200), 3, std::round(b.x + (b.w - s::textWidth(caption, 8)) / 2),
                std::round(mid - 4), 8);
    } else if (view->load_failed & 1) {
        s::centredText(load_failed_text, theme::accent, 3, b.x + b.w / 2, mid - 4, 10);
    } else {
        s::centredText("no loop", theme::mg, 3, b.x + b.w / 2, mid - 4, 10);
    }
    outline(b, view->hover);
}

// Samples the preview function into a polyline. The phase dot goes through the same pointAt, so it
// always sits on the curve's formula.
void drawWaveShape(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* shape = bound<const graph::ShapeDisplayBinding>(c, BindingTag::wave_shape);
    if (!shape || !shape->preview) return;
    const Box inner = inset(rect, 1.5f);
    const float half = inner.h / 2, centre = inner.y + half;
    const auto pointAt = [&](float p) {
        const float v = shape->preview(shape->context, p);
        // Screen y grows downwards, so the value is subtracted: centre 50 and half 20 put 0.5 at y
        // 40. A value that is not finite lands on the centre line.
        return std::array<float, 2>{inner.x + inner.w * p, centre - half * (std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f)};
    };
    constexpr int points = 160;
    std::array<float, 2> previous = pointAt(0);
    for (int i = 1; i < points; ++i) {
        // Dividing by points - 1 makes the last point fall exactly on 1, so the 159 segments span
        // the full width.
        const std::array<float, 2> next = pointAt(float(i) / float(points - 1));
        s::line(theme::accent, 2, previous[0], previous[1], next[0], next[1], s::strokePixels(1));
        previous = next;
    }
    if (!shape->phase) return;
    const double phase = loadRelaxed(*shape->phase);
    // Clamped as a double before narrowing to float.
    const std::array<float, 2> dot = pointAt(std::isfinite(phase) ? float(std::clamp(phase, 0.0, 1.0)) : 0.0f);
    // The larger disc in the background colour separates the dot from the curve under it.
    s::disc(theme::bg, 3, dot[0], dot[1], 2);
    s::disc(theme::accent, 4, dot[0], dot[1], 1.1f);
}

// The wave shape has no update function because it takes no input; the other two need theirs for
// hover and presses.
void registerKinds() {
    registerComponentKind(ComponentKind::waveform_display, onCanvas<updateWaveform>, drawWaveform);
    registerComponentKind(ComponentKind::looper_display, onCanvas<updateLooper>, drawLooper);
    registerComponentKind(ComponentKind::waveform_shape_display, nullptr, drawWaveShape);
}

}  // namespace gui::canvas::node_components::sample_displays
