/*
 * Turns the open project into one text document, writes it to a project file or to a time-stamped
 * snapshot, and keeps hashes that tell whether a further write is needed. The main thread
 * captures, encodes and hashes; a project save also writes there, while snapshots and session
 * records go to the save worker as heap-allocated jobs. The worker answers through a reports
 * record guarded by its lock, and the next autosave takes those answers in before it compares
 * hashes. Two hashes run side by side: one over the whole text, and one without the ORCA grids, so
 * that running grids do not count as edits. The session record names a file and its project, and
 * is replaced after a save, after a snapshot and on a quit that discards changes.
 */
#include "gui/project/save_load.h"

#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "assets/project_folder.h"
#include "graph/core/graph_lock.h"
#include "graph/nodes/plugin/saved_plugin_nodes.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/serialization.h"
#include "graph/stores/orca_store.h"
#include "gui/project/project_state.h"
#include "json/writer.h"
#include "base/paths.h"
#include "base/worker.h"
#include "base/wyhash.h"

namespace gui::save_load {

namespace log = graph::message_log;
namespace ser = graph::serialization;

namespace {

double mebibytes(uint64_t bytes) { return double(bytes) / double(1 << 20); }

// A save refused for its size says which node takes the room; the file on disk is not
// touched.
void reportTooLarge(const ser::LargestNode& largest) {
    log::logf("{}the project would pass the {:.0f} MiB a project file may hold; the largest node is {} {} with {:.1f} MiB",
              too_large_text, mebibytes(ser::documentLimit()), graph::getNodeDisplayName(largest.node_type), largest.id,
              mebibytes(largest.bytes));
}

}  // namespace

// Builds the document in two parts: node records from the engine, then layout and subpatch tree
// from the GUI. The node ids come from the GUI's own table, so a node the GUI does not hold is not
// asked for. Without an initialised graph the first part stays empty and the rest is still
// written.
Result<std::string> serializeGraphState(ProjectState& gui) {
    ser::SerializedGraphState state;
    try {
        std::vector<uint16_t> ids;
        ids.reserve(gui.gui_nodes.size());
        for (const auto& [id, gui_node] : gui.gui_nodes) ids.push_back(id);

        // The engine's part is copied under the lock, each record at its real size;
        // everything else works on the copy once the lock is released.
        if (gui.graph && gui.graph->initialised()) {
            graph::beginGraphLock();
            auto captured = ser::captureSubgraph(*gui.graph, ids);
            // The lock is released before the result is looked at, so a failed capture cannot
            // return with the graph still locked.
            graph::endGraphEdit(*gui.graph);
            if (!captured) return std::unexpected(captured.error());
            auto subgraph = ser::expandSubgraph(*captured);
            if (!subgraph) return std::unexpected(subgraph.error());
            state.graph = std::move(*subgraph);
        }
        ser::captureGlobals(state);

        state.graph.layout.reserve(ids.size());
        for (const auto& [id, gui_node] : gui.gui_nodes) {
            ser::SerializedLayout layout{
                .node_id = id,
                .position = gui_node.position,
                .subpatch_id = gui_node.subpatch_id,
                .hidden = gui_node.hidden,
            };
            // Each visible modulation port is stored as one byte holding its index, which is why
            // the loop ends at 255. Ports 2 and 5 visible give a text of two bytes, 2 and 5.
            for (size_t i = 0; i < gui_node.ports.size() && i <= UINT8_MAX; ++i) {
                const GUIPort& port = gui_node.ports[i];
                if (port.is_mod_port && port.visible) layout.visible_mod_ports.push_back(char(uint8_t(i)));
            }
            state.graph.layout.push_back(std::move(layout));
        }
        // The view tree only: each face travels in its container node's data.
        state.graph.subpatch_entries.reserve(gui.subpatches.size());
        for (const auto& [id, entry] : gui.subpatches) {
            state.graph.subpatch_entries.push_back(
                {.id = entry.id, .parent_id = entry.parent_id, .name = std::string(entry.nameView())});
        }
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
    // Filled in by the encoder and read only when the document is refused for its size.
    ser::LargestNode largest;
    auto text = ser::encodeDocument(state, &largest);
    if (!text && text.error() == Error::FileTooBig) reportTooLarge(largest);
    return text;
}

uint64_t textHash(std::string_view text) { return wyhash::hash(text.data(), text.size(), 0); }

namespace {

// The document without its last section, the ORCA grids.
std::string_view withoutOrca(std::string_view text) {
    // The leading comma and the colon make this match a key and not a value. Quotes inside a JSON
    // string are escaped, so text typed by the user cannot form the pattern. A document without
    // the section is used whole.
    const std::string key = std::string(",\"") + std::string(graph::orca_store::section_key) + "\":";
    const size_t orca = text.rfind(key);
    return orca == std::string_view::npos ? text : text.substr(0, orca);
}

}  // namespace

uint64_t editHash(std::string_view text) { return textHash(withoutOrca(text)); }

// Hashes the text in pieces, leaving out each plugin state's value but keeping its key and both
// quotes. With S as a state key, {"a":1,"S":"QUJD","b":2} is hashed as {"a":1,"S":" and then
// ","b":2}. Two documents that differ only in those values therefore get the same hash.
uint64_t hashWithoutPluginStates(std::string_view text) {
    namespace plugins = graph::nodes::saved_plugin_nodes;
    // A key's quotes stand unescaped only where it is a key, and a base64 text holds no
    // quote: each state's value runs to the next quote.
    static const std::array<std::string, std::size(plugins::state_keys)> patterns = [] {
        std::array<std::string, std::size(plugins::state_keys)> made;
        for (size_t i = 0; i < made.size(); ++i) made[i] = "\"" + std::string(plugins::state_keys[i]) + "\":\"";
        return made;
    }();
    text = withoutOrca(text);
    uint64_t hash = 0;
    for (size_t at = 0;;) {
        size_t value = std::string_view::npos;
        // Of all the keys, the one whose value starts first from here is taken, so the pieces are
        // hashed in text order whatever the order of the key table.
        for (const std::string& pattern : patterns) {
            const size_t found = text.find(pattern, at);
            if (found != std::string_view::npos && (value == std::string_view::npos || found + pattern.size() < value))
                value = found + pattern.size();
        }
        const std::string_view kept = text.substr(at, value == std::string_view::npos ? value : value - at);
        // The hash so far is the seed for the next piece, so the result depends on every piece and
        // on their order.
        hash = wyhash::hash(kept.data(), kept.size(), hash);
        if (value == std::string_view::npos) return hash;
        // The next piece begins at the closing quote itself, not after it.
        at = text.find('"', value);
        if (at == std::string_view::npos) return hash;
    }
}

namespace {

// Wall time since the epoch in milliseconds: 5 s and 250,000,000 ns give 5250. A clock that fails
// or stands before the epoch gives 0, which still makes a valid snapshot name.
int64_t wallMilliseconds() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// A copy that may fail: OutOfMemory instead of an exception.
std::optional<std::string> copyOf(std::string_view text) {
    try {
        return std::string(text);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

// The status can be dropped here because run() has already logged a failure and entered the
// outcome in the reports. The job was released to the worker when it was queued, so it is deleted
// here.
void runSnapshotJob(void* argument) {
    auto* job = static_cast<SnapshotJob*>(argument);
    (void)job->run();
    delete job;
}

// A job that never ran: its snapshot counts as not written, so it is tried again.
void releaseSnapshotJob(void* argument) {
    auto* job = static_cast<SnapshotJob*>(argument);
    {
        const std::lock_guard guard(job->reports->lock);
        // Only the finished number moves. The written number stays behind, so collectReports keeps
        // the old baseline while snapshotInFlight stops waiting for this job.
        job->reports->finished = std::max(job->reports->finished, job->sequence);
    }
    delete job;
}

void runSessionJob(void* argument) {
    auto* job = static_cast<SessionJob*>(argument);
    job->run();
    delete job;
}

void releaseSessionJob(void* argument) { delete static_cast<SessionJob*>(argument); }

// Takes in what the save worker has reported: the last written snapshot's hash is
// the baseline from now on.
void collectReports(SaveLoad& record) {
    const std::lock_guard guard(record.reports->lock);
    // A save sets the collected number to the queued one. If snapshot 7 was queued before the save
    // and reports afterwards, 7 is not above 7, and its older hashes do not replace those of the
    // saved file.
    if (record.reports->written > record.collected) {
        record.collected = record.reports->written;
        record.last_hash = record.reports->written_hash;
        record.last_edit_hash = record.reports->written_edit_hash;
        record.last_edits = record.reports->written_edits;
        record.last_hash_valid = true;
    }
}

bool snapshotInFlight(const SaveLoad& record) {
    const std::lock_guard guard(record.reports->lock);
    // Sequence numbers rise by one per queued snapshot: with 3 queued and 2 finished, one is still
    // on its way.
    return record.reports->finished < record.queued;
}

}  // namespace

// Declares the given text to be the state that needs no writing, and starts waiting for plugins to
// take their loaded values. The last_ fields describe the text on disk, while edit_hash describes
// the project as last looked at; here the two coincide.
void takeBaseline(ProjectState& gui, std::string_view text) {
    SaveLoad& record = gui.save_load;
    record.last_hash = textHash(text);
    record.last_hash_valid = true;
    record.edit_hash = editHash(text);
    record.edit_hash_valid = true;
    record.last_edit_hash = record.edit_hash;
    record.last_edits = gui.edit_count;
    record.plugin_values_followed = true;
    record.followed_edits = gui.edit_count;
    record.followed_hash = hashWithoutPluginStates(text);
}

// Plugins may write their state differently once they have taken the loaded values, which would
// look like a change. When they are done, the project is serialized once more, and if only plugin
// states differ, the new text becomes the baseline. It is meant to be called repeatedly: until the
// values are taken it returns and keeps waiting.
void followPluginValues(ProjectState& gui) {
    SaveLoad& record = gui.save_load;
    if (!record.plugin_values_followed || record.autosave_suppressed) return;
    if (!gui.graph || gui.edit_count != record.followed_edits) {
        record.plugin_values_followed = false;  // an edit: the project is judged as it stands
        return;
    }
    if (!graph::nodes::saved_plugin_nodes::loadedValuesTaken(*gui.graph)) return;
    // Cleared before the work, so this is tried once per baseline even if serializing fails or
    // other parts of the text differ.
    record.plugin_values_followed = false;
    auto text = serializeGraphState(gui);
    if (!text || hashWithoutPluginStates(*text) != record.followed_hash) return;
    takeBaseline(gui, *text);
    // takeBaseline has just switched the following on again; without this line the check would
    // start over after each success.
    record.plugin_values_followed = false;
}

// Writes the project on the calling thread and only then updates the record. A failed
// serialization or write returns early, leaving the project path, the unsaved mark and the hashes
// as they were.
Status saveProject(ProjectState& gui, std::string_view given) {
    // The caller's text may be the project path itself, which this save replaces: work
    // on a copy of it from the start.
    auto copy = copyOf(given);
    if (!copy) return std::unexpected(Error::OutOfMemory);
    const std::string_view path = *copy;
    // Relative file paths name files beside the project. Saved into another folder they
    // would name files that are not there: they are written out absolute instead.
    const std::string folder = folderOf(path);
    // An empty previous folder means there is nothing to anchor the relative paths to. A new
    // folder that cannot be resolved comes back empty, differs from the previous one, and so also
    // leads to absolute paths.
    const std::string& previous = assets::projectFolder();
    if (!previous.empty() && folder != previous && gui.graph) {
        const graph::GraphLockScope lock(*gui.graph);  // blocks write the nodes' running state
        anchorRelativePaths(*gui.graph, previous);
    }
    // Must follow the anchoring, since the text has to hold the paths as they were rewritten.
    auto text = serializeGraphState(gui);
    if (!text) return std::unexpected(text.error());
    if (auto written = paths::writeFileAtomicAt(path, *text); !written) return written;
    assets::setProjectFolder(folder);

    SaveLoad& record = gui.save_load;
    try {
        gui.project_path = *copy;
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    gui.unsaved_changes = 0;
    record.last_hash = textHash(*text);
    record.last_hash_valid = true;
    record.edit_hash = editHash(*text);
    record.edit_hash_valid = true;
    record.last_edit_hash = record.edit_hash;
    record.last_edits = gui.edit_count;
    record.collected = record.queued;  // snapshots queued before the save hold older text
    // The file exists by now, so its path can be resolved. The same path serves as the file and as
    // the project, because no snapshot stands between them.
    submitSession(path, path);
    gui.sidebar_rescan_requested = 1;
    log::logf("Saved {}", path);
    return {};
}

// Serializes the project, updates the unsaved mark if asked to, and queues a snapshot unless the
// content is already on disk or on its way there. Success therefore means that nothing was needed
// or that a job was queued, not that a file was written; a failed write shows up later through the
// reports.
Status autosaveNow(ProjectState& gui, bool mark_dirty) {
    SaveLoad& record = gui.save_load;
    auto text = serializeGraphState(gui);
    if (!text) return std::unexpected(text.error());
    const uint64_t hash = textHash(*text);
    const uint64_t edit = editHash(*text);
    // Compared with the previous look before that value is replaced. With no earlier look to
    // compare with, the project counts as edited.
    const bool edited = !record.edit_hash_valid || edit != record.edit_hash;
    record.edit_hash = edit;
    record.edit_hash_valid = true;
    if (mark_dirty && edited) gui.unsaved_changes = 1;
    // Must come before the comparisons below: a snapshot that finished since the last call would
    // otherwise be written again.
    collectReports(record);
    if (record.last_hash_valid && hash == record.last_hash) return {};
    // Only the ORCA grids ran since the text on disk: their running is no reason for a
    // snapshot (an idle program would write one a minute and push out older ones).
    const bool unedited = gui.edit_count == record.last_edits;
    if (record.last_hash_valid && unedited && edit == record.last_edit_hash) return {};
    // The same content already on its way to the disk, or that content with the grids run on.
    if (snapshotInFlight(record) &&
        (hash == record.queued_hash || (gui.edit_count == record.queued_edits && edit == record.queued_edit_hash)))
        return {};

    SnapshotJob* job = new (std::nothrow) SnapshotJob;
    if (!job) return std::unexpected(Error::OutOfMemory);
    try {
        job->text = std::move(*text);
        if (!gui.project_path.empty()) job->project_path = absolutePath(gui.project_path);
    } catch (const std::bad_alloc&) {
        delete job;
        return std::unexpected(Error::OutOfMemory);
    }
    // A setting of 0 still keeps one snapshot, the one being written.
    job->keep = std::max<uint32_t>(gui.settings.autosave_keep, 1);
    // The number is taken only after the copies that can fail. A number given to a job that was
    // then dropped would make snapshotInFlight wait for a report that job could not send.
    job->sequence = ++record.queued;
    job->hash = hash;
    job->edit_hash = edit;
    job->edits = gui.edit_count;
    job->reports = record.reports;
    record.queued_hash = hash;
    record.queued_edit_hash = edit;
    record.queued_edits = gui.edit_count;
    // From here the job belongs to the worker, which ends it through either the run or the release
    // function; both delete it. It must not be touched after this line.
    worker::submitStartingIfNeeded(worker::save_worker, {runSnapshotJob, job, releaseSnapshotJob});
    return {};
}

// Last write before the program ends. A failed autosave is logged and does not hold up the quit.
void finalAutosave(ProjectState& gui) {
    endRestoreGuard(gui);  // a clean exit
    if (gui.settings.autosave_enabled && !gui.save_load.autosave_suppressed) {
        // A pending autosave stands for changes not yet looked at, so it decides whether this one
        // may set the unsaved mark.
        const bool pending = gui.autosave_pending != 0;
        gui.autosave_pending = 0;
        if (auto status = autosaveNow(gui, pending); !status)
            log::error("{}error.{}", autosave_failed_text, errorName(status.error()));
    }
    // The snapshot just queued would make the session point at the discarded state. This later
    // record points back to the project file, or holds two nulls for an untitled project.
    if (gui.save_load.quit_discarded) {
        // Queued after any snapshot, so it is the record the next start reads.
        if (gui.project_path.empty()) submitSession(std::nullopt, std::nullopt);
        else submitSession(gui.project_path, gui.project_path);
    }
}

// Builds the time, an underscore, the project's name and the extension: 1200 and /music/song give
// 1200_song plus the extension. Folders, trailing slashes and an extension already present are
// dropped, and a long name is cut to the limit. Without a path the untitled name is used.
Result<std::string> snapshotName(int64_t milliseconds, std::optional<std::string_view> project_path) {
    std::string_view name = untitled_name;
    if (project_path) {
        std::string_view path = *project_path;
        while (!path.empty() && path.back() == '/') path.remove_suffix(1);
        const size_t slash = path.rfind('/');
        name = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (name.ends_with(project_extension)) name.remove_suffix(project_extension.size());
        name = name.substr(0, std::min(name.size(), project_name_limit));
    }
    // A negative time becomes 0, since a minus sign in front would keep snapshotProject from
    // recognising the name.
    std::string out = fmt::format("{}_{}{}", std::max<int64_t>(milliseconds, 0), name, project_extension);
    if (out.size() > snapshot_name_capacity) return std::unexpected(Error::NoSpaceLeft);
    return out;
}

// The reverse of snapshotName: gives the project part, or nothing for a name of another form. Only
// the first underscore after the digits divides, so 12_a_b plus the extension gives a_b. The
// result is a view into the name passed in and lives no longer than it.
std::optional<std::string_view> snapshotProject(std::string_view name) {
    const size_t digits = name.find_first_not_of("0123456789");
    if (digits == 0 || digits == std::string_view::npos || name[digits] != '_') return std::nullopt;
    if (name.size() > snapshot_name_max || !name.ends_with(project_extension)) return std::nullopt;
    const std::string_view project = name.substr(digits + 1, name.size() - digits - 1 - project_extension.size());
    if (project.empty()) return std::nullopt;
    return project;
}

namespace {

// The autosaves folder, open for listing and deleting in it.
class AutosavesFolder {
public:
    AutosavesFolder() {
        const int data = paths::dataFolderDescriptor();
        // Opened relative to the data folder's descriptor. If either folder is not available the
        // descriptor stays -1, and listing visits nothing.
        if (data >= 0) fd_ = ::openat(data, std::string(autosaves_folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    ~AutosavesFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    AutosavesFolder(const AutosavesFolder&) = delete;
    AutosavesFolder& operator=(const AutosavesFolder&) = delete;
    int fd() const { return fd_; }

    // Calls `visit` with each entry's name.
    template <typename Visit>
    void list(Visit visit) const {
        // closedir also closes the descriptor it was given, so the listing runs on a duplicate and
        // fd_ stays usable for deleting. The duplicate shares its read position with fd_, so a
        // second listing from the same object would not start at the beginning; each object here
        // is listed once.
        const int listing = fd_ >= 0 ? ::dup(fd_) : -1;
        DIR* dir = listing >= 0 ? ::fdopendir(listing) : nullptr;
        if (!dir) {
            if (listing >= 0) ::close(listing);
            return;
        }
        while (const dirent* entry = ::readdir(dir)) visit(std::string_view(entry->d_name));
        ::closedir(dir);
    }

private:
    int fd_ = -1;
};

}  // namespace

// Deletes the oldest snapshots of the project that the just written name belongs to, keeping the
// given number. Names of another form or of other projects are passed over, so unrelated files in
// the folder stay.
void pruneSnapshots(uint32_t keep, std::string_view written) {
    const auto project = snapshotProject(written);
    const AutosavesFolder folder;
    if (!project || folder.fd() < 0) return;
    struct Snapshot {
        std::string name;
        int64_t modified_ns;
    };
    std::vector<Snapshot> snapshots;
    bool listed = true;
    folder.list([&](std::string_view name) {
        if (!listed || snapshotProject(name) != project) return;
        try {
            std::string entry(name);
            struct stat status {};
            // Links are not followed and only regular files count, so a folder or link with a
            // fitting name is neither counted nor deleted.
            if (::fstatat(folder.fd(), entry.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
                return;
            snapshots.push_back({std::move(entry), int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec});
        } catch (const std::bad_alloc&) {
            listed = false;  // nothing is deleted on a guess
        }
    });
    // After running out of memory the list may lack newer snapshots, and the places counted below
    // would then be wrong.
    if (!listed) return;
    std::sort(snapshots.begin(), snapshots.end(),
              [](const Snapshot& a, const Snapshot& b) { return a.modified_ns > b.modified_ns; });
    // Newest first, so the index is the number of newer snapshots: with 5 snapshots and 3 to keep,
    // indexes 3 and 4 are deleted.
    for (size_t i = std::max<uint32_t>(keep, 1); i < snapshots.size(); ++i)
        ::unlinkat(folder.fd(), snapshots[i].name.c_str(), 0);
}

// Removes temporary files left behind by processes that have ended. The process id read from the
// name decides it. If the id has since been taken by another process, the file stays until a later
// call.
void removeStaleSnapshotTemporaries() {
    const AutosavesFolder folder;
    if (folder.fd() < 0) return;
    const long own = long(::getpid());
    folder.list([&](std::string_view name) {
        long pid = 0;
        // Ids of 0 and below are refused because kill would take them for process groups.
        if (!paths::isTemporaryName(name, &pid) || pid == own || pid <= 0) return;
        // Signal 0 sends nothing and only tests whether the process exists. ESRCH alone proves
        // that it is gone; a refusal for lack of permission means it is running.
        if (::kill(pid_t(pid), 0) == 0 || errno != ESRCH) return;  // a write that may still be running
        ::unlinkat(folder.fd(), std::string(name).c_str(), 0);
    });
}

// Resolves links and relative parts through the file system, which works only for a path that
// exists. Otherwise the path comes back as given, possibly still relative.
std::string absolutePath(std::string_view path) {
    const std::string given(path);
    char resolved[PATH_MAX];
    if (given.size() < paths::path_capacity && ::realpath(given.c_str(), resolved)) return resolved;
    return given;
}

// The folder a file path lies in, resolved so that two spellings of one folder compare equal.
// Before resolving, song gives ".", /song gives "/" and /music/song gives /music. An empty result
// means the folder could not be resolved.
std::string folderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string_view::npos ? std::string(".")
                               : slash == 0                    ? std::string("/")
                                                               : std::string(path.substr(0, slash));
    char resolved[PATH_MAX];
    if (folder.size() < paths::path_capacity && ::realpath(folder.c_str(), resolved)) return resolved;
    return {};
}

// Both keys are written in every case, with null for an absent value, so a reader can tell an
// untitled project from a named one.
Result<std::string> encodeSession(std::optional<std::string_view> file, std::optional<std::string_view> project_path) {
    json::Writer writer;
    writer.beginObject();
    writer.key("file");
    if (file) writer.string(*file);
    else writer.null();
    writer.key("project_path");
    if (project_path) writer.string(*project_path);
    else writer.null();
    writer.endObject();
    // Asked once after the whole object, so the single calls above need no checks of their own.
    if (auto status = writer.status(); !status) return std::unexpected(status.error());
    return writer.take();
}

Status writeSession(std::optional<std::string_view> file, std::optional<std::string_view> project_path) {
    auto text = encodeSession(file, project_path);
    if (!text) return std::unexpected(text.error());
    return paths::writeFileAtomic(session_file, *text);
}

// Queues a session record on the same worker as the snapshots. The paths are copied into the job,
// so the caller's text may change as soon as this returns. Without memory for the job, the
// previous record stays.
void submitSession(std::optional<std::string_view> file, std::optional<std::string_view> project_path) {
    SessionJob* job = new (std::nothrow) SessionJob;
    if (!job) return;
    // A path that cannot be copied becomes absent.
    try {
        if (file) job->file = absolutePath(*file);
    } catch (const std::bad_alloc&) {
    }
    try {
        if (project_path) job->project_path = absolutePath(*project_path);
    } catch (const std::bad_alloc&) {
    }
    worker::submitStartingIfNeeded(worker::save_worker, {runSessionJob, job, releaseSessionJob});
}

// Runs on the save worker and works only on what the job carries, not on the live project. The
// order matters: the snapshot is written first, then the session that names it, and old snapshots
// are pruned only once both are in place.
Status SnapshotJob::run() const {
    Status status = [&]() -> Status {
        auto name = snapshotName(wallMilliseconds(), project_path);
        if (!name) return std::unexpected(name.error());
        const std::string relative = fmt::format("{}/{}", autosaves_folder, *name);
        if (auto written = paths::writeFileAtomic(relative, text); !written) return written;
        paths::PathBuffer buffer;
        // The session needs the full path, while the write above takes one relative to the data
        // folder.
        auto absolute = paths::join(buffer, relative);
        if (!absolute) return std::unexpected(absolute.error());
        if (auto session = writeSession(*absolute, project_path); !session) return session;
        pruneSnapshots(keep, *name);
        return {};
    }();
    if (!status) log::error("{}error.{}", autosave_write_failed_text, errorName(status.error()));
    if (reports) {
        const std::lock_guard guard(reports->lock);
        reports->finished = std::max(reports->finished, sequence);
        // The written number and its hashes change under one lock, so collectReports cannot pair a
        // number with another snapshot's hashes. After a failure, including one in the session
        // write, they stay as they were and a later autosave tries again.
        if (status) {
            reports->written = sequence;
            reports->written_hash = hash;
            reports->written_edit_hash = edit_hash;
            reports->written_edits = edits;
        }
    }
    return status;
}

// There is no report to the main thread, so a failure appears only in the log.
void SessionJob::run() const {
    const auto optionalView = [](const std::optional<std::string>& text) -> std::optional<std::string_view> {
        if (!text) return std::nullopt;
        return std::string_view(*text);
    };
    if (auto status = writeSession(optionalView(file), optionalView(project_path)); !status)
        log::error("{}error.{}", session_write_failed_text, errorName(status.error()));
}

// Fills in the actions that the dialogs call. The lambdas capture nothing, which lets them become
// plain function pointers, and each one narrows the whole GUI to its project part before passing
// the call on.
void install(ProjectState& gui) {
    gui.project_files.save = [](GUI& whole, std::string_view path) { return saveProject(partOf<ProjectState>(whole), path); };
    gui.project_files.load = [](GUI& whole, std::string_view path) { return loadProject(partOf<ProjectState>(whole), path); };
    gui.project_files.new_project = [](GUI& whole) { return newProject(partOf<ProjectState>(whole)); };
}

}  // namespace gui::save_load
