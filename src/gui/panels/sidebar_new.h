#pragma once
// The sidebar: the browser panel beside the canvas. Four tabs choose what it lists:
// the node types by category, the sample files, the saved projects and the library
// subpatches. Above the list sit the search field and, in the file tabs, the sort
// button; below it the samples tab has the preview bar and the nodes tab the
// description of the node type under the mouse. A click on a node row puts a new node
// under the mouse for placing; a click on a file row opens a folder, previews or drags
// a sample, opens a project or brings in a library subpatch. One record in the GUI
// root; main thread only. Drawing is in UI units on layer 8.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_index.h"
#include "graph/registry/node_type.h"
#include "gui/widgets/text_edit.h"

namespace gui {
struct PanelsState;
}

namespace gui::sidebar_new {

enum class SidebarCategory : uint8_t { nodes = 0, samples = 1, saves = 2, subpatches = 3 };
enum class SidebarSortMode : uint8_t { a_z = 0, modified = 1, created = 2 };
enum class SidebarFileKind : uint8_t {
    folder = 0,
    node_shortcut = 1,  // "x.node": a node of type x
    wav = 2,
    soundfont = 3,
    project = 4,  // ".patch" or ".json"
    library_subpatch = 5,
    other = 6,
};

inline constexpr size_t category_count = 4;
inline constexpr size_t node_category_count = 31;
inline constexpr size_t search_capacity = 256;
inline constexpr size_t folder_path_limit = 1024;  // a folder path this long or longer is refused
inline constexpr size_t sample_paths_limit = 65536;
inline constexpr std::string_view sample_paths_file = "program/sample_paths.txt";
inline constexpr std::string_view click_error_text = "Error handling sidebar click: ";
inline constexpr std::string_view couldnt_open_text = "Couldn't open ";
// A search started this long after the category's last scan request asks for a new one.
inline constexpr int64_t rescan_after_ms = 10'001;

// One row of a file tree. Times are wall-clock nanoseconds since the Unix epoch, 0 when
// the entry could not be examined; `created` holds the modification time as well.
struct FileEntry {
    int64_t modified = 0;
    int64_t created = 0;
    std::string name;  // the last path component shown
    std::string path;  // the full path
    uint32_t depth = 0;  // 0 top level; a folder at depth d lists its rows at d + 1
    bool is_dir = false;
    bool expanded = false;  // an open folder: its rows follow it directly
    SidebarFileKind kind = SidebarFileKind::other;
};
using FileList = std::vector<FileEntry>;

// The kind of a file name by its ending (bytes compared exactly; names shorter than 4
// bytes are "other").
SidebarFileKind classifyAny(std::string_view name);
// WAV or SoundFont for the names the samples tab shows; none for any other.
std::optional<SidebarFileKind> classifySample(std::string_view name);
// Folders first; then by name ("A-Z": ASCII letters folded, a prefix first) or by the
// time, newest first, equal times by name. Stable.
void sortEntries(FileList& rows, SidebarSortMode mode);
std::string_view sortModeName(SidebarSortMode mode);

// The names of the category flags set in `flags`, in bit order, joined by ", ", at
// most 256 bytes.
std::string tagLine(uint64_t flags);
// A description wrapped to `limit` units: a line is cut at the last space before the
// text since the line's start grows wider than the limit (the space dropped); a word
// with no space before it is never cut. `measure` gives a text's width.
std::vector<std::string_view> wrapDescription(std::string_view text, float limit, float (*measure)(std::string_view));
// `text` as a row of `room` units shows it: whole when `measure` finds it fits, else its
// longest start (cut between characters, no space before the cut) that fits with an
// ellipsis after it, kept in `storage`; the ellipsis alone when nothing does.
std::string_view fitRow(std::string_view text, float room, float (*measure)(std::string_view), std::string& storage);

// The row of search hit `position` (a position in the index's name order): the file's
// name, kind and times at depth 99. With a capacity, `path` is the file's full path when
// it is shorter than the capacity, else empty.
void hitEntry(FileEntry& row, const file_index::Index& index, uint32_t position, size_t path_capacity);
// What the index walks list of a category: its root folders, the file kinds it keeps,
// its cache file.
file_index::Request scanRequest(SidebarCategory category);

struct Rect5 {
    float x = 0, y = 35, w = 280, h = 600, w_copy = 280;
};

struct Sidebar {
    int64_t last_click_time = 0;  // wall-clock ns of the last click that succeeded
    file_index::Service* index_service = nullptr;  // none: nothing is indexed
    std::string selected_path;    // the last previewed or dragged file
    text_edit::TextEdit search_edit;
    std::vector<uint32_t> hits;
    std::array<int64_t, category_count> scan_request_ms{};  // wall clock of the last scan request
    std::array<file_index::IndexRef, category_count> indexes;  // the newest index of each category
    std::array<FileList, category_count> trees;
    // Per tree, taken as its listing began: the root folder's and the extra sample
    // folders' file's modification times (with each folder row's own time, what the
    // periodic refresh compares to know whether anything shown can have changed).
    std::array<std::array<int64_t, 2>, category_count> listed_stamps{};
    float scroll = 0;
    float refresh_interval = 3.0f;
    float refresh_timer = 0;
    Rect5 rect;
    float max_scroll = 0;
    float caret_timer = 0;
    uint16_t hovered_node_type = 0;
    bool has_hovered_node = false;
    // The whole name of the hovered row when the row shows it cut, drawn over everything
    // by drawRowTooltip at the end of the frame's panels.
    std::string row_tooltip;
    SidebarCategory category = SidebarCategory::nodes;
    bool search_bound = false;
    std::array<bool, category_count> tree_loaded{};
    bool search_focused = false;
    std::array<bool, node_category_count> category_open{};
    bool plugins_open = false, clap_open = false, vst3_open = false;  // the plugin sections
    bool search_active = false;
    std::array<char, search_capacity> search_text{};
    std::array<SidebarSortMode, category_count> sort_mode{};
    bool samples_requested = false;                   // the first samples scan was asked for
    std::array<bool, category_count> scan_requested{};
    // Scrollbar drag: the sidebar's scroll follows the held button.
    bool scroll_dragging = false;
    float scroll_drag_y = 0, scroll_drag_start = 0;

