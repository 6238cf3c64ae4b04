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
#include <vector>

#include "base/error.h"

namespace graph {
class Graph;
}
namespace graph::serialization {
struct LoadedGraphState;
}
namespace gui {
struct ProjectState;
}

namespace gui::save_load {

inline constexpr std::string_view autosaves_folder = "autosaves";
inline constexpr std::string_view session_file = "program/session.json";
inline constexpr std::string_view project_extension = ".patch";
inline constexpr std::string_view untitled_name = "unsaved";
inline constexpr size_t project_name_limit = 100;     // bytes of the project name in a snapshot name
inline constexpr size_t snapshot_name_capacity = 255;
// Snapshot files that count for pruning: "<digits>_<name>.patch" of at most 256 bytes.
inline constexpr size_t snapshot_name_max = 256;

inline constexpr std::string_view autosave_failed_text = "Autosave failed: ";
inline constexpr std::string_view autosave_write_failed_text = "Autosave write failed: ";
inline constexpr std::string_view session_write_failed_text = "Session write failed: ";
// The start of the status line of a save refused because the file would be too large.
inline constexpr std::string_view too_large_text = "Not saved: ";

// What the save worker reports of the snapshot jobs, in the order they ran (the worker
// runs one job at a time). Shared by the main thread and the jobs.
struct SnapshotReports {
    std::mutex lock;
    uint64_t finished = 0;      // sequence number of the last job that ended (written, failed or dropped)
    uint64_t written = 0;       // sequence number of the last job whose file and record were written
    uint64_t written_hash = 0;  // the text hash of that job
    uint64_t written_edit_hash = 0;  // its `editHash`
    uint64_t written_edits = 0;      // the project's edit count when it was taken
};

// The project-lifecycle record in the GUI root (the unsaved mark and the autosave
// clocks are the root's own fields).
// The current project's path is the root's `project_path` (empty while untitled).
struct SaveLoad {
    uint64_t last_hash = 0;                    // Wyhash of the text last saved or snapshotted to disk
    bool last_hash_valid = false;
    // The same text's `editHash` and the edit count it was taken at: a text that differs
    // from it only in the ORCA grids, with no edit since, is the grids running.
    uint64_t last_edit_hash = 0;
    uint64_t last_edits = 0;
    // `editHash` of the text last saved, snapshotted or compared: what decides the unsaved mark.
    uint64_t edit_hash = 0;
    bool edit_hash_valid = false;
    bool autosave_suppressed = false;  // a loaded or new project waits for its baseline
    // After a baseline, until its plugins have taken the values the project's records gave
    // them: the edit count and the hash without the plugins' states it was taken at.
    bool plugin_values_followed = false;
    uint64_t followed_edits = 0;
    uint64_t followed_hash = 0;
    // Snapshot jobs handed to the save worker: the last one's sequence number and hash.
    uint64_t queued = 0;
    uint64_t queued_hash = 0;
    uint64_t queued_edit_hash = 0;
    uint64_t queued_edits = 0;
    uint64_t collected = 0;  // the last job whose report was taken in (or superseded by a save)
    std::shared_ptr<SnapshotReports> reports = std::make_shared<SnapshotReports>();
    // Session restore and autosave timing (timer seconds).
    bool restore_checked = false;     // the restore decision has been made
    uint32_t restore_countdown = 0;   // frames until the restore guard file goes
    double last_activity_time = 0;    // the last frame with input activity
    double last_autosave_time = 0;    // the last autosave attempt, restore decision or baseline
    uint64_t autosave_runs = 0;       // autosave attempts made by the frame step
    bool quit_discarded = false;  // the quit confirmation's Discard: the edits are not the session
};

// The whole project as document text (version 1): every GUI node of every view with
// its engine node's data and layout, the cables between them, the transport values and
// the stores. OutOfMemory; FileTooBig when the text would pass the document limit, with
// a status line naming the node whose saved data is largest. Main thread.
Result<std::string> serializeGraphState(ProjectState& gui);

// The project text's hash (Wyhash, seed 0): what the autosave baseline compares.
uint64_t textHash(std::string_view text);
// The hash of a project document without its ORCA grids (the document's last section).
// The grids change as they run while the transport plays: what they hold is saved and
// snapshotted, but their running alone never makes the project unsaved.
uint64_t editHash(std::string_view text);

// `editHash` with the plugins' state texts left out: what a plugin's state alone changes
// does not change it.
uint64_t hashWithoutPluginStates(std::string_view text);

// The project text `text` is the baseline that snapshots and the unsaved mark are judged
// against (a loaded, restored or new project's). Its plugins may still be taking the
// values its records gave them, and the states they give change as they do, which is no
// edit: followPluginValues watches for them from now on.
void takeBaseline(ProjectState& gui, std::string_view text);
// Once per frame: when the plugins have taken those values, with no edit marked since the
// baseline, and the project differs from it in the plugins' states alone, the project as
// it is now is the baseline. Main thread.
void followPluginValues(ProjectState& gui);

// Writes the project to `path` (absolute, or relative to the working folder) and makes
// it the current project: the unsaved mark cleared, the text's hash the baseline, the
// session record pointed at it, the sidebar asked to re-read, "Saved <path>" shown.
// On an error nothing of the record changes and an existing file is left whole.
Status saveProject(ProjectState& gui, std::string_view path);

// Takes an autosave snapshot unless the text equals the last one on disk or the one
// already on its way there, or differs from it only by the ORCA grids' running (no
// edit marked since and the rest of the text the same); with `mark_dirty` an edited
// text also sets the unsaved mark. The hash becomes the baseline only once the save worker reports the snapshot
// written, so a failed or dropped write is tried again at the next call. OutOfMemory.
// Main thread.
Status autosaveNow(ProjectState& gui, bool mark_dirty);

// The final autosave at exit: with autosave on and no baseline pending, takes the
// snapshot the edits since the last one ask for; an error is logged. After Discard at
// quit the snapshot is still kept, but the session record then names the last saved
// file (nothing for a project never saved). Main thread.
void finalAutosave(ProjectState& gui);

// "<ms>_<project name>.patch": the project name is the last component of the project
// path (trailing "/" ignored) without a final ".patch", cut to 100 bytes; "unsaved" for
// an untitled project. NoSpaceLeft when it does not fit 255 bytes.
Result<std::string> snapshotName(int64_t milliseconds, std::optional<std::string_view> project_path);

// The project name a snapshot name carries: "<digits>_<name>.patch" gives <name>;
// nothing for a name the snapshots never have.
std::optional<std::string_view> snapshotProject(std::string_view snapshot_name);
// Deletes all but the `keep` newest snapshots (by modification time, at least one) of
// the project whose snapshot `written` is: only regular files in "autosaves" named as
// that project's snapshots count, so another project's snapshots are never touched.
// Save worker.
void pruneSnapshots(uint32_t keep, std::string_view written);
// Removes what snapshot and session writes cut short left in "autosaves": the hidden
// temporary files this program names, of processes no longer running. Start-up.
void removeStaleSnapshotTemporaries();

// The real path of an existing file, or the path as passed when it cannot be resolved.
std::string absolutePath(std::string_view path);
// The absolute folder of a project file (real path of the folder, the file need not
// exist); empty when the folder cannot be resolved.
std::string folderOf(std::string_view path);
// Makes every relative file path in the nodes' records absolute against `folder` (the
// project's old folder, before a save into another one); a path whose absolute form
// does not fit its record stays as it is and is counted. Main thread, under the graph lock.
size_t anchorRelativePaths(graph::Graph& g, std::string_view folder);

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
    uint64_t edit_hash = 0;
    uint64_t edits = 0;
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

// --- Opening, new project, default patch -------------------------------------------

// Reads a project or library file whole: a regular file of at most the document limit
// that saves keep to (graph::serialization::documentLimit), so whatever was saved opens
// again. FileNotFound, AccessDenied, ReadFailed (not a regular file, or a read failed),
// FileTooBig, OutOfMemory. A FIFO or a device in its place is refused without waiting.
Result<std::string> readProjectFile(std::string_view path);
// Reads and parses a project or library file. The file's buffer is shared by the long
// texts its records keep (a plugin's state): it is held once, and goes when they do.
// A saved_plugin_nodes::LoadScope open around the read and the making of the nodes lets
// plugin records keep their text for placeholders.
Result<graph::serialization::LoadedGraphState> readDocumentFile(std::string_view path);

// Replaces the project with the file at `path` (absolute, or relative to the working
// folder): only a regular file is read. The whole file is read, parsed and checked
// before the current project is touched, so a file that cannot be used leaves it
// playing and returns the error. Then a new Graph is built (the old one is torn down
// only once the new one exists), the histories and canvas are reset, and the nodes,
// cables, transport values, stores and canvas records are made from the file. Does
// not touch the project path, the unsaved mark or the session record. Main thread.
// `project_file` names the project a snapshot was taken of: relative file paths are read
// against its folder (by default the folder of `path`). A file with more nodes than the
// Graph holds is refused before anything is touched. On an error, `reason` (if given)
// gets it in words, with the line and column where a text that does not read is broken.
// What an open that succeeded left out of the file, each named in words: nodes of an
// unknown type, whose record does not read, with a bad or repeated id, or that could not
// be made; cables that lost an end with them or that the engine refused.
struct LeftOut {
    std::vector<std::string> nodes;
    std::vector<std::string> cables;
    bool empty() const { return nodes.empty() && cables.empty(); }
};
// "2 nodes and 3 cables could not be read; see the log".
std::string leftOutSummary(const LeftOut& left_out);
// Names each part left out of the file `name` in the session log (and on the console),
// then says "<opened>: <summary>" in the status line and the session log.
void reportLeftOut(std::string_view opened, std::string_view name, const LeftOut& left_out);
// `left_out` (if given) gets what a load that succeeded did not make.
Status loadGraphState(ProjectState& gui, std::string_view path,
                      std::optional<std::string_view> project_file = std::nullopt, std::string* reason = nullptr,
                      LeftOut* left_out = nullptr);
// Opens `path` as the project: a file in the autosaves folder (through real paths)
// becomes an untitled project with unsaved changes ("Recovered autosave <name>"), any
// other file the current project ("Loaded <path>"). The session record follows it. A
// file that cannot be opened is said in the status line and the session log ("Could not
// open <name>: the file ends in the middle (line L, column C)").
Status loadProject(ProjectState& gui, std::string_view path);
// Whether the folder of `path` is the data folder's autosaves folder (real paths).
bool isSnapshotPath(std::string_view path);
// File > New: a fresh Graph with the default patch, default transport values and stores,
// no project path, no unsaved changes; "New project".
Status newProject(ProjectState& gui);
// The default patch on the current Graph: a hidden Mixer Tap on the master bus at
// (5, 5) cabled into a hidden Audio Out at (13, 5). The caller keeps the engine off the
// Graph (at start-up the callback is not attached yet; newProject holds the edit scope).
// The camera is left alone: newProject centres it on the patch, start-up keeps the
// canvas at its origin.
Status addDefaultNodes(ProjectState& gui);
// Tears down the Graph in use at exit: the one a load or new project built, and the
// program's start-up Graph. After the GUI is gone.
void deinitEngineGraphs(graph::Graph& startup_graph);

// --- Session restore and autosave timing --------------------------------------------

inline constexpr std::string_view restore_lock_file = "program/restoring.lock";
inline constexpr std::string_view old_session_file = "autosaves/session.json";
inline constexpr uint32_t restore_guard_frames = 120;
inline constexpr double autosave_quiet_seconds = 1.0;     // after the last activity
inline constexpr double autosave_longest_wait = 10.0;     // after the first pending edit
inline constexpr double autosave_idle_interval = 60.0;    // with nothing pending
inline constexpr size_t session_path_limit = 1'023;

// The restore decision (first update): reopens the file of the session record unless
// a restore guard file says the last one did not finish. Returns once decided. Also
// clears the autosaves folder of temporaries that writes cut short left behind.
void restoreSession(ProjectState& gui, double now);
// Removes the restore guard file of a restore whose guard still counts frames: at a
// clean exit the restore came through, however few frames the program drew.
void endRestoreGuard(ProjectState& gui);
// One frame of autosave timing, after the decision: `activity` the frame's input
// activity, `button_held` any mouse button down.
void autosaveStep(ProjectState& gui, double now, bool activity, bool button_held);

// The update's session step: the restore decision on the first update, an autosave
// step on every later one.
void restoreOrAutosave(ProjectState& gui);
// Installs saving, opening and new project as the GUI's project-file actions.
void install(ProjectState& gui);

}  // namespace gui::save_load
