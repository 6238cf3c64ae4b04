#pragma once
// One axis of a scrollable, zoomable view, held as the visible window of its content
// in normalised form: the view shows the content between the fractions start and end
// of 0..1. Every frame the owner describes the axis and calls updateAxis, which
// repairs the window, draws the axis's scrollbar or zoom bar and handles dragging it;
// wheel zoom calls zoomAt. A content position c is then drawn at
// view_pos + (c - start x content) x view_size / ((end - start) x content).
// Main thread only; nothing allocates.
#include <cstdint>

namespace gui {
struct FrameInput;
}

namespace gui::scroll_view {

enum class Bar : uint8_t { none = 0, scrollbar = 1, zoom_bar = 2 };  // 3 acts as 2

struct AxisOpts {
    float content = 0;       // content size in content units; must be > 0
    float view_pos = 0;      // UI units along the axis
    float view_size = 0;     // UI units; must be > 0
    float unit_px = 0;       // fixed-scale axis: UI units per content unit; <= 0 shows everything
    float min_unit_px = 0;   // zoom limits, UI units per content unit
    float max_unit_px = 0;
    float bar_cross = 0;     // the bar's position across the axis
    float bar_thickness = 0;
    float bar_pos = -1;      // the bar's start along the axis; below 0 means view_pos
    float bar_len = 0;       // the bar's length; 0 or less means view_size
    uint8_t zoomable = 0;    // the span is the user's; otherwise it follows from unit_px
    uint8_t bar = 0;         // Bar
    uint8_t vertical = 0;
};

struct ScrollView {
    float start = 0;
    float end = 0;
    float last_view_size = 0;     // 0 = none seen yet
    float last_content_size = 0;

    // Called once per frame per axis from the owner's draw code, before the owner
    // uses start and end. Sizes of 0 or less leave the view alone for the frame.
    void updateAxis(FrameInput& gui, const AxisOpts& opts, uint32_t layer);
    // Zooms about the mouse (UI units along the axis): the content under it stays
    // under it unless the window meets an end of the content. factor > 1 zooms in.
    void zoomAt(const AxisOpts& opts, float factor, float mouse);
};

// The scrollbar drag: which view, the mouse along the axis and the start at the press.
struct ScrollbarDrag {
    const ScrollView* view = nullptr;
    bool active = false;
    float saved_mouse = 0;
    float saved_start = 0;
};
extern ScrollbarDrag g_scrollbar_drag;

}  // namespace gui::scroll_view
