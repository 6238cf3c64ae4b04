// Carrying a new node over the canvas until it is placed or cancelled.
#include "gui/canvas/node_placement.h"

#include <cmath>
#include <span>
#include <new>
#include <vector>

#include "base/allocators.h"
#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "gui/canvas/connection_manager.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/drag_handler.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/renderer.h"

namespace gui::node_placement {

namespace {

namespace cm = connection_manager;

// Frees the carried node's arrays and at once puts an empty record in their place, so a later free
// or copy of the ghost can't reach the freed arrays.
void freeGhost(NodePlacement& p) {
    freeGUINode(allocators::general_memory_source, p.ghost);
    p.ghost = GUINode{};
}

// Empties the record; the carried node's arrays must have been freed or handed on.
void clearRecord(NodePlacement& p) {
    // room_maker is not reset here. A caller with nodes still pushed aside has to restore them
    // itself or empty the saved list.
    p.ghost = GUINode{};
    p.node_id = 0;
    p.active = false;
    p.target_edge = {};
    p.request_id = 0;
    p.request_pending = false;
    p.group = false;
}

// A carried group goes back into the map and is removed with everything inside it.
void removeGroup(CanvasState& gui, NodePlacement& p) {
    // Just one of the two ids is set: handleNodePlacement zeroes request_id when it fills node_id,
    // and node_id stays 0 while the request waits.
    const uint16_t id = p.active ? p.node_id : p.request_id;
    if (p.active) {
        try {
            gui.gui_nodes.insert(std::move(p.ghost));
            p.ghost = GUINode{};
        } catch (const std::bad_alloc&) {
            // With no room in the map the arrays are freed here, and the delete below runs without
            // a canvas record for the container.
            freeGhost(p);
        }
        p.room_maker.restore(gui);
    }
    (void)command_system::deleteTopLevel(gui, std::span<const uint16_t>(&id, 1));
}

// Fills the gap with the last entry, so the list's order is not kept. It stops at the first match.
void removePending(CanvasState& gui, uint16_t id) {
    for (size_t i = 0; i < gui.pending_nodes.size(); ++i) {
        if (gui.pending_nodes[i].node_id != id) continue;
        gui.pending_nodes[i] = std::move(gui.pending_nodes.back());
        gui.pending_nodes.pop_back();  // frees the entry's data copy
        return;
    }
}

// The node's type as the engine has it now, Empty when there is no graph or no such node.
graph::NodeType liveType(const CanvasState& gui, uint16_t id) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(id) : nullptr;
    return node ? node->nodeType() : graph::NodeType::Empty;
}

// Rounds to the nearest half grid unit: 3.3 gives round(6.6) / 2 = 3.5, and 3.2 gives round(6.4) /
// 2 = 3.
float snapHalf(float v) { return std::round(2 * v) / 2; }

// Puts the carried node down. The record enters the map first, because the capture, the splice and
// the undo records that follow work on the node by its id.
void place(CanvasState& gui) {
    NodePlacement& p = gui.placement;
    const uint16_t id = p.node_id;
    p.ghost.subpatch_id = gui.container;
    // Copied before the move below, which leaves the ghost unfit to read; the undo record needs it
    // later.
    const std::array<float, 2> final_position = p.ghost.position;
    try {
        gui.gui_nodes.insert(std::move(p.ghost));
    } catch (const std::bad_alloc&) {
        freeGhost(p);
        // A node without a canvas record could not be seen or selected, so it is removed from the
        // engine as well.
        gui.pushRemoveNode(id);
        p.room_maker.restore(gui);
        clearRecord(p);
        gui.interaction_mode = InteractionMode::idle;
        return;
    }
    p.ghost = GUINode{};  // the map owns the arrays now

    if (p.group) {
        // The container with its contents is one step; a group that cannot be recorded
        // stays placed, as a node that was made.
        if (command_system::history().initialized) {
            if (auto group = command_system::captureGroup(gui, std::span<const uint16_t>(&id, 1))) {
                if (!command_system::recordNodeGroup(gui, *group, true)) command_system::releaseGroup(*group);
            }
        }
        gui.interaction_mode = InteractionMode::idle;
        // A group is not spliced into a cable, even when target_edge was found, so the nodes
        // pushed aside go back.
        p.room_maker.restore(gui);
        clearRecord(p);
        return;
    }
    // Waiting parameter edits are flushed before the batch opens, so they stay out of this undo
    // step. The batch then holds the added node, the splice and the pushed nodes' moves.
    command_system::flushParamEdits(gui);
    command_system::beginBatch(gui);
    if (command_system::history().initialized) {
        (void)command_system::recordAddedNode(gui, id, uint16_t(liveType(gui, id)), final_position, gui.container);
    }
    if (p.target_edge.found) {
        command_system::flushParamEdits(gui);
        // Nested in the batch opened above; each begin needs its own end.
        command_system::beginBatch(gui);
        const bool spliced = connection_manager::patchNodeOnEdgeUnbatched(gui, id, p.target_edge.edge);
        command_system::endBatch(gui);
        if (spliced) {
            std::vector<NodeMove> moves;
            // Pairs each pushed node's saved position with the one it has now, so undo can move it
            // back. Nodes no longer in the map are skipped.
            for (const auto& [moved, old_position] : p.room_maker.saved) {
                if (const GUINode* n = gui.gui_nodes.find(moved)) {
                    moves.push_back({old_position, n->position, moved});
                }
            }
            (void)command_system::recordMoveNodes(gui, moves);
            // Emptied so that the restore at the end of this function does not move them back.
            p.room_maker.saved.clear();  // the pushed nodes stay
        } else {
            p.room_maker.restore(gui);
        }
    } else {
        p.room_maker.restore(gui);
    }
    command_system::endBatch(gui);

    gui.interaction_mode = InteractionMode::idle;
    clearRecord(p);
    p.room_maker.restore(gui);
}

}  // namespace

