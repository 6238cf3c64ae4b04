#pragma once
// The canvas interaction of the current view once a press has started one: dragging
// nodes (sliding along obstacles, pushing nodes aside over a cable, joining a neighbour,
// Alt to duplicate, Ctrl to lift out of a chain; dropped as one undo step), growing the
// rubber band, carrying a node to place. Main thread only.
#include <array>

namespace gui {
struct CanvasState;
}

namespace gui::canvas_interaction {

// The mouse in grid units, rounded down to the half unit: dragged nodes move in half steps.
std::array<float, 2> snappedMouse(std::array<float, 2> mouse_world);

// Once per frame while the view's mode is not idle; `mouse_in_canvas` says whether the
// mouse lies over the canvas panel.
void updateCurrentMode(CanvasState& gui, bool mouse_in_canvas);
// Mode dragging_nodes: moves the dragged nodes after the mouse; the release drops them.
void updateNodeDrag(CanvasState& gui);
// Mode rubber_band: the rectangle follows the mouse; the release selects what it covers.
void updateRubberBand(CanvasState& gui);
// Mode placing_node: over the canvas the node follows the mouse; outside it the pushed
// neighbours go back and only a right press (cancel) is served.
void updatePlacement(CanvasState& gui, bool mouse_in_canvas);

}  // namespace gui::canvas_interaction
