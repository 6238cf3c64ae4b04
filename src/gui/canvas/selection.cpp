// The canvas press handler, the probe targets, select-all and the rubber band.
#include "gui/canvas/selection.h"

#include <limits>

#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "gui/canvas/connection_manager.h"
#include "gui/nodes/console_messages.h"
#include "gui/canvas/canvas_state.h"
#include "gui/widgets/theme.h"

namespace gui::selection {

namespace {

namespace cm = connection_manager;
using cairnlib::renderer::g_view;

constexpr float port_margin = 5;       // world units around a node's body and title band
constexpr float title_height = 10;     // world units
// Compared with squared distances, so the reach is about 3.87 world units.
constexpr float probe_reach_sq = 15.000001f;

// Gives 0 when the graph or the node is missing, so nodeAt() then tests the body and its margin
// alone.
float titleHeight(const CanvasState& gui, uint16_t id) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(id) : nullptr;
    if (!node) return 0;
    return graph::getNodeDef(node->nodeType()).has_title ? title_height : 0;
}

// The Empty fallback matches none of the subpatch types tested on a double click, so a record
// without a graph node never navigates.
graph::NodeType typeOf(const CanvasState& gui, uint16_t id) {
    const graph::Node* node = gui.graph ? gui.graph->findNode(id) : nullptr;
    return node ? node->nodeType() : graph::NodeType::Empty;
}

// Opens the node search when its owner has installed it; false when it has not.
bool openSearch(CanvasState& gui, const NodeSearchRequest& request) {
    // Returning before anything is consumed lets the caller carry on with the ordinary action for
    // the same press.
    if (!gui.open_node_search) return false;
    gui.open_node_search(wholeGUI(gui), request);
    gui.double_click = 0;
    gui.takePress(0);
    return true;
}

// Rule 4: the nearest cable within reach, with its ends as the view draws them, becomes
// the probe: its source port as stored.
void probeNearestCable(CanvasState& gui) {
    float best = std::numeric_limits<float>::infinity();
    std::optional<PortHit> probe;
    for (const graph::Edge& edge : gui.edges) {
        // Distance is measured along the cable as drawn, whose ends can differ from the stored
        // ones; an edge with no shown ends cannot be probed.
        const auto drawn = cm::resolveShownEnds(gui, edge);
        if (!drawn) continue;
        const EdgeGeometry g = cm::edgeGeometry(gui, *drawn);
        if (!g.valid) continue;
        const float d = cm::edgeMinDistSq(g.from, g.to, g.from_side, g.to_side, gui.mouse_world);
        // The strict comparison keeps the earlier edge when two are equally near.
        if (d <= probe_reach_sq && d < best) {
            best = d;
            probe = PortHit{edge.source, edge.source_port, true, g.kind, true};
        }
    }
    // With no cable in reach the current probe targets stay as they are.
    if (probe) setProbeTargets(gui, *probe);
}

}  // namespace

bool mouseOverSidebar(const CanvasState& gui) {
    const auto mx = int32_t(gui.mouse[0]), my = int32_t(gui.mouse[1]);
    for (const panel_wm::PanelNode& leaf : gui.panels.nodes) {
        if (!leaf.isLeaf()) continue;
        // Only a leaf's active tab counts, so a sidebar hidden behind another tab does not block
        // the canvas.
        const panel_wm::Tab* tab = leaf.activeTab();
        if (tab && tab->kind == panel_wm::ContentKind::Sidebar && leaf.rect.contains(mx, my)) return true;
    }
    return gui.panels.sidebar_rect.contains(mx, my);
}

// Returns the first match in gui_nodes order when nodes overlap. The box includes the title band
// and the margin: a titled node at grid (2, 3), 4 wide and 2 high, is hit from x 15 to 65 and y 15
// to 55.
std::optional<uint16_t> nodeAt(const CanvasState& gui, std::array<float, 2> p) {
    for (const auto& [id, n] : gui.gui_nodes) {
        if (!gui.isShown(n)) continue;
        const float x0 = n.position[0] * 10 - port_margin, x1 = n.position[0] * 10 + n.width * 10 + port_margin;
        const float y0 = n.position[1] * 10 - titleHeight(gui, id) - port_margin;
        const float y1 = n.position[1] * 10 + n.height * 10 + port_margin;
        if (p[0] >= x0 && p[0] <= x1 && p[1] >= y0 && p[1] <= y1) return id;
    }
    return std::nullopt;
}

