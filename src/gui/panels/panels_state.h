#pragma once
// The record of the panels around the canvas: the top bar with its menu and boxes,
// the transport, the help overlay and the sidebar. Extends the project's record; the bars, the
// overlays and the preset dialogs take it. The last record below the GUI root (see
// FrameInput). Main thread only.
#include <cstdint>

#include "gui/panels/sidebar_new.h"
#include "gui/panels/topbar.h"
#include "gui/panels/transport_controls.h"
#include "gui/project/project_state.h"

namespace gui {

struct PanelsState : ProjectState {
    // --- Modal boxes: while one is shown the canvas and the panels take no input -----
    uint8_t save_as_open = 0;   // the Save Project As box
    uint8_t confirm_open = 0;   // the unsaved-changes confirmation
    uint8_t confirm_kind = 0;   // what it guards (topbar::ConfirmKind): new, load, quit
    uint8_t help_open = 0;      // the help overlay
    float help_scroll = 0;      // 0..help_scroll_max
    uint8_t help_dragging = 0;  // the overlay's scroll bar follows the held left button
    float help_drag_press_y = 0, help_drag_start = 0;
    static constexpr float help_scroll_max = 2216;

    topbar::TopBarState top_bar;                    // the menu and the Save Project As field
    transport_controls::TransportState transport;  // value mirrors, their drag, Space's timing
    sidebar_new::Sidebar sidebar;                  // the browser panel (sidebar_new.h)
};

}  // namespace gui
