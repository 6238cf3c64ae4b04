#pragma once
// Placing a new node: the node hangs under the mouse (snapped to half grid units, kept
// clear of other nodes) until a left click puts it down; over a cable it can be
// spliced into, the nodes along the cable are pushed aside, and the click splices it in
// and keeps them there, all as one undo step. A right click or Escape removes it again.
// Main thread only.
#include <cstdint>

#include "gui/canvas/connection_manager.h"
#include "gui/nodes/gui_node.h"
#include "gui/canvas/make_room.h"

namespace gui {

struct CanvasState;

namespace node_placement {

// The placement of one canvas view.
struct NodePlacement {
    GUINode ghost;  // the node carried; out of gui_nodes meanwhile (this record owns its arrays)
    uint16_t node_id = 0;
    bool active = false;  // a node is carried
    make_room::RoomMaker room_maker;
    EdgeHit target_edge{};  // the cable it would be spliced into
    uint16_t request_id = 0;  // a created node waiting for its canvas record
    bool request_pending = false;
    // The carried node is a container made with its subpatch already (a library
    // subpatch): placing records the container with its contents as one undo step, and
    // cancelling removes them all.
    bool group = false;
};

// Starts placing node `node_id`, which has been posted to the engine and waits in the
// pending node list: the mode becomes placing_node.
void requestPlacement(CanvasState& gui, uint16_t node_id);
// The same for a container whose canvas record and contents exist already (see group).
void requestGroupPlacement(CanvasState& gui, uint16_t container_id);
// Once per frame in mode placing_node: takes the node's record when it exists, carries
// it, and places it on a left press or cancels on a right press.
void handleNodePlacement(CanvasState& gui);
// The cable the node, as `record` at the spot to test, could be spliced into: it needs a
// default input and output, and its type must be allowed on the cable's kind.
EdgeHit findPlacementEdge(CanvasState& gui, uint16_t node_id, const GUINode& record);
// Removes the node being placed (or requested) and ends the placement; nothing is
// recorded for undo.
void cancelPlacement(CanvasState& gui);
// In mode placing_node, an Escape cancels the placement and is taken.
void handlePlacementCancel(CanvasState& gui);
// Draws the carried node where it hangs.
void drawGhost(CanvasState& gui);
// Frees what the record holds (the carried node's arrays, the pushes' memory).
void deinit(NodePlacement& placement);

inline constexpr std::string_view cancel_text = "Cancelling node placement";

}  // namespace node_placement
}  // namespace gui
