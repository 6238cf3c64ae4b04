// The timeline tab's edits of the arrangement that are more than one gesture's step:
// brushes, painting, splitting, deleting, copying and pasting. Each edit is applied and
// then recorded on the timeline's history.
#include <algorithm>
#include <cmath>

#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/services/global_context.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/stretch_cache.h"
#include "gui/timeline/timeline_commands.h"
#include "gui/timeline/timeline_view.h"
#include "gui/timeline/timeline_edit.h"

namespace gui::timeline {

namespace {

namespace arr = graph::arrangement;
namespace tc = timeline_commands;

// In beats, so four bars of 4; used when the automation brush has no length of its own.
constexpr double default_automation_length = 16;
constexpr double default_audio_length = 4;

}  // namespace

std::optional<size_t> placeOn(arr::Track& track, const SerializedPlacement& values) {
    for (size_t slot = 0; slot < arr::placement_count; ++slot) {
        arr::Placement& p = track.placements[slot];
        if (p.isUsed()) continue;
        // The values go in before the slot is published. In the other order, code that checks
        // isUsed and then reads could meet the slot's previous contents.
        p.write(values);
        p.publishUsed(true);
        // Recording on the history is left to the callers, which need the returned slot for it.
        if (track.kind == TrackKind::audio) graph::stretch_cache::requestForPlacement(values.clip_index, values);
        return slot;
    }
    return std::nullopt;
}

bool trackHasRoom(const arr::Track& track) {
    // Only a look at the used flags; no slot is reserved by it.
    return std::any_of(track.placements.begin(), track.placements.end(), [](const arr::Placement& p) { return !p.isUsed(); });
}

double clipBeats(double seconds) {
    const double tempo = graph::global_context::global_bpm.load(std::memory_order_relaxed);
    // The negated comparisons also catch NaN, so an unusable duration or tempo ends in the default
    // length.
    if (!(seconds > 0) || !(tempo > 0)) return default_audio_length;
    // 3 seconds at 100 BPM give 5 beats; 0.05 seconds at 120 BPM would give 0.1 and is raised to
    // the minimum.
    return std::max(seconds * tempo / 60, min_length);
}

// A change in place is recorded as a move whose source and target are the same track and slot, as
// splitPlacement does for its shortened first part.
void pushMove(uint32_t track_id, uint64_t slot, const SerializedPlacement& before, uint32_t to_track_id,
              uint64_t to_slot, const SerializedPlacement& after) {
    tc::TimelineCommand command;
    command.kind = tc::TimelineCommandKind::move;
    command.track_id = track_id;
    command.slot = slot;
    command.placement = before;
    command.to_track_id = to_track_id;
    command.to_slot = to_slot;
    command.after = after;
    (void)tc::push(command);
}

// The selection holds only indices, which can outlast the placement they name, so range and use
// are checked on each call. The pointer refers to the slot itself and not to a copy: a later
// removal or reuse of the slot shows through it.
graph::arrangement::Placement* TimelineView::primary() {
    if (!selected_track || !selected_placement || *selected_track >= arr::track_count ||
        *selected_placement >= arr::placement_count)
        return nullptr;
    arr::Track& track = arr::tracks[*selected_track];
    arr::Placement& p = track.placements[*selected_placement];
    return track.isUsed() && p.isUsed() ? &p : nullptr;
}

// Turns the brush of the given kind into values for paintClip. Each early return leaves before
// valid is set, which is how a caller learns that there is nothing to paint.
PaintTemplate TimelineView::resolveDefaults(TrackKind kind) {
    PaintTemplate t;
    switch (kind) {
    case TrackKind::midi: {
        namespace pr = graph::piano_roll_clips;
        if (midi_brush.clip >= pr::clip_count || !pr::clips[midi_brush.clip].isUsed()) return t;
        t.clip_index = midi_brush.clip;
        // A length set on the brush wins; otherwise the clip's full length is used, so 2 bars
        // become 8 beats.
        t.length = midi_brush.length ? *midi_brush.length
                                     : double(graph::loadRelaxed(pr::clips[midi_brush.clip].length_bars)) * 4;
        t.offset = midi_brush.offset;
        break;
    }
    case TrackKind::audio: {
        namespace ac = graph::audio_clips;
        if (!audio_brush.slot || *audio_brush.slot >= ac::clip_count || !ac::clips[*audio_brush.slot].isUsed()) return t;
        t.clip_index = *audio_brush.slot;
        // Without a length on the brush, the clip's duration is converted at the present tempo, so
        // the same brush can give another length after a tempo change.
        t.length = audio_brush.length ? *audio_brush.length : clipBeats(ac::clips[*audio_brush.slot].duration_seconds);
        t.offset = audio_brush.offset;
        t.stretch = audio_brush.stretch;
        t.gain = audio_brush.gain;
        t.semitones = audio_brush.semitones;
        t.algorithm = audio_brush.algorithm;
        t.reverse = audio_brush.reverse;
        break;
    }
    case TrackKind::automation: {
        namespace au = graph::automation_clips;
        if (!automation_brush.clip || *automation_brush.clip >= au::clip_count ||
            !au::clips[*automation_brush.clip].isUsed()) {
            // Unlike the other kinds, a missing or unused automation clip is made on the spot. It
            // is remembered in the brush, so the next call uses the same clip and does not create
            // another.
            const auto made = au::createClip();
            if (!made) return t;
            automation_brush.clip = uint16_t(*made);
        }
        t.clip_index = *automation_brush.clip;
        t.length = automation_brush.length ? *automation_brush.length : default_automation_length;
        t.offset = automation_brush.offset;
        break;
    }
    }
    t.valid = true;
    return t;
}

// Places the template at the beat and records it if a slot was free. Neither t.valid nor the sign
// of beat is checked here, so the caller has to settle both first.
std::optional<size_t> TimelineView::paintClip(size_t track_slot, const PaintTemplate& t, double beat) {
    if (track_slot >= arr::track_count || !arr::tracks[track_slot].isUsed()) return std::nullopt;
    arr::Track& track = arr::tracks[track_slot];
    SerializedPlacement values{.start_beat = beat, .length_beats = t.length, .clip_offset_beats = t.offset,
                               .clip_index = t.clip_index};
    // Other kinds leave these fields at the defaults of SerializedPlacement.
    if (track.kind == TrackKind::audio) {
        values.stretch = t.stretch;
        values.stretch_algo = uint8_t(t.algorithm);
        values.gain = t.gain;
        values.semitones = t.semitones;
        values.reverse = t.reverse ? 1 : 0;
    }
    const auto slot = placeOn(track, values);
    if (slot) (void)tc::recordPlace(track.trackId(), *slot, values);
    return slot;
}

// Shortens the placement in its own slot and puts the rest in a free one. b is expected strictly
// inside the placement, since both lengths are computed from it unchecked.
void TimelineView::splitPlacement(size_t track_slot, size_t slot, double b) {
    if (track_slot >= arr::track_count || slot >= arr::placement_count) return;
    arr::Track& track = arr::tracks[track_slot];
    arr::Placement& p = track.placements[slot];
    // Both parts or none: on a full track the first part is not cut short.
    if (!track.isUsed() || !p.isUsed() || !trackHasRoom(track)) return;
    // The untouched values are needed three times: for the history, and as the base of both parts.
    const SerializedPlacement before = p.read();
    SerializedPlacement first = before;
    first.length_beats = b - before.start_beat;
    p.write(first);
    pushMove(track.trackId(), slot, before, track.trackId(), slot, first);
    SerializedPlacement second = before;
    second.start_beat = b;
    second.length_beats = before.start_beat + before.length_beats - b;
    // Beats on the timeline are divided by the stretch to get clip beats. Start 4, length 8,
    // offset 1 and stretch 2, split at 10: the first part is 6 long, the second starts at 10 with
    // length 2 and offset 1 + 6 / 2 = 4.
    second.clip_offset_beats = before.clip_offset_beats + (b - before.start_beat) / safeStretch(before.stretch);
    // The new part is heard from its raw sample until something asks for its render.
    for (size_t i = 0; i < arr::placement_count; ++i) {
        arr::Placement& q = track.placements[i];
        // The shortened part is still marked used, so it cannot be picked here, and the room check
        // above means a free slot is found.
        if (q.isUsed()) continue;
        q.write(second);
        q.publishUsed(true);
        (void)tc::recordPlace(track.trackId(), i, second);
        return;
    }
}

// Removes what is still there and skips entries whose track or placement has gone. The batch
// groups the removals on the history.
void TimelineView::deleteSelected() {
    tc::beginBatch();
    for (size_t i = 0; i < selection_count; ++i) {
        arr::Track* track = arr::findTrack(selection[i].track_id);
        if (!track || selection[i].slot >= arr::placement_count) continue;
        arr::Placement& p = track->placements[selection[i].slot];
        if (!p.isUsed()) continue;
        // Read before the removal, because the history entry has to carry the values.
        const SerializedPlacement values = p.read();
        track->removePlacement(selection[i].slot);
        (void)tc::recordRemove(selection[i].track_id, selection[i].slot, values);
    }
    (void)tc::endBatch();
    // Every entry now names an emptied slot or one that was skipped. The selected track itself
    // stays selected.
    selection_count = 0;
    selected_placement.reset();
}

void TimelineView::copySelection() {
    // Cleared first, so copying with nothing selected empties the clipboard.
    clipboard_count = 0;
    for (size_t i = 0; i < selection_count && clipboard_count < max_selection; ++i) {
        const arr::Track* track = arr::findTrack(selection[i].track_id);
        if (!track || selection[i].slot >= arr::placement_count) continue;
        const arr::Placement& p = track->placements[selection[i].slot];
        if (!p.isUsed()) continue;
        const SerializedPlacement v = p.read();
        // The values are copied, so they can still be pasted after the originals are changed or
        // deleted. The initialiser goes by position and must follow the field order of
        // ClipboardEntry.
        clipboard[clipboard_count++] = {v.start_beat, v.length_beats, v.clip_offset_beats, v.stretch,
                                        selection[i].track_id, v.gain, v.semitones, v.clip_index,
                                        track->kind, v.stretch_algo, v.reverse};
    }
}

// Puts the copies on their own tracks, shifted together by whole bars so that their spacing and
// place in the bar are kept, and selects them.
void TimelineView::paste() {
    if (clipboard_count == 0) return;
    double lowest = clipboard[0].start, highest = clipboard[0].start + clipboard[0].length;
    for (size_t i = 0; i < clipboard_count; ++i) {
        lowest = std::min(lowest, clipboard[i].start);
        highest = std::max(highest, clipboard[i].start + clipboard[i].length);
    }
    // From the bar line at or before the earliest start to the one at or after the latest end. A
    // copy spanning beats 5 to 10 gives 12 - 4 = 8 and lands at 13 to 18.
    double shift = std::ceil(highest / 4) * 4 - std::floor(lowest / 4) * 4;
    // A zero-length entry on a bar line gives a shift of 0, which would paste onto the original;
    // one bar is used instead.
    if (!(shift > 0)) shift = 4;
    tc::beginBatch();
    selection_count = 0;
    bool first = true;
    for (size_t i = 0; i < clipboard_count; ++i) {
        ClipboardEntry& e = clipboard[i];
        // Looked up by id, so the entry finds its track whatever slot it is in; entries of a
        // removed track are skipped.
        const auto track_slot = arr::findSlotById(e.track_id);
        if (!track_slot) continue;
        arr::Track& track = arr::tracks[*track_slot];
        const SerializedPlacement values{.start_beat = std::max(e.start + shift, 0.0),
                                         .length_beats = e.length,
                                         .clip_offset_beats = e.offset,
                                         .stretch = e.stretch,
                                         .gain = e.gain,
                                         .semitones = e.semitones,
                                         .clip_index = e.clip_index,
                                         .stretch_algo = e.algorithm,
                                         .reverse = e.reverse};
        // The clipboard moves along with the paste, so repeating it continues after the last copy:
        // a start of 5 goes to 13 and then to 21.
        e.start = values.start_beat;
        const auto slot = placeOn(track, values);
        if (!slot) continue;
        (void)tc::recordPlace(e.track_id, *slot, values);
        selAdd(e.track_id, *slot);
        // The first placement that found a slot becomes the primary one; the rest are only added
        // to the selection.
        if (first) {
            selected_track = *track_slot;
            selected_placement = *slot;
            first = false;
        }
    }
    (void)tc::endBatch();
}

}  // namespace gui::timeline
