// The panel tree: its model, the default tree, layout slots, the layout walk, the
// split algorithm, the id hash and the content dispatch tables.
#include "gui/docking/panel_wm.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/core.h>

#include "cairnlib/primitives.h"
#include "gui/docking/window_layout.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::panel_wm {

namespace {

// Keeps a binary tree of panels in a fixed pool and turns it into rectangles. initDefaultTree or
// switchLayout fills the live pool; a walk then starts at root, splitLayout divides each region
// between two children, and leaves record their content area. Ratios, collapse states and kept
// sizes stay in the LayoutEngine under ids hashed down from the root region's id, so walks must
// start from the same id to find the same state. What a leaf shows goes through content_views,
// indexed by kind.
constexpr std::string_view titles[content_kind_count] = {
    "Subpatching", "Parameters", "Scope", "Spectrum",    "Spectrogram", "Piano Roll", "Step Seq", "Timeline",
    "Mixer",       "Performance", "Markov", "Orca",      "TopBar",      "Bottom Bar", "Sidebar",  "Canvas"};

// Indexed by ContentKind 0 to 11, so the order must follow the enum. The kinds from TopBar on have
// no entry, and minContentSize answers zero for them.
constexpr MinSize min_sizes[12] = {{240, 60},  {320, 60}, {240, 20}, {240, 20}, {240, 20}, {400, 200},
                                   {300, 20},  {60, 60},  {300, 120}, {320, 20}, {600, 360}, {300, 160}};

// --- XXH64 ---------------------------------------------------------------------------
constexpr uint64_t prime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t prime2 = 0xC2B2AE3D27D4EB4FULL;
constexpr uint64_t prime3 = 0x165667B19E3779F9ULL;
constexpr uint64_t prime4 = 0x85EBCA77C2B2AE63ULL;
constexpr uint64_t prime5 = 0x27D4EB2F165667C5ULL;

// r must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined. The
// calls here use constants from 1 to 31.
constexpr uint64_t rotl(uint64_t v, int r) { return (v << r) | (v >> (64 - r)); }
// memcpy allows a read from any address in the name, where a cast pointer could break alignment
// and aliasing rules.
uint64_t read64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;  // little-endian machines only, as the hash is defined on little-endian words
}
uint32_t read32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint64_t xxRound(uint64_t acc, uint64_t input) { return rotl(acc + input * prime2, 31) * prime1; }
uint64_t xxMerge(uint64_t acc, uint64_t v) { return (acc ^ xxRound(0, v)) * prime1 + prime4; }

// A ContentView step is a plain function pointer that is not told its kind, so each kind gets its
// own instance with the kind built in.
template <ContentKind K>
void placeholder(GUI&, const ContentRect& content) {
    drawPlaceholder(K, content);
}

// Each index must equal the number of the kind beside it. Entries 13 and 15 keep null pointers,
// which is why the dispatchers test a step before calling it.
std::array<ContentView, content_kind_count> startingViews() {
    std::array<ContentView, content_kind_count> views{};
    views[0].draw = placeholder<ContentKind::Subpatching>;
    views[1].draw = placeholder<ContentKind::Parameters>;
    views[2].draw = placeholder<ContentKind::Scope>;
    views[3].draw = placeholder<ContentKind::Spectrum>;
    views[4].draw = placeholder<ContentKind::Spectrogram>;
    views[5].draw = placeholder<ContentKind::PianoRoll>;
    views[6].draw = placeholder<ContentKind::StepSeq>;
    views[7].draw = placeholder<ContentKind::Timeline>;
    views[8].draw = placeholder<ContentKind::Mixer>;
    views[9].draw = placeholder<ContentKind::Performance>;
    views[10].draw = placeholder<ContentKind::Markov>;
    views[11].draw = placeholder<ContentKind::Orca>;
    views[12].draw = placeholder<ContentKind::TopBar>;
    views[14].draw = placeholder<ContentKind::Sidebar>;
    // Bottom Bar: the GUI root draws its fill and layout buttons. Canvas: the canvas pass.
    return views;
}

}  // namespace

