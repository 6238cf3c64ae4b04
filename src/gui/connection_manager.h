#pragma once
// Cables on the canvas. Main thread only.
namespace gui {
struct GUI;
}

namespace gui::connection_manager {

// Draws every cable of the GUI cable list whose two nodes are shown in the current view,
// in list order, under the nodes.
void drawEdges(GUI& gui);

}  // namespace gui::connection_manager
