#pragma once
// The record of the project: the current project file and what waits on it (a load
// asked for, the unsaved mark, autosave), the project-file actions, the subpatches,
// and the clipboard. Extends the canvas' record; saving, opening, copy and paste and
// the subpatch layer take it. Part of the GUI root (see FrameInput). Main thread only.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gui/canvas/canvas_state.h"
#include "gui/project/copy_paste.h"
#include "gui/project/save_load.h"
#include "gui/project/subpatch_entry.h"

namespace gui {

// Project files as the dialogs' answers use them; the save-and-load layer installs
// them. An absent one fails with Unavailable.
struct ProjectFiles {
    Status (*load)(GUI&, std::string_view path) = nullptr;
    Status (*save)(GUI&, std::string_view path) = nullptr;
    Status (*new_project)(GUI&) = nullptr;
};
inline constexpr size_t load_path_capacity = 512;   // a project path waiting for the confirmation
inline constexpr size_t save_path_capacity = 1'032;  // a save path with its extension
inline constexpr size_t orca_save_path_capacity = 1'024;  // an ORCA save path with its extension

struct ProjectState : CanvasState {
    ProjectFiles project_files;
    std::string project_path;           // the current project file; empty while untitled
    std::string pending_load_path;      // loaded once the unsaved changes are dealt with
    uint8_t new_after_save = 0, load_after_save = 0, quit_after_save = 0;
    uint8_t quit_confirmed = 0;
    save_load::SaveLoad save_load;      // project path, the autosave baseline and its jobs
    std::map<uint16_t, SubpatchEntry> subpatches;  // every subpatch by id (subpatch_manager.h)
    uint16_t next_subpatch_id = 1;                 // the id the next subpatch takes
    copy_paste::CopyPaste clipboard;               // copy, cut and paste (copy_paste.h)

    // A connection made or cut on a boundary node inside a subpatch: that subpatch's
    // container is marked dirty and its face rebuilt, so its ports follow the kinds.
    void rebuildContainerForBoundary(uint16_t node_id);
    // Shows the modulation ports that cables reach, and marks the exposed controls whose
    // inner modulation input has a cable (the caller rebuilds the faces).
    void restoreModPortVisibility();
};

}  // namespace gui
