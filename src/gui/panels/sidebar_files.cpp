// The sidebar's file trees (listing, sorting, opening and closing folders, the extra
// sample folders, the autosaves row) and what a click on a row does.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "graph/core/commands.h"
#include "graph/core/graph.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/registry/node_registry.h"
#include "graph/services/message_log.h"
#include "gui/canvas/node_placement.h"
#include "gui/canvas/node_search.h"
#include "gui/panels/panels_state.h"
#include "gui/panels/sidebar_new.h"
#include "gui/panels/topbar.h"
#include "base/paths.h"
#include "device/sample_preview.h"

namespace gui::sidebar_new {

namespace {

namespace log = graph::message_log;

// Turns an errno value into the program's error. A missing path and one whose parent is not a
// folder both become FileNotFound, which listTree accepts as an empty root; other errors are
// passed on as failures.
Error openError(int e) {
    switch (e) {
    case ENOENT:
    case ENOTDIR: return Error::FileNotFound;
    case EACCES:
    case EPERM: return Error::AccessDenied;
    case ENAMETOOLONG: return Error::NameTooLong;
    case ENOMEM: return Error::OutOfMemory;
    case EMFILE:
    case ENFILE: return Error::SystemResources;
    default: return Error::ReadFailed;
    }
}

// Widened before multiplying, so the seconds cannot overflow a narrower type: 1 s and 500'000'000
// ns give 1'500'000'000. The callers use 0 for a time that could not be read.
int64_t modifiedNs(const struct stat& st) { return int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec; }

bool nameLess(const FileEntry& a, const FileEntry& b) { return graph::displayNameLess(a.name, b.name); }

// The rows of one folder, sorted; `keep` filters by kind (folders always pass).
Status listFolder(std::string_view path, uint32_t depth, SidebarSortMode mode, bool samples_only, FileList& out) {
    if (path.size() >= folder_path_limit) return std::unexpected(Error::NameTooLong);
    // A view need not end in a zero byte, which opendir requires, hence the copy.
    const std::string folder(path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(openError(errno));
    // The descriptor belongs to dir and ends with closedir, so it must not be closed separately.
    // It lets fstatat examine an entry by its bare name.
    const int fd = ::dirfd(dir);
    try {
        for (;;) {
            // readdir returns null both at the end and on failure; only errno tells them apart,
            // and it is not reset on success, so it has to be cleared before each call.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0) {
                    // Read before closedir, which may change errno.
                    const Error e = openError(errno);
                    ::closedir(dir);
                    out.clear();
                    // A folder that vanishes while being read must not report FileNotFound,
                    // because listTree would take that for a root that was never there and accept
                    // it as an empty listing.
                    return std::unexpected(e == Error::FileNotFound ? Error::ReadFailed : e);
                }
                break;
            }
            const std::string_view name = entry->d_name;
            // Leaves out hidden entries and with them "." and "..", which would otherwise let a
            // folder be opened inside itself.
            if (name.empty() || name.front() == '.') continue;
            struct stat st {};
            // Follows links, so a link carries its target's time, the same one stampOf reads
            // later. An entry that cannot be examined is still listed, with time 0.
            const bool stat_ok = ::fstatat(fd, entry->d_name, &st, 0) == 0;
            bool is_dir = entry->d_type == DT_DIR;
            // Some file systems do not report a type. The entry is then examined without following
            // links, so a link to a folder is no folder row in either case and cannot lead the
            // tree into a loop.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat own {};
                is_dir = ::fstatat(fd, entry->d_name, &own, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(own.st_mode);
            }
            FileEntry row;
            row.kind = is_dir ? SidebarFileKind::folder : classifyAny(name);
            if (samples_only && !is_dir && !classifySample(name)) continue;
            // POSIX stat has no creation time, so both fields get the modification time.
            row.modified = row.created = stat_ok ? modifiedNs(st) : 0;
            row.name.assign(name);
            row.path.reserve(folder.size() + 1 + name.size());
            row.path.append(folder).append("/").append(name);
            row.depth = depth;
            row.is_dir = is_dir;
            out.push_back(std::move(row));
        }
    } catch (const std::bad_alloc&) {
        ::closedir(dir);
        // On failure the caller gets no rows at all rather than the part read so far.
        out.clear();
        return std::unexpected(Error::OutOfMemory);
    }
    ::closedir(dir);
    sortEntries(out, mode);
    return {};
}

// Carriage returns count as blanks, so a line from a file with CRLF endings yields the plain path.
// A line of blanks only becomes empty.
std::string trimmed(std::string_view line) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    return std::string(line);
}

