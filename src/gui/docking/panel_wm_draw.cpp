// Panel drawing: leaf backgrounds, tab strips with titles and close glyphs, the "+"
// button, frame lines, collapsed strips with their grip, clipped content and the
// docking outline under a dragged tab. Splits draw nothing: the frame lines of the
// leaves separate the panels and a split bar shows only through the resize cursor.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "gui/docking/window_layout.h"
#include "gui/docking/panel_wm.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::panel_wm {

namespace {

constexpr uint32_t layer_background = 3;
constexpr uint32_t layer_strip = 4;
constexpr uint32_t layer_labels = 5;
constexpr uint32_t layer_collapsed = 11;
constexpr uint32_t layer_frame = 12;
constexpr uint32_t layer_grip = 13;
constexpr uint32_t layer_underline = 13;
constexpr uint32_t layer_dock_outline = 210;
constexpr std::string_view close_glyph = "\xC3\x97";  // U+00D7
constexpr std::string_view ellipsis = "...";
// A shortened title holds at most 29 bytes plus the three dots; no terminator is needed because
// string_view carries the length.
constexpr size_t title_buffer_size = 32;

// Unsigned sizes would wrap: a leaf 0 units wide is not treated as collapsed, and its width minus
// 2 units of border would come out as 4294967294. This gives 0 instead.
uint32_t saturatingSub(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

void frameLine(float x1, float y1, float x2, float y2) {
    cairnlib::drawLineFixed(theme::mg, layer_frame, x1, y1, x2, y2, 1);
}

void dockOutline(float x, float y, float w, float h) {
    cairnlib::drawRectangleOutlineFixed(theme::accent, layer_dock_outline, x, y, w, h, 3);
}

// True where a band along the border of the panel area covers the mouse. Those zones stand first
// in the list and win the drop, so walkDraw holds back the outline of the leaf underneath.
bool inEdgeZone(const PanelWM& wm, int32_t mx, int32_t my) {
    for (uint8_t z = 0; z < wm.drop_zone_count && z < max_drop_zones; ++z) {
        if (isEdgeZone(wm.drop_zones[z].zone) && wm.drop_zones[z].contains(mx, my)) return true;
    }
    return false;
}

// The longest byte prefix of the title that fits the area with "..." appended, the
// whole title when it fits, or nothing.
std::string_view fitTitle(std::string_view title, float area, char (&buffer)[title_buffer_size]) {
    if (measureTextFixed(title, 12).width <= area) return title;
    for (size_t keep = title.size(); keep-- > 0;) {
        // Skips cuts the buffer can't hold: for a title of 40 bytes that does not fit, the first
        // one measured keeps 29.
        if (keep + ellipsis.size() > title_buffer_size) continue;
        std::memcpy(buffer, title.data(), keep);
        std::memcpy(buffer + keep, ellipsis.data(), ellipsis.size());
        // The view points into the caller's buffer, which must stay alive and unchanged until the
        // text is drawn.
        const std::string_view shortened(buffer, keep + ellipsis.size());
        if (measureTextFixed(shortened, 12).width <= area) return shortened;
    }
    return {};
}

}  // namespace

// Hands each split's two regions down to its children and paints on reaching a leaf. The strip,
// button and zone arithmetic below repeats that of leafInput, so a change to one must be made in
// the other or clicks land beside what is shown.
void PanelWM::walkDraw(WindowLayout& gui, const Region& region, uint8_t n) {
    if (n >= pool_size) return;
    PanelNode& node = nodes[n];
    if (node.is_split) {
        const SplitRegions parts = splitLayout(region, node, n);
        walkDraw(gui, parts.first, node.first);
        walkDraw(gui, parts.second, node.second);
        return;
    }
    // executePending reads this width or height when a panel with a single tab moves into a new
    // split, so it is stored before any of the early returns below.
    node.rect = region.rect();
    const int32_t mx = gui.layout.mouse[0], my = gui.layout.mouse[1];
    const int32_t x = region.x, y = region.y;
    const uint32_t w = region.w, h = region.h;
    const float fx = float(x), fy = float(y), fw = float(w), fh = float(h);
    const bool dragging_tab = tab_dragging && press_leaf != no_node;

    // A leaf without a tab strip: its content is drawn by the GUI root.
    if (node.hide_tab_strip) {
        if (dragging_tab && press_leaf != n && w >= 40 && h >= 40 && !inEdgeZone(*this, mx, my) &&
            node.rect.contains(mx, my)) {
            // Same quarters as the zones leafInput records, capped at 80 units: a 1000 by 200 leaf
            // gets side bands of 80 and top and bottom bands of 50. Top and bottom are tested
            // first, so a corner belongs to them, as it does in the zone list.
            const uint32_t qw = std::min(w / 4, 80u), qh = std::min(h / 4, 80u);
            if (my < y + int32_t(qh)) {
                dockOutline(fx, fy, fw, float(qh));
            } else if (my >= y + int32_t(h - qh)) {
                dockOutline(fx, fy + float(h - qh), fw, float(qh));
            } else if (mx < x + int32_t(qw)) {
                dockOutline(fx, fy, float(qw), fh);
            } else if (mx >= x + int32_t(w - qw)) {
                dockOutline(fx + float(w - qw), fy, float(qw), fh);
            }
        }
        if (gui.left_pressed && node.rect.contains(mx, my)) gui.takePress(0);
        return;
    }

    const float area_bottom = float(draw_rect.y) + float(draw_rect.h);
    const float area_right = float(draw_rect.x) + float(draw_rect.w);
    // With the panel area ending at 800, a leaf whose lower edge lies at 763 or beyond draws a
    // line there. The right line is left out for a leaf that reaches the area's right border.
    const bool bottom_line = fy + fh >= area_bottom - 37;
    const bool right_line = fx + fw < area_right;

    // A leaf a split has collapsed: a narrow strip with a three-dot grip.
    const bool collapsed_h = h >= 1 && h <= 34;
    const bool collapsed_w = w >= 1 && w <= 34;
    if (collapsed_h || collapsed_w) {
        fillRectFixed(theme::bg, layer_collapsed, fx, fy, fw, fh);
        frameLine(fx, fy, fx + fw, fy);
        if (bottom_line) frameLine(fx, fy + fh, fx + fw, fy + fh);
        if (right_line) frameLine(fx + fw, fy, fx + fw, fy + fh);
        const float cx = fx + fw / 2, cy = fy + fh / 2;
        for (int k = 0; k < 3; ++k) {
            // Three 3-unit dots 8 apart span 19 units, from 9.5 before the centre to 9.5 after it.
            // The row runs sideways when the height is collapsed, even if the width is too.
            if (collapsed_h) {
                fillRectFixed(theme::fg, layer_grip, cx - 9.5f + 8.0f * float(k), cy - 1.5f, 3, 3);
            } else {
                fillRectFixed(theme::fg, layer_grip, cx - 1.5f, cy - 9.5f + 8.0f * float(k), 3, 3);
            }
        }
        return;
    }

    // Geometry of a leaf with a tab strip.
    const uint32_t iw = saturatingSub(w, 2);
    // A low leaf shortens the strip first and the content gets what remains, 0 at worst. leafInput
    // writes the same layout as plain numbers, 28 for the strip and y + 29 for the content, so
    // tab_strip_height can't change alone.
    const uint32_t sh = std::min(saturatingSub(h, 2), tab_strip_height);
    const float sb = fy + 1 + float(sh);
    const uint32_t ch = saturatingSub(h, 2) - sh;
    const ContentRect content{fx + 1, sb, float(iw), float(ch)};
    const Tab* active = node.activeTab();

    // 1-2. Background (kept off the root-drawn kinds, whose content is already there) and strip.
    if (!active || !isRootDrawn(active->kind)) fillRectFixed(theme::bg, layer_background, fx, fy, fw, fh);
    fillRectFixed(theme::bg, layer_strip, fx + 1, fy + 1, float(iw), float(sh));

    // 3. The "+" button.
    const int64_t plus_x = int64_t(x) + 1 + (int64_t(w) - 26);
    const bool plus_hovered = Rect{int32_t(plus_x), y + 1, 24, sh}.contains(mx, my);
    {
        const TextExtent plus = measureTextFixed("+", 14);
        cairnlib::drawTextFixed("+", plus_hovered || add_menu_leaf == n ? theme::fg : theme::mg, layer_labels,
                                float(plus_x) + (24 - plus.width) / 2, fy + 1 + (float(sh) - plus.height) / 2 - 2,
                                14);
    }

    // 4. Tabs.
    if (node.tab_count > 0) {
        // At w = 300 three tabs get 274 / 3 = 91 units each; two tabs at w = 500 would get 237 and
        // stop at 140. A share of 19 or less drops the close glyph, and leafInput uses the same
        // test.
        const int64_t share = std::max<int64_t>(int64_t(w) - 26, 0) / node.tab_count;
        const int64_t tw = std::min<int64_t>(share, 140);
        const bool has_close = share > 19;
        const float close_width = has_close ? 16.0f : 0.0f;
        const float title_area = std::max(float(tw) - close_width - 6, 0.0f);
        const float letter_height = measureTextFixed("A", 12).height;
        int64_t tx = int64_t(x) + 1;
        // The one-unit gaps come on top of the shares, so a crowded strip can run into the "+"
        // button; tabs that would start at or past it are left out.
        for (uint8_t i = 0; i < node.tab_count && i < max_tabs && tx < plus_x; ++i) {
            const bool is_active = i == node.active_tab;
            const bool hovered = Rect{int32_t(tx), y + 1, uint32_t(tw), sh}.contains(mx, my);
            const cairnlib::Color& color = is_active || hovered ? theme::fg : theme::mg;
            const float ftx = float(tx), ftw = float(tw);
            if (is_active) {
                cairnlib::drawLineFixed(theme::fg, layer_underline, ftx, sb - 1.5f, ftx + ftw, sb - 1.5f, 2);
            }
            if (title_area >= 16) {
                char buffer[title_buffer_size];
                const std::string_view title = fitTitle(contentTitle(node.tabs[i].kind), title_area, buffer);
                if (!title.empty()) {
                    const float width = measureTextFixed(title, 12).width;
                    cairnlib::drawTextFixed(title, color, layer_labels, ftx + 6 + (title_area - width) / 2,
                                            fy + 1 + (float(sh) - letter_height) / 2, 12);
                }
            }
            if (has_close) {
                const TextExtent glyph = measureTextFixed(close_glyph, 14);
                cairnlib::drawTextFixed(close_glyph, color, layer_labels, ftx + ftw - 8 - glyph.width / 2,
                                        fy + 1 + (float(sh) - glyph.height) / 2 - 2, 14);
            }
            tx = int64_t(x) + 1 + int64_t(i + 1) * (tw + 1);
        }
    }

    // 5. Content.
    if (active) {
        const ContentKind kind = active->kind;
        if (!isRootDrawn(kind)) {
            const MinSize min = minContentSize(kind);
            if (iw < min.w || ch < min.h) {
                const TextExtent text = measureTextFixed(too_small_text, 12);
                cairnlib::drawTextFixed(too_small_text, theme::mg, layer_labels,
                                        content.x + (content.w - text.width) / 2,
                                        content.y + (content.h - text.height) / 2, 12);
            } else {
                const auto& view = cairnlib::renderer::g_view;
                const float ui = view.ui_scale, cs = view.content_scale;
                // The scissor box counts from the bottom of the target, so the lower edge is
                // turned over: with a content scale of 2, a target 1200 high, T = 100 and H = 300
                // it starts at 1200 - 800 = 400.
                const auto L = int32_t(ui * (fx + 1)), T = int32_t(ui * sb);
                const auto W = int32_t(ui * float(iw)), H = int32_t(ui * float(ch));
                // Flushing first keeps what was drawn earlier from being clipped; the flush after
                // the content sends it out while the scissor still applies.
                cairnlib::renderer::flushCommands();
                cairnlib::renderer::enableScissor(int32_t(cs * float(L)), view.target_height - int32_t(cs * float(T + H)),
                                                  int32_t(cs * float(W)), int32_t(cs * float(H)));
                dispatchContentDraw(gui, content, kind);
                cairnlib::renderer::flushCommands();
                cairnlib::renderer::disableScissor();
            }
        } else {
            dispatchContentDraw(gui, content, kind);
        }
    }

    // 6. Frame lines: there is no left or top line; the neighbour's right line and the strip line serve.
    frameLine(fx, sb, fx + fw, sb);
    if (bottom_line) frameLine(fx, fy + fh, fx + fw, fy + fh);
    if (right_line) frameLine(fx + fw, fy, fx + fw, fy + fh);

    // 7. The docking zone under a dragged tab.
    if (!dragging_tab || (press_leaf == n && node.tab_count < 2) || inEdgeZone(*this, mx, my)) return;
    const bool is_source = press_leaf == n;
    const Rect strip{x + 1, y + 1, iw, sh};
    const Rect content_rect{x + 1, int32_t(sb), iw, ch};
    // The source leaf offers its four quarters but not its strip or centre, matching the zones
    // handleInput skips on release.
    if (!is_source && strip.contains(mx, my)) {
        dockOutline(float(strip.x), float(strip.y), float(strip.w), float(strip.h));
    } else if (content_rect.contains(mx, my)) {
        // Unlike on a leaf without a strip, the quarters have no 80-unit cap: 398 by 270 of
        // content gives side bands of 99 and top and bottom bands of 67.
        const uint32_t qh = ch / 4, qw = iw / 4;
        const float cx = fx + 1;
        if (my < int32_t(sb) + int32_t(qh)) {
            dockOutline(cx, sb, float(iw), float(qh));
        } else if (my >= int32_t(sb) + int32_t(ch - qh)) {
            dockOutline(cx, sb + float(ch - qh), float(iw), float(qh));
        } else if (mx < x + 1 + int32_t(qw)) {
            dockOutline(cx, sb, float(qw), float(ch));
        } else if (mx >= x + 1 + int32_t(iw - qw)) {
            dockOutline(cx + float(iw - qw), sb, float(qw), float(ch));
        } else if (!is_source) {
            dockOutline(cx, sb, float(iw), float(ch));
        }
    }
}

}  // namespace gui::panel_wm
