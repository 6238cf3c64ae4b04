#pragma once
// The canvas interaction of the current view once a press has started one: dragging
// nodes (sliding along obstacles, pushing nodes aside over a cable, dropped as one undo
// step), growing the rubber band, carrying a node to place. Main thread only.
namespace gui {
struct GUI;
}

namespace gui::canvas_interaction {

// Once per frame while the view's mode is not idle.
void updateCurrentMode(GUI& gui);
// Mode dragging_nodes: moves the dragged nodes after the mouse and drops them at the release.
void updateNodeDrag(GUI& gui);
// Mode rubber_band: the rectangle follows the mouse; the release selects what it covers.
void updateRubberBand(GUI& gui);

}  // namespace gui::canvas_interaction