// Ends any placement under way, then waits for the new node's record. The mode changes at once,
// but active stays false until handleNodePlacement finds the record, which can take several
// frames.
void requestPlacement(CanvasState& gui, uint16_t node_id) {
    NodePlacement& p = gui.placement;
    if (p.group) {
        p.room_maker.restore(gui);
        removeGroup(gui, p);  // a carried library container never stays without its place
    } else if (p.active) {
        freeGhost(p);
    }
    clearRecord(p);
    p.request_id = node_id;
    p.request_pending = true;
    gui.interaction_mode = InteractionMode::placing_node;
}

void requestGroupPlacement(CanvasState& gui, uint16_t container_id) {
    requestPlacement(gui, container_id);
    // Set after the call, since requestPlacement clears the whole record, this flag included.
    gui.placement.group = true;
}

EdgeHit findPlacementEdge(CanvasState& gui, uint16_t node_id, const GUINode& record) {
    if (!GUINode::getDefaultInput(record.ports) || !GUINode::getDefaultOutput(record.ports)) return {};
    // Grid units become world units, 10 to one: a 4 by 2 node at (3, 5) covers 40 by 20 from (30,
    // 50).
    const WorldRect body{record.position[0] * 10, record.position[1] * 10, record.width * 10, record.height * 10};
    const EdgeHit hit = cm::findEdgeUnderNode(gui, body);
    if (!hit.found || !graph::canInsertOnEdge(liveType(gui, node_id), graph::SignalKind(hit.kind))) return {};
    return hit;
}

// Three cases: a group goes with its contents, a carried node gives up its arrays and its pushes,
// and a node only requested has neither yet.
void cancelPlacement(CanvasState& gui) {
    NodePlacement& p = gui.placement;
    if (p.group) {
        if (p.active) graph::message_log::info("{}", cancel_text);
        removeGroup(gui, p);
    } else if (p.active) {
        graph::message_log::info("{}", cancel_text);
        gui.pushRemoveNode(p.node_id);
        freeGhost(p);
        p.room_maker.restore(gui);
    } else if (p.request_pending) {
        gui.pushRemoveNode(p.request_id);
        // The pending entry goes too, so no canvas record is made from it for a node that is being
        // removed.
        removePending(gui, p.request_id);
    }
    clearRecord(p);
    gui.interaction_mode = InteractionMode::idle;
}

