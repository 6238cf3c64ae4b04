#pragma once
// The record of the docked panels: the panel tree, the split state its walks keep,
// and the window's rectangle. Extends the frame's input; the panel tree's walks take
// it. Part of the GUI root (see FrameInput). Main thread only.
#include "gui/docking/panel_wm.h"
#include "gui/widgets/frame_input.h"

namespace gui {

struct WindowLayout : FrameInput {
    panel_wm::PanelWM panels;
    panel_wm::Rect panel_rect;  // the root rectangle: the logical window in UI units
    panel_wm::LayoutEngine layout;

    // The panel tree's root region for this frame's walks.
    panel_wm::Region rootRegion() {
        return panel_wm::Region{0, &layout, panel_rect.x, panel_rect.y, panel_rect.w, panel_rect.h};
    }
};

}  // namespace gui
