#pragma once
// Node dragging on the canvas: the drag record of a view (which nodes move, where they
// and every other node stood when the drag began, the cable a single dragged node
// hovers over), the collision test that lets dragged nodes slide along obstacles, and
// the free-spot search for new nodes. Main thread only.
#include <array>
#include <cstdint>
#include <map>

#include "gui/canvas/connection_manager.h"
#include "gui/canvas/make_room.h"

namespace gui {

struct CanvasState;
struct GUINode;

namespace drag_handler {

// Two bodies collide when they come closer than 1 grid unit horizontally and 2
// vertically (positions and sizes in grid units; strict comparisons).
bool bodiesCollide(std::array<float, 2> a, std::array<float, 2> a_size, std::array<float, 2> b,
                   std::array<float, 2> b_size);

// `wanted` when a body of size w x h there collides with no node of view `container`
// (hidden nodes count only while they are shown; `excluded` never counts); otherwise
// the first free spot on square rings of radius 1..50 around it, tried in half-unit
// steps (x outer, y inner, border offsets only). `wanted` again when none is free.
std::array<float, 2> findNonOverlappingPosition(const CanvasState& gui, std::array<float, 2> wanted, uint16_t container,
                                                float w, float h, uint16_t excluded = 0);

// The node drag of a view (every view keeps its own).
struct DragHandler {
    // Each dragged node with its position when the drag began; the keys are the dragged set.
    std::map<uint16_t, std::array<float, 2>> dragged_positions;
    make_room::RoomMaker room_maker;  // nodes pushed aside for a hovered cable
    // Every node of every view with its position when the drag began.
    std::map<uint16_t, std::array<float, 2>> start_positions;
    uint64_t undo_len_at_start = 0;
    uint64_t undo_drops_at_start = 0;  // steps the history had dropped at its cap by then
    std::array<float, 2> grab_offset{};  // grabbed node's position minus the mouse snapped down to half units
    uint16_t grabbed_node = 0;
    bool grabbed_valid = false;
    EdgeHit hover_edge{};  // the cable a single dragged node would go into
    uint16_t adjacent_node = 0;  // the neighbour a single dragged node is joined to at the release
    bool adjacent_valid = false;
    bool active = false;     // a drag is running
    bool extracted = false;  // the grabbed node was lifted out of its chain in this drag
    bool duplicated = false;  // Alt has duplicated the selection in this drag (or tried to)
    bool started = false;    // the canvas has begun moving the nodes of this drag

    // Starts dragging the selection, grabbed by `node` under the mouse. Pending parameter
    // edits become their own undo step first.
    void startDragging(CanvasState& gui, uint16_t node);
    // The cable `node`, placed as `candidate`, would be dropped into: it needs a default
    // input and output; cables touching a dragged node are ignored; a node already wired
    // at a default port only goes into a cable of a kind its type may be inserted on.
    EdgeHit hoverEdgeFor(CanvasState& gui, uint16_t node, const GUINode& candidate) const;
    // Whether moving the dragged nodes by (dx, dy) grid units from where they started
    // would crowd a node of the view that is not dragged.
    bool wouldCollide(const CanvasState& gui, float dx, float dy) const;
    // Ends the drag's state, keeping nothing pushed.
    void clear();
    void deinit();
};

}  // namespace drag_handler
}  // namespace gui
