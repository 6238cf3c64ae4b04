#pragma once
// The bottom bar and the panel-drag overlays drawn by the GUI root: the bar's fill,
// the eight layout-slot buttons, and while a tab is dragged or the "+" popup is open,
// the window-edge docking highlight, the popup and the dragged tab's label. Their
// input belongs to the panel manager (PanelWM::handleInput). Main thread only.
#include <cstdint>

namespace gui {
struct GUI;
}

namespace gui::bottom_bar {

inline constexpr float bar_height = 35;

// The fill, when the Bottom Bar leaf is in the layout.
void drawBar(GUI& gui);
// The eight layout buttons in the Bottom Bar leaf; the current slot is lit.
void drawLayoutButtons(GUI& gui);
// Docking highlight at a window edge, the "+" popup and the dragged tab.
void drawPanelDragOverlays(GUI& gui);

}  // namespace gui::bottom_bar