// All sums and products wrap modulo 2^64, as the hash requires. The names used in this file are
// shorter than 32 bytes and skip the four-lane loop: "collapse" takes one 8-byte step, "sliceTop0"
// one 8-byte step and one single byte.
uint64_t hashId(uint64_t seed, std::string_view name) {
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const size_t length = name.size();
    const unsigned char* const end = p + length;
    uint64_t h;
    if (length >= 32) {
        uint64_t v1 = seed + prime1 + prime2, v2 = seed + prime2, v3 = seed, v4 = seed - prime1;
        // The last position from which 32 bytes can still be read. It is formed only in this
        // branch, because for a shorter name it would point before the buffer.
        const unsigned char* const limit = end - 32;
        do {
            v1 = xxRound(v1, read64(p));
            v2 = xxRound(v2, read64(p + 8));
            v3 = xxRound(v3, read64(p + 16));
            v4 = xxRound(v4, read64(p + 24));
            p += 32;
        } while (p <= limit);
        h = rotl(v1, 1) + rotl(v2, 7) + rotl(v3, 12) + rotl(v4, 18);
        h = xxMerge(h, v1);
        h = xxMerge(h, v2);
        h = xxMerge(h, v3);
        h = xxMerge(h, v4);
    } else {
        h = seed + prime5;
    }
    h += uint64_t(length);
    // Fewer than 32 bytes remain here. They go in 8-byte steps, then at most one 4-byte step, then
    // up to three single bytes: 15 bytes are taken as 8 + 4 + 3.
    while (p + 8 <= end) {
        h ^= xxRound(0, read64(p));
        h = rotl(h, 27) * prime1 + prime4;
        p += 8;
    }
    if (p + 4 <= end) {
        h ^= uint64_t(read32(p)) * prime1;
        h = rotl(h, 23) * prime2 + prime3;
        p += 4;
    }
    while (p < end) {
        h ^= uint64_t(*p) * prime5;
        h = rotl(h, 11) * prime1;
        ++p;
    }
    h ^= h >> 33;
    h *= prime2;
    h ^= h >> 29;
    h *= prime3;
    h ^= h >> 32;
    return h;
}

// A number outside the enum gives an empty title instead of a read past the table.
std::string_view contentTitle(ContentKind kind) {
    const auto k = size_t(kind);
    return k < content_kind_count ? titles[k] : std::string_view{};
}

MinSize minContentSize(ContentKind kind) {
    const auto k = size_t(kind);
    return k < 12 ? min_sizes[k] : MinSize{0, 0};
}

// Filled by a function at program start, so initialisers of globals in other source files must not
// read or change it: the order between files is not fixed.
std::array<ContentView, content_kind_count> content_views = startingViews();

// Replaces both steps at once: a view given with only an input step also removes the placeholder's
// title.
void setContentView(ContentKind kind, ContentView view) {
    if (size_t(kind) < content_kind_count) content_views[size_t(kind)] = view;
}

void resetContentViews() { content_views = startingViews(); }

void drawPlaceholder(ContentKind kind, const ContentRect& content) {
    const std::string_view title = contentTitle(kind);
    // A title wider than the content makes the offset negative, so it sticks out equally on both
    // sides.
    const TextExtent size = measureTextFixed(title, 12);
    cairnlib::drawTextFixed(title, theme::mg, 5, content.x + (content.w - size.width) / 2,
                            content.y + (content.h - size.height) / 2, 12);
}

void dispatchContentInput(WindowLayout& gui, const ContentRect& content, ContentKind kind) {
    switch (kind) {
    case ContentKind::TopBar:
    case ContentKind::BottomBar:
    case ContentKind::Canvas: return;  // their own input: the bar leaf, the layout buttons, the canvas
    default: break;
    }
    // Sidebar does reach the table, unlike the other root-drawn kinds. A null input step, as in
    // the placeholder views, means the content ignores input.
    const size_t k = size_t(kind);
    if (k < content_kind_count && content_views[k].input) content_views[k].input(wholeGUI(gui), content);
}

void dispatchContentDraw(WindowLayout& gui, const ContentRect& content, ContentKind kind) {
    const size_t k = size_t(kind);
    // TopBar and Sidebar do have a draw step in the table, so without this test they would be
    // drawn a second time by the walk.
    if (k >= content_kind_count || isRootDrawn(kind)) return;
    if (content_views[k].draw) content_views[k].draw(wholeGUI(gui), content);
}

// --- Tree ------------------------------------------------------------------------------

