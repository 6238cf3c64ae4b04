#pragma once
// The per-frame housekeeping of the GUI node records: the component pass, the refresh
// pass, drawing the nodes of the current view and deleting the selection. Main thread
// only; called from the GUI update and draw.
#include <string_view>

namespace gui {
struct CanvasState;
}

namespace gui::node_manager {

// Runs the update of every component of every node shown in the current view, each
// through runWatched: first, over all nodes, the kinds whose open list lies over other
// components (so the list takes a click before what lies below it), then every other
// kind. Nodes in map order, components in array order.
void updateAllNodeComponents(CanvasState& gui);

// The refresh pass: advances the refresh-pass counters the audio nodes' hooks read, then
// for every node with a GUI record (whatever view shows it, hidden or not) runs its
// refresh hook and, when the engine retyped its ports, copies the live kinds into the
// GUI ports and clears the flag.
void handleNodeFlags(CanvasState& gui);

// Draws every node of the current view in map order (selected ones outlined), skipping
// nodes whose engine slot is empty and hidden nodes unless show_hidden_nodes is on.
void drawNodes(CanvasState& gui);

// On the delete action (no text field has the keyboard, something is selected): removes
// the selection as one undo step, joining the cables into and out of each removed node's
// default ports when they carry the same kind. A selection with a subpatch container
// goes as one captured group; one that cannot be kept for undo is refused with a status
// message. Hosted plugin nodes are removed at once and cannot be undone.
void handleNodeDeletion(CanvasState& gui);

inline constexpr std::string_view refused_plugin_group_text =
    "Delete refused: a hosted plugin node in this selection cannot be restored by undo; delete it on its own";

}  // namespace gui::node_manager
