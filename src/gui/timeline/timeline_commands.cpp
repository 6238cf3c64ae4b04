/*
 * Keeps the undo and redo stacks for edits to tracks, placements and automation points, and
 * replays them on the global arrangement and clip tables. The record calls come after an edit is
 * made: they wrap it in a command and push it without running it. undo() and redo() then move the
 * newest command from one stack to the other, reverting or applying it on the way. Commands hold
 * track ids rather than pointers and look the track up at each run, so a placement command whose
 * track is gone does nothing. init() must run before anything can be recorded.
 */
#include "gui/timeline/timeline_commands.h"

#include <algorithm>
#include <cstring>

#include "graph/services/message_log.h"
#include "gui/nodes/patch_model.h"

namespace gui::timeline_commands {

namespace arr = graph::arrangement;
namespace auto_clips = graph::automation_clips;

inline constexpr std::string_view placed_status = "Placed clip";
inline constexpr std::string_view removed_status = "Removed clip";

namespace {

TimelineHistory timeline_history;
timeline::TimelineTab* tab_record = nullptr;  // where new track bindings wait

// Writes a placement into slot `slot` of the track with `track_id`, then shows it.
void writePlacement(uint32_t track_id, uint64_t slot, const SerializedPlacement& placement) {
    arr::Track* track = arr::findTrack(track_id);
    if (!track || slot >= arr::placement_count) return;
    arr::Placement& p = track->placements[slot];
    // The contents go in before the used flag is raised, so an empty slot is not marked used while
    // it still holds old data.
    p.write(placement);
    p.publishUsed(true);
}

// Only lowers the used flag; the old contents stay in the slot until the next write.
void clearPlacement(uint32_t track_id, uint64_t slot) {
    arr::Track* track = arr::findTrack(track_id);
    if (track && slot < arr::placement_count) track->placements[slot].publishUsed(false);
}

void applyPoints(uint64_t clip_index, const PointList& points) {
    if (clip_index >= auto_clips::clip_count) return;
    auto_clips::AutomationClip& clip = auto_clips::clips[clip_index];
    // A clip no longer in use is left alone: undoing a point edit does not bring the clip back.
    if (!clip.isUsed()) return;
    clip.setPoints(std::span(points.points.data(), std::min<size_t>(points.count, auto_clips::max_points)));
}

// Overwrites the track's whole slot with the default track, placements included.
void removeTrack(uint32_t track_id) {
    if (arr::Track* track = arr::findTrack(track_id)) arr::copyTrack(*track, arr::default_track);
}

void bindLater(uint32_t track_id, uint16_t node_id) {
    if (tab_record) tab_record->addPendingBinding(track_id, node_id);
}

Status recordPlacementCommand(TimelineCommandKind kind, uint32_t track_id, uint64_t slot,
                              const SerializedPlacement& placement, std::string_view status) {
    TimelineCommand command;
    command.kind = kind;
    command.track_id = track_id;
    command.slot = slot;
    command.placement = placement;
    Status pushed = push(command);
    // Logged even if the push failed, because the edit itself is already in the arrangement.
    graph::message_log::log(status);
    return pushed;
}

void markChanged() { command_system::markDirty(); }

}  // namespace

TrackSnapshot TrackSnapshot::of(const arr::Track& track) {
    TrackSnapshot snapshot;
    snapshot.name_len = std::min<uint64_t>(track.name_len, arr::max_name_length);
    std::memcpy(snapshot.name, track.name, sizeof snapshot.name);
    snapshot.id = track.id;
    snapshot.kind = track.kind;
    snapshot.bipolar = track.bipolar;
    for (const arr::Placement& placement : track.placements) {
        // Packs the used placements: those in slots 0, 3 and 5 become entries 0, 1 and 2.
        if (placement.isUsed()) snapshot.placements[snapshot.placement_count++] = placement.read();
    }
    return snapshot;
}

PointList PointList::of(const auto_clips::AutomationClip& clip) {
    PointList list;
    list.count = clip.pointCount();
    for (uint32_t i = 0; i < list.count; ++i) list.points[i] = clip.point(i);
    return list;
}

void TimelineCommand::execute() {
    switch (kind) {
    case TimelineCommandKind::place: writePlacement(track_id, slot, placement); return;
    case TimelineCommandKind::remove: clearPlacement(track_id, slot); return;
    case TimelineCommandKind::move:
        // A move that stays in its slot, such as a change of start alone, skips the clear, so the
        // slot remains marked used while it is rewritten.
        if (track_id != to_track_id || slot != to_slot) clearPlacement(track_id, slot);
        writePlacement(to_track_id, to_slot, after);
        return;
    case TimelineCommandKind::track_order: applyOrder(ids_after); return;
    case TimelineCommandKind::automation_points: applyPoints(clip_index, points_after); return;
    case TimelineCommandKind::add_track:
        // The track comes first, then its node, then the binding between them, which needs the ids
        // of both.
        restoreTrackSnapshot(snapshot);
        node_command.execute();
        bindLater(snapshot.id, node_command.node_id);
        if (has_mixer_command) {
            mixer_command.execute();
            if (node_command.node_id != 0 && mixer_command.node_id != 0) {
                // The cable is not kept in the command. It is built at each run from the node ids
                // held at that moment, and released as soon as it has run.
                Command cable = Command::connectCable({node_command.node_id, mixer_command.node_id, 0, 0});
                cable.execute();
                cable.deinit();
            }
        }
        return;
    case TimelineCommandKind::remove_track:
        node_command.execute();
        removeTrack(snapshot.id);
        return;
    case TimelineCommandKind::batch:
        for (TimelineCommand& child : children) child.execute();
        return;
    }
}

void TimelineCommand::undo() {
    switch (kind) {
    case TimelineCommandKind::place: clearPlacement(track_id, slot); return;
    case TimelineCommandKind::remove: writePlacement(track_id, slot, placement); return;
    case TimelineCommandKind::move:
        if (track_id != to_track_id || slot != to_slot) clearPlacement(to_track_id, to_slot);
        writePlacement(track_id, slot, placement);
        return;
    case TimelineCommandKind::track_order: applyOrder(ids_before); return;
    case TimelineCommandKind::automation_points: applyPoints(clip_index, points_before); return;
    case TimelineCommandKind::add_track:
        // Takes the steps back in reverse: mixer node, track node, then the track.
        if (has_mixer_command) mixer_command.undo();
        node_command.undo();
        removeTrack(snapshot.id);
        return;
    case TimelineCommandKind::remove_track:
        node_command.undo();
        restoreTrackSnapshot(snapshot);
        bindLater(snapshot.id, node_command.node_id);
        return;
    case TimelineCommandKind::batch:
        // Later edits can rest on earlier ones, so the children are undone last to first. Take a
        // clip placed in slot 2 and then moved to slot 3: undoing the move returns it to slot 2,
        // and undoing the place clears it. In the other order the clip would be left in slot 2.
        for (auto child = children.rbegin(); child != children.rend(); ++child) child->undo();
        return;
    }
}

// Releases what the node commands hold, then does the same for each child of a batch.
void TimelineCommand::deinit() {
    node_command.deinit();
    if (has_mixer_command) mixer_command.deinit();
    for (TimelineCommand& child : children) child.deinit();
    children.clear();
}

// `tab` is kept as a bare pointer until deinit(), so it must live that long. Without `shortcuts`
// the history still works, but no hooks are installed.
void init(ShortcutTargets* shortcuts, timeline::TimelineTab* tab) {
    timeline_history.init(true);
    // Covers pushes only; undo() and redo() fill the stacks directly and therefore call
    // markChanged themselves.
    timeline_history.on_push = markChanged;
    tab_record = tab;
    if (!shortcuts) return;
    shortcuts->timeline_undo = [](GUI&) { undo(); };
    shortcuts->timeline_redo = [](GUI&) { redo(); };
}

void deinit() {
    timeline_history.deinit();
    tab_record = nullptr;
}

TimelineHistory& history() { return timeline_history; }

// An open batch and its depth go together with the stacks; a depth left above 0 would no longer
// match any batch.
void clearHistory() {
    if (!timeline_history.initialized) return;
    TimelineHistory::freeAll(timeline_history.undo_stack);
    TimelineHistory::freeAll(timeline_history.redo_stack);
    if (timeline_history.batch) TimelineHistory::freeAll(*timeline_history.batch);
    timeline_history.batch.reset();
    timeline_history.batch_depth = 0;
}

// After a failure the caller still holds the command, which endBatch relies on to release its
// children.
Status push(TimelineCommand& command) {
    if (!timeline_history.initialized) return std::unexpected(Error::NotInitialized);
    return timeline_history.pushToUndoStack(command);
}

Status recordPlace(uint32_t track_id, uint64_t slot, const SerializedPlacement& placement) {
    return recordPlacementCommand(TimelineCommandKind::place, track_id, slot, placement, placed_status);
}

Status recordRemove(uint32_t track_id, uint64_t slot, const SerializedPlacement& placement) {
    return recordPlacementCommand(TimelineCommandKind::remove, track_id, slot, placement, removed_status);
}

Status recordAutoPoints(uint64_t clip_index, const PointList& before, const PointList& after) {
    // The counts are compared first, then only the points in use, so differences in the unused
    // tail do not create a step.
    if (before.count == after.count &&
        std::equal(before.points.begin(), before.points.begin() + std::min<size_t>(before.count, auto_clips::max_points),
                   after.points.begin()))
        return {};
    TimelineCommand command;
    command.kind = TimelineCommandKind::automation_points;
    command.clip_index = clip_index;
    command.points_before = before;
    command.points_after = after;
    return push(command);
}

void beginBatch() {
    if (timeline_history.initialized) timeline_history.beginBatch();
}

Status endBatch() {
    if (!timeline_history.initialized) return {};
    auto commands = timeline_history.endBatch();
    // Nothing to push is not an error; the caller gets success.
    if (!commands) return {};
    TimelineCommand batch;
    batch.kind = TimelineCommandKind::batch;
    batch.children = std::move(*commands);
    Status pushed = push(batch);
    if (!pushed) batch.deinit();
    return pushed;
}

void undo() {
    if (!timeline_history.initialized || timeline_history.undo_stack.empty()) return;
    // Taken off the stack before it runs, so during the call the command is on neither stack.
    TimelineCommand command = std::move(timeline_history.undo_stack.back());
    timeline_history.undo_stack.pop_back();
    command.undo();
    markChanged();
    try {
        timeline_history.redo_stack.push_back(std::move(command));
    } catch (const std::bad_alloc&) {
        // The edit stays undone but cannot be redone. push_back fails to allocate before it moves
        // the element, so the command is still whole and can be released here.
        command.deinit();
    }
}

void redo() {
    if (!timeline_history.initialized || timeline_history.redo_stack.empty()) return;
    TimelineCommand command = std::move(timeline_history.redo_stack.back());
    timeline_history.redo_stack.pop_back();
    command.execute();
    markChanged();
    try {
        timeline_history.undo_stack.push_back(std::move(command));
    } catch (const std::bad_alloc&) {
        command.deinit();
    }
}

// Free slots stay 0, so gaps are kept: track 7 in slot 0 and track 9 in slot 2 give 7, 0, 9, 0 and
// so on.
TrackOrder currentTrackOrder() {
    TrackOrder ids{};
    for (size_t slot = 0; slot < arr::track_count; ++slot) {
        if (arr::tracks[slot].isUsed()) ids[slot] = arr::tracks[slot].id;
    }
    return ids;
}

void applyOrder(const TrackOrder& ids) {
    // The new order is built in a separate table because findTrack reads the live one. Swapping
    // tracks 7 and 9 in place would overwrite 7 with 9 before 7 had been copied.
    auto fresh = std::make_unique<std::array<arr::Track, arr::track_count>>();
    fresh->fill(arr::default_track);
    for (size_t slot = 0; slot < arr::track_count; ++slot) {
        if (const arr::Track* track = ids[slot] != 0 ? arr::findTrack(ids[slot]) : nullptr) (*fresh)[slot] = *track;
    }
    for (size_t slot = 0; slot < arr::track_count; ++slot) arr::copyTrack(arr::tracks[slot], (*fresh)[slot]);
}

void restoreTrackSnapshot(const TrackSnapshot& snapshot) {
    const auto free_slot = std::find_if(arr::tracks.begin(), arr::tracks.end(),
                                        [](const arr::Track& t) { return !t.isUsed(); });
    if (free_slot == arr::tracks.end()) return;
    arr::Track track = arr::default_track;
    track.used = 1;
    // The old id is restored, not a new one, since other commands in the history find the track by
    // it.
    track.id = snapshot.id;
    track.kind = snapshot.kind;
    track.setName(std::string_view(snapshot.name, std::min<uint64_t>(snapshot.name_len, arr::max_name_length)));
    track.bipolar = snapshot.bipolar;
    const size_t count = std::min<uint64_t>(snapshot.placement_count, arr::placement_count);
    for (size_t i = 0; i < count; ++i) {
        track.placements[i].write(snapshot.placements[i]);
        track.placements[i].used = 1;
    }
    // The track is completed in a local copy first, so the slot receives it with its name and
    // placements already filled in.
    arr::copyTrack(*free_slot, track);
    arr::noteRestoredId(snapshot.id);
}

}  // namespace gui::timeline_commands
