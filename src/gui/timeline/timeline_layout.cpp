// The timeline tab's geometry, snapping, hit tests and selection list.
#include <algorithm>
#include <cmath>

#include "cairnlib/primitives.h"
#include "graph/stores/audio_clips.h"
#include "graph/services/global_context.h"
#include "gui/timeline/timeline_view.h"
#include "gui/widgets/screen_draw.h"

namespace gui::timeline {

namespace {

namespace arr = graph::arrangement;

constexpr float toolbar_text_size = 12;
constexpr float toolbar_padding = 16;
constexpr float toolbar_gap = 13;
// Squared pixel distance, so autoPointHit needs no square root: a point is hit within 7 pixels of
// its centre.
constexpr float point_reach_squared = 49;
constexpr float min_pixels_per_beat = 6, max_pixels_per_beat = 400;
constexpr float min_lane_height = 36, max_lane_height = 140;
constexpr float zoom_bar_thickness = 10;
// Grid steps in beats, indexed by snap_mode. A mode of 4 or more lies past the end, and snapBeat
// then leaves beats off the grid.
constexpr std::array<double, 4> snap_grids = {4, 2, 1, 0.5};

// Sized from the text passed in rather than the one on show, so a button whose label changes keeps
// its width and its neighbours stay put.
float buttonWidth(std::string_view widest) { return measureTextFixed(widest, toolbar_text_size).width + toolbar_padding; }

float rowsOf(const scroll_view::AxisOpts& v) { return v.content; }

}  // namespace

// Stacks the bands from the top: 14 pixels from the zoom bar to the ruler, then 20 for the ruler,
// then the lanes. The 15 pixels right of the content hold the 10 pixel vertical zoom bar. A very
// small rectangle gives a zero or negative content_width, which initAxes checks for.
TimelineLayout TimelineLayout::make(float x, float y, float w, float h) {
    TimelineLayout l;
    l.x = x, l.y = y, l.w = w, l.h = h;
    l.zoom_top = y + 35;
    l.ruler_top = y + 49;
    l.lanes_top = y + 69;
    l.bottom = y + h - 5;
    l.content_left = x + 5 + header_width;
    l.content_right = x + w - 15;
    l.content_width = l.content_right - l.content_left;
    return l;
}

ToolbarButtons TimelineView::toolbarLayout(float x, float y) {
    ToolbarButtons b;
    b.rec = {x + 5, y + 2, buttonWidth("REC"), 22};
    b.snap = {b.rec.x + b.rec.w + toolbar_gap, y + 2, buttonWidth("Snap 1/16"), 22};
    b.warp = {b.snap.x + b.snap.w + toolbar_gap, y + 2, buttonWidth("Warp Stretch"), 22};
    return b;
}

scroll_view::AxisOpts TimelineView::hConfig(const TimelineLayout& l) const {
    scroll_view::AxisOpts o;
    o.content = float(axis_beats);
    o.view_pos = l.content_left;
    o.view_size = l.content_width;
    o.min_unit_px = min_pixels_per_beat;
    o.max_unit_px = max_pixels_per_beat;
    o.zoomable = 1;
    o.bar = uint8_t(scroll_view::Bar::zoom_bar);
    o.bar_cross = l.zoom_top;
    o.bar_thickness = zoom_bar_thickness;
    o.bar_pos = l.content_left;
    o.bar_len = l.content_width + 1;
    return o;
}

scroll_view::AxisOpts TimelineView::vConfig(const TimelineLayout& l) const {
    scroll_view::AxisOpts o;
    // Two spare rows follow the used lanes. With few tracks the content grows to fill the view at
    // the default lane height, which also keeps the ratio in initAxes at 1 or below.
    o.content = std::max(float(countLanes() + 2), l.lanesHeight() / default_lane_height);
    o.view_pos = l.lanes_top;
    o.view_size = l.lanesHeight();
    o.min_unit_px = min_lane_height;
    o.max_unit_px = max_lane_height;
    o.zoomable = 1;
    o.bar = uint8_t(scroll_view::Bar::zoom_bar);
    o.vertical = 1;
    o.bar_cross = l.content_right;
    o.bar_thickness = zoom_bar_thickness;
    o.bar_pos = l.zoom_top;
    o.bar_len = l.bottom - l.zoom_top + 1;
    return o;
}

size_t TimelineView::countLanes() {
    size_t n = 0;
    for (const arr::Track& t : arr::tracks) n += t.isUsed() ? 1 : 0;
    return n;
}

// Unused slots take no row, so the row number is the count of used tracks before this slot, and
// the result is laneTop of that row.
std::optional<float> TimelineView::laneBottomForSlot(size_t slot) const {
    if (slot >= arr::track_count || !arr::tracks[slot].isUsed()) return std::nullopt;
    size_t n = 0;
    for (size_t i = 0; i < slot; ++i) n += arr::tracks[i].isUsed() ? 1 : 0;
    return laneTop(n);
}

void TimelineView::initAxes(const TimelineLayout& l) {
    const float cw = l.content_width, lh = l.lanesHeight();
    // Once, and only from a rectangle that has room for content.
    if (axes_ready || !(cw > 0) || !(lh > 0)) return;
    const float rows = rowsOf(vConfig(l));
    // Axis ends are fractions of the content, not beats. The view starts at 0 and shows as many
    // beats as fit at the default zoom, capped at the whole axis.
    h_axis = {0, std::min(std::min(cw / default_pixels_per_beat, float(axis_beats)) / float(axis_beats), 1.0f), cw,
              float(axis_beats)};
    v_axis = {0, std::min((lh / default_lane_height) / rows, 1.0f), lh, rows};
    axes_ready = 1;
}

void TimelineView::recompute(const TimelineLayout& l) {
    const float rows = rowsOf(vConfig(l));
    ruler_view = {l.content_left, l.content_width, h_axis.start * float(axis_beats),
                  l.content_width / std::max((h_axis.end - h_axis.start) * float(axis_beats), 0.001f)};
    lanes_top = l.lanes_top;
    lanes_height = l.lanesHeight();
    scroll_rows = rows * v_axis.start;
    lane_height = lanes_height / std::max(rows * (v_axis.end - v_axis.start), 0.001f);
}

double TimelineView::snapBeat(bool bypass, double beat) const {
    double result = beat;
    if (!bypass && snap_mode < snap_grids.size()) {
        const double grid = snap_grids[snap_mode];
        // Rounds to the nearest line, halves upward for positive beats: on a grid of 2, beat 3
        // gives 1.5, rounds to 2 and lands on 4.
        result = grid * std::round(beat / grid);
    }
    return std::max(result, 0.0);
}

double TimelineView::snapBeatClip(bool bypass, bool magnet, double beat, double target) const {
    if (bypass) return std::max(beat, 0.0);
    // The reach is compared in pixels, so zooming in narrows it in beats. The magnet comes before
    // the grid and works even when snap_mode selects no grid.
    if (magnet && std::abs(beat - target) * ruler_view.px_per_beat <= magnet_reach) return std::max(target, 0.0);
    return snapBeat(false, beat);
}

std::optional<LaneHit> TimelineView::laneHitTest(float x, float y) const {
    const float cl = ruler_view.x, cw = ruler_view.width;
    size_t n = 0;
    for (size_t slot = 0; slot < arr::track_count; ++slot) {
        if (!arr::tracks[slot].isUsed()) continue;
        // The row counter advances for used tracks alone, matching laneBottomForSlot. Top and left
        // edges belong to a lane and bottom and right edges do not, so neighbouring lanes never
        // both claim a point.
        const float top = laneTop(n++);
        if (!(y >= top && y < top + lane_height)) continue;
        const bool header = x >= cl - header_width && x < cl;
        if (header || (x >= cl && x < cl + cw)) return LaneHit{slot, header, top};
    }
    return std::nullopt;
}

std::optional<ClipHit> TimelineView::clipHitTest(size_t track_slot, float x) const {
    if (track_slot >= arr::track_count) return std::nullopt;
    const arr::Track& track = arr::tracks[track_slot];
    for (size_t i = 0; i < arr::placement_count; ++i) {
        const arr::Placement& p = track.placements[i];
        if (!p.isUsed()) continue;
        const SerializedPlacement v = p.read();
        const float x0 = xOfBeat(v.start_beat), x1 = x0 + float(v.length_beats) * ruler_view.px_per_beat;
        if (!(x >= x0 && x < x1)) continue;
        // The end edge is tested first and wins where the two overlap, so a clip narrower than
        // edge_reach reports its end throughout. Where placements overlap, the lowest slot is
        // returned.
        const bool at_end = x >= x1 - edge_reach;
        return ClipHit{i, at_end, !at_end && x < x0 + edge_reach};
    }
    return std::nullopt;
}

std::optional<size_t> TimelineView::autoPointHit(float lane_top, const SerializedPlacement& p,
                                                 const graph::automation_clips::AutomationClip& clip, float x,
                                                 float y) const {
    const float ppb = ruler_view.px_per_beat;
    // The x of the clip's own beat 0, which lies left of the placement when the placement starts
    // part way into the clip.
    const float xc = xOfBeat(p.start_beat) - float(p.clip_offset_beats * p.stretch) * ppb;
    // Points are drawn between 29 pixels below the lane top and 4 above its bottom, with value 1
    // at the top. In a lane 133 pixels high the band is 100, so 0.25 sits 29 + 75 = 104 pixels
    // down.
    const float bt = lane_top + 29, bh = lane_height - 33;
    const size_t n = clip.pointCount();
    for (size_t i = 0; i < n; ++i) {
        const auto point = clip.point(i);
        const float px = xc + point.beat * ppb, py = bt + (1 - std::clamp(point.value, 0.0f, 1.0f)) * bh;
        const float dx = px - x, dy = py - y;
        if (dx * dx + dy * dy <= point_reach_squared) return i;
    }
    return std::nullopt;
}

bool TimelineView::isSelected(uint32_t track_id, uint64_t slot) const {
    for (size_t i = 0; i < selection_count; ++i) {
        if (selection[i].track_id == track_id && selection[i].slot == slot) return true;
    }
    return false;
}

void TimelineView::selAdd(uint32_t track_id, uint64_t slot) {
    // A duplicate or an entry beyond max_selection is dropped without notice, so the list holds
    // each pair of track id and slot once.
    if (selection_count >= max_selection || isSelected(track_id, slot)) return;
    selection[selection_count++] = {slot, track_id};
}

bool TimelineView::selRemove(uint32_t track_id, uint64_t slot) {
    for (size_t i = 0; i < selection_count; ++i) {
        if (selection[i].track_id != track_id || selection[i].slot != slot) continue;
        // The last entry fills the gap, so the order is not kept and indices held from before the
        // call may name another entry.
        selection[i] = selection[--selection_count];
        return true;
    }
    return false;
}

void TimelineView::selectOnly(size_t track_slot, uint32_t track_id, uint64_t slot) {
    // Emptying the list first means selAdd meets neither a full list nor a duplicate.
    selection_count = 0;
    selAdd(track_id, slot);
    selected_track = track_slot;
    selected_placement = slot;
}

// Returns 1, 2 or 3 for boxes starting 0, 40 and 76 pixels from cl, and 0 for a miss, including
// the 4 pixel gaps between them.
uint8_t hitClipCtl(float cl, float row_top, float x, float y) {
    if (Box{cl, row_top, 36, 16}.contains(x, y)) return 1;
    if (Box{cl + 40, row_top, 32, 16}.contains(x, y)) return 2;
    if (Box{cl + 76, row_top, 18, 16}.contains(x, y)) return 3;
    return 0;
}

std::optional<double> audioContentEndBeat(const SerializedPlacement& p, bool is_audio, double stretch) {
    if (!is_audio || p.clip_index >= graph::audio_clips::clip_count) return std::nullopt;
    const auto& clip = graph::audio_clips::clips[p.clip_index];
    const double tempo = graph::global_context::global_bpm.load(std::memory_order_relaxed);
    if (!clip.isUsed() || !(clip.duration_seconds > 0) || !(tempo > 0)) return std::nullopt;
    // At 120 bpm a 3 second clip holds 6 beats. With an offset of 2 and a stretch of 1.5, a
    // placement at beat 8 runs out of audio at 8 + 1.5 * 4 = 14.
    return p.start_beat + stretch * (clip.duration_seconds * tempo / 60 - p.clip_offset_beats);
}

}  // namespace gui::timeline
