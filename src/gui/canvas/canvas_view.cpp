/*
 * Keeps one live set of canvas state and trades it with the saved set of the view being worked on.
 * enterView swaps a saved set in, points the renderer at its camera and works out the mouse's
 * world position; leaveView swaps it back, so an entered view's slot holds the outer state
 * meanwhile. The bulk resets therefore leave the current view first, work on the saved sets and
 * then enter it again. The zoom helpers walk an ascending step table.
 */
#include "gui/canvas/canvas_view.h"

#include <vector>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/canvas_state.h"

namespace gui {

using cairnlib::input::g_input;
using cairnlib::renderer::g_view;

void resetState(CanvasView& view) {
    view.camera = Camera{};
    view.selection.clear();
    view.selection_rect = {};
    view.pan = {};
    view.container = 0;
    view.mode = InteractionMode::idle;
    view.connection_drag = {};
    view.drag.clear();
    node_placement::deinit(view.placement);
}

namespace {

// The step of the table the zoom sits on; a zoom between steps counts as the step below.
size_t stepOf(float zoom) {
    // Starting at 0 puts a zoom below the whole table on the first step. The last match wins,
    // which relies on the table ascending: 2.2 gives step 4, the entry 2.0.
    size_t step = 0;
    for (size_t i = 0; i < zoom_steps.size(); ++i) {
        if (zoom_steps[i] <= zoom) step = i;
    }
    return step;
}

}  // namespace

float zoomStepIn(float zoom) {
    const size_t step = stepOf(zoom);
    return step + 1 < zoom_steps.size() ? zoom_steps[step + 1] : zoom;
}

float zoomStepOut(float zoom) {
    // Also keeps step - 1 below from underflowing: past this test, a zoom that sits exactly on a
    // step is on step 1 or higher.
    if (zoom <= zoom_steps.front()) return zoom;
    size_t step = stepOf(zoom);
    // A zoom between steps goes down to the step below it.
    if (zoom_steps[step] < zoom) return zoom_steps[step];
    return zoom_steps[step - 1];
}

void applyCamera(const Camera& camera) {
    auto& view = cairnlib::renderer::g_view;
    // The zoom is a divisor below, so zero or a negative value falls back to the default.
    const float zoom = camera.zoom > 0 ? camera.zoom : default_zoom;
    view.zoom = zoom;
    // The origin is in window units and the renderer's offset in world units, hence the division:
    // an origin of 100 at zoom 2 adds 50.
    view.camera_offset = {camera.offset[0] + camera.origin[0] / zoom, camera.offset[1] + camera.origin[1] / zoom};
}

}  // namespace gui

// --- Re-initialising the per-project state ----------------------------------------------

namespace gui {

namespace {

// Gives back everything a view's containers hold and resets it.
void emptyView(CanvasView& view) {
    resetState(view);
    view.drag.deinit();
    view.selection = NodeSelection{};  // frees the id list, not only empties it
    view.connection_drag = {};
    view.pan = {};
}

}  // namespace

// Entering and leaving a view trade the same fields between it and the live ones.
void CanvasState::swapViewFields(CanvasView& v) {
    // in_use and initialized are not traded; they describe the slot and stay with it.
    std::swap(camera, v.camera);
    std::swap(container, v.container);
    std::swap(interaction_mode, v.mode);
    std::swap(selection, v.selection);
    std::swap(selection_rect, v.selection_rect);
    std::swap(pan, v.pan);
    std::swap(connection_drag, v.connection_drag);
    std::swap(drag, v.drag);
    std::swap(placement, v.placement);
}

void CanvasState::enterView(uint8_t slot, std::array<float, 2> origin) {
    if (slot >= view_count) return;
    // Two views entered at once would leave the first one's state in the second one's slot, so the
    // first goes back before the swap.
    if (entered_view != no_view_slot) leaveView();
    swapViewFields(views[slot]);
    entered_view = slot;
    // Set after the swap, so that it lands in the view's camera and not in the outer one.
    camera.origin = origin;
    applyCamera(camera);
    const float zoom = g_view.zoom;
    const std::array<float, 2> world{float(g_input.cursor_x / zoom) - g_view.camera_offset[0],
                                     float(g_input.cursor_y / zoom) - g_view.camera_offset[1]};
    mouse_world_raw = world;
    // While the cursor is locked, mouse_world and frozen_world keep their values and only the raw
    // position follows.
    if (!g_input.cursor_locked) mouse_world = frozen_world = world;
}

void CanvasState::leaveView() {
    // no_view_slot is 255 and fails this test too, so leaving with no view entered does nothing.
    if (entered_view >= view_count) return;
    swapViewFields(views[entered_view]);
    entered_view = no_view_slot;
    applyCamera(camera);
}

void CanvasState::resetViews() {
    // Read first, because leaveView overwrites entered_view.
    const uint8_t slot = entered_view;
    leaveView();
    for (CanvasView& v : views) {
        if (!v.in_use) continue;
        v.initialized = true;
        resetState(v);
    }
    if (slot < view_count) enterView(slot, viewOrigin(slot));
}

std::array<float, 2> CanvasState::viewOrigin(uint8_t slot) const {
    // Panel rectangles are scaled by the interface scale to get window units; a scale that is not
    // positive counts as 1.
    const float ui = g_view.ui_scale > 0 ? g_view.ui_scale : 1.0f;
    for (uint8_t i = 0; i < panels.canvas_rect_count && i < panel_wm::max_canvas_rects; ++i) {
        const panel_wm::CanvasRect& leaf = panels.canvas_rects[i];
        if (leaf.view == slot) return {float(leaf.rect.x) * ui, float(leaf.rect.y) * ui};
    }
    return {0, 0};
}

void CanvasState::reinitSessionData() {
    const uint8_t slot = entered_view;
    leaveView();
    // Swapping with an empty vector gives the storage back, which clear() need not do.
    std::vector<PendingGUINode>().swap(pending_nodes);
    gui_nodes.clear();
    // The live set (it holds no view's state while no view is entered).
    drag.deinit();
    node_placement::deinit(placement);
    placement = {};
    selection = NodeSelection{};
    selection_rect = {};
    connection_drag = {};
    pan = {};
    interaction_mode = InteractionMode::idle;
    camera = Camera{};
    container = 0;
    command_system::initHistory();
    for (CanvasView& v : views) {
        emptyView(v);
        v.initialized = true;
    }
    if (slot < view_count) enterView(slot, viewOrigin(slot));
}

CanvasState::ComponentHit CanvasState::getComponentAtWorldPos() const {
    // Node and component rectangles are in grid units, ten world units each: world 35 is grid 3.5.
    const float mx = mouse_world[0] / 10, my = mouse_world[1] / 10;
    for (const auto& [id, record] : gui_nodes) {
        if (!isShown(record)) continue;
        for (size_t i = 0; i < record.components.size(); ++i) {
            const ComponentRect& r = record.components[i].rect;
            const float x = record.position[0] + r.x, y = record.position[1] + r.y;
            // Borders count as inside, and the first match in the order of gui_nodes wins where
            // components overlap.
            if (mx >= x && mx <= x + r.width && my >= y && my <= y + r.height) return {id, uint8_t(i), 1};
        }
    }
    return {};
}

}  // namespace gui
