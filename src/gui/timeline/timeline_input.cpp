// The timeline tab's input pass: one per frame, before drawing. Presses start gestures,
// held buttons run them and the release records each as one undo step; keys, the wheel,
// the toolbar, the ruler, the headers and the add buttons act at once.
#include <algorithm>
#include <array>
#include <cmath>

#include "cairnlib/input.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/stores/stretch_cache.h"
#include "gui/docking/panel_wm.h"
#include "gui/gui.h"
#include "gui/timeline/timeline_commands.h"
#include "gui/timeline/timeline_edit.h"
#include "gui/timeline/timeline_tab.h"
#include "gui/timeline/timeline_tracks.h"
#include "gui/widgets/context_menu.h"

namespace gui::timeline {

namespace {

namespace arr = graph::arrangement;
namespace au = graph::automation_clips;
namespace gc = graph::global_context;
namespace tc = timeline_commands;
using State = TimelineDragState;
using cairnlib::input::g_input;

// ASCII code of the capital letter S, used as an index into g_input.keys by the split tool in
// idleInRect.
constexpr int key_s = 83;
// In beats. It is the shortest loop an edge drag can leave, and also the distance the pointer's
// beat must travel on the ruler before a press counts as a drag rather than a click.
constexpr double loop_gap = 0.001;
constexpr float min_gain_db = -60, max_gain_db = 12, silent_db = -120;
constexpr float max_semitones = 24;
// inputList turns a press into a row with these sizes, so the list has to be drawn with the same
// ones for presses to land on the row that is seen.
constexpr float input_list_width = 150, input_row_height = 18;
constexpr std::array<context_menu::MenuItem, 1> header_menu = {{{"Delete Track"}}};

void requestCursor(uint8_t shape) { g_input.cursor_shape = shape; }

// The range check comes first, so an index past the track array gives false instead of a read
// outside it.
bool isAudio(size_t track_slot) {
    return track_slot < arr::track_count && arr::tracks[track_slot].kind == TrackKind::audio;
}

// The placement a selected pair names, when its track and placement are used.
arr::Placement* placementOf(uint32_t track_id, uint64_t slot) {
    // The lookup goes by track id, not lane index, because a reorder moves tracks between lanes.
    // Callers must handle null: an entry kept in a group or selection can name a placement that
    // has gone since.
    arr::Track* track = arr::findTrack(track_id);
    if (!track || slot >= arr::placement_count || !track->placements[slot].isUsed()) return nullptr;
    return &track->placements[slot];
}

// The cut-off avoids log10 of zero and meets the curve without a jump, as a gain of 1e-6 is
// exactly -120 dB. A gain of 0.5 gives about -6.02.
double gainDb(double gain) { return gain <= 1e-6 ? silent_db : 20 * std::log10(gain); }

// One read supplies both the clip index and the settings, so the request describes a single state
// of the placement. Call it after the new values are written, or the old ones are requested.
void requestRender(const arr::Placement& p) {
    const SerializedPlacement v = p.read();
    graph::stretch_cache::requestForPlacement(v.clip_index, v);
}

}  // namespace

// Everything the pass does with one mouse position; the view's geometry is current.
struct InputPass {
    GUI& gui;
    TimelineTab& tab;
    TimelineView& v;
    // Refers to a local of handleInput, so the pass must not outlive that call.
    const TimelineLayout& l;
    float mx, my;
    // Derived from mx and the horizontal axis. It goes stale as soon as the axis changes, and
    // refresh must then run.
    double mouse_beat;
    bool shift, ctrl, alt;

    // Checks that the index is in range, not that the track there is in use.
    arr::Track* primaryTrack() const {
        return v.selected_track && *v.selected_track < arr::track_count ? &arr::tracks[*v.selected_track] : nullptr;
    }
    // The geometry is rebuilt before the beat is taken, since beatAt converts through it. Runs at
    // the start of the pass and again after the wheel has changed an axis.
    void refresh() {
        v.recompute(l);
        mouse_beat = v.beatAt(mx);
    }

    // --- Running gestures ---------------------------------------------------------------
    void pan();
    void erase();
    void erasePlacementAt(size_t track_slot);
    void held();
    void moveHeld(arr::Placement& p);
    void groupEach(const auto& change);  // change(entry, placement) for each other group entry
    void release();
    void recordMoves();

