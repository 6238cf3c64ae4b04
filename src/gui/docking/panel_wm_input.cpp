// The panel input pass: pending tab operations, the "+" popup, layout slots, tab
// presses, drags with their docking zones, and the input walk that hands each
// leaf's content its input.
#include <algorithm>
#include <cmath>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "gui/docking/window_layout.h"
#include "gui/docking/panel_wm.h"

namespace gui::panel_wm {

namespace {

constexpr int32_t edge_zone_extent = 40;
constexpr int32_t drag_start_distance = 5;

// Replaces child `from` of `parent` (or the root when parent is no_node) by `to`.
void replaceChild(PanelWM& wm, uint8_t parent, uint8_t from, uint8_t to) {
    // Mends only the downward link. The caller must set the parent of the new child itself, and
    // when the old one is not a child of this parent nothing changes.
    if (parent == no_node) {
        wm.root = to;
        return;
    }
    PanelNode& p = wm.nodes[parent];
    if (p.first == from) {
        p.first = to;
    } else if (p.second == from) {
        p.second = to;
    }
}

}  // namespace

// Picks the node an edge drop will split. It steps past splits with a fixed-size side into the
// other child, so that side keeps its place. At the first flexible split, edge_left gives the
// first child of a side-by-side split, but for a stacked one the split itself, so the new panel
// stands beside the whole stack. The result can therefore be a split as well as a leaf.
uint8_t PanelWM::edgeTarget(DropZoneKind zone) const {
    uint8_t n = root;
    // A tree has at most 31 nodes; the bound keeps a malformed one from looping.
    for (size_t depth = 0; depth < pool_size && n < pool_size; ++depth) {
        const PanelNode& node = nodes[n];
        if (!node.is_split) return node.hide_tab_strip ? no_node : n;
        if (node.fixed_size != 0) {
            n = node.fixed_first ? node.second : node.first;
            continue;
        }
        const bool is_stacked = node.direction == stacked;
        switch (zone) {
        case DropZoneKind::edge_left: return is_stacked ? n : node.first;
        case DropZoneKind::edge_right: return is_stacked ? n : node.second;
        case DropZoneKind::edge_top: return is_stacked ? node.first : n;
        case DropZoneKind::edge_bottom: return is_stacked ? node.second : n;
        default: return no_node;
        }
    }
    return no_node;
}

// Works from the raw cursor in g_input, which must be divided by the interface scale to meet the
// rect's units: 300 at a scale of 1.5 becomes 200. With an empty canvas rect the answer is false.
bool PanelWM::mouseInCanvas() const {
    if (active_canvas_rect.empty()) return false;
    const float ui = cairnlib::renderer::g_view.ui_scale;
    const auto& in = cairnlib::input::g_input;
    return active_canvas_rect.contains(int32_t(in.cursor_x / ui), int32_t(in.cursor_y / ui));
}

// Shifts the later tabs left over the closed one. When the last tab goes, the leaf and its parent
// split are both released and the sibling moves up into the split's place, so a caller must not
// rely on either index afterwards.
void PanelWM::doCloseTab(uint8_t leaf, uint8_t i) {
    if (leaf >= pool_size) return;
    PanelNode& node = nodes[leaf];
    if (node.tab_count == 0 || i >= node.tab_count) return;
    for (uint8_t t = i; t + 1 < node.tab_count; ++t) node.tabs[t] = node.tabs[t + 1];
    node.tabs[node.tab_count - 1] = Tab{};
    --node.tab_count;
    if (node.tab_count > 0) {
        if (node.active_tab >= node.tab_count) node.active_tab = node.tab_count - 1;
        return;
    }
    const uint8_t p = node.parent;
    if (p >= pool_size) return;  // the root stays as an empty leaf
    PanelNode& parent = nodes[p];
    const uint8_t sibling = parent.first == leaf ? parent.second : parent.first;
    if (sibling >= pool_size) return;
    nodes[sibling].parent = parent.parent;
    replaceChild(*this, parent.parent, p, sibling);
    node.used = false;
    parent.used = false;
    if (focused == leaf) {
        // Focus must name a leaf, so it follows first children down from a sibling that is a
        // split.
        uint8_t f = sibling;
        for (size_t depth = 0; depth < pool_size && f < pool_size && nodes[f].is_split; ++depth) f = nodes[f].first;
        focused = f;
    }
}

// Applies the operation stored during the previous handleInput. Waiting until then keeps the tree
// from changing under walkInput, which is still in the middle of its nodes when a close button is
// pressed.
void PanelWM::executePending() {
    const PanelOp op = pending;
    const uint8_t L = op.leaf, T = op.tab, N = op.target;
    const bool both_used = L < pool_size && N < pool_size && nodes[L].used && nodes[N].used;
    switch (op.kind) {
    case PanelOpKind::none: return;
    case PanelOpKind::close_tab: doCloseTab(L, T); return;
    case PanelOpKind::merge_or_swap:
        if (!both_used || L == N) return;
        // For this kind the direction field is no split direction: 1 merges the one tab into the
        // target, 0 swaps the two whole panels with all their tabs.
        if (op.direction == 1) {
            PanelNode& target = nodes[N];
            if (target.is_split || target.tab_count >= max_tabs || T >= nodes[L].tab_count) return;
            // The copy comes before the close, which shifts the source's tabs and may release the
            // whole leaf.
            target.tabs[target.tab_count] = nodes[L].tabs[T];
            target.active_tab = target.tab_count++;
            focused = N;
            doCloseTab(L, T);
        } else {
            const uint8_t pl = nodes[L].parent, pn = nodes[N].parent;
            // Siblings need their own case. With first = L and second = N, the two replacements
            // below would set first to N and then straight back to L, leaving the order as it was.
            if (pl == pn && pl < pool_size) {
                std::swap(nodes[pl].first, nodes[pl].second);
            } else {
                replaceChild(*this, pl, L, N);
                replaceChild(*this, pn, N, L);
                nodes[L].parent = pn;
                nodes[N].parent = pl;
            }
        }
        return;
    case PanelOpKind::split_leaf:
    case PanelOpKind::split_edge: {
        if (!both_used || nodes[L].is_split || T >= nodes[L].tab_count) return;
        // Splitting a leaf off itself needs a tab to stay behind. An edge drop passes even with
        // one tab: the new leaf takes it, the emptied one closes, and the new leaf moves up into
        // the old place.
        if (op.kind == PanelOpKind::split_leaf && L == N && nodes[L].tab_count < 2) return;
        const auto d = allocNode();
        if (!d) return;
        // Docking needs two nodes, the new leaf and the split above it; if the second can't be
        // had, the first is given back and the tree stays as it was.
        const auto s = allocNode();
        if (!s) {
            nodes[*d].used = false;
            return;
        }
        PanelNode& leaf = nodes[*d];
        leaf.tabs[0] = nodes[L].tabs[T];
        leaf.tab_count = 1;
        const uint8_t old_parent = nodes[N].parent;
        PanelNode& split = nodes[*s];
        split.is_split = true;
        split.parent = old_parent;
        split.direction = op.direction;
        // With after set the new leaf becomes the second child, to the right or below. N, which
        // may itself be a split, becomes the other child with everything under it.
        split.first = op.after ? N : *d;
        split.second = op.after ? *d : N;
        if (nodes[L].tab_count == 1) {
            // The whole panel moves and keeps its size.
            split.initial_size = op.direction == side_by_side ? nodes[L].rect.w : nodes[L].rect.h;
        }
        // Tells which child initial_size belongs to: the new leaf, which is first unless after is
        // set.
        split.initial_size_first = !op.after;
        nodes[N].parent = *s;
        leaf.parent = *s;
        replaceChild(*this, old_parent, N, *s);
        focused = *d;
        // Must come last: if L and N are siblings, closing L lifts the new split into their
        // parent's place, and that works only once N hangs below it.
        doCloseTab(L, T);
        return;
    }
    }
}

// A tab drag spans several calls: leafInput records the press, step 7 turns it into a drag, the
// release in step 5 stores an operation and the next call carries it out. The release reads the
// zones left by the previous call, so it has to come before they are rebuilt.
void PanelWM::handleInput(WindowLayout& gui) {
    // 1. What the previous frame decided.
    executePending();
    // Cleared right away, because the steps below store a new operation only when none is waiting.
    pending = PanelOp{};
    draw_rect = gui.panel_rect;
    const int32_t mx = gui.layout.mouse[0], my = gui.layout.mouse[1];
    const Region root_region = gui.rootRegion();

    // 2. The "+" popup takes the frame while it is open.
    if (add_menu_leaf != no_node) {
        // The operation just carried out may have released the leaf the popup belongs to.
        if (!isLiveLeaf(add_menu_leaf)) {
            add_menu_leaf = no_node;
        } else {
            if (gui.left_pressed) {
                if (!add_menu_rect.contains(mx, my)) {
                    add_menu_leaf = no_node;
                    gui.takePress(0);
                } else {
                    std::array<ContentKind, add_menu_kinds.size()> offered{};
                    // The popup's height was set from this list when it opened, so the division
                    // gives the entry's index. A row past the end, should the list have shrunk,
                    // adds nothing and leaves the popup open.
                    const size_t count = offeredKinds(offered);
                    const int32_t row = (my - add_menu_rect.y) / add_menu_row_height;
                    if (row >= 0 && size_t(row) < count) {
                        PanelNode& leaf = nodes[add_menu_leaf];
                        if (leaf.tab_count < max_tabs) {
                            leaf.tabs[leaf.tab_count] = Tab{offered[size_t(row)], no_view};
                            leaf.active_tab = leaf.tab_count++;
                            focused = add_menu_leaf;
                        }
                        add_menu_leaf = no_node;
                    }
                    gui.takePress(0);
                }
            }
            // Contents still get their input under an open popup, while layout switches and tab
            // drags wait until it is closed.
            drop_zone_count = 0;
            walkInput(gui, root_region, root);
            return;
        }
    }

    // 3. Ctrl+1..Ctrl+8.
    for (uint8_t k = 0; k < layout_slot_count; ++k) {
        // Counts on the layout slot actions having consecutive values.
        if (gui.action(Action(uint8_t(Action::layout_slot_1) + k))) switchLayout(k);
    }

    // 4. The bottom bar's layout buttons.
    if (gui.left_pressed && !bottom_bar_rect.empty()) {
        const int64_t X = bottom_bar_rect.x, Y = bottom_bar_rect.y;
        const int64_t W = bottom_bar_rect.w, H = bottom_bar_rect.h;
        const int64_t S = H - 10;
        // Centres eight square buttons with seven gaps of 5, 8 * S + 35 in all. A bar at x = 0,
        // 1000 wide and 30 high has S = 20 and B = 500 - 97 = 403, so the second button covers 428
        // up to 448; a press in a gap hits nothing.
        const int64_t B = X + W / 2 - (8 * S + 35) / 2;
        if (S > 0 && my >= Y + 5 && my < Y + 5 + S) {
            for (uint8_t k = 0; k < layout_slot_count; ++k) {
                const int64_t left = B + k * (S + 5);
                if (mx >= left && mx < left + S) {
                    switchLayout(k);
                    gui.takePress(0);
                    break;
                }
            }
        }
    }

    // 5. A tab press in progress: drop on release, edge zones while held.
    if (press_leaf != no_node) {
        if (gui.left_released) {
            if (tab_dragging && pending.kind == PanelOpKind::none && drop_zone_count > 0) {
                // The first zone that matches wins, so the order of recording is the priority:
                // edges of the area, then for a leaf with tabs its strip, its quarters and last
                // the centre.
                for (uint8_t z = 0; z < drop_zone_count; ++z) {
                    const DropZone& zone = drop_zones[z];
                    if (zone.leaf >= pool_size || !nodes[zone.leaf].used || !zone.contains(mx, my)) continue;
                    // On its own leaf a tab can't merge or swap, and a quarter needs a second tab
                    // to stay behind; a skipped zone lets the search go on.
                    if (zone.leaf == press_leaf && !isEdgeZone(zone.zone)) {
                        if (zone.zone == DropZoneKind::tab_strip || zone.zone == DropZoneKind::centre) continue;
                        if (press_leaf < pool_size && nodes[press_leaf].tab_count < 2) continue;
                    }
                    // Indexed by the numeric value of DropZoneKind, so the rows must keep the
                    // order of that enum and a new kind needs a row of its own.
                    static constexpr struct {
                        PanelOpKind kind;
                        uint8_t direction;
                        bool after;
                    } ops[10] = {{PanelOpKind::merge_or_swap, 1, false}, {PanelOpKind::merge_or_swap, 0, false},
                                 {PanelOpKind::split_leaf, 0, false},    {PanelOpKind::split_leaf, 0, true},
                                 {PanelOpKind::split_leaf, 1, false},    {PanelOpKind::split_leaf, 1, true},
                                 {PanelOpKind::split_edge, 0, false},    {PanelOpKind::split_edge, 0, true},
                                 {PanelOpKind::split_edge, 1, false},    {PanelOpKind::split_edge, 1, true}};
                    const auto& op = ops[uint8_t(zone.zone)];
                    pending = PanelOp{op.kind, press_leaf, press_tab, zone.leaf, op.direction, op.after};
                    break;
                }
            }
            press_leaf = no_node;
            tab_dragging = false;
            drop_zone_count = 0;
        } else {
            drop_zone_count = 0;
            const Rect& p = gui.panel_rect;
            const int32_t X = p.x, Y = p.y;
            const int32_t W = int32_t(p.w), H = int32_t(p.h);
            // Recorded before walkInput adds the leaf zones, so these take priority. Left and
            // right come first and own the corners. In an area narrower than 40 units the right
            // band starts at X instead of left of it.
            const struct {
                DropZoneKind zone;
                int32_t x, y, w, h;
            } edges[4] = {{DropZoneKind::edge_left, X, Y, edge_zone_extent, H},
                          {DropZoneKind::edge_right, X + std::max(W - edge_zone_extent, 0), Y, edge_zone_extent, H},
                          {DropZoneKind::edge_top, X, Y, W, edge_zone_extent},
                          {DropZoneKind::edge_bottom, X, Y + std::max(H - edge_zone_extent, 0), W, edge_zone_extent}};
            for (const auto& e : edges) {
                const uint8_t target = edgeTarget(e.zone);
                if (target == no_node) continue;
                drop_zones[drop_zone_count++] = DropZone{e.x, e.y, e.w, e.h, target, e.zone};
            }
        }
    } else {
        drop_zone_count = 0;
    }

    // 6. Hover focus and the input walk.
    const bool held = press_leaf != no_node;
    // Must be set before the walk, as hover focus in leafInput depends on it. A still mouse or a
    // held tab leaves the focus alone.
    mouse_moved = !held && (mx != prev_mouse[0] || my != prev_mouse[1]);
    prev_mouse = {mx, my};
    walkInput(gui, root_region, root);

    // 7. A pressed tab becomes a drag once the mouse moves more than 5 units.
    if (press_leaf != no_node && !tab_dragging && gui.left_down) {
        // Each axis counts alone: a move of 5 and 5 is still a click, 6 and 0 is a drag.
        if (std::abs(mx - press_pos[0]) > drag_start_distance || std::abs(my - press_pos[1]) > drag_start_distance) {
            tab_dragging = true;
        }
    }

    // 8. A press on the current canvas gives the keyboard to the canvas; the canvas still uses the press.
    if (gui.left_pressed && active_canvas_rect.contains(mx, my)) focused = no_node;
}

void PanelWM::walkInput(WindowLayout& gui, const Region& region, uint8_t n) {
    if (n >= pool_size) return;
    PanelNode& node = nodes[n];
    if (node.is_split) {
        const SplitRegions parts = splitLayout(region, node, n);
        walkInput(gui, parts.first, node.first);
        walkInput(gui, parts.second, node.second);
        return;
    }
    leafInput(gui, region, n);
}

void PanelWM::leafInput(WindowLayout& gui, const Region& region, uint8_t n) {
    PanelNode& node = nodes[n];
    const int32_t mx = gui.layout.mouse[0], my = gui.layout.mouse[1];
    const int32_t x = region.x, y = region.y;
    const uint32_t w = region.w, h = region.h;
    const Rect whole = region.rect();
    const Tab* active = node.activeTab();

    // 1. Focus follows the mouse.
    if (mouse_moved && whole.contains(mx, my)) {
        if (!node.hide_tab_strip) {
            focused = n;
        } else if (active && active->kind == ContentKind::Canvas) {
            focused = no_node;
        }
    }

    // 2. A leaf without a tab strip (the bars).
    if (node.hide_tab_strip) {
        if (!active) return;
        recordLeafRect(node, whole);
        // Room for all four is checked at once, so a leaf gets either its full set or none.
        if (w >= 40 && h >= 40 && drop_zone_count <= max_drop_zones - 4) {
            const uint32_t qh = std::min(h / 4, 80u), qw = std::min(w / 4, 80u);
            drop_zones[drop_zone_count++] = DropZone{x, y, int32_t(w), int32_t(qh), n, DropZoneKind::top};
            drop_zones[drop_zone_count++] =
                DropZone{x, y + int32_t(h - qh), int32_t(w), int32_t(qh), n, DropZoneKind::bottom};
            drop_zones[drop_zone_count++] = DropZone{x, y, int32_t(qw), int32_t(h), n, DropZoneKind::left};
            drop_zones[drop_zone_count++] =
                DropZone{x + int32_t(w - qw), y, int32_t(qw), int32_t(h), n, DropZoneKind::right};
        }
        if (active->kind == ContentKind::TopBar) {
            const auto& view = content_views[size_t(ContentKind::TopBar)];
            if (view.input) view.input(wholeGUI(gui), ContentRect{float(x), float(y), float(w), float(h)});
        } else if (active->kind == ContentKind::Canvas) {
            if ((gui.left_pressed || gui.right_pressed) && whole.contains(mx, my)) focused = n;
        }
        return;
    }

    // 3. A leaf with a tab strip takes no input when 32 units or smaller either way.
    if (w <= 32 || h <= 32) return;
    // The size check above keeps these subtractions from wrapping; the smallest leaf let through,
    // 33 by 33, leaves 31 by 3. The 29 is one unit of border plus 28 of strip.
    const Rect C{x + 1, y + 29, w - 2, h - 30};
    if (active && isRootDrawn(active->kind)) recordLeafRect(node, C);

    // 4. Docking zones, every frame.
    if (drop_zone_count <= max_drop_zones - 6) {
        const int32_t cx = C.x, cy = C.y, cw = int32_t(C.w), ch = int32_t(C.h);
        drop_zones[drop_zone_count++] = DropZone{x + 1, y + 1, int32_t(w) - 2, 28, n, DropZoneKind::tab_strip};
        drop_zones[drop_zone_count++] = DropZone{cx, cy, cw, ch / 4, n, DropZoneKind::top};
        drop_zones[drop_zone_count++] = DropZone{cx, cy + ch - ch / 4, cw, ch / 4, n, DropZoneKind::bottom};
        drop_zones[drop_zone_count++] = DropZone{cx, cy, cw / 4, ch, n, DropZoneKind::left};
        drop_zones[drop_zone_count++] = DropZone{cx + cw - cw / 4, cy, cw / 4, ch, n, DropZoneKind::right};
        // Last, because it covers the four quarters and would otherwise take their drops.
        drop_zones[drop_zone_count++] = DropZone{cx, cy, cw, ch, n, DropZoneKind::centre};
    }

    // 5. Presses on the strip: "+", tabs, close buttons, the strip itself, the content.
    if (gui.left_pressed) {
        const int64_t right = int64_t(x) + w;
        const bool in_strip_band = my > y && my < y + 29;
        if (mx >= right - 25 && mx < right - 1 && in_strip_band) {
            std::array<ContentKind, add_menu_kinds.size()> offered{};
            const size_t count = offeredKinds(offered);
            if (count > 0) {
                add_menu_rect = Rect{int32_t(right - 161), y + 29, uint32_t(add_menu_width),
                                     uint32_t(add_menu_row_height * int32_t(count))};
                add_menu_leaf = n;
            }
            gui.takePress(0);
            return;
        }
        bool tab_hit = false;
        if (node.tab_count >= 1) {
            const int64_t share = (int64_t(w) - 26) / node.tab_count;
            const int64_t W = std::min<int64_t>(share, 140);
            // The close button works only where its glyph is drawn.
            const bool has_close = share > 19;
            for (uint8_t i = 0; i < node.tab_count && i < max_tabs; ++i) {
                // At w = 300 with three tabs, W is 91 and the second tab runs from x + 93 to x +
                // 184, its close button from x + 168.
                const int64_t tx = int64_t(x) + 1 + i * (W + 1);
                if (tx >= right - 25) break;
                const int64_t close_x = tx + std::max<int64_t>(W - 16, 0);
                // Checked ahead of the tab body, which includes this area; otherwise the click
                // would select the tab instead.
                if (has_close && mx >= close_x && mx < close_x + 16 && in_strip_band) {
                    if (pending.kind == PanelOpKind::none) {
                        // Closing is put off to the next call because it could release this leaf
                        // and its parent in the middle of the walk.
                        pending = PanelOp{PanelOpKind::close_tab, n, i, 0, 0, false};
                        gui.takePress(0);
                        tab_hit = true;
                    }
                    break;  // with an operation already waiting the click falls through to the strip
                }
                if (mx >= tx && mx < tx + W && in_strip_band) {
                    focused = n;
                    node.active_tab = i;
                    press_leaf = n;
                    press_tab = i;
                    press_pos = {mx, my};
                    tab_dragging = false;
                    gui.takePress(0);
                    tab_hit = true;
                    break;
                }
            }
        }
        if (!tab_hit) {
            if (mx > x && mx < right - 1 && in_strip_band) {
                focused = n;
                gui.takePress(0);
            } else if (C.contains(mx, my)) {
                // The press is not taken here, so the content dispatched below can still use it.
                focused = n;
            }
        }
    }

    // 6. The active tab's content.
    active = node.activeTab();
    if (!active) return;
    const ContentRect content{float(C.x), float(C.y), float(C.w), float(C.h)};
    dispatchContentInput(gui, content, active->kind);
    const ContentKind kind = active->kind;
    // Comes after the dispatch, so the bar's own content sees the press before it is taken.
    if ((kind == ContentKind::TopBar || kind == ContentKind::BottomBar || kind == ContentKind::Sidebar) &&
        gui.left_pressed && C.contains(mx, my)) {
        gui.takePress(0);
    }
}

}  // namespace gui::panel_wm
