// Port and cable hit tests, and the drawing of cables and of the dragged cable.
#include <algorithm>
#include <cmath>
#include <limits>

#include "cairnlib/primitives.h"
#include "graph/core/node.h"
#include "graph/registry/node_registry.h"
#include "gui/canvas/cable_editing.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/renderer.h"
#include "gui/widgets/theme.h"

namespace gui::connection_manager {

namespace {

using renderer::Vec2;

// Start value for the nearest searches, and the result when a cable has no points to measure; it
// exceeds the finite hit limits, so such a cable is not picked.
constexpr float infinity = std::numeric_limits<float>::infinity();

// Falls back to the standard title height when the node is not in the graph, so a canvas record
// without a live node still gets port anchors.
float titleHeightOf(const CanvasState& gui, uint16_t node_id) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(node_id) : nullptr;
    return node ? renderer::labelHeight(node->nodeType()) : renderer::title_height;
}

Vec2 anchor(const GUINode& gui_node, const GUIPort& port, float title) {
    return renderer::getPortPosition({gui_node.position[0] * 10, gui_node.position[1] * 10}, port.side,
                                     port.position, gui_node.width, gui_node.height, title);
}

// The first port of the record with this direction and engine index, visible or not.
const GUIPort* portOf(const GUINode& gui_node, uint8_t index, bool output) {
    for (const GUIPort& port : gui_node.ports) {
        if ((port.is_output != 0) == output && port.index == index) return &port;
    }
    return nullptr;
}

// Distances stay squared throughout the hit tests, which saves the square root; the limits they
// are compared with are squared too.
float distSq(Vec2 a, std::array<float, 2> p) {
    const float dx = p[0] - a.x, dy = p[1] - a.y;
    return dx * dx + dy * dy;
}

// Cubic Bezier point from its four weights, which sum to one for t from 0 to 1. At t = 0.5 they
// are 1/8, 3/8, 3/8 and 1/8; at 0 and 1 the result is exactly the cable's end point.
Vec2 bezierAt(const renderer::BezierPoints& b, float t) {
    const float u = 1 - t;
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    return {w0 * b.p0.x + w1 * b.c1.x + w2 * b.c2.x + w3 * b.p3.x, w0 * b.p0.y + w1 * b.c1.y + w2 * b.c2.y + w3 * b.p3.y};
}

// Squared distance from p to the rectangle (0 inside).
float boxDistSq(const WorldRect& r, Vec2 p) {
    // On each axis at most one of the two differences is positive, and zero wins when p lies
    // within the span. With r.x = 10, r.w = 20 and p.x = 35 the values are -25, 0 and 5, so dx is
    // 5.
    const float dx = std::max({r.x - p.x, 0.0f, p.x - (r.x + r.w)});
    const float dy = std::max({r.y - p.y, 0.0f, p.y - (r.y + r.h)});
    return dx * dx + dy * dy;
}

// The cable's sample points for a body drop: 2.5-unit steps along a right-angle route,
// 49 points of a curve.
float cableBoxDistSq(const EdgeGeometry& g, const WorldRect& rect) {
    const Vec2 from{g.from[0], g.from[1]}, to{g.to[0], g.to[1]};
    float best = infinity;
    if (right_angle_cables) {
        const renderer::Route route = renderer::calculateRightAnglePoints(from, to, g.from_side, g.to_side);
        // Starts at the second point because each step handles the segment that ends there. A
        // route with fewer than two points leaves best at infinity.
        for (size_t i = 1; i < route.count; ++i) {
            const Vec2 a = route.points[i - 1], b = route.points[i];
            const float length = std::hypot(b.x - a.x, b.y - a.y);
            // Rounding up keeps the steps at 2.5 units or less: a segment of 6 gives 2.4, so 3
            // steps of 2. The minimum of 1 keeps a zero-length segment from dividing by zero
            // below.
            const int n = std::max(int(std::ceil(length / 2.5f)), 1);
            for (int k = 0; k <= n; ++k) {
                const float t = float(k) / float(n);
                best = std::min(best, boxDistSq(rect, {a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)}));
            }
        }
        return best;
    }
    const renderer::BezierPoints b = renderer::calculateBezierPoints(from, to, g.from_side, g.to_side);
    for (int j = 0; j <= 48; ++j) best = std::min(best, boxDistSq(rect, bezierAt(b, float(j) / 48)));
    return best;
}

// One listed end is enough to skip the cable, so cables attached to an ignored node drop out
// whichever way they run.
bool ignored(std::span<const uint16_t> ignore, const graph::Edge& e) {
    return std::find(ignore.begin(), ignore.end(), e.source) != ignore.end() ||
           std::find(ignore.begin(), ignore.end(), e.target) != ignore.end();
}

}  // namespace