// Tries the targets in a fixed order, and the first that claims the press ends the search; the
// cable probe is the one step that claims nothing. Each successful claim consumes the press with
// takePress(0). The only error returned is that of a failed selection add.
Status handleNodeSelection(CanvasState& gui) {
    if (gui.interaction_mode != InteractionMode::idle || gui.sample_drag.active || gui.active_component.active ||
        !gui.left_pressed) {
        return {};
    }

    // 1, 2: ports come before bodies.
    const PortHit port = cm::findPortUnderMouse(gui);
    if (port.found) {
        // If the search is not installed, a double click on a port starts a cable drag like a
        // single one.
        if (gui.double_click && openSearch(gui, {std::nullopt, port.kind, port})) return {};
        gui.interaction_mode = InteractionMode::dragging_cable;
        gui.connection_drag = ConnectionDrag{port, true, gui.shift != 0};
        setProbeTargets(gui, port);
        gui.takePress(0);
        return {};
    }

    // 3: Shift on an Audio or Control cable splices in an Attenuverter, and nothing else.
    if (gui.shift) {
        // With Shift held over a cable of another kind, or over none, the press falls through to
        // the steps below, where Shift extends the selection.
        const EdgeHit hit = cm::findFullEdgeUnderMouse(gui);
        if (hit.found && (hit.kind == uint8_t(graph::SignalKind::Audio) ||
                          hit.kind == uint8_t(graph::SignalKind::Control))) {
            connection_manager::insertAttenuverterOnEdge(gui, hit.edge);
            gui.takePress(0);
            return {};
        }
    }

    // 4: probe, then go on.
    probeNearestCable(gui);

    // 5: a node.
    if (const auto id = nodeAt(gui, gui.mouse_world)) {
        // A double click that leads nowhere is treated below as a plain press on the node.
        if (gui.double_click && gui.subpatch_hooks.navigate_to_view) {
            const graph::NodeType type = typeOf(gui, *id);
            const GUINode* record = gui.gui_nodes.find(*id);
            uint16_t view = 0;
            bool navigate = false;
            if ((type == graph::NodeType::SubpatchInput || type == graph::NodeType::SubpatchOutput) && record &&
                record->subpatch_id != 0) {
                // These nodes open the subpatch their own record belongs to; id 0 was ruled out
                // above.
                view = record->subpatch_id;
                navigate = true;
            } else if (type == graph::NodeType::SubpatchContainer && gui.subpatch_hooks.container_subpatch) {
                // The hook answers 0 when there is no view to open, and the press then goes on to
                // selection.
                view = gui.subpatch_hooks.container_subpatch(wholeGUI(gui), *id);
                navigate = view != 0;
            }
            // Leaves before the selection and the drag mode are touched, so changing the view
            // starts no node drag.
            if (navigate) {
                gui.subpatch_hooks.navigate_to_view(wholeGUI(gui), view);
                gui.double_click = 0;
                gui.takePress(0);
                return {};
            }
        }
        // Pressing a node that is already selected keeps the group, so it can be dragged together.
        // With A and B selected, pressing A keeps both, while pressing C leaves only C unless
        // Shift is held.
        if (!gui.selection.contains(*id) && !gui.shift) {
            gui.selection.clear();
            gui.selection_rect = {};
        }
        // On failure the mode stays idle and the press is not taken, since both are set only after
        // the add succeeds.
        if (auto r = gui.selection.add(*id); !r) return r;
        gui.interaction_mode = InteractionMode::dragging_nodes;
        gui.drag.startDragging(gui, *id);
        gui.takePress(0);
        return {};
    }

    // 6: empty canvas.
    if (gui.double_click) {
        // A cable under the mouse is passed to the search along with its kind; elsewhere the
        // search opens with an empty request, but not over the sidebar. If no search opens, the
        // rubber band starts as for a single click.
        const EdgeHit hit = cm::findFullEdgeUnderMouse(gui);
        if (hit.found) {
            if (openSearch(gui, {hit.edge, hit.kind, std::nullopt})) return {};
        } else if (!mouseOverSidebar(gui)) {
            if (openSearch(gui, {})) return {};
        }
    }
    // Shift keeps the existing selection while a new band is drawn.
    if (!gui.shift) {
        gui.selection.clear();
        gui.selection_rect = {};
    }
    gui.interaction_mode = InteractionMode::rubber_band;
    // The band starts with no area and in world units, so its anchor stays on the same canvas spot
    // if the camera moves.
    gui.selection_rect.start = gui.mouse_world;
    gui.selection_rect.position = gui.mouse_world;
    gui.selection_rect.size = {0, 0};
    gui.selection_rect.start_valid = true;
    gui.selection_rect.visible = true;
    gui.takePress(0);
    return {};
}

