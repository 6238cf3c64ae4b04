/*
 * Draws the strip along the bottom of the window, with its project name, subpatch trail and layout
 * buttons, plus the overlays that float above the panels: the docking highlight, the "+" popup and
 * the dragged tab. Positions are recomputed on each call from the panel manager's rectangles and
 * the pointer. Most of it just reads state; the exceptions are closing a popup with nothing to
 * offer and handling a press on the trail. The trail is built by walking from the current
 * container up through its parents, and a press on one of its names changes the view and clears
 * the selection.
 */
#include "gui/panels/bottom_bar.h"

#include <algorithm>
#include <array>
#include <string>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "gui/panels/panels_state.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/native_dialog.h"

namespace gui::bottom_bar {

namespace {

using panel_wm::ContentKind;
using panel_wm::DropZoneKind;

// The numbers rise in the order the parts have to stack: bar, buttons, popup fill, outline and row
// text, then the dragged tab's box and its label.
constexpr uint32_t layer_bar = 11;
constexpr uint32_t layer_buttons = 13;
constexpr uint32_t layer_highlight = 210;
constexpr uint32_t layer_menu_fill = 210;
constexpr uint32_t layer_menu_outline = 211;
constexpr uint32_t layer_menu_rows = 212;
constexpr uint32_t layer_drag_box = 220;
constexpr uint32_t layer_drag_label = 221;
// Thickness of the strip outlined along a window edge, whatever the size of the drop zone behind
// it.
constexpr float edge_highlight = 80;

}  // namespace

void drawBar(PanelsState& gui) {
    // A zero width means the bar has no place in the layout, so nothing is drawn.
    if (gui.panels.bottom_bar_rect.w == 0) return;
    const float W = float(gui.panel_rect.w), H = float(gui.panel_rect.h);
    fillRectFixed(theme::bg, layer_bar, 0, H - bar_height, W, bar_height);
}

void drawLayoutButtons(PanelsState& gui) {
    const panel_wm::Rect& bar = gui.panels.bottom_bar_rect;
    if (bar.empty()) return;
    // The buttons are squares with a margin of 5 above and below. Widening before the subtraction
    // keeps it signed, so a bar of 10 or less gives a size the next test rejects.
    const int64_t s = int64_t(bar.h) - 10;
    if (s <= 0) return;
    const int64_t top = int64_t(bar.y) + 5;
    // Centres eight squares with seven gaps of 5, which make the 35. In a bar at x 0, 1000 wide
    // and 30 high, s is 20, the row is 195 wide and starts at 500 - 97 = 403; the second square
    // starts at 428.
    const int64_t first = int64_t(bar.x) + int64_t(bar.w / 2) - (8 * s + 35) / 2;
    const int32_t mx = gui.layout.mouse[0], my = gui.layout.mouse[1];
    // One height, taken from "A", serves for each digit so that the labels share a line.
    const float letter_height = measureTextFixed("A", 14).height;
    for (uint8_t i = 0; i < panel_wm::layout_slot_count; ++i) {
        const int64_t left = first + i * (s + 5);
        // The right and bottom edges are excluded, and the gaps between squares belong to no
        // button. This affects the colours alone; the press is not read here.
        const bool hovered = mx >= left && mx < left + s && my >= top && my < top + s;
        const bool current = i == gui.panels.current_layout;
        const float fx = float(left), fy = float(top), fs = float(s);
        const cairnlib::Color* label = &theme::mg;
        if (current) {
            fillRoundedRectFixed(theme::fg, layer_buttons, fx, fy, fs, fs, 2);
            label = &theme::bg;
        } else if (hovered) {
            fillRoundedRectFixed(theme::mg, layer_buttons, fx, fy, fs, fs, 2);
            label = &theme::fg;
        }
        const char digit[1] = {char('1' + i)};
        const std::string_view text(digit, 1);
        const float width = measureTextFixed(text, 14).width;
        cairnlib::drawTextFixed(text, *label, layer_buttons, fx + (fs - width) / 2, fy + (fs - letter_height) / 2 - 1,
                                14);
    }
}

void drawPanelDragOverlays(PanelsState& gui) {
    panel_wm::PanelWM& wm = gui.panels;
    const int32_t mx = gui.layout.mouse[0], my = gui.layout.mouse[1];

    // Window-edge docking highlight; the other zones are outlined by the panel walk.
    if (wm.tab_dragging && wm.press_leaf != panel_wm::no_node && !gui.panel_rect.empty()) {
        // Stops at the first edge zone under the pointer, so at most one highlight is drawn even
        // where zones overlap.
        for (uint8_t z = 0; z < wm.drop_zone_count && z < panel_wm::max_drop_zones; ++z) {
            const panel_wm::DropZone& zone = wm.drop_zones[z];
            if (!panel_wm::isEdgeZone(zone.zone) || !zone.contains(mx, my)) continue;
            float x = float(zone.x), y = float(zone.y), w = float(zone.w), h = float(zone.h);
            switch (zone.zone) {
            case DropZoneKind::edge_left: w = edge_highlight; break;
            case DropZoneKind::edge_right:
                // Moves the strip to the zone's far side: a zone at x 900 and 100 wide gives a
                // strip at 920, 80 wide. A zone thinner than 80 keeps its x, and the strip then
                // reaches past it. The bottom edge works the same way with y and h.
                if (w >= edge_highlight) x += w - edge_highlight;
                w = edge_highlight;
                break;
            case DropZoneKind::edge_top: h = edge_highlight; break;
            default:
                if (h >= edge_highlight) y += h - edge_highlight;
                h = edge_highlight;
                break;
            }
            cairnlib::drawRectangleOutlineFixed(theme::accent, layer_highlight, x, y, w, h, 3);
            break;
        }
    }

    // The "+" popup.
    if (wm.add_menu_leaf != panel_wm::no_node) {
        // The popup lists what offeredKinds returns now, and its height follows that count rather
        // than add_menu_rect's own height.
        std::array<ContentKind, panel_wm::add_menu_kinds.size()> offered{};
        const size_t count = wm.offeredKinds(offered);
        if (count == 0) {
            // With nothing to offer, the popup is closed here instead of staying open with no
            // rows.
            wm.add_menu_leaf = panel_wm::no_node;
        } else {
            const float x = float(wm.add_menu_rect.x), y = float(wm.add_menu_rect.y);
            const float w = float(wm.add_menu_rect.w);
            const float row_h = float(panel_wm::add_menu_row_height);
            fillRoundedRectFixed(theme::bg, layer_menu_fill, x, y, w, row_h * float(count), 4);
            roundedRectOutlineFixed(theme::mg, layer_menu_outline, x, y, w, row_h * float(count), 4, 1);
            for (size_t k = 0; k < count; ++k) {
                const float top = y + row_h * float(k);
                const std::string_view label = panel_wm::contentTitle(offered[k]);
                const TextExtent size = measureTextFixed(label, 12);
                // Rows meet without a gap, and the excluded lower edge keeps a pointer on the
                // border from lighting two of them.
                const bool hovered = float(mx) >= x && float(mx) < x + w && float(my) >= top && float(my) < top + row_h;
                cairnlib::drawTextFixed(label, hovered ? theme::fg_hi : theme::fg, layer_menu_rows, x + 10,
                                        top + (row_h - size.height) / 2, 12);
            }
        }
    }

    // The dragged tab follows the pointer.
    if (wm.tab_dragging && wm.press_leaf < panel_wm::pool_size &&
        wm.press_tab < wm.nodes[wm.press_leaf].tab_count) {
        // The leaf and tab were both checked against their bounds above, since the tab pressed at
        // the start of the drag may no longer exist.
        const std::string_view label = panel_wm::contentTitle(wm.nodes[wm.press_leaf].tabs[wm.press_tab].kind);
        const TextExtent size = measureTextFixed(label, 11);
        // Centres the box on the pointer: a label 44 wide gives a box of 60, which starts at 170
        // when the pointer is at 200. The box is 22 high, so its top lies 11 above.
        const float box_x = float(mx) - (size.width + 16) / 2, box_y = float(my) - 11;
        fillRectFixed(theme::accent, layer_drag_box, box_x, box_y, size.width + 16, 22);
        cairnlib::drawTextFixed(label, theme::bg, layer_drag_label, box_x + 8, box_y + (22 - size.height) / 2, 12);
    }
}

std::string_view projectName(std::string_view project_path) {
    if (project_path.empty()) return "Untitled";
    std::string_view name = fileNameOf(project_path);
    const size_t dot = name.rfind('.');
    // Cuts just the last extension, so "song.v2.json" becomes "song.v2". A leading dot is kept as
    // part of the name, because cutting there would leave nothing.
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    return name;
}

namespace {
// The installed lookup, else the GUI's own subpatch entries.
std::optional<SubpatchCrumb> lookupCrumb(const PanelsState& gui, uint16_t id) {
    if (subpatch_lookup) return subpatch_lookup(wholeGUI(gui), id);
    const auto it = gui.subpatches.find(id);
    if (it == gui.subpatches.end()) return std::nullopt;
    return SubpatchCrumb{it->second.parent_id, it->second.nameView()};
}
}  // namespace

// Gives the ids from the outermost subpatch down to the current one, without the top level, which
// is 0. If 7 lies in 3 and 3 lies at the top level, the walk collects 7, 3 and the reversal gives
// 3, 7.
BreadcrumbChain breadcrumbChain(const PanelsState& gui, uint16_t container) {
    BreadcrumbChain chain;
    if (container == 0) return chain;
    chain.ids[chain.count++] = container;
    uint16_t id = container;
    // The limit also ends the walk if parents form a loop. In a deeper nesting the outermost
    // levels are the ones left out, since the walk starts from the inside.
    while (chain.count < max_breadcrumbs) {
        const auto entry = lookupCrumb(gui, id);
        // An id without an entry stays in the chain but ends the walk, as its parent is unknown.
        if (!entry || entry->parent == 0) break;
        id = entry->parent;
        chain.ids[chain.count++] = id;
    }
    std::reverse(chain.ids.begin(), chain.ids.begin() + ptrdiff_t(chain.count));
    return chain;
}

void drawProjectNameAndBreadcrumbs(PanelsState& gui) {
    const float H = float(gui.panel_rect.h);
    // The clickable band is 20 high and surrounds the text: with H at 800 it runs from 772.5 to
    // 792.5, and the text starts at 776.5.
    const float text_y = H - 23.5f, hot_top = H - 27.5f, hot_bottom = H - 7.5f;
    const auto hot = [&](float x, float width) {
        return gui.mouse[0] >= x && gui.mouse[0] <= x + width && gui.mouse[1] >= hot_top &&
               gui.mouse[1] <= hot_bottom;
    };
    const auto navigate = [&](uint16_t view) {
        // Takes the press before the view changes, so the same click is not used again. The
        // selection goes too, because it was made in the view being left.
        gui.takePress(0);
        if (gui.subpatch_hooks.navigate_to_view) gui.subpatch_hooks.navigate_to_view(wholeGUI(gui), view);
        gui.selection.clear();
        gui.selection_rect = SelectionRect{};
    };

    const std::string_view name = projectName(gui.project_path);
    const float name_w = measureTextFixed(name, 12).width;
    cairnlib::drawTextFixed(name, theme::fg, layer_bar, 10, text_y, 12);
    const BreadcrumbChain chain = breadcrumbChain(gui, gui.container);
    // The project name leads to the top level and reacts only inside a subpatch; at the top level
    // the press is left for others.
    if (chain.count > 0 && gui.left_pressed && hot(10, name_w)) {
        navigate(0);
        // Returns at once because the chain was built for the view just left. The rest of the
        // trail is not drawn on this call.
        return;
    }
    const float separator_w = measureTextFixed(breadcrumb_separator, 12).width;
    float x = 10 + name_w;
    for (size_t i = 0; i < chain.count; ++i) {
        cairnlib::drawTextFixed(breadcrumb_separator, theme::fg, layer_bar, x, text_y, 12);
        x += separator_w;
        const auto entry = lookupCrumb(gui, chain.ids[i]);
        // A missing entry leaves its separator standing but adds no name and cannot be clicked.
        if (!entry) continue;
        const float w = measureTextFixed(entry->name, 12).width;
        cairnlib::drawTextFixed(entry->name, theme::fg, layer_bar, x, text_y, 12);
        // The last name is the view already shown, so it is drawn but does not react to a press.
        if (i + 1 < chain.count && gui.left_pressed && hot(x, w)) {
            navigate(chain.ids[i]);
            return;
        }
        x += w;
    }
}

}  // namespace gui::bottom_bar