void handleNodePlacement(CanvasState& gui) {
    NodePlacement& p = gui.placement;
    if (p.request_pending) {
        // Out of the map, the node is skipped by the passes that update and draw gui_nodes;
        // drawGhost draws it meanwhile.
        if (auto record = gui.gui_nodes.take(p.request_id)) {
            p.ghost = *record;
            p.node_id = p.request_id;
            p.active = true;
            p.request_pending = false;
            p.request_id = 0;
        } else if (gui.right_pressed) {
            gui.takePress(1);
            cancelPlacement(gui);
            return;
        } else {
            return;  // the engine has not answered yet
        }
    }
    if (!p.active) return;

    // Each frame starts from the layout before any push. Otherwise the pushes would add up, and
    // the cable search would see nodes where the last frame left them.
    p.room_maker.restore(gui);

    const float w = p.ghost.width, h = p.ghost.height;
    // Centres the node on the snapped mouse. The second snap is for sizes whose half is off the
    // half-unit grid: mouse x 47 snaps to 4.5, a width of 5.5 makes that 1.75, and this snaps to
    // 2.
    const std::array<float, 2> target{snapHalf(snapHalf(gui.mouse_world[0] / 10) - w / 2),
                                      snapHalf(snapHalf(gui.mouse_world[1] / 10) - h / 2)};
    GUINode probe = p.ghost;  // shares the ghost's arrays; only its position differs
    probe.position = target;
    const EdgeHit edge = findPlacementEdge(gui, p.node_id, probe);
    if (edge.found) {
        const bool moved = p.room_maker.make(gui, p.node_id, probe, edge.edge.source, edge.edge.target);
        const auto at = drag_handler::findNonOverlappingPosition(gui, target, gui.container, w, h);
        p.ghost.position = at;
        // The pushes count only if they cleared the very spot aimed at. Otherwise they are undone,
        // and the cable is looked up again where the node really hangs.
        if (moved && at == target) {
            p.target_edge = edge;
        } else {
            if (moved) p.room_maker.restore(gui);
            p.target_edge = findPlacementEdge(gui, p.node_id, p.ghost);
        }
    } else {
        p.ghost.position = drag_handler::findNonOverlappingPosition(gui, target, gui.container, w, h);
        p.target_edge = findPlacementEdge(gui, p.node_id, p.ghost);
    }

    // Clicks come last, so the node lands at the position and on the cable worked out in this same
    // frame.
    if (gui.left_pressed) {
        gui.takePress(0);
        place(gui);
    } else if (gui.right_pressed) {
        gui.takePress(1);
        cancelPlacement(gui);
    }
}

void handlePlacementCancel(CanvasState& gui) {
    if (gui.interaction_mode != InteractionMode::placing_node || !gui.action(Action::escape)) return;
    // Cleared so that later readers of the action don't act on the same Escape.
    gui.clearAction(Action::escape);
    cancelPlacement(gui);
}

void drawGhost(CanvasState& gui) {
    NodePlacement& p = gui.placement;
    if (gui.interaction_mode != InteractionMode::placing_node || !p.active || !gui.graph) return;
    const graph::Node* node = gui.graph->findNode(p.node_id);
    if (!node) return;
    renderer::drawNode(gui, p.ghost, *node, false, cairnlib::renderer::g_view.zoom);
}

void deinit(NodePlacement& placement) {
    // Only a carried node owns arrays. They must be freed before clearRecord overwrites the ghost.
    if (placement.active) freeGhost(placement);
    clearRecord(placement);
    placement.room_maker.deinit();
}

}  // namespace gui::node_placement