// The modification time of a path (links followed), 0 when it cannot be examined.
int64_t stampOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? modifiedNs(st) : 0;
}

// Writes the time only when the answer is yes, so callers set their variable to 0 beforehand.
// Links to folders count as folders.
bool isDirectory(const std::string& path, int64_t* modified) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    *modified = modifiedNs(st);
    return true;
}

// Some leaf of the live panel tree shows a canvas.
bool canvasShown(const PanelsState& gui) { return gui.panels.canvas_rect_count > 0; }

}  // namespace

// Goes by the ending alone and is case sensitive: "kick.wav" is a wav, "kick.WAV" is other. The
// order of the tests for projects and subpatches does not matter, as "a.subpatch" does not end in
// ".patch": the letter before "patch" is a b, not a dot.
SidebarFileKind classifyAny(std::string_view name) {
    if (name.size() < 4) return SidebarFileKind::other;
    if (name.ends_with(".node")) return SidebarFileKind::node_shortcut;
    if (name.ends_with(".wav")) return SidebarFileKind::wav;
    if (name.ends_with(".sf2")) return SidebarFileKind::soundfont;
    if (name.ends_with(".patch") || name.ends_with(".json")) return SidebarFileKind::project;
    if (name.ends_with(".subpatch")) return SidebarFileKind::library_subpatch;
    return SidebarFileKind::other;
}

std::optional<SidebarFileKind> classifySample(std::string_view name) {
    const SidebarFileKind kind = classifyAny(name);
    if (kind == SidebarFileKind::wav || kind == SidebarFileKind::soundfont) return kind;
    return std::nullopt;
}

// Folders come first in any mode, then the newest entries for the two time modes. Equal times fall
// through to the name, and the stable sort keeps rows that tie on that too in their previous
// order.
void sortEntries(FileList& rows, SidebarSortMode mode) {
    std::stable_sort(rows.begin(), rows.end(), [mode](const FileEntry& a, const FileEntry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        if (mode == SidebarSortMode::modified && a.modified != b.modified) return a.modified > b.modified;
        if (mode == SidebarSortMode::created && a.created != b.created) return a.created > b.created;
        return nameLess(a, b);
    });
}

std::string_view sortModeName(SidebarSortMode mode) {
    switch (mode) {
    case SidebarSortMode::modified: return "Modified";
    case SidebarSortMode::created: return "Created";
    default: return "A-Z";
    }
}

