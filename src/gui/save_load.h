#pragma once
// Keeping the project on disk: saving it to a chosen path, autosave snapshots in the
// data folder's "autosaves" folder, and the session record "program/session.json"
// that tells the next start which file to reopen.
//
// Every file goes through a temporary file in its folder, flushed and renamed over the
// target, so a save cut short leaves the old file whole. The project text is built on
// the main thread: the engine's part is copied under the graph lock, and encoding and
// hashing run after the lock is released. Snapshot and session-record files are
// written by jobs on the save worker, which own copies of what they write.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace gui {
struct GUI;
}

namespace gui::save_load {

inline constexpr std::string_view autosaves_folder = "autosaves";
inline constexpr std::string_view session_file = "program/session.json";
inline constexpr std::string_view project_extension = ".patch";
inline constexpr std::string_view untitled_name = "unsaved";
inline constexpr size_t project_name_limit = 100;     // bytes of the project name in a snapshot name
inline constexpr size_t snapshot_name_capacity = 255;
// Snapshot files that count for pruning: names of 6 to 256 bytes ending in ".patch".
inline constexpr size_t snapshot_name_min = 6;
inline constexpr size_t snapshot_name_max = 256;

inline constexpr std::string_view autosave_failed_text = "Autosave failed: ";
inline constexpr std::string_view autosave_write_failed_text = "Autosave write failed: ";
inline constexpr std::string_view session_write_failed_text = "Session write failed: ";

// What the save worker reports of the snapshot jobs, in the order they ran (the worker
// runs one job at a time). Shared by the main thread and the jobs.
struct SnapshotReports {
    std::mutex lock;
    uint64_t finished = 0;      // sequence number of the last job that ended (written, failed or dropped)
    uint64_t written = 0;       // sequence number of the last job whose file and record were written
    uint64_t written_hash = 0;  // the text hash of that job
};

// The project-lifecycle record in the GUI root (the unsaved mark and the autosave
// clocks are the root's own fields).
// The current project's path is the root's `project_path` (empty while untitled).
struct SaveLoad {
    uint64_t last_hash = 0;                    // Wyhash of the text last saved or snapshotted to disk
    bool last_hash_valid = false;
    bool autosave_suppressed = false;  // a loaded or new project waits for its baseline
    // Snapshot jobs handed to the save worker: the last one's sequence number and hash.
    uint64_t queued = 0;
    uint64_t queued_hash = 0;
    uint64_t collected = 0;  // the last job whose report was taken in (or superseded by a save)
    std::shared_ptr<SnapshotReports> reports = std::make_shared<SnapshotReports>();
};

// The whole project as document text (version 1): every GUI node of every view with
// its engine node's data and layout, the cables between them, the transport values and
// the stores. OutOfMemory. Main thread.
Result<std::string> serializeGraphState(GUI& gui);

// Writes the project to `path` (absolute, or relative to the working folder) and makes
// it the current project: the unsaved mark cleared, the text's hash the baseline, the
// session record pointed at it, the sidebar asked to re-read, "Saved <path>" shown.
// On an error nothing of the record changes and an existing file is left whole.
Status saveProject(GUI& gui, std::string_view path);

// Takes an autosave snapshot unless the text equals the last one on disk or the one
// already on its way there; with `mark_dirty` a new snapshot also sets the unsaved
// mark. The hash becomes the baseline only once the save worker reports the snapshot
// written, so a failed or dropped write is tried again at the next call. OutOfMemory.
// Main thread.
Status autosaveNow(GUI& gui, bool mark_dirty);

// The final autosave at exit: with autosave on and no baseline pending, takes the
// snapshot the edits since the last one ask for; an error is logged. Main thread.
void finalAutosave(GUI& gui);

// "<ms>_<project name>.patch": the project name is the last component of the project
// path (trailing "/" ignored) without a final ".patch", cut to 100 bytes; "unsaved" for
// an untitled project. NoSpaceLeft when it does not fit 255 bytes.
Result<std::string> snapshotName(int64_t milliseconds, std::optional<std::string_view> project_path);

// Deletes all but the `keep` newest snapshots in "autosaves" (by modification time).
// Only regular files named like snapshots count; nothing else is touched. Save worker.
void pruneSnapshots(uint32_t keep);

// The real path of an existing file, or the path as passed when it cannot be resolved.
std::string absolutePath(std::string_view path);

// The session record's text: {"file":...,"project_path":...}, absent values null.
Result<std::string> encodeSession(std::optional<std::string_view> file, std::optional<std::string_view> project_path);
// Writes "program/session.json". Any thread.
Status writeSession(std::optional<std::string_view> file, std::optional<std::string_view> project_path);
// Queues the session record on the save worker (run at once when it cannot start), each
// path in its absolute form. Never fails to the caller. Main thread.
void submitSession(std::optional<std::string_view> file, std::optional<std::string_view> project_path);

// The save worker's jobs.
struct SnapshotJob {
    std::string text;
    std::optional<std::string> project_path;  // absolute
    uint32_t keep = 1;
    uint64_t sequence = 0;
    uint64_t hash = 0;
    std::shared_ptr<SnapshotReports> reports;

    // Writes the snapshot, points the session record at it and prunes; errors are
    // logged as "Autosave write failed: error.<Name>". Save worker.
    Status run() const;
};
struct SessionJob {
    std::optional<std::string> file;
    std::optional<std::string> project_path;
    // Errors are logged as "Session write failed: error.<Name>". Save worker.
    void run() const;
};

// Installs saving as the GUI's project-file action.
void install(GUI& gui);

}  // namespace gui::save_load