std::optional<uint8_t> PanelWM::allocNode() {
    // Takes the lowest free index. The reset clears tabs and links left by an earlier use of the
    // node.
    for (uint8_t i = 0; i < pool_size; ++i) {
        if (nodes[i].used) continue;
        nodes[i] = PanelNode{};
        nodes[i].used = true;
        return i;
    }
    return std::nullopt;
}

void PanelWM::initDefaultTree() {
    // Emptying the pool first is what makes the unchecked allocNode results below valid: five
    // leaves and four splits take 9 of the 31 nodes.
    nodes.fill(PanelNode{});
    const auto leaf = [&](std::initializer_list<ContentKind> kinds, bool hide_strip) {
        const uint8_t n = *allocNode();
        for (ContentKind kind : kinds) nodes[n].tabs[nodes[n].tab_count++] = Tab{kind, no_view};
        nodes[n].hide_tab_strip = hide_strip;
        return n;
    };
    // Links both ways, parent to children and children to parent, so both children must exist
    // before their split is made.
    const auto split = [&](uint8_t direction, uint8_t first, uint8_t second) {
        const uint8_t n = *allocNode();
        PanelNode& s = nodes[n];
        s.is_split = true;
        s.direction = direction;
        s.first = first;
        s.second = second;
        nodes[first].parent = n;
        nodes[second].parent = n;
        return n;
    };
    const uint8_t a = leaf({ContentKind::TopBar}, true);
    const uint8_t b = leaf({ContentKind::BottomBar}, true);
    const uint8_t c = leaf({ContentKind::Sidebar}, false);
    const uint8_t d = leaf({ContentKind::Canvas}, false);
    const uint8_t e = leaf({ContentKind::Scope, ContentKind::Spectrum, ContentKind::Spectrogram,
                            ContentKind::PianoRoll, ContentKind::StepSeq, ContentKind::Markov,
                            ContentKind::Parameters, ContentKind::Subpatching, ContentKind::Performance},
                           false);
    // The second child gets the 240 units, starts collapsed and keeps its size in units when the
    // region is resized; the canvas takes up the difference.
    const uint8_t f = split(stacked, d, e);
    nodes[f].initial_size = 240;
    nodes[f].initial_size_first = false;
    nodes[f].initial_collapse = 2;
    nodes[f].keep_size = 2;
    const uint8_t g = split(side_by_side, c, f);
    nodes[g].initial_size = 240;
    nodes[g].keep_size = 1;
    // The bars are cut off in turn from the outside. In a window 800 units high the top bar takes
    // 35, this split gets 765, its bottom bar takes 35 and 730 remain for the middle.
    const uint8_t h = split(stacked, g, b);
    nodes[h].fixed_size = 35;
    nodes[h].fixed_first = false;
    const uint8_t r = split(stacked, a, h);
    nodes[r].fixed_size = 35;
    nodes[r].fixed_first = true;
    root = r;
    focused = d;
    // Only marks the slot; the tree itself is copied into it when switchLayout leaves it.
    if (current_layout < layout_slot_count) layouts[current_layout].used = true;
}

bool PanelWM::kindShown(ContentKind kind) const {
    for (const PanelNode& node : nodes) {
        if (!node.isLeaf()) continue;
        // Tabs behind the active one count too. The max_tabs bound keeps the index inside the
        // array whatever tab_count holds.
        for (uint8_t t = 0; t < node.tab_count && t < max_tabs; ++t) {
            if (node.tabs[t].kind == kind) return true;
        }
    }
    return false;
}

size_t PanelWM::offeredKinds(std::array<ContentKind, add_menu_kinds.size()>& out) const {
    size_t count = 0;
    // In the default tree this leaves Orca, Canvas, Timeline and Mixer, so the result is 4.
    // Entries of out past the count are not written.
    for (ContentKind kind : add_menu_kinds) {
        if (kind == ContentKind::Canvas || !kindShown(kind)) out[count++] = kind;
    }
    return count;
}

void PanelWM::switchLayout(uint8_t k) {
    if (k >= layout_slot_count || k == current_layout) return;
    // The live tree must be saved before current_layout changes. Nodes refer to each other by
    // index, so copying the whole pool keeps their links valid.
    LayoutSlot& from = layouts[current_layout];
    from.nodes = nodes;
    from.root = root;
    from.focused = focused;
    from.used = true;
    // Set before initDefaultTree, which marks the slot named by current_layout as used.
    current_layout = k;
    if (layouts[k].used) {
        nodes = layouts[k].nodes;
        root = layouts[k].root;
        focused = layouts[k].focused;
    } else {
        initDefaultTree();
    }
    layouts[k].used = true;
    // These hold leaf indices of the tree just left; kept, they would act on unrelated nodes of
    // the new one.
    add_menu_leaf = no_node;
    press_leaf = no_node;
    tab_dragging = false;
    pending = PanelOp{};
}