// Appends the folder's rows at depth 0, sorted by the mode of the current category; listTree
// switches category around the call for that reason. The rows are collected separately, so a
// failed listing leaves the list as it was.
Status Sidebar::loadDirectory(std::string_view path, FileList& list) const {
    FileList rows;
    if (auto r = listFolder(path, 0, sort_mode[size_t(category)], false, rows); !r) return r;
    try {
        // Reserving first means the appending below does not have to allocate, so running out of
        // memory shows here, before a row has been added.
        list.reserve(list.size() + rows.size());
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    std::move(rows.begin(), rows.end(), std::back_inserter(list));
    return {};
}

// The tree is one flat list in which a folder's rows directly follow the folder, one level deeper.
// The new rows go in after the row with this path, or at the start if there is none. Inserting can
// move the whole list, so iterators and references into it are invalid afterwards.
Status Sidebar::loadDirectoryContents(std::string_view path, uint32_t depth) {
    FileList rows;
    const bool samples = category == SidebarCategory::samples;
    if (auto r = listFolder(path, depth, sort_mode[size_t(category)], samples, rows); !r) return r;
    FileList& tree = currentTree();
    const auto at = std::find_if(tree.begin(), tree.end(), [&](const FileEntry& e) { return e.path == path; });
    const auto insert_at = at == tree.end() ? tree.begin() : at + 1;
    try {
        tree.insert(insert_at, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

void Sidebar::loadExternalSamplePaths(FileList& list) const {
    // A file that cannot be read simply means no extra folders.
    auto text = paths::readFile(sample_paths_file, sample_paths_limit);
    if (!text) return;
    std::string_view rest = *text;
    try {
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            // When no newline is left, end is npos and substr takes the whole remainder, so a last
            // line without a line break counts too.
            const std::string line = trimmed(rest.substr(0, end));
            rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
            int64_t modified = 0;
            // A zero byte inside the line would cut the path short in the system call, and another
            // folder than the one written would be examined. Lines that fail a test are skipped
            // and the rest are still read.
            if (line.empty() || line.size() >= folder_path_limit || line.find('\0') != std::string::npos ||
                !isDirectory(line, &modified)) {
                continue;
            }
            // The row is named after the last part of the path, without trailing slashes:
            // "/music/Drums/" shows as "Drums". The path itself keeps the line as written.
            std::string_view name = line;
            while (!name.empty() && name.back() == '/') name.remove_suffix(1);
            if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
            FileEntry row;
            row.modified = row.created = modified;
            row.name.assign(name);
            row.path = line;
            row.is_dir = true;
            row.kind = SidebarFileKind::folder;
            // Rows are appended in the order of the file, after the sorted rows of the sample
            // folder, and are not sorted in with them.
            list.push_back(std::move(row));
        }
    } catch (const std::bad_alloc&) {
        // What fitted stays listed.
    }
}

void Sidebar::prependAutosavesFolder(FileList& list) const {
    paths::PathBuffer buffer;
    const auto path = paths::join(buffer, "autosaves");
    if (!path) return;
    // The folder may already be listed, for instance when the projects folder is the one that
    // contains it; a second row with the same path would confuse the look-ups by path.
    if (std::any_of(list.begin(), list.end(), [&](const FileEntry& e) { return e.path == *path; })) return;
    FileEntry row;
    int64_t modified = 0;
    try {
        // The row is added even if the folder does not exist yet. Its time is then 0, and once the
        // folder is created treeChanged sees a different time and reports the change.
        row.path.assign(*path);
        (void)isDirectory(row.path, &modified);
        row.name = "autosaves";
        row.modified = row.created = modified;
        row.is_dir = true;
        row.kind = SidebarFileKind::folder;
        list.insert(list.begin(), std::move(row));
    } catch (const std::bad_alloc&) {
    }
}

// An empty result means there is no folder to list: a category without files, or a path that could
// not be built. A projects folder, when one is set, replaces the default for saves.
std::string Sidebar::rootFolder(SidebarCategory c) const {
    std::string_view relative;
    switch (c) {
    case SidebarCategory::samples: relative = "samples"; break;
    case SidebarCategory::saves:
        if (!paths::projectsFolder().empty()) return std::string(paths::projectsFolder());
        relative = "saves";
        break;
    case SidebarCategory::subpatches: relative = "subpatches"; break;
    default: return {};
    }
    paths::PathBuffer buffer;
    const auto path = paths::join(buffer, relative);
    return path ? std::string(*path) : std::string();
}

// The two times that show whether a category's top level is out of date: that of its root folder
// and, for samples, that of the file naming the extra folders. A missing one counts as 0, so its
// appearance or removal is noticed as well.
std::array<int64_t, 2> Sidebar::baseStamps(SidebarCategory c) const {
    std::array<int64_t, 2> stamps{stampOf(rootFolder(c)), 0};
    paths::PathBuffer buffer;
    if (c == SidebarCategory::samples) {
        if (const auto file = paths::join(buffer, sample_paths_file)) stamps[1] = stampOf(std::string(*file));
    }
    return stamps;
}

// A folder's time changes when entries are added, removed or renamed in it, so comparing folder
// times is enough to find a stale tree without reading it again. Rewriting a file in place is not
// noticed. Closed folders are compared too.
bool Sidebar::treeChanged(SidebarCategory c) const {
    if (baseStamps(c) != listed_stamps[size_t(c)]) return true;
    // A folder row's time was taken when its parent was listed, before its own rows.
    return std::any_of(trees[size_t(c)].begin(), trees[size_t(c)].end(),
                       [](const FileEntry& row) { return row.is_dir && stampOf(row.path) != row.modified; });
}

// Rebuilds the top level of one category, with all folders closed; refreshCurrentCategory opens
// them again. Setting tree_loaded is left to the caller.
Status Sidebar::listTree(SidebarCategory c) {
    FileList& tree = trees[size_t(c)];
    tree.clear();
    const std::string root = rootFolder(c);
    if (root.empty()) return std::unexpected(Error::NotInitialized);
    // Taken before the folder is read: a change made during the listing then differs from the
    // stored time and is found by the next treeChanged. Taken afterwards, it would be missed.
    listed_stamps[size_t(c)] = baseStamps(c);
    const SidebarCategory shown = category;
    category = c;  // the listing sorts by this category's mode
    Status listed = loadDirectory(root, tree);
    // Put back before the error is looked at, so the visible category is right on the failure path
    // too.
    category = shown;
    // A root that does not exist is an empty listing, not a failure, so the extra sample folders
    // and the autosaves row still appear.
    if (!listed && listed.error() != Error::FileNotFound) {
        tree.clear();
        return listed;
    }
    if (c == SidebarCategory::samples) loadExternalSamplePaths(tree);
    if (c == SidebarCategory::saves) prependAutosavesFolder(tree);
    return {};
}

void Sidebar::refreshCurrentCategory() {
    if (category == SidebarCategory::nodes) return;
    // The paths are copied because listTree clears the rows they come from.
    std::vector<std::string> open;
    for (const FileEntry& e : currentTree()) {
        if (e.is_dir && e.expanded) open.push_back(e.path);
    }
    if (!listTree(category)) return;
    tree_loaded[size_t(category)] = true;
    // The paths are in tree order, parents before children. With "a" and "a/b" open, reopening "a"
    // inserts the row for "a/b", which the next round then finds. A folder that is gone has no row
    // and is skipped.
    for (const std::string& path : open) {
        FileList& tree = currentTree();
        const auto row = std::find_if(tree.begin(), tree.end(),
                                      [&](const FileEntry& e) { return e.is_dir && !e.expanded && e.path == path; });
        if (row == tree.end()) continue;
        // The flag and the depth are dealt with before the contents are loaded, since the
        // insertion can move the list and leave row dangling. The failure branch searches for the
        // row again.
        row->expanded = true;
        const uint32_t depth = row->depth + 1;
        if (!loadDirectoryContents(path, depth)) {
            // A folder that cannot be listed any more stays closed.
            const auto again = std::find_if(tree.begin(), tree.end(), [&](const FileEntry& e) { return e.path == path; });
            if (again != tree.end()) again->expanded = false;
        }
    }
}

void Sidebar::dropTrees() {
    for (size_t c = 0; c < category_count; ++c) {
        trees[c].clear();
        tree_loaded[c] = false;
    }
}

// Takes the row by value, because opening or closing a folder changes the list the row came from.
// An error is returned mainly for a folder that cannot be listed or for lack of memory; a file
// that is refused gets a message and still counts as a handled click.
Status Sidebar::handleFileClick(PanelsState& gui, FileEntry row) {
    const int64_t now = gui.clock.wall_ns ? gui.clock.wall_ns() : 0;
    const auto done = [&](Status r) {
        // The click time moves only on success, so a click that failed does not count as the last
        // one.
        if (r) last_click_time = now;
        return r;
    };
    if (row.is_dir) {
        FileList& tree = currentTree();
        const auto at = std::find_if(tree.begin(), tree.end(), [&](const FileEntry& e) { return e.is_dir && e.path == row.path; });
        const bool was_open = at != tree.end() && at->expanded;
        if (at != tree.end()) at->expanded = !was_open;
        if (was_open) {
            // The slash keeps neighbours apart: closing "/s/kick" must not remove the rows of
            // "/s/kick2". The depth test keeps rows on the same level whose path happens to lie
            // inside the folder. Open folders further down go as well, so they are closed when
            // this one is opened again.
            const std::string prefix = row.path + "/";
            // Copied first, since at is no longer valid once rows are erased.
            const uint32_t depth = at->depth;
            std::erase_if(tree, [&](const FileEntry& e) { return e.depth > depth && e.path.starts_with(prefix); });
            return done({});
        }
        return done(loadDirectoryContents(row.path, row.depth + 1));
    }
    // A FIFO, a device or a file that cannot be read any more (gone, or no permission) is
    // refused here with the file's name: the loaders would only say that nothing came.
    const bool read_now = category == SidebarCategory::subpatches || row.kind == SidebarFileKind::wav ||
                          row.kind == SidebarFileKind::soundfont || row.kind == SidebarFileKind::library_subpatch;
    if (read_now && !paths::openRegularFile(row.path)) {
        log::logf("{}{}", couldnt_open_text, row.name);
        return done({});
    }
    // In this category a file is loaded as a subpatch whatever its ending says, so the test comes
    // before the switch on the kind.
    if (category == SidebarCategory::subpatches) return done(loadSubpatch(gui, row));

    switch (row.kind) {
    case SidebarFileKind::node_shortcut: {
        if (!canvasShown(gui)) return done({});
        // Cuts off the five characters of ".node", which classifyAny has found at the end:
        // "Gain.node" asks for the type "Gain".
        const std::string_view tag = std::string_view(row.name).substr(0, row.name.size() - 5);
        const auto type = graph::nodeTypeFromName(tag);
        if (!type) {
            log::warning("Unknown node type '{}' - this node may have been renamed or removed", tag);
            return done({});
        }
        return done(createNodeFromType(gui, uint16_t(*type)));
    }
    case SidebarFileKind::wav:
    case SidebarFileKind::soundfont: {
        try {
            selected_path = row.path;
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        // A path too long to drag is refused by the drag itself, on the status line.
        (void)gui.sample_drag.start(row.path, row.name, gui.mouse);
        // Only a wav is previewed; a soundfont can be selected and dragged but makes no sound
        // here.
        if (row.kind == SidebarFileKind::wav) (void)sample_preview::restart(row.path);
        return done({});
    }
    case SidebarFileKind::project: {
        // Taken before the confirmation box opens or the project is replaced, so the same press
        // cannot act on what appears in its place.
        gui.takePress(0);
        if (gui.unsaved_changes) {
            if (row.path.size() > load_path_capacity) {
                // Never cut: a shortened path names another file.
                log::logf("Load error: the path is longer than {} bytes", load_path_capacity);
                return done({});
            }
            try {
                // With unsaved changes nothing is loaded yet: the path is stored for the
                // confirmation, whose kind tells it that a load is waiting.
                gui.pending_load_path = row.path;
            } catch (const std::bad_alloc&) {
                return std::unexpected(Error::OutOfMemory);
            }
            gui.confirm_open = 1;
            gui.confirm_kind = topbar::confirm_load;
            return done({});
        }
        // The loader is a hook that may be unset; that is reported like a failed load instead of
        // being called through null.
        const Status r = gui.project_files.load ? gui.project_files.load(wholeGUI(gui), row.path)
                                                : Status(std::unexpected(Error::Unavailable));
        if (!r) log::error("Load error: {}", errorName(r.error()));
        return done({});
    }
    case SidebarFileKind::library_subpatch: return done(loadSubpatch(gui, row));
    default: return done({});
    }
}

// Creates a node in two halves: a command asks the engine for it, and a pending entry with the
// same id carries its position and container for the interface. The id is reserved first because
// both halves need it.
Status Sidebar::createNodeFromType(PanelsState& gui, uint16_t type) {
    if (!canvasShown(gui) || !gui.graph) return {};
    const auto node_type = graph::NodeType(type);
    const uint16_t id = gui.graph->reserveNodeId(node_type);
    if (id == 0) return {};  // the reservation has said why; no node 0 is ever asked for
    if (!gui.postCommand(graph::GraphCommand::addNode(type, id))) {
        // The reservation may hold long buffers for this id; as the engine will not get the
        // command, they have to be given back here.
        gui.graph->pool().releaseUntakenLongBuffers(id);
        log::logf("Node not added: the engine did not take the command");
        return {};
    }
    PendingGUINode pending;
    pending.position = node_search::snappedGridPosition(gui.mouse_world);
    pending.node_id = id;
    pending.node_type = type;
    pending.container = gui.container;
    try {
        gui.pending_nodes.push_back(std::move(pending));
    } catch (const std::bad_alloc&) {
        // The command is already on its way, so the node is removed again by a second command;
        // otherwise the engine would run a node that the interface does not know.
        gui.pushRemoveNode(id);
        return std::unexpected(Error::OutOfMemory);
    }
    node_placement::requestPlacement(gui, id);
    gui.takePress(0);
    return {};
}

// Unlike createNodeFromType, this sets the plugin up directly through placeMainThreadNode. The
// press is taken first, so the click is used up even when no canvas is shown or the plugin fails.
void Sidebar::createPluginNode(PanelsState& gui, graph::NodeType type, uint16_t index) {
    gui.takePress(0);
    if (!canvasShown(gui) || !gui.graph) return;
    uint16_t made_id = 0;
    const Status made = node_search::placeMainThreadNode(
        gui, type, node_search::snappedGridPosition(gui.mouse_world), [&](uint16_t id) -> Status {
            // The helper returns only a status, so the id it passes in is kept for the placement
            // request below, which is reached only after success.
            made_id = id;
            // Plugins are set up on this thread, never on the audio thread.
            switch (type) {
            case graph::NodeType::CLAPNode: return graph::addClapNodeMainThread(*gui.graph, index, id);
            case graph::NodeType::VST3Node: return gui.graph->addVst3NodeMainThread(index, id);
            default: return gui.graph->addUserPluginNodeMainThread(index, id);
            }
        });
    if (!made) {
        if (made.error() == Error::TooManyNodes) log::logf("Plugin not added: the node limit is reached");
        else log::logf("Plugin not added: error.{}", errorName(made.error()));
        return;
    }
    node_placement::requestPlacement(gui, made_id);
}

void Sidebar::togglePreviewPause() { sample_preview::togglePause(); }

}  // namespace gui::sidebar_new
