#pragma once
// The panel window manager: the window is divided into dockable, tabbed panels held
// as a binary split tree in a fixed pool of 31 nodes. A leaf holds up to 16 tabs,
// each naming a kind of content; a split divides its rectangle between two children
// by a fixed slice or by a ratio the user drags. Eight layout slots hold alternative
// trees (memory only, never saved).
//
// Geometry is immediate-mode: every frame the tree is walked three times from the
// same root rectangle (layout in the update, input in the update, drawing in the
// draw pass) and each walk recomputes the rectangles. What survives between frames
// (split ratios, collapse states, kept sizes, the split being dragged) lives in a
// LayoutEngine keyed by 64-bit ids (hashId). All sizes are UI units: window pixels
// divided by the UI scale. Main thread only.
//
// Content plugs in through one table indexed by kind (content_views): each kind's
// input step and draw step. Kinds whose view is not built yet draw their title in
// their leaf and take no input.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace gui {
struct GUI;
struct WindowLayout;
}

namespace gui::panel_wm {

enum class ContentKind : uint8_t {
    Subpatching = 0,
    Parameters = 1,
    Scope = 2,
    Spectrum = 3,
    Spectrogram = 4,
    PianoRoll = 5,
    StepSeq = 6,
    Timeline = 7,
    Mixer = 8,
    Performance = 9,
    Markov = 10,
    Orca = 11,
    TopBar = 12,
    BottomBar = 13,
    Sidebar = 14,
    Canvas = 15,
};
inline constexpr size_t content_kind_count = 16;

// The text shown on a tab of the kind.
std::string_view contentTitle(ContentKind kind);
// Kinds drawn by the GUI root into a recorded rectangle rather than by the panel walk.
constexpr bool isRootDrawn(ContentKind kind) { return uint8_t(kind) >= uint8_t(ContentKind::TopBar); }

inline constexpr uint8_t no_node = 255;
inline constexpr uint8_t no_view = 255;
inline constexpr size_t pool_size = 31;
inline constexpr size_t max_tabs = 16;
inline constexpr size_t layout_slot_count = 8;
inline constexpr size_t max_canvas_rects = 8;
inline constexpr size_t max_drop_zones = 186;
inline constexpr uint32_t tab_strip_height = 28;
inline constexpr uint32_t collapsed_extent = 30;  // a collapsed split child: its tab strip
inline constexpr uint32_t min_kept_extent = 120;  // a dragged child narrower than this collapses
inline constexpr int32_t add_menu_row_height = 22;
inline constexpr int32_t add_menu_width = 160;

// The kinds the "+" popup offers, in order. Canvas is always offered, every other
// kind only while no used leaf shows it.
inline constexpr std::array<ContentKind, 14> add_menu_kinds = {
    ContentKind::Subpatching, ContentKind::Parameters, ContentKind::Scope,   ContentKind::Spectrum,
    ContentKind::Spectrogram, ContentKind::PianoRoll,  ContentKind::StepSeq, ContentKind::Performance,
    ContentKind::Markov,      ContentKind::Orca,       ContentKind::Canvas,  ContentKind::Sidebar,
    ContentKind::Timeline,    ContentKind::Mixer};

struct Tab {
    ContentKind kind = ContentKind::Subpatching;
    uint8_t view = no_view;  // Canvas tabs: the canvas view shown (0..7), no_view until assigned
};

// x, y may be negative; sizes are unsigned. Containment is half-open.
struct Rect {
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
    bool contains(int32_t px, int32_t py) const {
        return int64_t(x) <= px && px < int64_t(x) + w && int64_t(y) <= py && py < int64_t(y) + h;
    }
    bool empty() const { return w == 0 || h == 0; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct PanelNode {
    uint32_t fixed_size = 0;    // split: a fixed slice giving this many units to one child
    Rect rect;                  // leaf: its full rectangle as last drawn
    uint32_t initial_size = 0;  // split: one-shot size for one child, turned into the ratio once
    bool used = false;
    bool is_split = false;
    uint8_t parent = no_node;
    uint8_t direction = 0;      // 0 side by side (first child left), 1 stacked (first on top)
    uint8_t first = no_node;
    uint8_t second = no_node;
    std::array<Tab, max_tabs> tabs{};
    uint8_t tab_count = 0;
    uint8_t active_tab = 0;
    bool fixed_first = true;
    bool hide_tab_strip = false;
    bool initial_size_first = true;
    uint8_t initial_collapse = 0;  // one-shot: 1 first child starts collapsed, 2 the second
    uint8_t keep_size = 0;         // 1 the first child keeps its size in units, 2 the second

    bool isLeaf() const { return used && !is_split; }
    const Tab* activeTab() const { return tab_count > 0 && active_tab < tab_count ? &tabs[active_tab] : nullptr; }
};

inline constexpr uint8_t side_by_side = 0;
inline constexpr uint8_t stacked = 1;

struct LayoutSlot {
    std::array<PanelNode, pool_size> nodes{};
    bool used = false;
    uint8_t root = no_node;
    uint8_t focused = no_node;
};

struct CanvasRect {
    Rect rect;
    uint8_t view = no_view;
};

enum class DropZoneKind : uint8_t {
    tab_strip = 0,   // merge the tab into the leaf
    centre = 1,      // swap the source leaf and this one
    left = 2,        // split the leaf, new leaf on the left
    right = 3,
    top = 4,
    bottom = 5,
    edge_left = 6,   // window edges: dock beside or across the outermost arrangement
    edge_right = 7,
    edge_top = 8,
    edge_bottom = 9,
};
constexpr bool isEdgeZone(DropZoneKind zone) { return uint8_t(zone) >= uint8_t(DropZoneKind::edge_left); }

struct DropZone {
    int32_t x = 0, y = 0, w = 0, h = 0;
    uint8_t leaf = no_node;
    DropZoneKind zone = DropZoneKind::tab_strip;
    bool contains(int32_t px, int32_t py) const { return x <= px && px < x + w && y <= py && py < y + h; }
};

enum class PanelOpKind : uint8_t { none = 0, close_tab = 1, merge_or_swap = 2, split_leaf = 3, split_edge = 4 };

// An operation decided in one frame and carried out at the start of the next input pass.
struct PanelOp {
    PanelOpKind kind = PanelOpKind::none;
    uint8_t leaf = 0;       // source leaf
    uint8_t tab = 0;        // source tab index
    uint8_t target = 0;
    uint8_t direction = 0;  // splits: the new split's direction; merge_or_swap: 1 merge, 0 swap
    bool after = false;     // the new leaf becomes the second child
};

// Split state that survives between frames, keyed by split ids.
struct LayoutEngine {
    std::unordered_map<uint64_t, float> ratios;     // split ratios and "precollapse" ratios
    std::unordered_map<uint64_t, uint32_t> sizes;   // "collapse" states, "fixed_px" / "fixed_px_b" kept sizes
    uint64_t active_id = 0;                         // the split whose bar is dragged
    bool active = false;
    std::array<int32_t, 2> mouse{};                 // the GUI mouse truncated to whole units
    bool left_down = false, left_pressed = false, left_released = false, right_pressed = false;
    uint8_t cursor = 0;                             // 0 none, 1 side-by-side bar, 2 stacked bar

    bool mouseInRect(const Rect& r) const { return r.contains(mouse[0], mouse[1]); }
};

// What a walk passes down: the subtree's id, the engine and its rectangle.
struct Region {
    uint64_t id = 0;
    LayoutEngine* engine = nullptr;
    int32_t x = 0, y = 0;
    uint32_t w = 0, h = 0;
    Rect rect() const { return {x, y, w, h}; }
};

struct SplitRegions {
    Region first, second;
};

// A leaf's content area as handed to a view.
struct ContentRect {
    float x = 0, y = 0, w = 0, h = 0;
};

// XXH64 of the name with the seed: a child's id is the hash of a name seeded with its parent's id.
uint64_t hashId(uint64_t seed, std::string_view name);

// One kind's view. input: called by the panel input pass with the leaf's content
// rectangle (leaves with a tab strip; for TopBar the bar leaf's own input).
// draw: kinds 0..11 are called by the panel walk, clipped to the content rectangle;
// kinds 12..15 by the GUI root into their recorded rectangle before the walk.
struct ContentView {
    void (*input)(GUI& gui, const ContentRect& content) = nullptr;
    void (*draw)(GUI& gui, const ContentRect& content) = nullptr;
};
// The table, one entry per kind. Each kind starts with the placeholder view (its
// title, no input); Canvas and Bottom Bar start with no draw step.
extern std::array<ContentView, content_kind_count> content_views;
void setContentView(ContentKind kind, ContentView view);
// Restores the starting table (tests).
void resetContentViews();
// The placeholder draw step: the kind's title, centred in the content rectangle.
void drawPlaceholder(ContentKind kind, const ContentRect& content);

// The one entry through which a tab's content receives input before drawing.
// TopBar, Bottom Bar and Canvas return at once: they have input of their own.
void dispatchContentInput(WindowLayout& gui, const ContentRect& content, ContentKind kind);
// The one place the panel walk hands a leaf's content rectangle to its view. Kinds
// 12..15 draw nothing here: the GUI root draws them before the walk.
void dispatchContentDraw(WindowLayout& gui, const ContentRect& content, ContentKind kind);

// Minimum content size below which kinds 0..11 show "too small to draw".
struct MinSize {
    uint32_t w, h;
};
MinSize minContentSize(ContentKind kind);

inline constexpr std::string_view too_small_text = "too small to draw";

struct PanelWM {
    std::array<LayoutSlot, layout_slot_count> layouts{};
    Rect bottom_bar_rect;
    std::array<CanvasRect, max_canvas_rects> canvas_rects{};
    Rect top_bar_rect;
    Rect active_canvas_rect;
    Rect sidebar_rect;
    std::array<int32_t, 2> press_pos{};
    std::array<int32_t, 2> prev_mouse{};
    std::array<DropZone, max_drop_zones> drop_zones{};
    Rect draw_rect;
    Rect add_menu_rect;
    std::array<PanelNode, pool_size> nodes{};
    uint8_t root = no_node;
    uint8_t drop_zone_count = 0;
    bool tab_dragging = false;
    bool mouse_moved = false;
    uint8_t add_menu_leaf = no_node;
    uint8_t press_tab = 0;
    uint8_t press_leaf = no_node;
    PanelOp pending;
    uint8_t current_layout = 0;
    uint8_t focused = no_node;
    uint8_t canvas_rect_count = 0;
    bool record_canvas_rects = false;

    // --- Tree (panel_wm.cpp) ------------------------------------------------------
    // Resets the live pool and builds the default tree: a 35-unit top bar, a 35-unit
    // bottom bar, between them a 240-unit sidebar and, on its right, the canvas above
    // a tabbed panel that starts collapsed to its strip and opens to 240 units.
    void initDefaultTree();
    // A fresh node (reset to the default value and marked used), or none when all 31 are used.
    std::optional<uint8_t> allocNode();
    bool isLiveLeaf(uint8_t n) const { return n < pool_size && nodes[n].isLeaf(); }
    // Some used leaf has a tab of the kind.
    bool kindShown(ContentKind kind) const;
    // The kinds the "+" popup offers now, in add_menu_kinds order; returns the count.
    size_t offeredKinds(std::array<ContentKind, add_menu_kinds.size()>& out) const;
    // Saves the live tree into its slot and shows slot k (the default tree for a
    // slot never used). Nothing when k is already current or out of range.
    void switchLayout(uint8_t k);
    // Gives every Canvas tab a view: a second claim of a view loses it, and tabs
    // without one take the lowest free view (none when all eight are taken).
    void assignCanvasViews();

    // The layout walk: records the TopBar, Bottom Bar and Sidebar content rectangles
    // and, while record_canvas_rects is set, up to eight Canvas rectangles.
    void walkLayout(const Region& region, uint8_t n);
    // Divides a split's region between its children (fixed slice or ratio with
    // collapse, kept size and bar drag); used by all three walks.
    SplitRegions splitLayout(const Region& region, PanelNode& node, uint8_t n);
    // Records a leaf's content rectangle when its active tab is TopBar, Bottom Bar,
    // Sidebar or Canvas.
    void recordLeafRect(const PanelNode& leaf, const Rect& content);

    // --- Input (panel_wm_input.cpp) -----------------------------------------------
    // The input pass: pending operation, "+" popup, layout slots (action bits 42..49
    // and the bottom bar's buttons), tab presses, drags and docking, then the input walk.
    void handleInput(WindowLayout& gui);
    void walkInput(WindowLayout& gui, const Region& region, uint8_t n);
    void leafInput(WindowLayout& gui, const Region& region, uint8_t n);
    // Removes tab i of the leaf; an emptied leaf that is not the root gives its place to its sibling.
    void doCloseTab(uint8_t leaf, uint8_t i);
    // The real cursor (not the frozen GUI mouse) in whole UI units lies in active_canvas_rect.
    bool mouseInCanvas() const;
    // The node a window-edge zone docks against, or no_node.
    uint8_t edgeTarget(DropZoneKind zone) const;
    void executePending();

    // --- Drawing (panel_wm_draw.cpp) ----------------------------------------------
    // Draws the subtree: leaf backgrounds, tab strips, frame lines, collapsed grips,
    // content (kinds 0..11 scissored to their content rectangle) and docking outlines.
    void walkDraw(WindowLayout& gui, const Region& region, uint8_t n);
};

// The focus context of a leaf for the key bindings: 1 canvas (also for no leaf, a
// node that is not a live leaf, or a leaf without tabs), 2 piano roll, 3 step
// sequencer, 4 Markov, 5 timeline, 6 ORCA, 7 any other kind.
uint8_t focusContextOf(const PanelWM& panels);

}  // namespace gui::panel_wm
