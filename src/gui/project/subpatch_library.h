#pragma once
// The subpatch library: a subpatch saved to a file of its own, "subpatches/<name>.subpatch"
// in the data folder, so that it can be placed into any project later. The file is a
// project document of version 0 holding only the subpatch: its nodes with those of every
// nested subpatch (breadth first), their cables and layout (never hidden), and one
// subpatch entry per subpatch, the first (the saved one, parent 0) carrying the face of
// its container. Saving changes neither the project, its unsaved mark nor the undo
// history. Main thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace gui {

struct ProjectState;

namespace subpatch_library {

inline constexpr std::string_view folder = "subpatches";
inline constexpr std::string_view extension = ".subpatch";

// The document text of subpatch `id`; NodeNotFound when there is no such subpatch,
// OutOfMemory when it cannot be built.
Result<std::string> buildSubpatchDocument(ProjectState& gui, uint16_t id);

// Writes subpatch `id` to "subpatches/<its name>.subpatch", replacing a file of that
// name, and says so on the console. Nothing for id 0 or a subpatch without an entry. A
// name that could lead the file out of the folder (empty, starting with ".", holding "/"
// or NUL) is refused with InvalidName; nothing is written then. Otherwise OutOfMemory or
// the file system's error.
Status saveSubpatchById(ProjectState& gui, uint16_t id);

// Puts the save_subpatch shortcut (Ctrl+Shift+S) in place: it saves the shown subpatch
// and writes a failure to the console; at the top level it does nothing.
void install(ProjectState& gui);

}  // namespace subpatch_library
}  // namespace gui