void setProbeTargets(CanvasState& gui, const PortHit& port) {
    for (ProbeTarget& target : gui.probe_targets) {
        // The valid test matters: an unused target whose fields happen to equal the port must
        // still be filled in.
        if (target.valid && target.node_id == port.node_id && target.port == port.port &&
            target.is_output == port.is_output) {
            continue;  // same port: the history stays, whatever the kind
        }
        target.node_id = port.node_id;
        target.port = port.port;
        target.is_output = port.is_output;
        target.kind = port.kind;
        target.valid = true;
        // The generation rises only when a target changes to another port, which lets a reader
        // tell a new probe from a repeated press on the same one.
        ++target.generation;
    }
}

// Adds to the current selection without clearing it. A node that cannot be added is reported and
// the loop goes on with the rest.
void selectAll(CanvasState& gui) {
    for (const auto& [id, n] : gui.gui_nodes) {
        if (!gui.isShown(n)) continue;
        if (auto r = gui.selection.add(id); !r) {
            console::addToSelectionFailed(r.error());
        }
    }
}

void drawSelectionRect(CanvasState& gui) {
    const SelectionRect& rect = gui.selection_rect;
    if (!rect.visible || gui.interaction_mode != InteractionMode::rubber_band || gui.sample_drag.active) return;
    const float zoom = g_view.zoom;
    // World to screen: the offset is added before scaling, so position 5 with offset 10 at zoom 2
    // lands at 30.
    const float x = (rect.position[0] + g_view.camera_offset[0]) * zoom;
    const float y = (rect.position[1] + g_view.camera_offset[1]) * zoom;
    const float w = rect.size[0] * zoom, h = rect.size[1] * zoom;
    // A band wholly outside the viewport uses no draw commands.
    if (x + w < 0 || y + h < 0 || x > float(g_view.viewport_width) || y > float(g_view.viewport_height)) return;
    namespace r = cairnlib::renderer;
    // The outline gets the first free command and the fill the second, so with a single one left
    // the band still shows its border.
    const size_t room = r::max_commands - r::g_command_count;
    if (room == 0) return;
    const float radius = 3 * zoom;
    r::DrawCommand outline;
    outline.kind = r::DrawKind::rounded_rect_outline;
    outline.color = r::toColorF(theme::fg);
    outline.color.a = 80;
    outline.z = r::layerZ(1);
    // The line width follows the zoom but never drops below 1: zoom 2 gives 2, zoom 0.5 gives 1.
    outline.rounded_rect_outline = {x, y, w, h, radius, std::max(zoom, 1.0f)};
    r::pushCommand(outline);
    if (room < 2) return;
    r::DrawCommand fill;
    fill.kind = r::DrawKind::rounded_rect;
    fill.color = r::toColorF(theme::fg);
    fill.color.a = 10;
    fill.z = r::layerZ(1);
    fill.rounded_rect = {x, y, w, h, radius};
    r::pushCommand(fill);
}

}  // namespace gui::selection