// Picks the nearest visible port within the hit distance over all shown nodes. A distance exactly
// at the limit still counts; of two equally near ports the first one visited stays, because the
// second test is strict. The result has found unset when nothing is in range.
PortHit findPortUnderMouse(const CanvasState& gui) {
    PortHit hit;
    float best = infinity;
    for (const auto& [id, gui_node] : gui.gui_nodes) {
        if (!gui.isShown(gui_node)) continue;
        const float title = titleHeightOf(gui, id);
        for (const GUIPort& port : gui_node.ports) {
            if (!port.visible) continue;
            const float d = distSq(anchor(gui_node, port, title), gui.mouse_world);
            if (d <= port_hit_distance_sq && d < best) {
                best = d;
                hit = {id, port.index, port.is_output != 0, uint8_t(port.kind & 0x0F), true};
            }
        }
    }
    return hit;
}

// Computes the end points from the cable's stored ends, without mapping them to containers. Any
// missing or unshown node, or a missing port record, returns with valid unset, so callers must
// test valid before using the points.
EdgeGeometry edgeGeometry(const CanvasState& gui, const graph::Edge& cable) {
    EdgeGeometry g;
    if (gui.gui_nodes.empty()) return g;
    const GUINode* source = gui.gui_nodes.find(cable.source);
    const GUINode* target = gui.gui_nodes.find(cable.target);
    if (!source || !target || !gui.isShown(*source) || !gui.isShown(*target)) return g;
    // The lookup accepts hidden ports as well, so a cable on a port that is not visible keeps its
    // geometry, although findPortUnderMouse skips that port.
    const GUIPort* out = portOf(*source, cable.source_port, true);
    const GUIPort* in = portOf(*target, cable.target_port, false);
    if (!out || !in) return g;
    const Vec2 from = anchor(*source, *out, titleHeightOf(gui, cable.source));
    const Vec2 to = anchor(*target, *in, titleHeightOf(gui, cable.target));
    g.from = {from.x, from.y};
    g.to = {to.x, to.y};
    g.from_side = out->side & 3;
    g.to_side = in->side & 3;
    g.kind = out->kind & 0x0F;
    g.valid = true;
    return g;
}

// Measures right-angle routes exactly, segment by segment, but a curve only at 21 sample points.
// The curve result can therefore be slightly larger than the true distance, not smaller.
float edgeMinDistSq(std::array<float, 2> from, std::array<float, 2> to, uint8_t from_side, uint8_t to_side,
                    std::array<float, 2> point) {
    const Vec2 a0{from[0], from[1]}, b0{to[0], to[1]};
    if (right_angle_cables) {
        const renderer::Route route = renderer::calculateRightAnglePoints(a0, b0, from_side, to_side);
        if (route.count < 2) return infinity;
        float best = infinity;
        for (size_t i = 1; i < route.count; ++i) {
            const Vec2 a = route.points[i - 1], b = route.points[i];
            const float ex = b.x - a.x, ey = b.y - a.y;
            const float length_sq = ex * ex + ey * ey;
            // A segment this short is treated as a point, since the projection below divides by
            // its squared length.
            if (length_sq < 0.001f) {
                best = std::min(best, distSq(a, point));
                continue;
            }
            // Projects the point onto the segment and clamps to its ends. For a = (0, 0), b = (10,
            // 0) and the point (4, 3), t is 40 / 100 = 0.4, the nearest spot is (4, 0) and the
            // squared distance is 9.
            const float t = std::clamp(((point[0] - a.x) * ex + (point[1] - a.y) * ey) / length_sq, 0.0f, 1.0f);
            best = std::min(best, distSq({a.x + t * ex, a.y + t * ey}, point));
        }
        return best;
    }
    const renderer::BezierPoints b = renderer::calculateBezierPoints(a0, b0, from_side, to_side);
    float best = infinity;
    for (int i = 0; i <= 20; ++i) best = std::min(best, distSq(bezierAt(b, float(i) / 20), point));
    return best;
}

EdgeHit findFullEdgeUnderMouse(const CanvasState& gui) {
    EdgeHit hit;
    float best = infinity;
    for (const graph::Edge& cable : gui.edges) {
        const EdgeGeometry g = edgeGeometry(gui, cable);
        if (!g.valid) continue;
        const float d = edgeMinDistSq(g.from, g.to, g.from_side, g.to_side, gui.mouse_world);
        if (d <= cable_hit_distance_sq && d < best) {
            best = d;
            hit = {cable, g.kind, true};
        }
    }
    return hit;
}

// Uses two measures: the distance from the cable to the whole rectangle decides whether it
// qualifies, and the distance to the rectangle's centre ranks those that do. Several cables
// crossing the body would all have distance 0 to the rectangle, so that value could not choose
// between them.
EdgeHit findEdgeUnderNode(const CanvasState& gui, WorldRect rect, std::span<const uint16_t> ignore) {
    EdgeHit hit;
    float best = infinity;
    const std::array<float, 2> centre{rect.x + rect.w / 2, rect.y + rect.h / 2};
    for (const graph::Edge& cable : gui.edges) {
        if (!ignore.empty() && ignored(ignore, cable)) continue;
        const EdgeGeometry g = edgeGeometry(gui, cable);
        if (!g.valid) continue;
        if (cableBoxDistSq(g, rect) > node_drop_distance_sq) continue;
        const float d = edgeMinDistSq(g.from, g.to, g.from_side, g.to_side, centre);
        if (d < best) {
            best = d;
            hit = {cable, g.kind, true};
        }
    }
    return hit;
}

