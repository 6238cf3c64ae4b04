#pragma once
// The timeline's own undo history, apart from the canvas history: at most 100 steps of
// TimelineCommand. The tab applies an edit to the arrangement first and then records
// it; a command holds enough to apply it again (redo) or to revert it (undo). Undo and
// redo reach this history while the timeline tab has the keyboard focus. Main thread.
#include <array>
#include <cstdint>
#include <vector>

#include "base/error.h"
#include "graph/stores/arrangement.h"
#include "graph/stores/automation_clips.h"
#include "gui/nodes/command_system.h"
#include "gui/timeline/timeline_tab.h"

namespace gui {
struct GUI;
struct ShortcutTargets;
}

namespace gui::timeline_commands {

using graph::arrangement::SerializedPlacement;

enum class TimelineCommandKind : uint8_t {
    place = 0,
    remove = 1,
    move = 2,
    track_order = 3,
    automation_points = 4,
    add_track = 5,
    remove_track = 6,
    batch = 7,
};

using TrackOrder = std::array<uint32_t, graph::arrangement::track_count>;  // ids in slot order, 0 free

// A track as commands keep it: the used placements packed from the first entry; the arm
// state is not kept.
struct TrackSnapshot {
    uint64_t name_len = 0;
    std::array<SerializedPlacement, graph::arrangement::placement_count> placements{};
    uint64_t placement_count = 0;
    uint32_t id = 0;
    graph::arrangement::TrackKind kind = graph::arrangement::TrackKind::midi;
    char name[graph::arrangement::max_name_length] = {};
    uint8_t bipolar = 0;

    static TrackSnapshot of(const graph::arrangement::Track& track);
};

// An automation clip's points as commands keep them.
struct PointList {
    uint32_t count = 0;
    std::array<graph::automation_clips::AutomationPoint, graph::automation_clips::max_points> points{};
    static PointList of(const graph::automation_clips::AutomationClip& clip);
};

// One undoable timeline edit; only the fields of its kind are used. Moved, never copied.
struct TimelineCommand {
    TimelineCommandKind kind = TimelineCommandKind::batch;
    // place, remove (slot, placement, track_id); move (also to_slot, after, to_track_id)
    uint64_t slot = 0;
    uint64_t to_slot = 0;
    SerializedPlacement placement{};  // move: before
    SerializedPlacement after{};
    uint32_t track_id = 0;
    uint32_t to_track_id = 0;
    // track_order
    TrackOrder ids_before{};
    TrackOrder ids_after{};
    // automation_points
    uint64_t clip_index = 0;
    PointList points_before{};
    PointList points_after{};
    // add_track (node command adds the track node; mixer command, when present, its
    // Mixer Channel), remove_track (node command removes the track node)
    TrackSnapshot snapshot{};
    Command node_command;
    Command mixer_command;
    bool has_mixer_command = false;
    // batch
    std::vector<TimelineCommand> children;

    TimelineCommand() = default;
    TimelineCommand(TimelineCommand&&) noexcept = default;
    TimelineCommand& operator=(TimelineCommand&&) noexcept = default;
    TimelineCommand(const TimelineCommand&) = delete;
    TimelineCommand& operator=(const TimelineCommand&) = delete;

    void execute();
    void undo();
    void deinit();
};

using TimelineHistory = CommandStack<TimelineCommand>;

// Creates the history and installs undo and redo as the timeline's undo hooks in
// `shortcuts` (start-up; before that undo and redo do nothing); new track bindings wait in
// `tab`.
void init(ShortcutTargets* shortcuts, timeline::TimelineTab* tab);
void deinit();
TimelineHistory& history();
// Empties both lists and any open batch (new project, load).
void clearHistory();

// Records an edit already applied (into an open batch, else as one step). The place and
// remove records say "Placed clip" and "Removed clip". OutOfMemory: the edit stays
// applied but cannot be undone.
Status recordPlace(uint32_t track_id, uint64_t slot, const SerializedPlacement& placement);
Status recordRemove(uint32_t track_id, uint64_t slot, const SerializedPlacement& placement);
// Nothing when the two lists are equal.
Status recordAutoPoints(uint64_t clip_index, const PointList& before, const PointList& after);
Status push(TimelineCommand& command);

// Everything recorded between the outermost begin and its end is one step; an empty
// batch is no step.
void beginBatch();
Status endBatch();

void undo();
void redo();

TrackOrder currentTrackOrder();
// Rebuilds the table in the given order; a track whose id is not listed is dropped.
void applyOrder(const TrackOrder& ids);
// The snapshot's track in the first free slot (nothing when all 32 are used).
void restoreTrackSnapshot(const TrackSnapshot& snapshot);

}  // namespace gui::timeline_commands