    FileList& currentTree() { return trees[size_t(category)]; }
    std::string_view searchText() const;
    bool fileTab() const { return category != SidebarCategory::nodes; }
    // The bottom area of the current tab (description 80, preview bar 35, else 0).
    float bottomHeight() const;
    float viewHeight() const { return rect.h - 70 - bottomHeight(); }

    // --- File trees ------------------------------------------------------------------
    // Lists the folder `path` into `list` (top-level rows, sorted by the current
    // category's mode, appended). NameTooLong for a path of 1,024 bytes or more; the
    // folder's open or read error (FileNotFound for a missing one); OutOfMemory.
    Status loadDirectory(std::string_view path, FileList& list) const;
    // Opens the folder row with that path in the current tree: its rows, at `depth`,
    // follow the row (the top of the list when no row has the path). The samples tab
    // keeps only folders, WAV and SoundFont files.
    Status loadDirectoryContents(std::string_view path, uint32_t depth);
    // One folder row per usable line of "program/sample_paths.txt", appended.
    void loadExternalSamplePaths(FileList& list) const;
    // The "autosaves" folder row at the top, unless a row with its path is there.
    void prependAutosavesFolder(FileList& list) const;
    // The root folder of a file category (empty for the nodes tab or without a data folder).
    std::string rootFolder(SidebarCategory c) const;
    // Lists a file category's tree from scratch with its additions. Success also when
    // the root folder does not exist.
    Status listTree(SidebarCategory c);
    // Lists the current tree again and reopens the folders that were open.
    void refreshCurrentCategory();
    // Whether a folder the tree was listed from has another modification time now (a
    // name in it was added, removed or renamed): a few stats, no listing.
    bool treeChanged(SidebarCategory c) const;
    // The root folder's time and, for the samples, the extra sample folders' file's.
    std::array<int64_t, 2> baseStamps(SidebarCategory c) const;
    // Drops every tree: each is listed again on its next display.
    void dropTrees();

    // --- Actions ---------------------------------------------------------------------
    // What a click on a row does (a tree row, or a row made from a search hit).
    Status handleFileClick(PanelsState& gui, FileEntry row);
    // A new node of `type` under the mouse, carried until a click places it; nothing
    // without a shown canvas. OutOfMemory when its record cannot wait for the engine.
    Status createNodeFromType(PanelsState& gui, uint16_t type);
    // A new plugin node (PluginNode, CLAPNode or VST3Node) for registry entry `index`,
    // made at once on this thread and carried under the mouse like any new node; a
    // plugin that cannot be made is said in the status line.
    void createPluginNode(PanelsState& gui, graph::NodeType type, uint16_t index);
    // Brings a library subpatch file in as one container under the mouse.
    Status loadSubpatch(PanelsState& gui, const FileEntry& row);
    void togglePreviewPause();

    // --- Frame ---------------------------------------------------------------------
    void input(PanelsState& gui, float x, float y, float w, float h);
    void draw(PanelsState& gui, float x, float y, float w, float h);
    // The hovered row's whole name beside the pointer, when the row shows it cut; after
    // the panels are drawn, so nothing covers it. Forgets it.
    void drawRowTooltip(PanelsState& gui);
    // Binds the editor to search_text (again after the record was copied).
    void searchEdit();
    bool matchesSearch(std::string_view name, size_t text_length) const;
    void clearSearch();
    void cycleSortMode();
    // The hits of search_text in the current category's index, in the category's order.
    void runSearch();

    // --- File index ----------------------------------------------------------------
    // Asks the index service for a walk of a file category (`now_ns` the wall clock).
    void requestScan(SidebarCategory c, int64_t now_ns);
    // A new walk of every category asked for before (after a save or a folder change).
    void requestRescans(int64_t now_ns);
    // Takes the indexes the service published; the shown category's search runs again.
    void takeIndexes();
};

// The node search's library catalogue lists the subpatches tree of this sidebar.
void installLibraryCatalogue(Sidebar& sidebar);
// The catalogue lists nothing once its sidebar is gone (shutdown).
void releaseLibraryCatalogue(const Sidebar& sidebar);

}  // namespace gui::sidebar_new
