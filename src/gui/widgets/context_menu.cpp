/*
 * Lays out, hit-tests and paints one pop-up menu whose state sits in two globals, g_menu and
 * g_scroll_items. showScrollable copies the rows in and works out the panel's size and place;
 * update turns a frame's mouse, wheel and key input into a scroll step, a close or a chosen row;
 * draw paints from the same state. The hit test and the painting walk the rows separately with the
 * same extents, so a change of row geometry has to reach both. The hover highlight follows the
 * mouse of the last update, so update belongs before draw in a frame.
 */
#include "gui/widgets/context_menu.h"

#include <algorithm>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "gui/widgets/frame_input.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::context_menu {

MenuState g_menu;
MenuItem g_scroll_items[max_list_rows];

namespace {

constexpr float margin = 4;  // above the first row and below the last
constexpr float row_height = 22;
constexpr float separator_height = 9;
constexpr float text_size = 14;
constexpr float text_left = 10;
constexpr float min_width = 130;
constexpr int key_escape = 256;

// Header rows alone go through this; list rows are counted at row_height in sizing, hit test and
// drawing, so a separator flag on a list row does not shrink it.
float rowExtent(const MenuItem& item) { return item.separator ? separator_height : row_height; }

// The inner min keeps the unsigned subtraction from wrapping if scroll were past the end. 20 rows
// scrolled to 12 show 8; a list of 5 shows 5.
size_t visibleListRows() {
    return std::min<size_t>(visible_list_rows, g_menu.list_count - std::min<size_t>(g_menu.scroll, g_menu.list_count));
}

bool insidePanel(float mx, float my) {
    return mx >= g_menu.x && mx <= g_menu.x + g_menu.width && my >= g_menu.y && my <= g_menu.y + g_menu.height;
}

// The row under (mx, my), walking the rows as they are drawn: an enabled, non-separator
// row whose span holds my (edges included, the upper row winning a shared edge).
std::optional<uint32_t> rowAt(float my) {
    // With y = 100 and a header of one plain row and one separator, the row spans 104..126, the
    // separator 126..135 and the first list row 135..157. A press at 130 therefore finds nothing.
    float top = g_menu.y + margin;
    for (uint8_t i = 0; i < g_menu.header_count; ++i) {
        const MenuItem& item = g_menu.header[i];
        const float extent = rowExtent(item);
        // A row that cannot be chosen does not end the walk, so an edge it shares with an enabled
        // row below goes to that row.
        if (!item.separator && item.enabled && my >= top && my <= top + extent) return i;
        top += extent;
    }
    const size_t shown = visibleListRows();
    for (size_t r = 0; r < shown; ++r) {
        // j counts from the start of the list, not of the visible part, so the result does not
        // depend on scrolling: with 2 header rows and scroll 3, the third visible row has j = 5
        // and returns 7.
        const size_t j = g_menu.scroll + r;
        if (g_scroll_items[j].enabled && my >= top && my <= top + row_height) {
            return uint32_t(g_menu.header_count + j);
        }
        top += row_height;
    }
    return std::nullopt;
}

}  // namespace

bool isOpen() { return g_menu.open; }

void close() { g_menu.open = false; }

void showScrollable(std::span<const MenuItem> header, std::span<const MenuItem> list, float x, float y) {
    if (header.size() > max_header_rows || list.size() > max_list_rows) {
        graph::message_log::warning("context menu: {} header and {} list rows given; showing at most {} and {}",
                                    header.size(), list.size(), max_header_rows, max_list_rows);
    }
    // Clamping comes before the narrowing to 8 bits; a size of 300 cast directly would become 44.
    g_menu.header_count = uint8_t(std::min(header.size(), max_header_rows));
    std::copy_n(header.begin(), g_menu.header_count, g_menu.header);
    g_menu.list_count = uint8_t(std::min(list.size(), max_list_rows));
    std::copy_n(list.begin(), g_menu.list_count, g_scroll_items);
    // An offset left from a longer list could lie past the end of this one.
    g_menu.scroll = 0;

    const bool scrolls = g_menu.list_count > visible_list_rows;
    float width = min_width;
    for (uint8_t i = 0; i < g_menu.header_count; ++i) {
        if (!g_menu.header[i].separator) {
            width = std::max(width, measureTextFixed(g_menu.header[i].label, text_size).width + 20);
        }
    }
    for (uint8_t j = 0; j < g_menu.list_count; ++j) {
        // The 20 is text_left on both sides; a scrolling list gets 5 more for the thumb that draw
        // puts at the right edge.
        width = std::max(width, measureTextFixed(g_scroll_items[j].label, text_size).width + 20 + (scrolls ? 5 : 0));
    }
    float height = 2 * margin;
    for (uint8_t i = 0; i < g_menu.header_count; ++i) height += rowExtent(g_menu.header[i]);
    // For a plain header row, a separator and 12 list rows the height is 8 + 22 + 9 + 8 * 22 =
    // 215.
    height += row_height * float(std::min<size_t>(g_menu.list_count, visible_list_rows));

    const auto& view = cairnlib::renderer::g_view;
    const float ui = view.ui_scale > 0 ? view.ui_scale : 1.0f;
    const float window_w = float(view.viewport_width) / ui, window_h = float(view.viewport_height) / ui;
    g_menu.width = width;
    g_menu.height = height;
    g_menu.x = std::min(x, window_w - width);
    // A menu that would cross the bottom is moved up: height 215 at y = 500 in a 600 high window
    // lands at 385. One taller than the window starts at 0, which keeps its first rows in view.
    g_menu.y = y + height > window_h ? window_h - height : y;
    if (g_menu.y < 0) g_menu.y = 0;
    g_menu.open = true;
}