void PanelWM::assignCanvasViews() {
    // The first pass settles existing claims in pool order, the second hands out what is free.
    // Views 0, 0 and none become 0, none, none and then 0, 1, 2. In a single pass a new tab could
    // take a view that a later tab already holds. The eight views just fit the 8-bit mask.
    uint8_t claimed = 0;  // one bit per view
    for (PanelNode& node : nodes) {
        if (!node.isLeaf()) continue;
        for (uint8_t t = 0; t < node.tab_count && t < max_tabs; ++t) {
            Tab& tab = node.tabs[t];
            if (tab.kind != ContentKind::Canvas || tab.view >= max_canvas_rects) continue;
            const uint8_t bit = uint8_t(1u << tab.view);
            if (claimed & bit) {
                tab.view = no_view;
            } else {
                claimed |= bit;
            }
        }
    }
    for (PanelNode& node : nodes) {
        if (!node.isLeaf()) continue;
        for (uint8_t t = 0; t < node.tab_count && t < max_tabs; ++t) {
            Tab& tab = node.tabs[t];
            if (tab.kind != ContentKind::Canvas || tab.view < max_canvas_rects) continue;
            // Turns any other out-of-range number into no_view, which stays if no view is free.
            tab.view = no_view;
            for (uint8_t v = 0; v < max_canvas_rects; ++v) {
                if (!(claimed & (1u << v))) {
                    tab.view = v;
                    claimed |= uint8_t(1u << v);
                    break;
                }
            }
        }
    }
}

// --- Layout walk -----------------------------------------------------------------------

void PanelWM::recordLeafRect(const PanelNode& leaf, const Rect& content) {
    // Only the active tab is recorded, so a Canvas tab behind another one gets no rectangle.
    const Tab* tab = leaf.activeTab();
    if (!tab) return;
    switch (tab->kind) {
    case ContentKind::TopBar: top_bar_rect = content; break;
    case ContentKind::BottomBar: bottom_bar_rect = content; break;
    case ContentKind::Sidebar: sidebar_rect = content; break;
    case ContentKind::Canvas:
        // The count only grows here, so it must be back at zero before a recording walk starts.
        // Further canvases past the eighth are dropped.
        if (record_canvas_rects && canvas_rect_count < max_canvas_rects) {
            canvas_rects[canvas_rect_count++] = CanvasRect{content, tab->view};
        }
        break;
    default: break;
    }
}

void PanelWM::walkLayout(const Region& region, uint8_t n) {
    // Also ends the walk for no_node (255), such as the root of an empty tree.
    if (n >= pool_size) return;
    PanelNode& node = nodes[n];
    if (node.is_split) {
        const SplitRegions parts = splitLayout(region, node, n);
        walkLayout(parts.first, node.first);
        walkLayout(parts.second, node.second);
        return;
    }
    Rect content = region.rect();
    // Leaves a 1-unit frame and the tab strip outside: a region of 300 by 200 at 0, 0 gives
    // content at 1, 29 of 298 by 170. Smaller regions stay whole, since the unsigned subtractions
    // could wrap.
    if (!node.hide_tab_strip && region.h > collapsed_extent && region.w > 2) {
        content = Rect{region.x + 1, region.y + 29, region.w - 2, region.h - 30};
    }
    recordLeafRect(node, content);
}

