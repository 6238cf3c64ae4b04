// Node dragging and the free-spot search for new nodes on the canvas.
#include "gui/canvas/drag_handler.h"

#include <cmath>
#include <new>
#include <vector>

#include "graph/registry/node_registry.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/canvas_state.h"

namespace gui::drag_handler {

bool bodiesCollide(std::array<float, 2> a, std::array<float, 2> a_size, std::array<float, 2> b,
                   std::array<float, 2> b_size) {
    // The gap is added to both sides, and both axes must overlap. A body at x 0 with width 4 and
    // another at x 5 are exactly 1 apart: 0 + 4 + 1 > 5 is false, so they do not collide.
    return a[0] < b[0] + b_size[0] + 1 && a[0] + a_size[0] + 1 > b[0] && a[1] < b[1] + b_size[1] + 2 &&
           a[1] + a_size[1] + 2 > b[1];
}

std::array<float, 2> findNonOverlappingPosition(const CanvasState& gui, std::array<float, 2> wanted, uint16_t container,
                                                float w, float h, uint16_t excluded) {
    // Scans the nodes for each spot tried, so a crowded view costs up to the whole spiral times
    // the node count.
    const auto free = [&](std::array<float, 2> at) {
        for (const auto& [id, other] : gui.gui_nodes) {
            if (id == excluded || other.subpatch_id != container) continue;
            if (other.hidden && !gui.settings.show_hidden_nodes) continue;
            if (bodiesCollide(at, {w, h}, other.position, {other.width, other.height})) return false;
        }
        return true;
    };
    // The wanted spot itself belongs to no ring, so it is tried before them.
    if (free(wanted)) return wanted;
    for (int r = 1; r <= 50; ++r) {
        // Half-unit steps counted as integers so that no rounding drifts off the ring.
        for (int ix = -2 * r; ix <= 2 * r; ++ix) {
            for (int iy = -2 * r; iy <= 2 * r; ++iy) {
                // Skips the inside of the square, which smaller rings have covered already. Radius
                // 1 has 5 x 5 offsets and leaves the 16 on the border.
                if (ix != -2 * r && ix != 2 * r && iy != -2 * r && iy != 2 * r) continue;
                const std::array<float, 2> at{wanted[0] + float(ix) * 0.5f, wanted[1] + float(iy) * 0.5f};
                if (free(at)) return at;
            }
        }
    }
    return wanted;
}

void DragHandler::startDragging(CanvasState& gui, uint16_t node) {
    active = true;
    dragged_positions.clear();
    room_maker.saved.clear();  // nothing is moved back: the positions now are the drag's start
    extracted = false;
    duplicated = false;
    started = false;
    grabbed_node = node;
    adjacent_node = 0;
    adjacent_valid = false;
    grabbed_valid = true;
    hover_edge = {};

    // Must come before the undo length is read; otherwise the step made from pending edits would
    // count as part of the drag.
    command_system::flushParamEdits(gui);
    const History& history = command_system::history();
    undo_len_at_start = history.initialized ? history.undo_stack.size() : 0;
    undo_drops_at_start = history.dropped_count;

    // Failed insertions leave a node out: it is neither moved nor tested.
    start_positions.clear();
    // Covers nodes of other views and unselected ones too, not only those that will move.
    for (const auto& [id, record] : gui.gui_nodes) {
        try {
            start_positions.emplace(id, record.position);
        } catch (const std::bad_alloc&) {
        }
    }
    for (const uint16_t id : gui.selection.ids()) {
        const GUINode* record = gui.gui_nodes.find(id);
        // The selection may name a node that has no record; such an id does not join the drag.
        if (!record) continue;
        try {
            dragged_positions.emplace(id, record->position);
        } catch (const std::bad_alloc&) {
        }
    }
    if (const GUINode* grabbed = gui.gui_nodes.find(node)) {
        for (size_t axis = 0; axis < 2; ++axis) {
            // World units become grid units and snap down to halves: 37 gives 3.7, doubled 7.4,
            // floored 7, so 3.5. A node at 2 then has the grab offset -1.5.
            const float snapped = std::floor(2 * gui.mouse_world[axis] / 10) / 2;
            grab_offset[axis] = grabbed->position[axis] - snapped;
        }
    } else {
        grab_offset = {0, 0};
    }
}

EdgeHit DragHandler::hoverEdgeFor(CanvasState& gui, uint16_t node,
                                                      const GUINode& candidate) const {
    const auto input = GUINode::getDefaultInput(candidate.ports);
    const auto output = GUINode::getDefaultOutput(candidate.ports);
    // Without both default ports the node cannot pass a cable's signal on, so no cable is offered.
    if (!input || !output) return {};
    std::vector<uint16_t> ignore;
    // The dragged node is in this list itself, so its own cables are not found under it.
    for (const auto& [id, position] : dragged_positions) ignore.push_back(id);
    // The cable search works in world units, hence the factor of ten.
    const WorldRect body{candidate.position[0] * 10, candidate.position[1] * 10,
                                        candidate.width * 10, candidate.height * 10};
    EdgeHit hit = connection_manager::findEdgeUnderNode(gui, body, ignore);
    if (!hit.found) return {};
    // A node already in a chain goes only into a cable its type may be inserted on.
    bool wired = false;
    for (const graph::Edge& edge : gui.edges) {
        if ((edge.target == node && edge.target_port == input->index) ||
            (edge.source == node && edge.source_port == output->index)) {
            wired = true;
            break;
        }
    }
    if (wired) {
        // With no graph or no live node the type cannot be checked, and a wired node then gets no
        // cable.
        const graph::Node* live = gui.graph ? gui.graph->findNode(node) : nullptr;
        if (!live || !graph::canInsertOnEdge(live->nodeType(), graph::SignalKind(hit.kind))) return {};
    }
    return hit;
}

bool DragHandler::wouldCollide(const CanvasState& gui, float dx, float dy) const {
    for (const auto& [id, start] : dragged_positions) {
        const GUINode* dragged = gui.gui_nodes.find(id);
        if (!dragged) continue;
        // Measured from the start position, not the current one, so dx and dy are the drag's total
        // movement and earlier steps do not add up.
        const std::array<float, 2> moved{start[0] + dx, start[1] + dy};
        for (const auto& [other_id, other] : gui.gui_nodes) {
            // Dragged nodes keep their distances to each other, so they are not tested among
            // themselves.
            if (dragged_positions.count(other_id) != 0 || !gui.isShown(other)) continue;
            if (bodiesCollide(moved, {dragged->width, dragged->height}, other.position, {other.width, other.height})) {
                return true;
            }
        }
    }
    return false;
}

void DragHandler::clear() {
    active = false;
    dragged_positions.clear();
    start_positions.clear();
    room_maker.saved.clear();
    grabbed_node = 0;
    grabbed_valid = false;
    hover_edge = {};
    adjacent_node = 0;
    adjacent_valid = false;
    extracted = false;
    duplicated = false;
    started = false;
}

void DragHandler::deinit() {
    // clear() empties the records for the next drag; this also replaces the maps and releases what
    // the room maker holds.
    clear();
    dragged_positions = {};
    start_positions = {};
    room_maker.deinit();
}

}  // namespace gui::drag_handler
