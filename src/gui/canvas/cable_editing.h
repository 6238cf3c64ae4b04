#pragma once
// Cables on the canvas: which port or cable lies under the mouse or under a node body,
// how cables are drawn (with one highlighted) and previewed while dragged, and the edits
// made from the canvas: connecting two ports, splicing a new or an existing node into a
// cable, and lifting a node out of its chain with its upstream joined to its downstream.
// Every edit goes through the undoable builders of the command system; composite edits
// are one undo step. Main thread only, inside the GUI update and draw.
//
// Units: world units (10 per grid unit) for points and rectangles, grid units for node
// positions. A port's anchor is its centre, 5 world units outside the node body (top
// ports above the title band).
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "graph/core/graph.h"
#include "graph/registry/node_type.h"

namespace gui {

struct CanvasState;
struct GUINode;

// A port found on the canvas; also the start of a cable drag.
struct PortHit {
    uint16_t node_id = 0;
    uint8_t port = 0;        // the engine's index among the node's ports of its direction
    bool is_output = false;
    uint8_t kind = 0;        // SignalKind, low four bits
    bool found = false;
};

// A cable found on the canvas, with the kind of its source port.
struct EdgeHit {
    graph::Edge edge{};
    uint8_t kind = 0;
    bool found = false;
};

// The drawable ends of a cable: the two port anchors and their sides.
struct EdgeGeometry {
    std::array<float, 2> from{};
    std::array<float, 2> to{};
    uint8_t from_side = 0;
    uint8_t to_side = 0;
    uint8_t kind = 0;  // of the source port
    bool valid = false;
};

// The cable being dragged in the current view. Shift held at the press makes it sticky:
// further presses on ports keep connecting from the same start until Shift is let go.
struct ConnectionDrag {
    PortHit start{};
    bool active = false;
    bool sticky = false;
};

// A rectangle in world units.
struct WorldRect {
    float x = 0, y = 0, w = 0, h = 0;
};

inline bool sameEdge(const graph::Edge& a, const graph::Edge& b) {
    return a.source == b.source && a.target == b.target && a.source_port == b.source_port &&
           a.target_port == b.target_port;
}

namespace connection_manager {

inline constexpr float port_hit_distance_sq = 80.0f;
inline constexpr float cable_hit_distance_sq = 15.000001f;
inline constexpr float node_drop_distance_sq = 25.0f;  // box distance of a cable to a dropped body

// --- Hit tests ------------------------------------------------------------------------

// The nearest visible port within sqrt(80) world units of the world mouse, over the
// nodes shown in the current view in node-map order; the first one wins a tie.
PortHit findPortUnderMouse(const CanvasState& gui);
// The anchors of a cable whose two nodes are shown in the current view and still have
// the cable's ports (visible or not); invalid otherwise.
EdgeGeometry edgeGeometry(const CanvasState& gui, const graph::Edge& cable);
// Squared distance from `point` to the cable's route as it is drawn: the right-angle
// polyline while that style is on, else 21 samples of the curve. +infinity for a route
// of fewer than 2 points.
float edgeMinDistSq(std::array<float, 2> from, std::array<float, 2> to, uint8_t from_side, uint8_t to_side,
                    std::array<float, 2> point);
// The nearest cable within sqrt(15) world units of the world mouse; the first in list
// order wins a tie.
EdgeHit findFullEdgeUnderMouse(const CanvasState& gui);
// The cable a node body at `rect` would be dropped into: among the cables passing within
// 5 world units of the rectangle (cables touching an `ignore` node left out), the one
// nearest its centre.
EdgeHit findEdgeUnderNode(const CanvasState& gui, WorldRect rect, std::span<const uint16_t> ignore = {});

// --- Drawing --------------------------------------------------------------------------

// The cable drawing shows as highlighted: the drag handler's hover cable, else the
// placement's target cable while a node is being placed, else the insert cable of the
// open node search, else none.
std::optional<graph::Edge> highlightedEdge(const EdgeHit& drag_hover, bool placing,
                                           const std::optional<graph::Edge>& placement_edge, bool search_open,
                                           const std::optional<graph::Edge>& search_edge);
// The cable as the current view draws it: an end inside a subpatch shown in this view
// through its container's port (a SubpatchOutput source, any target) where the subpatch
// layer maps it. None when a resolved end is not shown in this view.
std::optional<graph::Edge> resolveShownEnds(const CanvasState& gui, const graph::Edge& cable);
// Every cable of the current view, in list order; `highlighted` (compared as stored,
// before the ends are resolved) is drawn dotted.
void drawEdges(CanvasState& gui, std::optional<graph::Edge> highlighted = std::nullopt);
// The dragged cable from its start port to the world mouse, while the view's drag is active.
void drawConnectionPreview(CanvasState& gui);

// --- Editing --------------------------------------------------------------------------

// Connects the two ports, output to input (either may be the start), through the
// undoable connect; a SubpatchContainer end is replaced by the inner port it stands
// for. Same-direction pairs and container ports without an inner port do nothing.
void tryConnectPorts(CanvasState& gui, const PortHit& start, const PortHit& end);
// Creates a node of `type` at grid `position` in the shown view and splices it into the
// cable (source -> its default input, its default output -> target), as one undo step.
// Refused, with nothing changed, when the type's default ports cannot take the cable's
// kind. The new node's id, or none when nothing was inserted.
std::optional<uint16_t> insertNodeOnEdge(CanvasState& gui, const graph::Edge& cable, graph::NodeType type,
                                         std::array<float, 2> position);
// Where a Shift-press on a cable puts the Attenuverter: the world mouse in grid units on
// the half-unit grid, halves rounded away from zero.
std::array<float, 2> attenuverterPosition(std::array<float, 2> mouse_world);
// Splices a new Attenuverter into the cable at the world mouse (Audio and Control cables).
std::optional<uint16_t> insertAttenuverterOnEdge(CanvasState& gui, const graph::Edge& cable);
// Splices an existing node (by its canvas default ports) into the cable, inside the
// caller's batch: true when the cable was removed and both connections were attempted.
bool patchNodeOnEdgeUnbatched(CanvasState& gui, uint16_t node_id, const graph::Edge& cable);
// Removes the node's cables (at most 16 of each kind: upstream into its default input,
// downstream out of its default output, every other) and joins each upstream source to
// each downstream target, inside the caller's batch.
void liftFromChainUnbatched(CanvasState& gui, uint16_t node_id);
// liftFromChainUnbatched as one undo step.
void extractNodeFromChain(CanvasState& gui, uint16_t node_id);

// Carries the view's cable drag on for one frame: a plain drag connects on the left
// release over a port and ends; a sticky one connects on each press over a port and
// ends when Shift is let go or a press misses every port (the release of the press that
// began it is ignored). False once the drag has ended (the drag record is cleared).
bool continueConnectionDrag(CanvasState& gui);

}  // namespace connection_manager
}  // namespace gui