    // --- Idle ---------------------------------------------------------------------------
    bool inputList();
    void keys();
    void idleInRect();
    bool toolbar();
    bool ruler();
    bool addButtons();
    void handleLaneInput();
    void headerPress(size_t slot, float ly);
    void placementPress(size_t slot, float ly, const ClipHit& hit);
    bool controlPress(size_t slot, float ly, size_t placement_slot);
    void emptyPress(size_t slot);
};

// Each frame starts again from the anchor saved at the press, so rounding does not add up. With
// the first beat at 8 and 40 pixels per beat, dragging 80 pixels right gives 8 - 80 / 40 = 6,
// which is divided by axis_beats because the axis holds fractions of its full length.
void InputPass::pan() {
    if (!gui.middle_down) {
        v.drag_state = State::idle;
        return;
    }
    const float span = v.h_axis.end - v.h_axis.start;
    // The upper bound keeps the end of the view within the axis. The max with 0 is needed because
    // std::clamp is undefined when the high bound lies below the low one, as a span above 1 would
    // make it.
    v.h_axis.start = std::clamp((v.pan_anchor[2] - (mx - v.pan_anchor[0]) / v.ruler_view.px_per_beat) / float(axis_beats),
                                0.0f, std::max(1 - span, 0.0f));
    v.h_axis.end = v.h_axis.start + span;
    const float rows = v.vConfig(l).content;
    // With no rows there is nothing to scroll, and the division below would be by zero.
    if (rows > 0) {
        const float vspan = v.v_axis.end - v.v_axis.start;
        v.v_axis.start = std::clamp((v.pan_anchor[3] - (my - v.pan_anchor[1]) / v.lane_height) / rows, 0.0f,
                                    std::max(1 - vspan, 0.0f));
        v.v_axis.end = v.v_axis.start + vspan;
    }
}

// The values are read before the removal, because the undo record needs them afterwards. The pair
// also leaves the selection, so no selected entry keeps naming an emptied slot. The record joins
// the batch that handleLaneInput opened on the right press.
void InputPass::erasePlacementAt(size_t track_slot) {
    arr::Track& track = arr::tracks[track_slot];
    const auto hit = v.clipHitTest(track_slot, mx);
    if (!hit) return;
    const SerializedPlacement values = track.placements[hit->slot].read();
    track.removePlacement(hit->slot);
    (void)tc::recordRemove(track.trackId(), hit->slot, values);
    v.selRemove(track.trackId(), hit->slot);
}

// Runs every frame while the right button is held, taking out whatever the pointer crosses.
// Letting go closes the batch opened by the press, which makes the sweep one undo step. Headers
// are passed over.
void InputPass::erase() {
    if (!gui.right_down) {
        (void)tc::endBatch();
        v.drag_state = State::idle;
        return;
    }
    const auto lane = v.laneHitTest(mx, my);
    if (lane && !lane->in_header) erasePlacementAt(lane->slot);
}

// Applies a change to the other members of a group drag; the pressed placement is skipped because
// the caller has already written it. The callback gets the values saved at the press, so results
// are worked out from the start of the drag and do not build up from frame to frame. Members that
// no longer exist are passed over.
void InputPass::groupEach(const auto& change) {
    if (v.drag_group_count < 2) return;
    for (size_t i = 0; i < v.drag_group_count; ++i) {
        const GroupEntry& e = v.drag_group[i];
        if (e.track_id == v.drag_origin.track_id && e.slot == v.drag_origin.slot) continue;
        if (arr::Placement* p = placementOf(e.track_id, e.slot)) {
            SerializedPlacement values = p->read();
            change(e.before, values);
            p->write(values);
        }
    }
}

// A group moves by one shared distance and stays on its lanes; a single placement may also change
// lanes.
void InputPass::moveHeld(arr::Placement& p) {
    if (v.drag_group_count >= 2) {
        const double d = v.snapBeat(shift, mouse_beat - v.grab_beat) - v.drag_before.start_beat;
        for (size_t i = 0; i < v.drag_group_count; ++i) {
            const GroupEntry& e = v.drag_group[i];
            if (arr::Placement* q = placementOf(e.track_id, e.slot)) {
                SerializedPlacement values = q->read();
                // Each member is limited at beat 0 from its saved start, so the spacing returns
                // when the drag turns back. If the pressed placement goes from 4 to 2, d is -2: a
                // member that began at 1 stops at 0, and is at 1 again once d is 0.
                values.start_beat = std::max(e.before.start_beat + d, 0.0);
                q->write(values);
            }
        }
        return;
    }
    SerializedPlacement values = p.read();
    values.start_beat = v.snapBeat(shift, mouse_beat - v.grab_beat);
    p.write(values);
    // Over another lane of the same kind the placement moves there.
    const auto lane = v.laneHitTest(mx, my);
    const size_t from = size_t(*v.selected_track);
    if (!lane || lane->slot == from || arr::tracks[lane->slot].kind != arr::tracks[from].kind) return;
    arr::Track& target = arr::tracks[lane->slot];
    // The copy is placed before the original is removed, so when the target lane gives no slot the
    // placement simply stays where it was. Selecting the new slot lets the next frame find it
    // there, while drag_origin still names the first place for the undo record.
    const auto slot = placeOn(target, values);
    if (!slot) return;
    arr::tracks[from].removePlacement(size_t(*v.selected_placement));
    v.selectOnly(lane->slot, target.trackId(), *slot);
}

// Runs one frame of the current gesture. handleInput calls it while the left button is down, and
// once more at the release if the pointer has moved since the last run. Placement edits are
// written live here; release compares them with drag_before to make the undo step.
void InputPass::held() {
    arr::Placement* p = v.primary();
    switch (v.drag_state) {
    case State::move:
        if (p) moveHeld(*p);
        return;
    case State::resize_end: {
        if (!p) return;
        SerializedPlacement values = p->read();
        const auto end_beat = audioContentEndBeat(values, isAudio(*v.selected_track), values.stretch);
        // The flag tells snapBeatClip whether there is a content end to consider; the 0 is passed
        // only when the flag is false.
        const double end = v.snapBeatClip(shift, end_beat.has_value(), mouse_beat, end_beat.value_or(0));
        // Dragging the end back past the start leaves a placement of min_length. Group members
        // grow by the same number of beats, not the same ratio: when the pressed one goes from 4
        // to 6 beats, a member of 3 becomes 5, with min_length as its own floor.
        values.length_beats = std::max(end - values.start_beat, min_length);
        p->write(values);
        const double grown = values.length_beats - v.drag_before.length_beats;
        groupEach([&](const SerializedPlacement& before, SerializedPlacement& now) {
            now.length_beats = std::max(before.length_beats + grown, min_length);
        });
        return;
    }
    case State::resize_start: {
        if (!p) return;
        SerializedPlacement values = p->read();
        const double s = safeStretch(values.stretch);
        // The right limit leaves min_length before the fixed end. The left limit is where the clip
        // offset would run out, or beat 0 if that is later. With a start of 8, an offset of 2 and
        // a stretch of 2, the earliest start is 8 - 2 * 2 = 4.
        const double start = std::max(std::min(v.snapBeat(shift, mouse_beat), v.anchor_end - min_length),
                                      std::max(v.anchor_start - v.anchor_offset * s, 0.0));
        values.start_beat = start;
        values.length_beats = v.anchor_end - start;
        // The offset counts unstretched clip beats, so the distance moved on the timeline is
        // divided by the stretch. In the same example a start of 4 gives 2 + (4 - 8) / 2 = 0. This
        // keeps the content in place while the edge moves over it.
        values.clip_offset_beats = std::max(v.anchor_offset + (start - v.anchor_start) / s, 0.0);
        p->write(values);
        const double d = start - v.drag_before.start_beat;
        groupEach([&](const SerializedPlacement& before, SerializedPlacement& now) {
            const double si = safeStretch(before.stretch);
            // The same limits for each member, taken from its own saved start, length, offset and
            // stretch. A member that reaches its limit stops alone while the others go on, and its
            // end stays put.
            const double moved = std::max(std::min(std::max(before.start_beat + d, 0.0),
                                                   before.start_beat + before.length_beats - min_length),
                                          before.start_beat - before.clip_offset_beats * si);
            now.start_beat = moved;
            now.length_beats = before.start_beat + before.length_beats - moved;
            now.clip_offset_beats = std::max(before.clip_offset_beats + (moved - before.start_beat) / si, 0.0);
        });
        return;
    }
    case State::slide: {
        if (!p) return;
        SerializedPlacement values = p->read();
        const double s = safeStretch(values.stretch);
        // Snapping is done in timeline beats, hence the multiplication by the stretch before it
        // and the division after. Dragging right lowers the offset so the content follows the
        // pointer: at a stretch of 1, an offset of 3 dragged right by 1 beat becomes 2.
        values.clip_offset_beats = std::max(v.snapBeat(shift, v.anchor_offset * s - (mouse_beat - v.grab_beat)), 0.0) / s;
        p->write(values);
        const double d = values.clip_offset_beats - v.drag_before.clip_offset_beats;
        groupEach([&](const SerializedPlacement& before, SerializedPlacement& now) {
            now.clip_offset_beats = std::max(before.clip_offset_beats + d, 0.0);
        });
        return;
    }
    // Only the preview length changes during the drag; the placement keeps its values until
    // release writes them. grab_beat holds the distance from the old end to the pointer, so the
    // end does not jump to the pointer when the drag begins.
    case State::stretch: {
        if (!p) return;
        const double start = p->read().start_beat;
        double preview =
            std::max(v.snapBeatClip(shift, true, mouse_beat - v.grab_beat, start + v.stretch_base_length) - start,
                     min_length);
        // The render takes factors of 0.1 to 10 only: past them it would end in silence.
        if (v.stretch_base_length > 1e-9)
            preview = std::clamp(preview, v.stretch_base_length * graph::stretch_cache::min_time_factor,
                                 v.stretch_base_length * graph::stretch_cache::max_time_factor);
        v.stretch_preview_length = preview;
        return;
    }
    case State::paint: {
        const double length = v.paint_template.length;
        // Written this way round, the test also turns away NaN. A length that is not positive
        // would never carry paint_next_beat past the pointer.
        if (!(length > 0)) return;
        // A copy is laid once the pointer reaches its start beat. The cap bounds the work of one
        // frame after a fast sweep; paint_next_beat keeps its value, so the next frame carries on
        // from there.
        for (size_t n = 0; n < max_paint_per_frame && v.paint_next_beat <= mouse_beat; ++n) {
            const auto slot = v.paintClip(size_t(v.paint_track), v.paint_template, v.paint_next_beat);
            if (!slot) return;  // a full track: nothing more until the release
            v.selectOnly(size_t(v.paint_track), arr::tracks[v.paint_track].trackId(), *slot);
            v.paint_next_beat += length;
        }
        return;
    }
    // The point is changed in place and may pass its neighbours. Sorting waits for the release,
    // because d.index would name another point if the order changed during the drag.
    case State::point_drag: {
        PointDrag& d = v.point_drag;
        if (d.clip >= au::clip_count || !p) return;
        au::AutomationClip& clip = au::clips[d.clip];
        if (d.index >= clip.pointCount()) return;
        const SerializedPlacement values = p->read();
        const float x0 = v.xOfBeat(values.start_beat);
        const float beat = std::max(float(values.clip_offset_beats) + (mx - x0) / v.ruler_view.px_per_beat, 0.0f);
        // The value is 1 at 29 pixels below the lane top and 0 at 4 pixels above its bottom.
        // placementPress uses the same mapping for new points, so the two must change together.
        const float value = std::clamp(1 - (my - (d.lane_top + 29)) / (v.lane_height - 33), 0.0f, 1.0f);
        graph::storeRelaxed(clip.points[d.index].beat, beat);
        graph::storeRelaxed(clip.points[d.index].value, value);
        return;
    }
    // paint_track holds the lane the dragged track is in now. The hit test uses the ruler's left
    // edge for x, so only the pointer's height picks the lane. The two tracks change places and
    // nothing shifts between them: a jump from slot 0 to slot 3 in one frame leaves 1 and 2 alone.
    case State::reorder: {
        const size_t from = size_t(v.paint_track);
        const auto lane = v.laneHitTest(v.ruler_view.x, my);
        if (!lane || lane->slot == from || from >= arr::track_count) return;
        arr::Track kept;
        arr::copyTrack(kept, arr::tracks[from]);
        arr::copyTrack(arr::tracks[from], arr::tracks[lane->slot]);
        arr::copyTrack(arr::tracks[lane->slot], kept);
        // The selection is a lane index, so it has to follow the track to its new slot.
        if (v.selected_track == from) v.selected_track = lane->slot;
        v.paint_track = lane->slot;
        return;
    }
    case State::ruler: {
        const double beat = v.snapBeat(shift, mouse_beat);
        // Nothing is sought until the pointer leaves the pressed beat, because release turns a
        // press that stayed there into a new loop.
        if (std::abs(beat - v.grab_beat) > loop_gap) {
            gc::timeline_seek_target.store(std::max(beat, 0.0), std::memory_order_relaxed);
            // The release order publishes the target stored just before: a reader that sees this
            // request with an acquire load also sees that target.
            gc::timeline_seek_request.store(1, std::memory_order_release);
        }
        return;
    }
    case State::loop_start: {
        auto& loop = gc::timeline_loop;
        const double start = loop.start.load(std::memory_order_relaxed), end = loop.end.load(std::memory_order_relaxed);
        if (!loop.enabled.load(std::memory_order_relaxed) || !(end > start)) return;
        // The start stays loop_gap before the end, so the edges cannot cross. With the end at 8 it
        // stops at 7.999.
        const double moved = std::min(v.snapBeat(shift, mouse_beat), end - loop_gap);
        loop.start.store(moved, std::memory_order_relaxed);
        loop.enabled.store(moved < end ? 1 : 0, std::memory_order_relaxed);
        return;
    }
    case State::loop_end: {
        auto& loop = gc::timeline_loop;
        const double start = loop.start.load(std::memory_order_relaxed);
        const double moved = std::max(v.snapBeat(shift, mouse_beat), start + loop_gap);
        loop.end.store(moved, std::memory_order_relaxed);
        loop.enabled.store(moved > start ? 1 : 0, std::memory_order_relaxed);
        return;
    }
    case State::marquee:
        // Only the moving corner is updated. The first two values keep the pressed corner, and the
        // selection is made at the release.
        v.marquee[2] = mx, v.marquee[3] = my;
        return;
    case State::control: {
        if (!p) return;
        SerializedPlacement values = p->read();
        // Measured upwards from the press, since screen y grows downwards. Both branches add it to
        // the value saved at the press, so going back to the same height restores that value
        // within the limits.
        const float rise = v.control_start_y - my;
        if (v.drag_control == 2) {
            // Ten pixels make a semitone, so 30 pixels up adds 3. The new pitch is requested from
            // the stretch cache only at the release, not on each frame.
            values.semitones =
                std::clamp(float(v.control_start_value) + 0.1f * rise, -max_semitones, max_semitones);
        } else {
            // The drag is linear in decibels and converted back to a factor for storage. From a
            // gain of 1.0, 40 pixels up adds 6 dB and stores about 1.995.
            const double db = std::clamp(gainDb(v.control_start_value) + 0.15 * rise, double(min_gain_db),
                                         double(max_gain_db));
            values.gain = float(std::pow(10.0, db / 20));
        }
        p->write(values);
        return;
    }
    default: return;
    }
}

// Pushes the undo record for the finished edit by comparing the present values with those saved at
// the press. A press that changed nothing pushes nothing. A group goes into one batch, with source
// and target the same because group drags do not change lanes.
void InputPass::recordMoves() {
    if (v.drag_group_count >= 2) {
        tc::beginBatch();
        for (size_t i = 0; i < v.drag_group_count; ++i) {
            const GroupEntry& e = v.drag_group[i];
            const arr::Placement* p = placementOf(e.track_id, e.slot);
            if (!p) continue;
            const SerializedPlacement now = p->read();
            if (!(now == e.before)) pushMove(e.track_id, e.slot, e.before, e.track_id, e.slot, now);
        }
        (void)tc::endBatch();
        return;
    }
    const arr::Placement* p = v.primary();
    arr::Track* track = primaryTrack();
    if (!p || !track) return;
    const SerializedPlacement now = p->read();
    // Checked apart from the values, because a placement dragged to another lane can end with
    // identical values there and still needs a record.
    const bool moved = *v.selected_placement != v.drag_origin.slot || track->trackId() != v.drag_origin.track_id;
    if (moved || !(now == v.drag_before))
        pushMove(v.drag_origin.track_id, v.drag_origin.slot, v.drag_before, track->trackId(), *v.selected_placement, now);
}

// Finishes the gesture and records it; handleInput sets the state back to idle afterwards.
void InputPass::release() {
    switch (v.drag_state) {
    case State::move:
    case State::resize_end:
    case State::resize_start:
    case State::slide:
    case State::stretch:
    case State::control: {
        arr::Placement* p = v.primary();
        if (v.drag_state == State::control && v.drag_control == 2 && p) requestRender(*p);
        if (v.drag_state == State::stretch) {
            // With no preview or a base length near zero there is no usable factor, and the
            // placement stays as it was.
            if (p && v.stretch_preview_length > 0 && v.stretch_base_length > 1e-9) {
                SerializedPlacement values = p->read();
                values.length_beats = v.stretch_preview_length;
                // The stretch is measured against the length at a stretch of 1, not the length at
                // the press. A base of 4 beats dragged to 6 stores 1.5.
                values.stretch = v.stretch_preview_length / v.stretch_base_length;
                values.stretch_algo = uint8_t(v.warp_mode);
                p->write(values);
                requestRender(*p);
                if (v.drag_before.length_beats > 1e-9) {
                    // Group members share the ratio of the pressed placement's change, not its
                    // final stretch, so members that were already stretched keep their
                    // proportions.
                    const double factor = v.stretch_preview_length / v.drag_before.length_beats;
                    const uint8_t algorithm = uint8_t(v.warp_mode);
                    groupEach([&](const SerializedPlacement& before, SerializedPlacement& now) {
                        // Each kept within the render's factors, its length following.
                        const double kept =
                            std::clamp(factor * before.stretch, graph::stretch_cache::min_time_factor,
                                       graph::stretch_cache::max_time_factor);
                        // When the limit cuts the factor, the length uses the reduced one. With a
                        // factor of 1.5, a member at a stretch of 8 would reach 12; it is kept at
                        // 10, so 1.25 is applied and 10 beats become 12.5. A stretch near zero
                        // cannot be divided by, so there the plain factor scales the length and
                        // the stretch is left alone.
                        const double applied = before.stretch > 1e-9 ? kept / before.stretch : factor;
                        now.length_beats = std::max(applied * before.length_beats, min_length);
                        now.stretch = before.stretch > 1e-9 ? kept : before.stretch;
                        now.stretch_algo = algorithm;
                    });
                    // Requests follow once all members are written, so each reads its final
                    // values. A group can mix track kinds, and only audio placements are
                    // requested.
                    for (size_t i = 0; i < v.drag_group_count; ++i) {
                        const auto slot = arr::findSlotById(v.drag_group[i].track_id);
                        const arr::Placement* q = placementOf(v.drag_group[i].track_id, v.drag_group[i].slot);
                        if (slot && q && isAudio(*slot)) requestRender(*q);
                    }
                }
            }
            v.stretch_preview_length = 0;
        }
        // Must come after the stretch has been written, because it reads the placements for the
        // values after the edit.
        recordMoves();
        return;
    }
    case State::paint:
    case State::erase: (void)tc::endBatch(); return;
    case State::point_drag: {
        PointDrag& d = v.point_drag;
        if (d.clip >= au::clip_count) return;
        au::AutomationClip& clip = au::clips[d.clip];
        tc::PointList after = tc::PointList::of(clip);
        // Insertion sort: equal beats keep their order.
        for (size_t i = 1; i < after.count; ++i) {
            const au::AutomationPoint point = after.points[i];
            size_t j = i;
            for (; j > 0 && after.points[j - 1].beat > point.beat; --j) after.points[j] = after.points[j - 1];
            after.points[j] = point;
        }
        // The sorted list goes back into the clip before it is recorded, so redo restores the same
        // order. The list for undo is the copy taken at the press.
        clip.setPoints(std::span(after.points.data(), after.count));
        tc::PointList before;
        before.count = d.count;
        before.points = d.points;
        (void)tc::recordAutoPoints(d.clip, before, after);
        return;
    }
    case State::reorder: {
        tc::TimelineCommand command;
        // The command stores the whole order of track ids on both sides, however many swaps the
        // drag made. A plain press on a header leaves both equal and pushes nothing.
        command.kind = tc::TimelineCommandKind::track_order;
        command.ids_after = tc::currentTrackOrder();
        command.ids_before = v.order_before;
        if (command.ids_after != command.ids_before) (void)tc::push(command);
        return;
    }
    case State::ruler:
        // A click rather than a drag: a four-beat loop is set at the pressed beat and switched on.
        // A press at beat 8 gives 8 to 12.
        if (std::abs(v.snapBeat(false, mouse_beat) - v.grab_beat) <= loop_gap) {
            const double start = std::max(v.grab_beat, 0.0);
            gc::timeline_loop.start.store(start, std::memory_order_relaxed);
            gc::timeline_loop.end.store(start + 4, std::memory_order_relaxed);
            gc::timeline_loop.enabled.store(1, std::memory_order_relaxed);
        }
        return;
    case State::marquee: {
        // The drag can go in any direction, so the corners are put in order first.
        const float left = std::min(v.marquee[0], v.marquee[2]), right = std::max(v.marquee[0], v.marquee[2]);
        const float top = std::min(v.marquee[1], v.marquee[3]), bottom = std::max(v.marquee[1], v.marquee[3]);
        size_t n = 0;
        for (size_t slot = 0; slot < arr::track_count; ++slot) {
            const arr::Track& track = arr::tracks[slot];
            if (!track.isUsed()) continue;
            // Rows are counted over used tracks only, since unused slots take no space on screen.
            // n therefore has to advance even for lanes the box does not touch.
            const float ly = v.laneTop(n++);
            if (!(ly < bottom && ly + v.lane_height > top)) continue;
            for (size_t i = 0; i < arr::placement_count; ++i) {
                if (!track.placements[i].isUsed()) continue;
                const SerializedPlacement values = track.placements[i].read();
                const float x0 = v.xOfBeat(values.start_beat);
                const float x1 = x0 + float(values.length_beats) * v.ruler_view.px_per_beat;
                // Any overlap selects, full cover is not needed. Entries are added to what was
                // already selected.
                if (x0 < right && x1 > left) v.selAdd(track.trackId(), i);
            }
        }
        // Without a primary placement the first selected entry takes that role, so that the
        // selection has one for the gestures and edits that use v.primary.
        if (!v.selected_placement && v.selection_count > 0) {
            v.selected_track = arr::findSlotById(v.selection[0].track_id);
            v.selected_placement = v.selection[0].slot;
        }
        return;
    }
    default: return;
    }
}

// --- Idle ---------------------------------------------------------------------------------

bool InputPass::inputList() {
    if (tab.input_menu_track == SIZE_MAX || !gui.left_pressed) return false;
    const size_t slot = tab.input_menu_track;
    const auto top = v.laneBottomForSlot(slot);
    if (top) {
        buildInputOptions(tab, arr::tracks[slot].kind);
        const float list_top = *top + v.lane_height - 4, left = l.content_left - 88;
        const auto rows = size_t(std::min<uint64_t>(tab.input_options.count, max_input_options));
        if (mx >= left && mx < left + input_list_width && my >= list_top) {
            // The check against list_top keeps this from going negative. A press 40 pixels down
            // gives 40 / 18, row 2. A row past the last option falls through and closes the list.
            const auto row = size_t((my - list_top) / input_row_height);
            if (row < rows) {
                applyInputChoice(gui, tab, slot, row);
                gui.takePress(0);
                return true;
            }
        }
    }
    // Any other press closes the list and is taken, one on the list's own "In" box too:
    // that box closes its list rather than opening it again.
    tab.input_menu_track = SIZE_MAX;
    gui.takePress(0);
    return true;
}

// Runs before handleInput checks the pointer against the panel, so the shortcuts work with the
// mouse elsewhere. Cut has to copy first, as deleting removes what the copy reads.
void InputPass::keys() {
    if (gui.action(Action::timeline_delete)) v.deleteSelected();
    if (gui.action(Action::timeline_copy)) v.copySelection();
    if (gui.action(Action::timeline_cut)) {
        v.copySelection();
        v.deleteSelected();
    }
    if (gui.action(Action::timeline_paste)) v.paste();
}

// Returns true when it took the press, which stops idleInRect from trying the ruler, buttons and
// lanes.
bool InputPass::toolbar() {
    if (!gui.left_pressed) return false;
    const ToolbarButtons b = TimelineView::toolbarLayout(l.x, l.y + 5);
    if (b.rec.contains(mx, my)) {
        setRecordSwitch(!recordSwitch());
    } else if (b.snap.contains(mx, my)) {
        // Steps through the modes in order; off is the last and wraps round to 0.
        v.snap_mode = v.snap_mode >= uint8_t(TimelineSnapMode::off) ? 0 : uint8_t(v.snap_mode + 1);
    } else if (b.warp.contains(mx, my)) {
        v.warp_mode = v.warp_mode == StretchAlgorithm::stretch ? StretchAlgorithm::repitch : StretchAlgorithm::stretch;
    } else {
        return false;
    }
    gui.takePress(0);
    return true;
}

bool InputPass::ruler() {
    if (!(my >= l.ruler_top && my < l.lanes_top && mx >= l.content_left && mx < l.content_right)) return false;
    auto& loop = gc::timeline_loop;
    if (gui.right_pressed) {
        // The loop is only switched off; its start and end stay stored.
        loop.enabled.store(0, std::memory_order_relaxed);
        gui.takePress(1);
        return true;
    }
    const double start = loop.start.load(std::memory_order_relaxed), end = loop.end.load(std::memory_order_relaxed);
    // A loop that is off or has no length offers no edges to grab. When both edges are within
    // reach, the start is taken.
    const bool edges = loop.enabled.load(std::memory_order_relaxed) && end > start;
    const bool near_start = edges && std::abs(mx - v.xOfBeat(start)) <= edge_reach;
    const bool near_end = edges && std::abs(mx - v.xOfBeat(end)) <= edge_reach;
    if (near_start || near_end) requestCursor(cairnlib::input::cursor_resize_horizontal);
    if (!gui.left_pressed) return false;
    if (near_start) {
        v.drag_state = State::loop_start;
    } else if (near_end) {
        v.drag_state = State::loop_end;
    } else {
        v.drag_state = State::ruler;
        // Stored already snapped, so that held and release compare like with like when they decide
        // whether the pointer has left this beat.
        v.grab_beat = v.snapBeat(shift, mouse_beat);
    }
    gui.takePress(0);
    return true;
}

bool InputPass::addButtons() {
    if (!gui.left_pressed || !(mx >= l.content_left - 122 && mx < l.content_left - 8)) return false;
    const float base = v.addButtonsTop();
    // The buttons are 30 pixels high at steps of 34, and a press in a gap between them is passed
    // on. The index becomes the TrackKind, so the drawn order must follow that enum.
    for (uint8_t k = 0; k < 3; ++k) {
        const float top = base + 34 * float(k);
        if (!(my >= top && my < top + 30)) continue;
        if (const auto slot = addTrack(gui, tab, TrackKind(k))) v.selected_track = *slot;
        gui.takePress(0);
        return true;
    }
    return false;
}

void InputPass::headerPress(size_t slot, float ly) {
    arr::Track& track = arr::tracks[slot];
    const float cl = l.content_left, lb = ly + v.lane_height;
    if (gui.right_pressed) {
        // The menu's action runs after this call has ended, so the track is kept in the tab. The
        // callback captures nothing and reaches its state through the GUI it is given.
        tab.menu_track = slot;
        context_menu::showScrollable(header_menu, {}, mx, my);
        gui.context_menu_action = [](GUI& whole, uint32_t row) {
            if (row != 0) return;
            TimelineTab& t = whole.timeline_tab;
            // Clears the selection only when the deleted track was the selected one, so it does
            // not go on pointing at the emptied slot.
            if (const auto deleted = deleteMenuTrack(whole, t); deleted && t.view.selected_track == *deleted) {
                t.view.selected_track.reset();
                t.view.selected_placement.reset();
            }
        };
        gui.takePress(1);
        return;
    }
    if (!gui.left_pressed) return;
    gui.takePress(0);
    // Automation headers have a polarity box where the other kinds have the arm and input boxes. A
    // press outside the boxes selects the track and starts a reorder.
    if (track.kind == TrackKind::automation) {
        if (Box{cl - 38, lb - 22, 30, 18}.contains(mx, my)) {
            graph::storeRelaxed(track.bipolar, uint8_t(track.bipolar ? 0 : 1));
            return;
        }
    } else if (Box{cl - 48, ly + 6, 40, 18}.contains(mx, my)) {
        setArmed(slot, !isArmed(slot));
        return;
    } else if (Box{cl - 88, lb - 22, 80, 18}.contains(mx, my)) {
        tab.input_menu_track = tab.input_menu_track == slot ? SIZE_MAX : slot;
        return;
    }
    v.selected_track = slot;
    v.selected_placement.reset();
    // Taken before any swap, because release compares against it and stores it as the order to
    // undo to.
    v.order_before = tc::currentTrackOrder();
    v.paint_track = slot;  // the dragged track
    v.drag_state = State::reorder;
}

// Handles a press on the boxes drawn on an audio placement. False means nothing was taken and
// placementPress goes on with the same press.
bool InputPass::controlPress(size_t slot, float ly, size_t placement_slot) {
    arr::Track& track = arr::tracks[slot];
    arr::Placement& p = track.placements[placement_slot];
    const SerializedPlacement values = p.read();
    const float x0 = v.xOfBeat(values.start_beat);
    // The boxes hang from the visible right end, so they stay within reach when the placement runs
    // past the panel. With an end at 1200 and content_right at 1000 they begin at 901. Placements
    // too narrow on screen have none.
    const float right = std::min(x0 + float(values.length_beats) * v.ruler_view.px_per_beat, l.content_right);
    if (track.kind != TrackKind::audio || right - x0 < wide_audio_width) return false;
    const uint8_t box = hitClipCtl(right - 99, ly + 6, mx, my);
    if (box == 0) return false;
    gui.takePress(0);
    // Reverse acts at once and pushes its own record, as there is no drag whose release could do
    // so.
    if (box == 3) {
        SerializedPlacement after = values;
        after.reverse = values.reverse ? 0 : 1;
        p.write(after);
        requestRender(p);
        pushMove(track.trackId(), placement_slot, values, track.trackId(), placement_slot, after);
        return true;
    }
    v.selectOnly(slot, track.trackId(), placement_slot);
    v.drag_before = values;
    v.drag_origin = {placement_slot, track.trackId()};
    v.drag_control = box;
    v.control_start_value = box == 1 ? double(values.gain) : double(values.semitones);
    v.control_start_y = my;
    // A control drag changes one placement only. A count left from an earlier group drag would
    // send recordMoves down its group path with old entries.
    v.drag_group_count = 0;
    v.drag_state = State::control;
    return true;
}

void InputPass::placementPress(size_t slot, float ly, const ClipHit& hit) {
    arr::Track& track = arr::tracks[slot];
    const uint32_t id = track.trackId();
    const bool audio = track.kind == TrackKind::audio;
    if (controlPress(slot, ly, hit.slot)) return;
    const bool zone = hit.at_end || hit.at_start;
    // Shift toggles membership only on the body of a placement. On the edges and for a stretch it
    // is left to the drag, where it changes the snapping.
    if (shift && !zone && !(ctrl && audio)) {
        gui.takePress(0);
        if (v.selRemove(id, hit.slot)) {
            // When the primary placement leaves the selection, the first remaining entry takes
            // over, or nothing is selected.
            if (v.selected_track == slot && v.selected_placement == hit.slot) {
                if (v.selection_count > 0) {
                    v.selected_track = arr::findSlotById(v.selection[0].track_id);
                    v.selected_placement = v.selection[0].slot;
                } else {
                    v.selected_track.reset();
                    v.selected_placement.reset();
                }
            }
        } else {
            v.selAdd(id, hit.slot);
            v.selected_track = slot;
            v.selected_placement = hit.slot;
        }
        return;
    }
    gui.takePress(0);
    // Pressing a placement that is already selected keeps the whole selection, which is what makes
    // dragging a group possible. Any other placement replaces it.
    if (!v.isSelected(id, hit.slot)) v.selection_count = 0, v.selAdd(id, hit.slot);
    arr::Placement& p = track.placements[hit.slot];
    const SerializedPlacement values = p.read();
    switch (track.kind) {
    case TrackKind::midi:
        v.midi_brush = {values.clip_index, values.length_beats, values.clip_offset_beats};
        if (values.clip_index < graph::piano_roll_clips::clip_count)
            gui.piano_roll_tab.editClip(gui, values.clip_index);
        break;
    case TrackKind::audio:
        v.audio_brush = {values.clip_index, values.length_beats, values.clip_offset_beats, values.stretch,
                         values.gain, values.semitones, StretchAlgorithm(values.stretch_algo & 1), values.reverse != 0};
        break;
    case TrackKind::automation:
        v.automation_brush = {values.clip_index, values.length_beats, values.clip_offset_beats};
        break;
    }
    // The state at the press. drag_before and drag_origin serve the undo record, and the anchors
    // give resize_start and slide fixed values to work from.
    v.drag_before = values;
    v.drag_origin = {hit.slot, id};
    v.anchor_offset = values.clip_offset_beats;
    v.anchor_start = values.start_beat;
    v.anchor_end = values.start_beat + values.length_beats;
    v.selected_track = slot;
    v.selected_placement = hit.slot;
    v.drag_group_count = 0;
    // The order sets the priority: stretching with ctrl comes before the edges, the edges before
    // sliding with alt, and moving comes last.
    if (ctrl && audio) {
        v.drag_state = State::stretch;
        // The length the placement would have at a stretch of 1: 6 beats at 1.5 give 4. A stretch
        // near zero would break the division, so the length is taken as it is.
        v.stretch_base_length = values.stretch <= 1e-9 ? values.length_beats : values.length_beats / values.stretch;
        v.stretch_preview_length = values.length_beats;
        v.grab_beat = mouse_beat - (values.start_beat + values.length_beats);
    } else if (hit.at_end) {
        v.drag_state = State::resize_end;
    } else if (hit.at_start) {
        v.drag_state = State::resize_start;
    } else if (alt) {
        v.drag_state = State::slide;
        v.grab_beat = mouse_beat;
    } else if (track.kind != TrackKind::automation || (my >= ly + 3 && my < ly + 25)) {
        v.drag_state = State::move;
        v.grab_beat = mouse_beat - values.start_beat;
    } else {
        if (values.clip_index >= au::clip_count) return;
        au::AutomationClip& clip = au::clips[values.clip_index];
        if (!clip.isUsed()) return;
        if (const auto point = v.autoPointHit(ly, values, clip, mx, my)) {
            PointDrag& d = v.point_drag;
            // The full list is copied before the first change, since the drag edits the clip
            // directly and release needs the old points.
            const tc::PointList copy = tc::PointList::of(clip);
            d.index = *point;
            d.clip = values.clip_index;
            d.lane_top = ly;
            d.count = copy.count;
            d.points = copy.points;
            v.drag_state = State::point_drag;
            return;
        }
        const tc::PointList before = tc::PointList::of(clip);
        const float beat = float(std::max(values.clip_offset_beats + mouse_beat - values.start_beat, 0.0));
        const float value = std::clamp(1 - (my - (ly + 29)) / (v.lane_height - 33), 0.0f, 1.0f);
        // Adding a point is recorded at once and starts no gesture, so there is nothing left for
        // the release to do. A failed add is not recorded.
        if (clip.addPoint(beat, value)) (void)tc::recordAutoPoints(values.clip_index, before, tc::PointList::of(clip));
        return;
    }
    // Only gestures on placements get this far; the point edits above have returned with an empty
    // group. The pressed placement is in the group too, which is why groupEach skips it.
    if (v.selection_count < 2) return;
    for (size_t i = 0; i < v.selection_count && v.drag_group_count < max_selection; ++i) {
        if (const arr::Placement* q = placementOf(v.selection[i].track_id, v.selection[i].slot))
            v.drag_group[v.drag_group_count++] = {v.selection[i].slot, q->read(), v.selection[i].track_id};
    }
}

void InputPass::emptyPress(size_t slot) {
    gui.takePress(0);
    if (shift) {
        v.marquee = {mx, my, mx, my};
        v.drag_state = State::marquee;
        return;
    }
    v.selection_count = 0;
    const PaintTemplate t = v.resolveDefaults(arr::tracks[slot].kind);
    if (!t.valid) return;
    const double beat = v.snapBeat(false, mouse_beat);
    // Opened before the first copy so that the whole stroke undoes in one step. If that copy
    // fails, the batch must be closed here, because no paint gesture starts and no release would
    // close it.
    tc::beginBatch();
    const auto placed = v.paintClip(slot, t, beat);
    if (!placed) {
        (void)tc::endBatch();
        return;
    }
    v.selectOnly(slot, arr::tracks[slot].trackId(), *placed);
    v.paint_template = t;
    v.paint_track = slot;
    v.paint_next_beat = beat + t.length;
    v.drag_state = State::paint;
}

void InputPass::handleLaneInput() {
    const auto lane = v.laneHitTest(mx, my);
    if (!lane) return;
    if (lane->in_header) {
        headerPress(lane->slot, lane->lane_y);
        return;
    }
    const auto hit = v.clipHitTest(lane->slot, mx);
    if (hit && (hit->at_end || hit->at_start || (ctrl && isAudio(lane->slot))))
        requestCursor(cairnlib::input::cursor_resize_horizontal);
    if (gui.right_pressed) {
        gui.takePress(1);
        arr::Track& track = arr::tracks[lane->slot];
        // A point is deleted only in the placement that is already selected. On another placement
        // the same press erases the placement itself.
        if (hit && track.kind == TrackKind::automation && v.selected_track == lane->slot &&
            v.selected_placement == hit->slot) {
            const SerializedPlacement values = track.placements[hit->slot].read();
            if (values.clip_index < au::clip_count) {
                au::AutomationClip& clip = au::clips[values.clip_index];
                if (const auto point = v.autoPointHit(lane->lane_y, values, clip, mx, my)) {
                    const tc::PointList before = tc::PointList::of(clip);
                    tc::PointList after = before;
                    // Moves the later points down by one. With four points and index 1, points 2
                    // and 3 go to places 1 and 2 and the count becomes 3. The target starts before
                    // the source, as std::copy requires for overlapping ranges.
                    std::copy(after.points.begin() + long(*point) + 1, after.points.begin() + after.count,
                              after.points.begin() + long(*point));
                    --after.count;
                    clip.setPoints(std::span(after.points.data(), after.count));
                    (void)tc::recordAutoPoints(values.clip_index, before, after);
                    return;
                }
            }
        }
        // The batch opens even over empty space, because the sweep may reach placements later.
        // erase closes it when the button goes up.
        tc::beginBatch();
        if (hit) {
            erasePlacementAt(lane->slot);
            v.selected_placement.reset();
        }
        v.drag_state = State::erase;
        return;
    }
    if (!gui.left_pressed) return;
    if (hit) {
        placementPress(lane->slot, lane->lane_y, *hit);
    } else {
        emptyPress(lane->slot);
    }
}

void InputPass::idleInRect() {
    // The split tool while S is held.
    if (g_input.keys[key_s] && !g_input.text_focus && !ctrl && !alt) {
        requestCursor(cairnlib::input::cursor_ibeam);
        if (!gui.left_pressed) return;
        gui.takePress(0);
        const double beat = v.snapBeat(shift, mouse_beat);
        const auto lane = v.laneHitTest(mx, my);
        if (!lane || lane->in_header) return;
        const auto hit = v.clipHitTest(lane->slot, mx);
        if (!hit) return;
        const SerializedPlacement p = arr::tracks[lane->slot].placements[hit->slot].read();
        // Both parts must keep at least min_length, so a cut too near either end does nothing. The
        // press has been taken by then in any case.
        if (beat - p.start_beat >= min_length && p.start_beat + p.length_beats - beat >= min_length) {
            tc::beginBatch();
            v.splitPlacement(lane->slot, hit->slot, beat);
            (void)tc::endBatch();
        }
        return;
    }
    if (gui.scroll != 0) {
        const float a = gui.scroll;
        // Cleared so that the same wheel movement is not used again later in the frame.
        gui.scroll = 0;
        const scroll_view::AxisOpts h = v.hConfig(l), vc = v.vConfig(l);
        const auto scrollBy = [](scroll_view::ScrollView& axis, float delta) {
            const float span = axis.end - axis.start;
            // The whole axis is in view, so there is nowhere to scroll.
            if (!(span < 1)) return;
            axis.start = std::clamp(axis.start + delta, 0.0f, std::max(1 - span, 0.0f));
            axis.end = axis.start + span;
        };
        if (alt) {
            // The power makes steps cancel out: one step up scales by 1.2 and one down by 1 / 1.2,
            // with the pointer as the fixed point.
            v.h_axis.zoomAt(h, std::pow(1.2f, a), mx);
        } else if (ctrl) {
            v.v_axis.zoomAt(vc, std::pow(1.2f, a), my);
        } else if (shift) {
            scrollBy(v.h_axis, -2 * a / float(axis_beats));
        } else if (vc.content > 0) {
            scrollBy(v.v_axis, a / vc.content);
        }
        // A press in this same frame is tested against lanes and beats, which must match the axes
        // just changed.
        refresh();
    }
    if (gui.middle_pressed) {
        v.drag_state = State::pan;
        v.pan_anchor = {mx, my, v.ruler_view.first_beat, v.scroll_rows};
        gui.takePress(2);
        return;
    }
    if (toolbar() || ruler() || addButtons()) return;
    handleLaneInput();
}

void TimelineTab::handleInput(GUI& gui, const panel_wm::ContentRect& r) {
    const TimelineLayout l = TimelineLayout::make(r.x, r.y, r.w, r.h);
    view.initAxes(l);
    InputPass pass{gui, *this, view, l, gui.mouse[0], gui.mouse[1], 0, gui.shift != 0, gui.ctrl != 0, gui.alt != 0};
    pass.refresh();
    TimelineView& v = view;
    switch (v.drag_state) {
    case State::resize_end:
    case State::resize_start:
    case State::stretch:
    case State::loop_start:
    case State::loop_end: requestCursor(cairnlib::input::cursor_resize_horizontal); break;
    case State::pan: requestCursor(cairnlib::input::cursor_hand); break;
    default: break;
    }
    // Pan and erase go first because they hang on the middle and right buttons. The code below
    // would end them at once, seeing that the left button is not down.
    if (v.drag_state == State::pan) return pass.pan();
    if (v.drag_state == State::erase) return pass.erase();
    if (v.drag_state != State::idle) {
        if (gui.left_released || !gui.left_down) {
            // The gesture ends where the button was let go: a frame that did not run it
            // (or saw the pointer only at the release) still carries it there first.
            if (v.held_at != std::array<float, 2>{pass.mx, pass.my}) pass.held();
            pass.release();
            v.drag_state = State::idle;
            return;
        }
        // Ctrl can be pressed or let go during an end drag. Going to stretch takes a new base from
        // the present length, while drag_before stays, so one undo covers both parts. Going back
        // only drops the preview, as the placement itself was not yet written.
        if (v.drag_state == State::resize_end && pass.ctrl && v.selected_track && isAudio(*v.selected_track)) {
            if (const arr::Placement* p = v.primary()) {
                const SerializedPlacement values = p->read();
                v.drag_state = State::stretch;
                v.stretch_base_length = values.stretch <= 1e-9 ? values.length_beats : values.length_beats / values.stretch;
                v.stretch_preview_length = values.length_beats;
                v.grab_beat = pass.mouse_beat - (values.start_beat + values.length_beats);
            }
        } else if (v.drag_state == State::stretch && !pass.ctrl) {
            v.drag_state = State::resize_end;
            v.stretch_preview_length = 0;
        }
        pass.held();
        v.held_at = {pass.mx, pass.my};
        return;
    }
    if (pass.inputList()) return;
    pass.keys();
    if (!Box{r.x, r.y, r.w, r.h}.contains(pass.mx, pass.my)) return;
    pass.idleInRect();
    // Remembers the position of the press as well, so a click released on the same spot does not
    // run held and cannot nudge what was pressed.
    v.held_at = {pass.mx, pass.my};
}

// True means the drop belonged to the timeline, even if nothing was placed, as over a header or a
// lane that is not audio. False leaves it to the caller.
bool TimelineTab::dropSample(GUI& gui, std::string_view path) {
    TimelineView& v = view;
    const float mx = gui.mouse[0], my = gui.mouse[1];
    if (!Box{v.rect[0], v.rect[1], v.rect[2], v.rect[3]}.contains(mx, my)) return false;
    bool shown = false;
    for (const auto& node : gui.panels.nodes) {
        // The rectangle alone does not show that the timeline is visible. It must also be the
        // active tab of some leaf panel; the count check guards the index into its tabs.
        shown = shown || (node.isLeaf() && node.tab_count > node.active_tab &&
                          node.tabs[node.active_tab].kind == panel_wm::ContentKind::Timeline);
    }
    if (!shown) return false;
    const TimelineLayout l = TimelineLayout::make(v.rect[0], v.rect[1], v.rect[2], v.rect[3]);
    v.recompute(l);
    const auto lane = v.laneHitTest(mx, my);
    if (!lane || lane->in_header || !isAudio(lane->slot)) return true;
    namespace ac = graph::audio_clips;
    // A sample whose path already has a clip reuses it, so repeated drops do not use up further
    // clip slots.
    auto clip = ac::findClipByPath(path);
    if (!clip) {
        clip = ac::firstFreeSlot();
        if (!clip) return true;
        if (const auto filled = ac::fillClip(*clip, path, ac::fileNameOf(path), 1.0f); !filled) {
            graph::message_log::error("the sample was not added to the timeline: {}", errorName(filled.error()));
            return true;
        }
    }
    // Set before the placement is tried, so the brush holds this sample even when the lane has no
    // slot left.
    v.audio_brush = {uint16_t(*clip), std::nullopt, 0, 1.0, 1.0f, 0, StretchAlgorithm::repitch, false};
    if (!ac::clips[*clip].isUsed()) return true;
    arr::Track& track = arr::tracks[lane->slot];
    const SerializedPlacement values{.start_beat = v.snapBeat(false, v.beatAt(mx)),
                                     .length_beats = clipBeats(ac::clips[*clip].duration_seconds),
                                     .clip_index = uint16_t(*clip)};
    const auto slot = placeOn(track, values);
    if (!slot) return true;
    v.selectOnly(lane->slot, track.trackId(), *slot);
    (void)tc::recordPlace(track.trackId(), *slot, values);
    return true;
}

}  // namespace gui::timeline