SplitRegions PanelWM::splitLayout(const Region& region, PanelNode& node, uint8_t n) {
    const bool is_stacked = node.direction == stacked;
    const uint32_t E = is_stacked ? region.h : region.w;
    const int32_t x = region.x, y = region.y;
    const uint32_t w = region.w, h = region.h;
    const auto child = [&](uint64_t id, int32_t cx, int32_t cy, uint32_t cw, uint32_t ch) {
        return Region{id, region.engine, cx, cy, cw, ch};
    };

    if (node.fixed_size != 0) {
        // Limited to the extent so that the other child's size cannot wrap: 35 units in a region
        // 20 high give 20 and 0. This branch returns before the engine is touched, so a fixed
        // split has no bar and no stored state.
        const uint32_t s = std::min(node.fixed_size, E);
        const uint64_t p = region.id;
        if (is_stacked && node.fixed_first)
            return {child(hashId(p, "sliceTop0"), x, y, w, s), child(hashId(p, "sliceTop1"), x, y + int32_t(s), w, h - s)};
        if (is_stacked)
            return {child(hashId(p, "sliceBottom0"), x, y, w, h - s),
                    child(hashId(p, "sliceBottom1"), x, y + int32_t(h - s), w, s)};
        if (node.fixed_first)
            return {child(hashId(p, "sliceLeft0"), x, y, s, h), child(hashId(p, "sliceLeft1"), x + int32_t(s), y, w - s, h)};
        return {child(hashId(p, "sliceRight0"), x, y, w - s, h),
                child(hashId(p, "sliceRight1"), x + int32_t(w - s), y, s, h)};
    }

    LayoutEngine& e = *region.engine;
    char name[8];
    // format_to_n writes no terminating zero, so the length is passed on. Even node 255 would need
    // only 6 of the 8 characters.
    const auto written = fmt::format_to_n(name, sizeof name, "wmn{}", unsigned(n));
    // Both children of a ratio split receive the same id G, so the node index in the name is what
    // tells nested splits apart.
    const uint64_t G = hashId(region.id, std::string_view(name, written.size));
    const uint64_t collapse_id = hashId(G, "collapse");
    const uint64_t precollapse_id = hashId(G, "precollapse");
    const float Ef = float(E);

    float r0 = 0.5f;
    if (node.initial_size != 0) {
        if (E != 0) {
            const float q = float(node.initial_size) / Ef;
            r0 = node.initial_size_first ? q : 1 - q;
            // Keeps both children visible at first: 240 units in an extent of 200 give 1.2, cut to
            // 0.95.
            r0 = std::max(std::min(r0, 0.95f), 0.05f);
            // An id seen before already has a ratio, which try_emplace below would leave as it is,
            // so the new size must overwrite it here.
            if (auto it = e.ratios.find(G); it != e.ratios.end()) it->second = r0;
        }
        node.initial_size = 0;
    }
    // Waits for a non-zero extent. With 240 units for the second child of 1000, the open ratio
    // 0.76 is stored for reopening and the current ratio becomes 0.97, a 30-unit strip.
    if (node.initial_collapse != 0 && E != 0) {
        e.ratios[precollapse_id] = r0;
        r0 = node.initial_collapse == 1 ? 30 / Ef : 1 - 30 / Ef;
        e.ratios[G] = r0;
        e.sizes[collapse_id] = node.initial_collapse;
        node.initial_collapse = 0;
    }

    // Node-based maps: these references stay valid while new entries are added below.
    float& r = e.ratios.try_emplace(G, r0).first->second;
    uint32_t& c = e.sizes.try_emplace(collapse_id, 0u).first->second;
    float& pc = e.ratios.try_emplace(precollapse_id, r0).first->second;

    uint32_t* kept = nullptr;
    bool kept_first = true;
    const float k = E != 0 ? float(min_kept_extent) / Ef : 0;
    // Keeps a child's size in units: the first visit stores it from the ratio, later visits derive
    // the ratio from it. A 240-unit sidebar has 0.2 of 1200 and 0.15 of 1600. The limits change
    // only the ratio, so the stored size returns when the region grows again. Skipped while that
    // child is collapsed, or the strip would count as its size.
    if (node.keep_size == 1 && E != 0 && c != 1) {
        auto [it, added] = e.sizes.try_emplace(hashId(G, "fixed_px"), 0u);
        kept = &it->second;
        if (!added) {
            r = std::max(k, std::min(1 - k, std::clamp(float(*kept) / Ef, 0.05f, 0.95f)));
        } else {
            *kept = uint32_t(r * Ef);
        }
    } else if (node.keep_size == 2 && E != 0 && c != 2) {
        auto [it, added] = e.sizes.try_emplace(hashId(G, "fixed_px_b"), 0u);
        kept = &it->second;
        kept_first = false;
        if (!added) {
            r = std::max(k, std::min(1 - k, std::clamp(1 - float(*kept) / Ef, 0.05f, 0.95f)));
        } else {
            *kept = uint32_t((1 - r) * Ef);
        }
    }
    const auto updateKept = [&] {
        // Does nothing while the kept child is collapsed, as kept is then null.
        if (kept) *kept = kept_first ? uint32_t(r * Ef) : uint32_t((1 - r) * Ef);
    };

    const bool dragging_this = e.active && e.active_id == G;
    // Recomputed on each walk so that the strip stays 30 units when the extent changes. The split
    // being dragged is left out because the drag below sets its state.
    if (c != 0 && !dragging_this && E != 0) r = c == 1 ? 30 / Ef : 1 - 30 / Ef;

    const int32_t b = is_stacked ? y + int32_t(r * float(h)) : x + int32_t(r * float(w));
    // The grab area reaches 3 units into each child.
    const Rect band = is_stacked ? Rect{x, b - 3, w, 6} : Rect{b - 3, y, 6, h};
    const bool hovered = e.mouseInRect(band);
    const auto startDrag = [&] {
        e.active_id = G;
        e.active = true;
        pc = r;
    };
    // Parents are visited before their children, and a press that starts a drag sets active, so
    // where bars overlap the outer split wins.
    if (e.left_pressed) {
        bool handled = false;
        if (c != 0 && !e.active) {
            Rect strip;
            if (c == 1) {
                strip = is_stacked ? Rect{x, y, w, collapsed_extent} : Rect{x, y, collapsed_extent, h};
            } else {
                strip = is_stacked ? Rect{x, y + int32_t(h > 30 ? h - 30 : 0), w, collapsed_extent}
                                   : Rect{x + int32_t(w > 30 ? w - 30 : 0), y, collapsed_extent, h};
            }
            if (e.mouseInRect(strip)) {
                // The ratio must be restored before startDrag, which copies r into pc.
                r = pc;
                updateKept();
                c = 0;
                if (hovered) startDrag();
                handled = true;
            }
        }
        if (!handled && hovered && !e.active) startDrag();
    }
    if (e.active && e.active_id == G && E != 0) {
        const float t = is_stacked ? float(e.mouse[1] - y) / Ef : float(e.mouse[0] - x) / Ef;
        const float f = std::clamp(t, 0.0f, 1.0f);
        // With an extent of 1000, the pointer at 100 collapses the first child, at 900 the second,
        // and at 500 both are open. One drag can pass through all three states. Only the open
        // state updates the kept size, so a collapse does not overwrite it.
        if (f * Ef < float(min_kept_extent)) {
            c = 1;
            r = 30 / Ef;
        } else if (Ef - f * Ef < float(min_kept_extent)) {
            c = 2;
            r = 1 - 30 / Ef;
        } else {
            c = 0;
            r = f;
            updateKept();
        }
    }
    // Only sets the shape, never clears it; a split visited later in the walk can replace it.
    if (hovered || (e.active && e.active_id == G)) e.cursor = is_stacked ? 2 : 1;

    if (is_stacked) {
        // Converting a negative float to unsigned is undefined, hence the floor at 0. Below 30
        // units a collapsed ratio leaves the range 0 to 1: in an extent of 20, 30 / 20 gives 30
        // units, cut to 20 by the min, and 1 - 30 / 20 gives 0.
        const uint32_t a = uint32_t(std::max(r * float(h), 0.0f));
        const uint32_t first_h = std::min(a, h);
        return {child(G, x, y, w, first_h), child(G, x, y + int32_t(first_h), w, h - first_h)};
    }
    const uint32_t a = uint32_t(std::max(r * float(w), 0.0f));
    const uint32_t first_w = std::min(a, w);
    return {child(G, x, y, first_w, h), child(G, x + int32_t(first_w), y, w - first_w, h)};
}

uint8_t focusContextOf(const PanelWM& panels) {
    const uint8_t f = panels.focused;
    // Checks the index and that the node is a leaf, so a stale or unset focus falls back to the
    // canvas context. After that only the active tab decides.
    if (!panels.isLiveLeaf(f)) return 1;
    const Tab* tab = panels.nodes[f].activeTab();
    if (!tab) return 1;
    switch (tab->kind) {
    case ContentKind::PianoRoll: return 2;
    case ContentKind::StepSeq: return 3;
    case ContentKind::Markov: return 4;
    case ContentKind::Timeline: return 5;
    case ContentKind::Orca: return 6;
    case ContentKind::Canvas: return 1;
    default: return 7;
    }
}

}  // namespace gui::panel_wm
