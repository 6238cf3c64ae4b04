// Node dragging, the rubber band and the dispatch of the canvas modes.
#include "gui/canvas_interaction.h"

#include <cmath>
#include <vector>

#include "graph/message_log.h"
#include "gui/connection_manager.h"
#include "gui/command_system.h"
#include "gui/gui.h"
#include "gui/node_placement.h"

namespace gui::canvas_interaction {

namespace {

// The ways out of updateNodeDrag all pass through here, so the drag state and the mode are reset
// together and updateCurrentMode stops calling it.
void endNodeDrag(GUI& gui) {
    gui.drag.clear();
    gui.interaction_mode = InteractionMode::idle;
}

// The release: a hovered cable gets the node patched in, every node that moved is
// recorded, and the steps of the whole drag become one.
void dropNodes(GUI& gui) {
    drag_handler::DragHandler& d = gui.drag;
    // hover_edge is only filled while a single node is dragged. Pending parameter edits are
    // flushed before the batch opens, so they are recorded ahead of the lift and the patch rather
    // than inside their step.
    if (d.hover_edge.found && d.grabbed_valid && d.dragged_positions.size() == 1) {
        command_system::flushParamEdits(gui);
        command_system::beginBatch(gui);
        connection_manager::liftFromChainUnbatched(gui, d.grabbed_node);
        const bool patched = connection_manager::patchNodeOnEdgeUnbatched(gui, d.grabbed_node, d.hover_edge.edge);
        command_system::endBatch(gui);
        // A refused patch gives the pushed nodes their places back. This has to happen before
        // saved is cleared, and before the loop below compares positions.
        if (!patched) d.room_maker.restore(gui);
    }
    d.room_maker.saved.clear();  // pushed nodes stay; their moves are recorded below

    std::vector<NodeMove> moves;
    for (const auto& [id, start] : d.start_positions) {
        const GUINode* n = gui.gui_nodes.find(id);
        if (n && n->position != start) moves.push_back({start, n->position, id});
    }
    if (!moves.empty()) {
        if (auto r = command_system::recordMoveNodes(gui, moves); !r) {
            graph::message_log::error("Failed to record node moves: error.{}", errorName(r.error()));
        }
    }

    const History& history = command_system::history();
    if (history.initialized && !history.batch) {
        // Counts steps by total pushed, since a full history may drop old ones. With 100 steps at
        // the start, two pushed and two dropped, the stack still holds 100, but now is 100 + 2 =
        // 102 and the last two are folded. A single new step needs no folding.
        const uint64_t now = history.undo_stack.size() + (history.dropped_count - d.undo_drops_at_start);
        if (now >= d.undo_len_at_start + 2) command_system::foldRecentSteps(size_t(now - d.undo_len_at_start));
    }
    endNodeDrag(gui);
}

}  // namespace

void updateNodeDrag(GUI& gui) {
    drag_handler::DragHandler& d = gui.drag;
    GUINode* grabbed = d.grabbed_valid ? gui.gui_nodes.find(d.grabbed_node) : nullptr;
    if (!d.active || !grabbed) {
        // The grabbed node went away (deleted, undone): nothing more to drag.
        d.room_maker.restore(gui);
        endNodeDrag(gui);
        return;
    }
    d.started = true;
    const bool single = d.dragged_positions.size() == 1;

    // The extracted flag holds for the rest of the drag, so keeping Ctrl down does not extract the
    // node again on each frame.
    if (single && gui.ctrl && !d.extracted) {
        d.room_maker.restore(gui);
        connection_manager::extractNodeFromChain(gui, d.grabbed_node);
        d.extracted = true;
    }

    const auto start_it = d.dragged_positions.find(d.grabbed_node);
    if (start_it == d.dragged_positions.end()) {
        endNodeDrag(gui);
        return;
    }
    const std::array<float, 2> start = start_it->second;
    std::array<float, 2> target{};
    for (size_t axis = 0; axis < 2; ++axis) {
        // Snaps the mouse to half grid units, ten world units being one grid unit: 37 gives
        // floor(7.4) / 2 = 3.5, and -3 gives floor(-0.6) / 2 = -0.5.
        target[axis] = std::floor(2 * gui.mouse_world[axis] / 10) / 2 + d.grab_offset[axis];
    }

    // A single node over a cable: the nodes along it make room.
    if (single) {
        // Last frame's pushes are taken back first, so they do not pile up while the node travels
        // along or off a cable.
        d.room_maker.restore(gui);
        d.hover_edge = {};
        GUINode candidate = *grabbed;  // shares the arrays; only the position differs
        candidate.position = target;
        const EdgeHit hit = d.hoverEdgeFor(gui, d.grabbed_node, candidate);
        if (hit.found) {
            d.hover_edge = hit;
            d.room_maker.make(gui, d.grabbed_node, candidate, hit.edge.source, hit.edge.target);
        }
    }

    // Slide along obstacles: the whole offset, else only its new x, else only its new y.
    const float dx = target[0] - start[0], dy = target[1] - start[1];
    // The offset in force now is the fallback. With (1, 1) in force and (3, 2) wanted, the tries
    // are (3, 2), (3, 1) and (1, 2); if all collide the nodes stay at (1, 1).
    const float cx = grabbed->position[0] - start[0], cy = grabbed->position[1] - start[1];
    std::array<float, 2> offset{cx, cy};
    if (!d.wouldCollide(gui, dx, dy)) {
        offset = {dx, dy};
    } else if (!d.wouldCollide(gui, dx, cy)) {
        offset = {dx, cy};
    } else if (!d.wouldCollide(gui, cx, dy)) {
        offset = {cx, dy};
    }
    // Positions are computed from the stored starts, not from the last frame, so the group keeps
    // its shape and no rounding error builds up.
    for (const auto& [id, from] : d.dragged_positions) {
        if (GUINode* n = gui.gui_nodes.find(id)) n->position = {from[0] + offset[0], from[1] + offset[1]};
    }

    if (gui.left_released || !gui.left_down) dropNodes(gui);
}

void updateRubberBand(GUI& gui) {
    SelectionRect& r = gui.selection_rect;
    const std::array<float, 2> m = gui.mouse_world;
    for (size_t axis = 0; axis < 2; ++axis) {
        r.position[axis] = std::min(r.start[axis], m[axis]);
        r.size[axis] = std::fabs(m[axis] - r.start[axis]);
    }
    // The rectangle is updated before this test, so the release frame's mouse position still
    // counts.
    if (!gui.left_released && gui.left_down) return;
    const float x0 = r.position[0], y0 = r.position[1], x1 = x0 + r.size[0], y1 = y0 + r.size[1];
    for (const auto& [id, n] : gui.gui_nodes) {
        if (!gui.isShown(n)) continue;
        const float nx0 = n.position[0] * 10, ny0 = n.position[1] * 10;
        const float nx1 = nx0 + n.width * 10, ny1 = ny0 + n.height * 10;
        // Overlap is enough, and the strict comparisons leave out a node that merely touches the
        // band's edge.
        if (nx0 < x1 && nx1 > x0 && ny0 < y1 && ny1 > y0) {
            if (auto added = gui.selection.add(id); !added) {
                graph::message_log::error("{}error.{}", selection::add_failed_text, errorName(added.error()));
            }
        }
    }
    gui.interaction_mode = InteractionMode::idle;
}

void updateCurrentMode(GUI& gui) {
    switch (gui.interaction_mode) {
    case InteractionMode::dragging_nodes: updateNodeDrag(gui); return;
    case InteractionMode::dragging_cable:
        // The cable drag reports its end by returning false, so the mode is reset here; the node
        // drag and the rubber band reset it themselves.
        if (!connection_manager::continueConnectionDrag(gui)) gui.interaction_mode = InteractionMode::idle;
        return;
    case InteractionMode::rubber_band: updateRubberBand(gui); return;
    case InteractionMode::placing_node: node_placement::handleNodePlacement(gui); return;
    case InteractionMode::idle: return;
    }
}

}  // namespace gui::canvas_interaction