std::optional<uint32_t> update(FrameInput& gui) {
    if (!g_menu.open) return std::nullopt;
    const float mx = gui.mouse[0], my = gui.mouse[1];
    g_menu.hover_x = mx;
    g_menu.hover_y = my;

    // Escape is served ahead of the mouse, so a left press in the same frame chooses nothing and
    // stays untaken.
    if (cairnlib::input::keyPressed(key_escape)) {
        cairnlib::input::consumeKey(key_escape);
        g_menu.open = false;
        return std::nullopt;
    }
    const bool inside = insidePanel(mx, my);
    if (g_menu.list_count > visible_list_rows && gui.scroll != 0 && inside) {
        // The largest offset that still fills the view, 12 for 20 rows. The scroll amount counts
        // only by its sign: one row per update.
        const uint32_t last = g_menu.list_count - uint32_t(visible_list_rows);
        if (gui.scroll > 0) {
            g_menu.scroll = std::min(g_menu.scroll + 1, last);
        } else if (g_menu.scroll > 0) {
            --g_menu.scroll;
        }
        // Zeroed even when the list is already at an end, so that the wheel does not go on to move
        // something else.
        gui.scroll = 0;
    }
    if (gui.left_pressed) {
        gui.takePress(0);
        // rowAt reads only geometry and rows, not the open flag, so closing first is fine. A press
        // on a separator, a disabled row or the margin closes the menu without a choice.
        g_menu.open = false;
        if (!inside) return std::nullopt;
        return rowAt(my);
    }
    if ((gui.right_pressed || gui.middle_pressed) && !inside) g_menu.open = false;
    return std::nullopt;
}

void draw() {
    if (!g_menu.open) return;
    const float x = g_menu.x, w = g_menu.width;
    fillRoundedRectFixed(theme::bg, menu_layer, x, g_menu.y, w, g_menu.height, 4);
    roundedRectOutlineFixed(theme::mg, menu_layer, x, g_menu.y, w, g_menu.height, 4, 1);

    const auto label = [&](const MenuItem& item, float top) {
        const bool hovered = g_menu.hover_x >= x && g_menu.hover_x <= x + w && g_menu.hover_y >= top &&
                             g_menu.hover_y <= top + row_height;
        const cairnlib::Color& color = !item.enabled ? theme::mg : hovered ? theme::fg_hi : theme::fg;
        const float height = measureTextFixed(item.label, text_size).height;
        cairnlib::drawTextFixed(item.label, color, menu_layer, x + text_left, top + (row_height - height) / 2,
                                text_size);
    };
    float top = g_menu.y + margin;
    for (uint8_t i = 0; i < g_menu.header_count; ++i) {
        const MenuItem& item = g_menu.header[i];
        if (item.separator) {
            cairnlib::drawLineFixed(theme::mg, menu_layer, x + 8, top + 4.5f, x + w - 8, top + 4.5f, 1);
        } else {
            label(item, top);
        }
        top += rowExtent(item);
    }
    const float list_top = top;
    const size_t shown = visibleListRows();
    for (size_t r = 0; r < shown; ++r) {
        label(g_scroll_items[g_menu.scroll + r], top);
        top += row_height;
    }
    if (g_menu.list_count > visible_list_rows) {
        const float count = float(g_menu.list_count), visible = float(visible_list_rows);
        const float list_height = row_height * visible;
        // The thumb covers the visible share of the list height of 176: with 16 rows it is 88
        // long, and at the last offset, 8, it starts at 88 and ends flush with the list.
        fillRoundedRectFixed(theme::mg, menu_layer, x + w - 6, list_top + list_height * float(g_menu.scroll) / count,
                             3, list_height * visible / count, 1.5f);
    }
}

}  // namespace gui::context_menu
