// Node dragging, the rubber band and the dispatch of the canvas modes.
#include "gui/canvas/canvas_interaction.h"

#include <cmath>
#include <vector>

#include "graph/services/message_log.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/connection_manager.h"
#include "gui/nodes/console_messages.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_placement.h"

namespace gui::canvas_interaction {

namespace {

void endNodeDrag(CanvasState& gui) {
    gui.drag.clear();
    gui.interaction_mode = InteractionMode::idle;
}

struct UndoMark {
    uint64_t length = 0;
    uint64_t drops = 0;
};

// The default output of `left` joined to the default input of `right`, when both exist.
void joinNeighbours(CanvasState& gui, uint16_t left, uint16_t right) {
    const GUINode* l = gui.gui_nodes.find(left);
    const GUINode* r = gui.gui_nodes.find(right);
    if (!l || !r) return;
    const auto output = GUINode::getDefaultOutput(l->ports);
    const auto input = GUINode::getDefaultInput(r->ports);
    if (!output || !input) return;
    (void)command_system::connectPorts(gui, left, output->index, right, input->index);
}

// The release: a hovered cable gets the node patched in, else a neighbour beside it is
// joined to it; every node that moved is recorded, and the steps of the whole drag
// become one.
void dropNodes(CanvasState& gui) {
    drag_handler::DragHandler& d = gui.drag;
    bool patched = false;
    if (d.grabbed_valid && d.hover_edge.found) {
        command_system::flushParamEdits(gui);
        command_system::beginBatch(gui);
        connection_manager::liftFromChainUnbatched(gui, d.grabbed_node);
        patched = connection_manager::patchNodeOnEdgeUnbatched(gui, d.grabbed_node, d.hover_edge.edge);
        command_system::endBatch(gui);
    }
    if (d.grabbed_valid && !patched) {
        d.room_maker.restore(gui);
        const GUINode* dragged = gui.gui_nodes.find(d.grabbed_node);
        const GUINode* neighbour = d.adjacent_valid ? gui.gui_nodes.find(d.adjacent_node) : nullptr;
        if (dragged && neighbour) {
            if (dragged->position[0] > neighbour->position[0]) {
                joinNeighbours(gui, d.adjacent_node, d.grabbed_node);
            } else {
                joinNeighbours(gui, d.grabbed_node, d.adjacent_node);
            }
        }
    }
    d.room_maker.saved.clear();  // pushed nodes that stayed are recorded below

    std::vector<NodeMove> moves;
    bool listed = true;
    try {
        for (const auto& [id, start] : d.start_positions) {
            const GUINode* n = gui.gui_nodes.find(id);
            if (n && n->position != start) moves.push_back({start, n->position, id});
        }
    } catch (const std::bad_alloc&) {
        listed = false;  // no move step and no merge; the drag still ends
    }
    if (listed) {
        if (!moves.empty()) {
            if (auto r = command_system::recordMoveNodes(gui, moves); !r) {
                graph::message_log::error("Failed to record node moves: error.{}", errorName(r.error()));
            }
        }
        command_system::flushParamEdits(gui);
        const History& history = command_system::history();
        if (history.initialized && !history.batch) {
            const uint64_t dropped = history.dropped_count - d.undo_drops_at_start;
            const uint64_t start = d.undo_len_at_start > dropped ? d.undo_len_at_start - dropped : 0;
            const uint64_t length = history.undo_stack.size();
            if (length >= start + 2) command_system::foldRecentSteps(size_t(length - start));
        }
    }
    endNodeDrag(gui);
}

// A node beside the dragged one, with a gap of 0 to 1 grid units, overlapping it
// vertically, whose default output feeds the dragged node's default input (it on the
// left) or the other way round (it on the right).
void findAdjacent(CanvasState& gui, const GUINode& dragged) {
    drag_handler::DragHandler& d = gui.drag;
    d.adjacent_node = 0;
    d.adjacent_valid = false;
    const bool has_input = GUINode::getDefaultInput(dragged.ports).has_value();
    const bool has_output = GUINode::getDefaultOutput(dragged.ports).has_value();
    if (!has_input && !has_output) return;
    const auto beside = [](const GUINode& left, const GUINode& right) {
        const float edge = left.position[0] + left.width;
        return edge <= right.position[0] && right.position[0] <= edge + 1;
    };
    for (const auto& [id, other] : gui.gui_nodes) {
        if (id == dragged.node_id || !gui.isShown(other) || d.dragged_positions.count(id) != 0) continue;
        const float overlap = std::min(dragged.position[1] + dragged.height, other.position[1] + other.height) -
                              std::max(dragged.position[1], other.position[1]);
        if (overlap <= 0) continue;
        const bool left = has_input && beside(other, dragged) && GUINode::getDefaultOutput(other.ports).has_value();
        const bool right = has_output && beside(dragged, other) && GUINode::getDefaultInput(other.ports).has_value();
        if (left || right) {
            d.adjacent_node = id;
            d.adjacent_valid = true;
            return;
        }
    }
}

}  // namespace

std::array<float, 2> snappedMouse(std::array<float, 2> mouse_world) {
    return {std::floor(2 * mouse_world[0] / 10) * 0.5f, std::floor(2 * mouse_world[1] / 10) * 0.5f};
}

void updateNodeDrag(CanvasState& gui) {
    drag_handler::DragHandler& d = gui.drag;
    if (!d.active) {
        endNodeDrag(gui);
        return;
    }
    if (gui.left_released || !gui.left_down) {
        dropNodes(gui);
        return;
    }
    if (!d.grabbed_valid) return;
    if (!gui.gui_nodes.find(d.grabbed_node)) {
        // The grabbed node went away (deleted, undone): nothing more to drag.
        d.room_maker.restore(gui);
        endNodeDrag(gui);
        return;
    }
    d.started = true;

    if (gui.alt && !d.duplicated) {
        if (gui.duplicate_selection) gui.duplicate_selection(wholeGUI(gui));
        d.duplicated = true;
    }
    const std::array<float, 2> g = snappedMouse(gui.mouse_world);
    const bool single = d.dragged_positions.size() == 1;

    bool made_room = false;
    std::array<float, 2> tentative{g[0] + d.grab_offset[0], g[1] + d.grab_offset[1]};
    if (single && gui.ctrl && !d.extracted) {
        d.extracted = true;
        connection_manager::extractNodeFromChain(gui, d.grabbed_node);
    }
    d.room_maker.restore(gui);
    d.hover_edge = {};
    d.adjacent_node = 0;
    d.adjacent_valid = false;
    GUINode* grabbed = gui.gui_nodes.find(d.grabbed_node);
    if (!grabbed) return;
    if (single) {
        // A single node over a cable: the nodes along it make room.
        GUINode candidate = *grabbed;  // shares the arrays; only the position differs
        candidate.position = tentative;
        const EdgeHit hit = d.hoverEdgeFor(gui, d.grabbed_node, candidate);
        if (hit.found) {
            d.hover_edge = hit;
            made_room = d.room_maker.make(gui, d.grabbed_node, candidate, hit.edge.source, hit.edge.target);
        }
    }

    const auto start_it = d.dragged_positions.find(d.grabbed_node);
    if (start_it != d.dragged_positions.end()) {
        // Slide along obstacles: the whole offset, else only its new x, else only its new y.
        const std::array<float, 2> start = start_it->second;
        const float dx = tentative[0] - start[0], dy = tentative[1] - start[1];
        const float cx = grabbed->position[0] - start[0], cy = grabbed->position[1] - start[1];
        if (dx != cx || dy != cy) {
            std::array<float, 2> offset{cx, cy};
            if (!d.wouldCollide(gui, dx, dy)) {
                offset = {dx, dy};
            } else if (dx != cx && !d.wouldCollide(gui, dx, cy)) {
                offset = {dx, cy};
            } else if (dy != cy && !d.wouldCollide(gui, cx, dy)) {
                offset = {cx, dy};
            }
            for (const auto& [id, from] : d.dragged_positions) {
                if (GUINode* n = gui.gui_nodes.find(id)) n->position = {from[0] + offset[0], from[1] + offset[1]};
            }
        }
    }

    if (!single) return;
    // Where the node actually went decides the cable it hovers and its neighbour.
    if (!made_room || grabbed->position != tentative) {
        if (made_room) d.room_maker.restore(gui);
        d.hover_edge = d.hoverEdgeFor(gui, d.grabbed_node, *grabbed);
    }
    findAdjacent(gui, *grabbed);
}

void updateRubberBand(CanvasState& gui) {
    SelectionRect& r = gui.selection_rect;
    if (gui.sample_drag.active) {
        // A sample dragged from the sidebar takes the pointer over.
        r = {};
        gui.interaction_mode = InteractionMode::idle;
        return;
    }
    if (r.start_valid) {
        const std::array<float, 2> m = gui.mouse_world;
        for (size_t axis = 0; axis < 2; ++axis) {
            r.position[axis] = std::min(r.start[axis], m[axis]);
            r.size[axis] = std::fabs(m[axis] - r.start[axis]);
        }
        r.visible = true;
    }
    if (!gui.left_released && gui.left_down) return;
    if (!r.visible) {
        gui.interaction_mode = InteractionMode::idle;
        return;
    }
    const float x0 = r.position[0], y0 = r.position[1], x1 = x0 + r.size[0], y1 = y0 + r.size[1];
    for (const auto& [id, n] : gui.gui_nodes) {
        if (!gui.isShown(n)) continue;
        const float nx0 = n.position[0] * 10, ny0 = n.position[1] * 10;
        const float nx1 = (n.position[0] + n.width) * 10, ny1 = (n.position[1] + n.height) * 10;
        // Strict overlap on both axes: a band that only touches an edge takes nothing.
        if (nx0 < x1 && nx1 > x0 && ny0 < y1 && ny1 > y0) {
            if (auto added = gui.selection.add(id); !added) console::addToSelectionFailed(added.error());
        }
    }
    gui.interaction_mode = InteractionMode::idle;
}

void updatePlacement(CanvasState& gui, bool mouse_in_canvas) {
    if (mouse_in_canvas) {
        node_placement::handleNodePlacement(gui);
        return;
    }
    // Outside the canvas the pushed neighbours go back; a right press still cancels.
    gui.placement.target_edge = {};
    gui.placement.room_maker.restore(gui);
    if (gui.right_pressed) node_placement::handleNodePlacement(gui);
}

void updateCurrentMode(CanvasState& gui, bool mouse_in_canvas) {
    switch (gui.interaction_mode) {
    case InteractionMode::idle: return;
    case InteractionMode::dragging_nodes: updateNodeDrag(gui); return;
    case InteractionMode::dragging_cable:
        if (!connection_manager::continueConnectionDrag(gui)) gui.interaction_mode = InteractionMode::idle;
        return;
    case InteractionMode::rubber_band: updateRubberBand(gui); return;
    case InteractionMode::placing_node:
    default: updatePlacement(gui, mouse_in_canvas); return;
    }
}

}  // namespace gui::canvas_interaction
