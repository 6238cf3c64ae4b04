#pragma once
// Subpatches: turning the selection into a subpatch, moving between views, deleting a
// subpatch, the two mappings between a container's ports and the endpoints inside its
// subpatch, and the container's face (its ports, exposed controls and size).
//
// A subpatch's nodes stay ordinary nodes of the one engine graph; only their GUI
// records carry the subpatch's id as their view. Edits here touch the engine directly
// under the graph lock (without pausing it), not through the command ring, and are not
// undoable. Main thread only.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "gui/project/subpatch_entry.h"

namespace graph::nodes::subpatch {
struct ContainerData;
}

namespace gui {

struct ProjectState;
struct BoundaryPort;

namespace subpatch_manager {

using graph::nodes::subpatch::ContainerData;

inline constexpr std::string_view create_failed_text = "Failed to create subpatch: ";
// The rebuild's tables: ports and face controls past these keep the setup's places.
inline constexpr uint32_t face_table_size = 64;
// The largest place or size (grid units) an exposed control's stored value may give on
// a face; a value past it, negative or not a number counts as automatic.
inline constexpr float max_face_extent = 256.0f;
// A stored place or size as the face uses it: the value, or -1 (automatic).
inline float facePlace(float stored) { return stored >= 0 && stored <= max_face_extent ? stored : -1.0f; }

// Puts the canvas hooks, Ctrl+G and Escape in place.
void install(ProjectState& gui);

// Makes the selection (all in the current view) a subpatch: a container in the current
// view, a boundary node for every cable that crosses the selection's edge, free
// boundary nodes among the selection adopted. Afterwards the new view is shown and the
// selection is empty. A failure part-way takes back everything it did and returns the
// error (TooManyNodes, OutOfMemory, OutOfBuffers).
Status createSubpatchFromSelection(ProjectState& gui);
// Shows view `target` (0 the top level; an id without an entry keeps the view) with an
// empty selection, rebuilding the faces of the views left on the way up.
void navigateToView(ProjectState& gui, uint16_t target);
// To the parent of the current view; nothing at the top level.
void goUp(ProjectState& gui);
// Deletes subpatch `id`: its nested subpatches first, every node of its view, its
// container and its entry. The caller rebuilds the GUI's cable list.
void deleteSubpatch(ProjectState& gui, uint16_t id);

// The live SubpatchContainer whose record names subpatch `id` (lowest node id first).
std::optional<uint16_t> findContainer(const ProjectState& gui, uint16_t id);
// The container's record, or null when `container_id` is not a live container.
ContainerData* containerData(const ProjectState& gui, uint16_t container_id);
// The views from the top level (0) down to `view`, each once: a parent chain that
// revisits a view or names one without an entry ends at the top level.
std::vector<uint16_t> viewPath(const ProjectState& gui, uint16_t view);
// The entry of `id`, or null.
const SubpatchEntry* findEntry(const ProjectState& gui, uint16_t id);

// The container port that shows an inner endpoint in the parent view: a boundary
// node's port, or the modulation input of an exposed control.
std::optional<BoundaryPort> resolveBoundaryToContainer(const ProjectState& gui, uint16_t node_id, uint8_t port);
// The inner endpoint behind a container's port.
std::optional<BoundaryPort> resolveContainerToBoundary(const ProjectState& gui, uint16_t container_id, uint8_t port,
                                                       bool is_output);

// Renumbers the boundary nodes of subpatch `id` and, when its container is dirty (or an
// exposed control had to be dropped), builds its face again. Failures end it silently.
void rebuildContainerGUI(ProjectState& gui, uint16_t id);
// Shows an inner control on the face (nothing when it is there already or the face is
// full), or takes the control in slot `slot` away; both rebuild the face.
void addExposed(ProjectState& gui, uint16_t id, uint16_t source_node_id, uint8_t component_index, std::string_view label);
void removeExposedAt(ProjectState& gui, uint16_t id, uint8_t slot);
// The slot of the control exposed on subpatch `id`'s face, if it is.
std::optional<uint8_t> exposedSlot(const ProjectState& gui, uint16_t id, uint16_t node_id, uint8_t component_index);
// The label a face control shows without one of its own: the component's label, else
// the inner node's display name, else "?".
std::string_view defaultLabelForExposed(const ProjectState& gui, const ExposedParam& exposed);

}  // namespace subpatch_manager
}  // namespace gui
