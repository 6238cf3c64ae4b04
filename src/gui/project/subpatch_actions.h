#pragma once
// The canvas clicks that act on subpatch faces and the right-click on the canvas: a
// right-click on a control opens its one-row face menu, on a port cuts its cables,
// elsewhere clears the selection; Alt-click inside a subpatch shows or hides an inner
// control on the face; Ctrl-click on a face control shows or hides its modulation port.
// Main thread only.
#include <cstdint>
#include <string_view>

namespace gui {

struct ProjectState;

namespace subpatch_actions {

inline constexpr std::string_view expose_text = "Expose on Subpatch Face";
inline constexpr std::string_view remove_text = "Remove from Subpatch Face";
inline constexpr std::string_view disconnect_failed_text = "Failed to disconnect ports: ";

// The face menu's kinds: 2 a control of a node in the view, 3 a control on a container.
struct FaceMenu {
    uint8_t kind = 0;
    uint16_t node_id = 0;
    uint8_t component_index = 0;
};
// The face menu opened last (its kind is 0 once its row was chosen).
const FaceMenu& openFaceMenu();

void handleRightClickInteractions(ProjectState& gui);
void handleExposeToggleClick(ProjectState& gui);
void handleContainerModToggleClick(ProjectState& gui);
// The subpatch steps of giving a node reported by the engine its canvas record: a
// container without a subpatch gets a new entry in the view it was placed in; a
// boundary node placed inside a subpatch has that subpatch's face rebuilt.
void settlePendingNode(ProjectState& gui, uint16_t node_id);

}  // namespace subpatch_actions
}  // namespace gui
