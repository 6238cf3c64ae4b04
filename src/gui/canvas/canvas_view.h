#pragma once
// Canvas views: each canvas panel looks at its own subpatch with its own camera,
// selection and interaction. The GUI root keeps one live set of this per-view state,
// which all canvas code reads and writes, and eight saved sets; the shell swaps a
// panel's saved set in before it handles or draws that panel and back afterwards.
// Main thread only.
#include <array>
#include <cstdint>

#include "gui/canvas/cable_editing.h"
#include "gui/canvas/drag_handler.h"
#include "gui/canvas/node_placement.h"
#include "gui/canvas/selection.h"

namespace gui {

// The camera of one view. A world point w is drawn at (w + offset) x zoom + origin in
// window units; the world point under a screen point s is (s - origin) / zoom - offset.
struct Camera {
    std::array<float, 2> offset{};  // world units
    float zoom = 2.0f;              // window units per world unit; always a zoom step
    std::array<float, 2> origin{};  // window units: the canvas panel's top-left corner
};

// Camera movement that lasts over frames.
struct PanState {
    float edge_timer = 0;         // seconds the mouse has spent in the edge margin during a drag
    bool panning = false;         // a middle-button pan is in progress
    bool edge_scrolling = false;  // the view scrolled because of the edge margin this frame
};

// What a view is doing with the pointer.
enum class InteractionMode : uint8_t {
    idle = 0,
    dragging_nodes = 1,
    dragging_cable = 2,
    rubber_band = 3,
    placing_node = 4,
};

inline constexpr uint8_t view_count = 8;
inline constexpr uint8_t no_view_slot = 255;

// The saved state of one canvas view (the live copy lives in the GUI root).
struct CanvasView {
    NodeSelection selection;
    SelectionRect selection_rect;
    Camera camera;
    PanState pan;
    uint16_t container = 0;  // the subpatch shown; 0 the top level
    bool in_use = false;       // the slot belongs to a canvas panel
    bool initialized = false;  // the slot has been reset at least once
    InteractionMode mode = InteractionMode::idle;
    ConnectionDrag connection_drag;
    drag_handler::DragHandler drag;
    node_placement::NodePlacement placement;
};

// Offset 0, zoom 2.0, empty selection and rubber band, no pan, top level, idle. The
// in-use and initialised flags are the caller's.
void resetState(CanvasView& view);

// The zoom steps; the default 2.0 is step 4.
inline constexpr std::array<float, 11> zoom_steps = {0.25f, 0.5f, 1, 1.5f, 2, 2.5f, 3, 4, 5, 6, 8};
inline constexpr float default_zoom = 2.0f;
// The next larger (next smaller) step after `zoom`; `zoom` itself at the end of the table.
float zoomStepIn(float zoom);
float zoomStepOut(float zoom);

// Points the renderer's drawing transform at the camera: its zoom, and its camera
// offset = offset + origin / zoom.
void applyCamera(const Camera& camera);

}  // namespace gui
