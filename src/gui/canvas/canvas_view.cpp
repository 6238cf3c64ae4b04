#include "gui/canvas/canvas_view.h"

#include <vector>

#include "cairnlib/renderer.h"
#include "gui/nodes/command_system.h"
#include "gui/gui.h"

namespace gui {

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
    if (zoom <= zoom_steps.front()) return zoom;
    size_t step = stepOf(zoom);
    // A zoom between steps goes down to the step below it.
    if (zoom_steps[step] < zoom) return zoom_steps[step];
    return zoom_steps[step - 1];
}

void applyCamera(const Camera& camera) {
    auto& view = cairnlib::renderer::g_view;
    const float zoom = camera.zoom > 0 ? camera.zoom : default_zoom;
    view.zoom = zoom;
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

void GUI::reinitSessionData() {
    const uint8_t slot = entered_view;
    leaveView();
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

}  // namespace gui
