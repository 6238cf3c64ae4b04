#pragma once
// The camera of the live canvas view: wheel zoom about the pointer, keyboard zoom about
// the panel's middle, arrow scrolling, middle-button panning and edge scrolling during a
// drag; and centring on the top-level nodes. Main thread only.
namespace gui {

struct CanvasState;

namespace camera_handler {

// Once per frame; in_canvas: the mouse is over the focused canvas panel.
void handleCameraControls(CanvasState& gui, bool in_canvas);
// Puts the mean centre of the top-level nodes in the middle of the canvas panel at
// zoom 2.0 (offset 0 when there are none).
void centerCameraOnNodes(CanvasState& gui);

// Arrow scrolling speed on screen, window units per second, at every zoom.
inline constexpr float arrow_speed = 500;
// Edge scrolling: the margin inside the panel (UI units), the wait before it starts
// (seconds), and the step per frame (world units, not scaled by time or zoom).
inline constexpr float edge_margin = 30;
inline constexpr float edge_delay = 0.3f;
inline constexpr float edge_step = 4;

}  // namespace camera_handler
}  // namespace gui
