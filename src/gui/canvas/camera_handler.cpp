/*
 * Turns wheel, keyboard, middle-button and drag input into changes of the camera's offset and
 * zoom. A world point is shown at (world + offset) * zoom window units from the panel's origin, so
 * the window distances used for zooming, panning and arrow keys are divided by the zoom before
 * they reach the offset. One frame runs in a fixed order: wheel, keys, pan, then edge scrolling,
 * and a pan that is under way returns before edge scrolling is considered. Each path that changes
 * the camera ends in applyCamera, so that the drawing transform follows.
 */
#include "gui/canvas/camera_handler.h"

#include <cmath>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "gui/canvas/canvas_state.h"
#include "gui/widgets/ui.h"

namespace gui::camera_handler {

namespace {

using cairnlib::input::g_input;
using cairnlib::renderer::g_view;

constexpr int key_right = 262, key_left = 263, key_down = 264, key_up = 265;

float uiScale() { return g_view.ui_scale > 0 ? g_view.ui_scale : 1.0f; }

// The canvas panel's size in window units; the viewport's when no panel is laid out.
std::array<float, 2> panelSize(const CanvasState& gui) {
    // The panel rectangle is in UI units and needs the scale; the viewport fallback is used
    // unscaled.
    const panel_wm::Rect& r = gui.panels.active_canvas_rect;
    if (r.w == 0 || r.h == 0) return {float(g_view.viewport_width), float(g_view.viewport_height)};
    return {float(r.w) * uiScale(), float(r.h) * uiScale()};
}

// Moves the zoom to `zoom`, keeping the world point at window point `anchor` (relative
// to the panel origin) where it is.
void zoomAbout(Camera& camera, float zoom, std::array<float, 2> anchor) {
    if (zoom == camera.zoom) return;
    // The anchor shows world point anchor / zoom - offset, so the offset must grow by the change
    // in anchor / zoom. From zoom 2 to 4 with anchor 400 and offset 0, the offset becomes -100 and
    // the point stays 200. The old zoom is needed here, so camera.zoom is assigned only
    // afterwards.
    const float change = 1 / zoom - 1 / camera.zoom;
    camera.offset[0] += anchor[0] * change;
    camera.offset[1] += anchor[1] * change;
    camera.zoom = zoom;
    applyCamera(camera);
}

// The mouse delta goes from UI to window to world units: a delta of 10 at scale 2 and zoom 4 moves
// the offset by 5.
void followMouse(CanvasState& gui) {
    Camera& camera = gui.camera;
    camera.offset[0] += gui.mouse_delta[0] * uiScale() / camera.zoom;
    camera.offset[1] += gui.mouse_delta[1] * uiScale() / camera.zoom;
    applyCamera(camera);
}

bool held(int key) { return g_input.keys[size_t(key)] != 0; }

}  // namespace

void handleCameraControls(CanvasState& gui, bool in_canvas) {
    Camera& camera = gui.camera;
    PanState& pan = gui.pan;

    if (gui.scroll != 0 && in_canvas) {
        const float zoom = gui.scroll < 0 ? zoomStepIn(camera.zoom) : zoomStepOut(camera.zoom);
        const std::array<float, 2> cursor{float(g_input.cursor_x) - camera.origin[0],
                                          float(g_input.cursor_y) - camera.origin[1]};
        zoomAbout(camera, zoom, cursor);
    }

    // Typing in a text field blocks the zoom actions and arrows below, but not the wheel, panning
    // or edge scrolling.
    const bool text_focus = g_input.text_focus || ui::g_focused_text;
    if (!text_focus) {
        const std::array<float, 2> size = panelSize(gui);
        const std::array<float, 2> middle{size[0] / 2, size[1] / 2};
        if (gui.action(Action::zoom_in)) zoomAbout(camera, zoomStepIn(camera.zoom), middle);
        if (gui.action(Action::zoom_out)) zoomAbout(camera, zoomStepOut(camera.zoom), middle);
        if (!gui.orca_grid_focus) {
            const float s = gui.dt * arrow_speed / camera.zoom;
            const float before_x = camera.offset[0], before_y = camera.offset[1];
            if (held(key_left)) camera.offset[0] -= s;
            if (held(key_right)) camera.offset[0] += s;
            if (held(key_up)) camera.offset[1] += s;
            if (held(key_down)) camera.offset[1] -= s;
            if (camera.offset[0] != before_x || camera.offset[1] != before_y) applyCamera(camera);
        }
    }

    // A pan begins with a middle press over the canvas and lasts until the release.
    if (gui.middle_down && ((gui.middle_pressed && in_canvas) || pan.panning)) {
        // Once set, this flag keeps the pan going when the pointer leaves the canvas.
        pan.panning = true;
        pan.edge_scrolling = false;
        pan.edge_timer = 0;
        followMouse(gui);
        return;
    }
    if (gui.middle_released) {
        pan.panning = false;
    } else if (pan.panning) {
        followMouse(gui);
        return;
    }

    const panel_wm::Rect& r = gui.panels.active_canvas_rect;
    const bool dragging = gui.interaction_mode == InteractionMode::dragging_nodes ||
                          gui.interaction_mode == InteractionMode::dragging_cable;
    if (!dragging || r.w == 0 || r.h == 0) {
        pan.edge_timer = 0;
        pan.edge_scrolling = false;
        return;
    }
    const float mx = float(g_input.cursor_x) / uiScale(), my = float(g_input.cursor_y) / uiScale();
    const float left = float(r.x), top = float(r.y), right = left + float(r.w), bottom = top + float(r.h);
    // These tests also hold beyond the panel's border, so a drag carried outside keeps scrolling.
    // In a panel narrower than 60 UI units both sides can be near at once, and their steps cancel.
    const bool near_left = mx < left + edge_margin, near_right = mx > right - edge_margin;
    const bool near_top = my < top + edge_margin, near_bottom = my > bottom - edge_margin;
    if (!(near_left || near_right || near_top || near_bottom)) {
        pan.edge_timer = 0;
        pan.edge_scrolling = false;
        return;
    }
    // The timer keeps its value after the delay, so a step follows every frame until the pointer
    // leaves the margin, the drag ends or a pan resets it.
    pan.edge_timer += gui.dt;
    if (pan.edge_timer < edge_delay) return;
    if (near_left) camera.offset[0] += edge_step;
    if (near_right) camera.offset[0] -= edge_step;
    if (near_top) camera.offset[1] += edge_step;
    if (near_bottom) camera.offset[1] -= edge_step;
    applyCamera(camera);
    pan.edge_scrolling = true;
}

void centerCameraOnNodes(CanvasState& gui) {
    Camera& camera = gui.camera;
    double sum_x = 0, sum_y = 0;
    size_t count = 0;
    for (const auto& [id, node] : gui.gui_nodes) {
        if (node.subpatch_id != 0) continue;
        sum_x += (double(node.position[0]) + double(node.width) / 2) * 10;
        sum_y += (double(node.position[1]) + double(node.height) / 2) * 10;
        ++count;
    }
    camera.zoom = default_zoom;
    camera.offset = {0, 0};
    if (count != 0) {
        const std::array<float, 2> size = panelSize(gui);
        // Half the panel divided by zoom 2 gives the quarter, so this holds only while
        // default_zoom is 2. With a width of 800 and a mean of 150 the offset is 50, and (150 +
        // 50) * 2 = 400 is the middle.
        const std::array<float, 2> centred{size[0] / 4 - float(sum_x / double(count)),
                                           size[1] / 4 - float(sum_y / double(count))};
        // Positions are bounded where nodes are made; a centre that is still not a
        // number would blank the canvas for good, so the origin is shown instead.
        if (std::isfinite(centred[0]) && std::isfinite(centred[1])) camera.offset = centred;
    }
    applyCamera(camera);
}

}  // namespace gui::camera_handler