std::optional<graph::Edge> highlightedEdge(const EdgeHit& drag_hover, bool placing,
                                           const std::optional<graph::Edge>& placement_edge, bool search_open,
                                           const std::optional<graph::Edge>& search_edge) {
    // The order is the priority: a cable under a drag wins over the placement target, which wins
    // over the one held by the search. The last two count only while their mode is on, so a
    // leftover edge is not lit.
    if (drag_hover.found) return drag_hover.edge;
    if (placing && placement_edge) return placement_edge;
    if (search_open && search_edge) return search_edge;
    return std::nullopt;
}

// Maps a cable end that lies in another view to the matching container port, so the cable can be
// drawn in the current one. The stored cable is not changed. When an end cannot be mapped it keeps
// its node, and the shown test at the end then rejects the cable.
std::optional<graph::Edge> resolveShownEnds(const CanvasState& gui, const graph::Edge& cable) {
    graph::Edge drawn = cable;
    const auto map = gui.subpatch_hooks.resolve_boundary_to_container;
    const GUINode* source = gui.gui_nodes.find(cable.source);
    if (source && source->subpatch_id != gui.container && map && gui.graph) {
        const graph::Node* node = gui.graph->findNode(cable.source);
        // On the source side only a SubpatchOutput node is mapped outwards; the target side below
        // asks the hook whatever the node's type is.
        if (node && node->nodeType() == graph::NodeType::SubpatchOutput) {
            if (const auto outer = map(wholeGUI(gui), cable.source, cable.source_port, true)) {
                drawn.source = outer->node_id;
                drawn.source_port = outer->port;
            }
        }
    }
    const GUINode* target = gui.gui_nodes.find(cable.target);
    if (target && target->subpatch_id != gui.container && map) {
        if (const auto outer = map(wholeGUI(gui), cable.target, cable.target_port, false)) {
            drawn.target = outer->node_id;
            drawn.target_port = outer->port;
        }
    }
    // Looks both ends up again because either may have been replaced above. A returned cable
    // therefore has two existing, shown nodes, which drawEdges relies on when it dereferences its
    // lookups.
    const GUINode* from = gui.gui_nodes.find(drawn.source);
    const GUINode* to = gui.gui_nodes.find(drawn.target);
    if (!from || !to || !gui.isShown(*from) || !gui.isShown(*to)) return std::nullopt;
    return drawn;
}

void drawEdges(CanvasState& gui, std::optional<graph::Edge> highlighted) {
    for (const graph::Edge& cable : gui.edges) {
        const auto drawn = resolveShownEnds(gui, cable);
        if (!drawn) continue;
        // Compares the stored cable, not the drawn one: the highlight comes from hits that hold
        // stored ends, and a mapped end would no longer match.
        const bool marked = highlighted && sameEdge(*highlighted, cable);
        renderer::drawEdgeStyled(gui, *gui.gui_nodes.find(drawn->source), *gui.gui_nodes.find(drawn->target), *drawn,
                                 marked);
    }
}

void drawConnectionPreview(CanvasState& gui) {
    const ConnectionDrag& drag = gui.connection_drag;
    if (!drag.active || gui.gui_nodes.empty()) return;
    const GUINode* gui_node = gui.gui_nodes.find(drag.start.node_id);
    if (!gui_node) return;
    const GUIPort* port = portOf(*gui_node, drag.start.port, drag.start.is_output);
    if (!port) return;
    const Vec2 from = anchor(*gui_node, *port, titleHeightOf(gui, gui_node->node_id));
    const Vec2 to{gui.mouse_world[0], gui.mouse_world[1]};
    const uint8_t side = port->side & 3;
    uint8_t mouse_side = graph::side_right;
    // The loose end has no port, so a side is made up for it. A top or bottom port gets the
    // opposite side; for the others the loose end faces back towards the port. From a right-side
    // port at x 100, a mouse at 140 gives the left side and one at 60 the right side.
    switch (side) {
    case graph::side_top: mouse_side = graph::side_bottom; break;
    case graph::side_bottom: mouse_side = graph::side_top; break;
    case graph::side_right: mouse_side = to.x >= from.x ? graph::side_left : graph::side_right; break;
    default: mouse_side = to.x > from.x ? graph::side_left : graph::side_right; break;
    }
    const cairnlib::Color color = renderer::getPortColor(port->kind);
    const uint8_t kind = port->kind & 0x0F;
    // The range test relies on the list kinds being consecutive in SignalKind. They get a second,
    // narrower stroke in the background colour, which makes the cable look hollow.
    if (kind >= uint8_t(graph::SignalKind::AudioList) && kind <= uint8_t(graph::SignalKind::NoteList)) {
        renderer::drawCableStroke(from, to, side, mouse_side, color, renderer::layer_cable, false, 1.9f);
        renderer::drawCableStroke(from, to, side, mouse_side, theme::bg, renderer::layer_cable_core, false, 0.9f);
    } else {
        renderer::drawCableStroke(from, to, side, mouse_side, color, renderer::layer_cable, false, 1.0f);
    }
}

}  // namespace gui::connection_manager
