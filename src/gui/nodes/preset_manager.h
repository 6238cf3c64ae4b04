#pragma once
// Presets: the saved data of one node, one file per preset at
// "presets/<tag name of the node's type>/<name>.json" in the data folder, holding one
// node-data object ({"<Tag>":{...}}), minified when the program writes it. A preset
// applies to any node of the same type; a file of another type is refused.
//
// PresetManager is the GUI root's preset state: the names listed for the open preset
// menu or Load Preset box, the node they act on, and the Save Preset name field.
// GUI::preset_dialog holds which box is open (DialogMode). Main thread only.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/registry/node_type.h"
#include "gui/widgets/text_edit.h"

namespace graph {
class Graph;
struct Node;
}  // namespace graph

namespace gui {
struct PatchModel;
}

namespace gui::preset_manager {

inline constexpr size_t max_presets = 64;
inline constexpr size_t name_capacity = 128;   // a name's storage; names keep at most 127 bytes
inline constexpr size_t path_capacity = 320;   // "presets/<Tag>/<name>.json"
inline constexpr size_t max_file_bytes = size_t(4) << 20;
inline constexpr std::string_view presets_folder = "presets";
inline constexpr std::string_view extension = ".json";

using NameTable = std::array<std::array<char, name_capacity>, max_presets>;
using LengthTable = std::array<uint64_t, max_presets>;

// GUI::preset_dialog.
enum DialogMode : uint8_t { dialog_none = 0, dialog_save = 1, dialog_load = 2 };

inline constexpr std::string_view save_failed_text = "Failed to save preset";
inline constexpr std::string_view load_failed_text = "Failed to load preset";
inline constexpr std::string_view bad_name_text =
    "Failed to save preset: a preset name cannot contain \"/\" or NUL, nor start with \".\"";

struct PresetManager {
    text_edit::TextEdit name_edit;              // over name_buffer while the Save box is open
    LengthTable name_lens{};
    uint64_t count = 0;
    uint16_t node_id = 0;                       // the node the menu and the boxes act on
    uint16_t node_type = 0;                     // its type when the menu or box opened
    uint32_t selected = 0;                      // Load box: the chosen row
    uint32_t scroll = 0;                        // Load box: the first row shown
    std::array<char, name_capacity> name_buffer{};
    NameTable names{};

    std::string_view name(size_t i) const {
        return i < count ? std::string_view(names[i].data(), size_t(name_lens[i])) : std::string_view();
    }
};

// Lists the preset folder of `type` into the two tables and returns the count: regular
// files named "<name>.json" (5 bytes at least) whose name fits 127 bytes (a longer one
// is left out: cut, it would name another file), at most 64 in folder order, then
// sorted byte by byte. A folder that is missing, unreadable or whose path is too long
// gives none.
size_t listPresetNames(graph::NodeType type, NameTable& names, LengthTable& lengths);
// The same into the manager's list.
void listPresets(PresetManager& manager, graph::NodeType type);

// Reads the preset `name` of the node's type and applies it to the node, under the
// engine lock, then runs the node's post-load hook as opening a project does. Only the
// saved fields are taken; ranges, ports and everything the engine keeps in the node at
// run time stay. NodeTypeMismatch (the node unchanged) for a file of another type;
// Unsupported for a subpatch's container and boundary nodes, whose records tie them to
// their own subpatch; NoSpaceLeft for a path over 320 bytes; InvalidName for a name
// holding "/" or NUL;
// the file system's or the reader's error otherwise (SyntaxError for text after the value).
Status loadPreset(graph::Graph& graph, graph::Node& node, std::string_view name);
// Writes the node's data as preset `name` of its type, replacing one of that name
// (atomically, folders created). InvalidName unless the name is a plain file name.
Status savePreset(graph::Graph& graph, const graph::Node& node, std::string_view name);

// --- Acting for the GUI (status line and console) ------------------------------------
// Says how loading preset `name` went: "Loaded preset '<name>'" on the status line, or
// the console error and "Failed to load preset". Returns whether it loaded.
bool reportLoad(std::string_view name, const Status& loaded);
// Loads preset `index` of the list into the manager's node: "Loaded preset '<name>'",
// or the console error and "Failed to load preset". True on success.
bool loadListed(PatchModel& gui, size_t index);
// The Save Preset box's action: nothing for an empty name; otherwise saves and on
// success says "Saved preset '<name>'" and closes the box; on failure the console
// error, a status message, and the box stays open.
void performSave(PatchModel& gui);
// The Load Preset box's action: the selected preset, closing the box on success.
void performLoad(PatchModel& gui);

// Opens the Save Preset box for the node (an empty, focused name field; characters
// typed before are dropped) or the Load Preset box (its type's presets, the first
// selected); closes either, leaving no text field focused.
void openSaveDialog(PatchModel& gui, uint16_t node_id);
void openLoadDialog(PatchModel& gui, uint16_t node_id);
void closeDialog(PatchModel& gui);

}  // namespace gui::preset_manager
