// The panel tree: default layout, splits, docking, tabs, the "+" popup, layout slots
// and panel drawing, driven headless through scripted input and recorded draw commands.
#include "gui/docking/panel_wm.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <fmt/core.h>

#include "gui/gui.h"
#include "gui/widgets/screen_draw.h"
#include "gui/support/gui_harness.h"
#include "gui/widgets/theme.h"

namespace gui::panel_wm {
namespace {

using cairnlib::renderer::DrawKind;
using cairnlib::renderer::toColorF;
using test_support::GuiHarness;
using test_support::treeProblems;

// Indices of the default tree's leaves on a fresh pool.
constexpr uint8_t top_leaf = 0, bottom_leaf = 1, sidebar_leaf = 2, canvas_leaf = 3, inspector_leaf = 4;
// Sent to h.chord ahead of a digit character to switch layout slots. The digits start at '1' while
// current_layout starts at 0, so '2' selects index 1.
constexpr int left_ctrl = 341;

// Compares the components with == and no tolerance. A drawn colour that was faded or blended
// before it reached the recorder does not count as the theme colour.
bool sameColor(const cairnlib::renderer::ColorF& a, const cairnlib::Color& b) {
    const auto c = toColorF(b);
    return a.r == c.r && a.g == c.g && a.b == c.b && a.a == c.a;
}

// The leaf whose active tab is of the kind, or no_node.
uint8_t leafShowing(const PanelWM& wm, ContentKind kind) {
    // The scan goes up the pool, so the lowest index wins when two leaves show the same kind. A
    // kind that sits only in a background tab is not found; callers that index wm.nodes with the
    // result need the kind on show.
    for (uint8_t n = 0; n < pool_size; ++n) {
        // isLiveLeaf comes first so that split and released nodes are never asked for a tab. A
        // live leaf can still be empty, which is why the pointer is tested below.
        const Tab* tab = wm.isLiveLeaf(n) ? wm.nodes[n].activeTab() : nullptr;
        if (tab && tab->kind == kind) return n;
    }
    return no_node;
}

// A tree of one root leaf holding the tabs.
void singleLeaf(PanelWM& wm, std::initializer_list<ContentKind> kinds) {
    // Clearing the whole pool makes the default tree's leaf constants meaningless for this tree.
    // Tests that build one reach the leaf through wm.root instead.
    wm.nodes.fill(PanelNode{});
    // The result is dereferenced unchecked, which relies on the pool having just been emptied.
    const uint8_t n = *wm.allocNode();
    for (ContentKind kind : kinds) wm.nodes[n].tabs[wm.nodes[n].tab_count++] = Tab{kind, no_view};
    // Root and focus both have to move to the new leaf, since the indices they held belonged to
    // the tree that was just wiped.
    wm.root = n;
    wm.focused = n;
}

// The inputs differ in length to reach different steps of XXH64: 3 and 4 bytes for the short
// tails, 9 for an eight-byte step plus one byte, and the long one for the 32-byte loop. Only the
// long one has a nonzero seed.
TEST(PanelHashTest, MatchesPublishedXxh64) {
    struct Case {
        std::string_view name;
        uint64_t seed, expected;
    } cases[] = {{"", 0, 0xef46db3751d8e999ULL},
                 {"abc", 0, 0x44bc2cf5ad770999ULL},
                 {"wmn8", 0, 0xe51de72ec7446905ULL},
                 {"sliceTop0", 0, 0x789058b891206e45ULL},
                 {"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 12345, 0x3619ea30d788458eULL}};
    for (const Case& c : cases) EXPECT_EQ(hashId(c.seed, c.name), c.expected) << c.name;
}

// The bars take 35 units each, the sidebar 240 and the collapsed leaf 30; the canvas gets the
// rest. At ui_scale 2 a 1600 x 1200 window is 800 x 600 logical units, so the canvas is 800 - 240
// = 560 wide and 600 - 70 - 30 = 500 high. The content_scale of 2 in the second case must change
// nothing.
TEST(PanelLayoutTest, DefaultTreeRectanglesFollowTheLogicalWindow) {
    struct Case {
        int32_t width, height;  // logical window
        float ui_scale, content_scale;
        // canvas_content is the canvas leaf inset by one unit on the left and right, 29 at the top
        // and one at the bottom: {240, 35, 1360, 1100} gives {241, 64, 1358, 1070}.
        Rect sidebar, canvas, inspector, bottom, canvas_content;
    } cases[] = {
        {1600, 1200, 1, 1, {0, 35, 240, 1130}, {240, 35, 1360, 1100}, {240, 1135, 1360, 30}, {0, 1165, 1600, 35},
         {241, 64, 1358, 1070}},
        {1600, 1200, 1, 2, {0, 35, 240, 1130}, {240, 35, 1360, 1100}, {240, 1135, 1360, 30}, {0, 1165, 1600, 35},
         {241, 64, 1358, 1070}},
        {1280, 800, 1, 1, {0, 35, 240, 730}, {240, 35, 1040, 700}, {240, 735, 1040, 30}, {0, 765, 1280, 35},
         {241, 64, 1038, 670}},
        {1600, 1200, 2, 1, {0, 35, 240, 530}, {240, 35, 560, 500}, {240, 535, 560, 30}, {0, 565, 800, 35},
         {241, 64, 558, 470}},
    };
    for (const Case& c : cases) {
        GuiHarness h(c.width, c.height, c.ui_scale, c.content_scale);
        h.frame();
        const PanelWM& wm = h.panels();
        EXPECT_EQ(wm.nodes[top_leaf].rect, (Rect{0, 0, uint32_t(float(c.width) / c.ui_scale), 35}));
        EXPECT_EQ(wm.nodes[sidebar_leaf].rect, c.sidebar);
        EXPECT_EQ(wm.nodes[canvas_leaf].rect, c.canvas);
        EXPECT_EQ(wm.nodes[inspector_leaf].rect, c.inspector);
        EXPECT_EQ(wm.nodes[bottom_leaf].rect, c.bottom);
        EXPECT_EQ(wm.bottom_bar_rect, c.bottom);
        ASSERT_EQ(wm.canvas_rect_count, 1);
        EXPECT_EQ(wm.canvas_rects[0].rect, c.canvas_content);
        EXPECT_EQ(wm.canvas_rects[0].view, 0);
        EXPECT_EQ(wm.active_canvas_rect, c.canvas_content);
    }
}

// The strip lies at y 735 to 765, so a click at 750 hits it. Between the two bars there are 800 -
// 70 = 730 units; the opened leaf takes 240 and leaves the canvas 490.
TEST(PanelLayoutTest, CollapsedStripOpensToItsKeptSizeAndKeepsIt) {
    GuiHarness h(1280, 800);
    h.frame();
    h.click(700, 750);  // the collapsed tabbed leaf
    EXPECT_EQ(h.panels().nodes[canvas_leaf].rect.h, 490u);
    EXPECT_EQ(h.panels().nodes[inspector_leaf].rect.h, 240u);
    // The window grows: the tabbed leaf keeps its 240 units.
    cairnlib::renderer::g_view.viewport_height = 1000;
    // All 200 added units go to the canvas, which becomes 690 high, so the tabbed leaf starts at
    // 35 + 690 = 725.
    h.frame();
    EXPECT_EQ(h.panels().nodes[inspector_leaf].rect, (Rect{240, 725, 1040, 240}));
}

// Releasing at x 100 would leave the sidebar 100 wide, under the limit, so it snaps to the 30-unit
// strip instead of staying at 100.
TEST(PanelLayoutTest, DraggedBarCollapsesBelow120AndReopensAtTheMouse) {
    GuiHarness h;
    h.frame();
    h.drag(240, 600, 100, 600);  // the bar between sidebar and canvas
    EXPECT_EQ(h.panels().nodes[sidebar_leaf].rect.w, 30u);
    // Drawn as a collapsed strip with a vertical grip around its centre (15, 600).
    const auto rects = h.recorder.ofKind(DrawKind::rect);
    int grip = 0;
    for (const auto* r : rects) {
        // The grip is picked out by colour, x and width together, because other rectangles are
        // recorded in the same frame. Each of its marks is 3 wide and starts one unit left of the
        // centre line.
        if (sameColor(r->command.color, theme::fg) && r->command.rect.x == 14 && r->command.rect.w == 3) ++grip;
    }
    EXPECT_EQ(grip, 3);
    // The bar now sits at the strip's edge, x 30. The width follows the mouse to 300 and does not
    // return to the 240 the sidebar had before it collapsed.
    h.drag(30, 600, 300, 600);
    EXPECT_EQ(h.panels().nodes[sidebar_leaf].rect.w, 300u);
}

TEST(PanelLayoutTest, SwitchingSlotsKeepsEachTree) {
    GuiHarness h;
    h.frame();
    h.click(700, 1150);  // open the tabbed leaf in slot 1
    // This has to be a copy. A reference would follow the live tree through both switches, and the
    // comparison at the end would compare the tree with itself.
    const auto slot1 = h.panels().nodes;
    h.chord({left_ctrl, '2'});
    EXPECT_EQ(h.panels().current_layout, 1);
    EXPECT_EQ(h.panels().focused, canvas_leaf) << "a new slot shows the default tree, canvas focused";
    EXPECT_EQ(h.panels().nodes[sidebar_leaf].rect.h, 1130u);
    h.chord({left_ctrl, '2'});  // already current: nothing
    EXPECT_EQ(h.panels().current_layout, 1);
    h.chord({left_ctrl, '1'});
    EXPECT_EQ(h.panels().current_layout, 0);
    // The tree comes back exactly; split ratios are shared between slots by split id.
    for (uint8_t n = 0; n < pool_size; ++n) {
        // Only the structure and the tabs are compared, not the rectangles, because the ratios
        // that size them are not kept per slot.
        const PanelNode &a = h.panels().nodes[n], &b = slot1[n];
        EXPECT_EQ(a.used, b.used);
        EXPECT_EQ(a.is_split, b.is_split);
        EXPECT_EQ(a.first, b.first);
        EXPECT_EQ(a.second, b.second);
        EXPECT_EQ(a.tab_count, b.tab_count);
        EXPECT_EQ(a.active_tab, b.active_tab);
    }
}

// Works on a bare PanelWM without a window. Nine canvas tabs compete for the eight views 0 to 7:
// the canvas leaf already holds 3, and the tabbed leaf's first tab claims 3 as well.
TEST(PanelLayoutTest, CanvasTabsClaimEachViewOnce) {
    PanelWM wm;
    wm.initDefaultTree();
    wm.nodes[canvas_leaf].tabs[0].view = 3;
    PanelNode& e = wm.nodes[inspector_leaf];
    e.tab_count = 0;
    // 255 stands for a tab that has no view yet. The losing claim on 3 is handled like these and
    // takes 0, the lowest free view, and the others go on from there, skipping 3.
    for (uint8_t view : {3, 255, 255, 255, 255, 255, 255, 255}) e.tabs[e.tab_count++] = Tab{ContentKind::Canvas, view};
    wm.assignCanvasViews();
    EXPECT_EQ(wm.nodes[canvas_leaf].tabs[0].view, 3);
    std::vector<int> views;
    for (uint8_t t = 0; t < e.tab_count; ++t) views.push_back(e.tabs[t].view);
    EXPECT_EQ(views, (std::vector<int>{0, 1, 2, 4, 5, 6, 7, 255})) << "a second claim loses; the ninth tab gets none";
}

// --- Input: docking, tabs, the "+" popup, buttons, focus -------------------------------

// Tab i's centre in the leaf's strip.
std::pair<double, double> tabCentre(const PanelWM& wm, uint8_t leaf, uint8_t i) {
    const PanelNode& node = wm.nodes[leaf];
    // The leaf must have at least one tab, or this divides by zero. The strip gives up 26 units
    // before the rest is shared out among the tabs.
    const int64_t share = (int64_t(node.rect.w) - 26) / node.tab_count;
    const int64_t w = std::min<int64_t>(share, 140);
    // Tabs are w wide with one unit between them, hence the step of w + 1. The x lies a third of
    // the way into the tab, away from the close glyph near its right end. For the canvas tab on a
    // fresh tree that is 240 + 1 + 140 / 3 = 287, with y 50.
    return {double(node.rect.x + 1 + i * (w + 1) + w / 3), double(node.rect.y + 15)};
}

// Each sequence is a list of steps on one window, so a step starts from the tree the previous one
// left. Where docking may move a kind to another leaf, the checks look the leaf up by kind rather
// than by constant.
TEST(PanelInputTest, DockingSequencesKeepTheTreeWhole) {
    struct Step {
        std::string what;
        std::function<void(GuiHarness&)> act;
        std::function<void(const PanelWM&)> check;
    };
    // Drags the active tab of the leaf showing `kind` to a point the function gives.
    const auto dragTab = [](ContentKind kind, std::function<std::pair<double, double>(const PanelWM&)> to) {
        // Captures by value, because the returned function is stored in a Step and runs long after
        // dragTab's parameters are gone.
        return [=](GuiHarness& h) {
            const uint8_t leaf = leafShowing(h.panels(), kind);
            // leafShowing matched the active tab, so the leaf's active_tab is the tab of this kind
            // and the right one to grab.
            const auto [tx, ty] = tabCentre(h.panels(), leaf, h.panels().nodes[leaf].active_tab);
            // The target is worked out from the tree as it is just before the drag, so a step can
            // aim at a leaf that earlier steps moved or resized.
            const auto [x, y] = to(h.panels());
            h.drag(tx, ty, x, y);
            h.frame();  // the drop runs at the start of the next pass
        };
    };
    const auto at = [](double x, double y) { return [=](const PanelWM&) { return std::pair{x, y}; }; };
    const std::vector<std::vector<Step>> sequences = {
        {{"sidebar tab onto the canvas's left quarter", dragTab(ContentKind::Sidebar, at(300, 600)),
          [](const PanelWM& wm) {
              const Rect s = wm.nodes[leafShowing(wm, ContentKind::Sidebar)].rect;
              const Rect c = wm.nodes[leafShowing(wm, ContentKind::Canvas)].rect;
              EXPECT_EQ(s.x, 0);
              EXPECT_EQ(s.w, 240u) << "it keeps its width";
              EXPECT_EQ(c.x, 240);
              EXPECT_EQ(c.w, 1360u);
              // Equal heights show that the sidebar was docked inside the area the canvas had,
              // beside it, and not along the whole window edge.
              EXPECT_EQ(s.h, c.h);
              EXPECT_FALSE(wm.nodes[sidebar_leaf].used) << "the emptied leaf is released";
          }},
         {"sidebar onto its own centre does nothing",
          dragTab(ContentKind::Sidebar,
                  [](const PanelWM& wm) {
                      // The height is read from the tree because the first step changed it; x 120
                      // is still the middle of the 240-unit leaf.
                      const Rect r = wm.nodes[leafShowing(wm, ContentKind::Sidebar)].rect;
                      return std::pair{120.0, double(r.y) + r.h / 2.0};
                  }),
          [](const PanelWM& wm) {
              const Rect s = wm.nodes[leafShowing(wm, ContentKind::Sidebar)].rect;
              EXPECT_EQ(s.x, 0);
              EXPECT_EQ(s.w, 240u);
          }}},
        {{"open the tabbed leaf", [](GuiHarness& h) { h.click(700, 1150); },
          [](const PanelWM& wm) { EXPECT_EQ(wm.nodes[inspector_leaf].rect.h, 240u); }},
         {"Scope onto the canvas strip", dragTab(ContentKind::Scope, at(800, 50)),
          [](const PanelWM& wm) {
              // A drop on a tab strip appends the tab to that leaf, makes it active and moves the
              // focus there. The tabbed leaf goes from nine tabs to eight.
              EXPECT_EQ(wm.nodes[canvas_leaf].tab_count, 2);
              EXPECT_EQ(wm.nodes[canvas_leaf].tabs[1].kind, ContentKind::Scope);
              EXPECT_EQ(wm.nodes[canvas_leaf].active_tab, 1);
              EXPECT_EQ(wm.nodes[inspector_leaf].tab_count, 8);
              EXPECT_EQ(wm.focused, canvas_leaf);
          }},
         {"close Spectrogram", [](GuiHarness& h) {
              const PanelNode& leaf = h.panels().nodes[inspector_leaf];
              // The same width rule as in tabCentre, worked out again because this click needs the
              // right end of the tab: (1360 - 26) / 8 = 166, capped to 140.
              const int64_t w = std::min<int64_t>((int64_t(leaf.rect.w) - 26) / leaf.tab_count, 140);
              // The factor 1 is the tab's index: with Scope gone, Spectrogram is the second tab.
              // Its close glyph is hit 8 units in from the right end, at x 240 + 1 + 141 + 132 =
              // 514.
              h.click(double(leaf.rect.x + 1 + 1 * (w + 1) + w - 8), double(leaf.rect.y + 15));
              h.frame();
          },
          [](const PanelWM& wm) {
              EXPECT_EQ(wm.nodes[inspector_leaf].tab_count, 7);
              EXPECT_EQ(wm.nodes[inspector_leaf].tabs[1].kind, ContentKind::PianoRoll);
          }},
         {"Spectrum onto the tabbed leaf's own left quarter (it has several tabs)",
          dragTab(ContentKind::Spectrum, at(300, 1100)),
          [](const PanelWM& wm) {
              const uint8_t s = leafShowing(wm, ContentKind::Spectrum);
              // An ASSERT inside a lambda leaves only the lambda. It keeps no_node from being used
              // as an index below, but the remaining steps of the sequence still run.
              ASSERT_NE(s, no_node);
              EXPECT_EQ(wm.nodes[s].tab_count, 1);
              EXPECT_EQ(wm.nodes[s].rect.x, 240);
              // Sharing a y means the leaf was split side by side. A leaf with several tabs can be
              // split by one of its own, since something stays behind in it.
              EXPECT_EQ(wm.nodes[inspector_leaf].rect.y, wm.nodes[s].rect.y);
          }},
         {"switch to slot 3 and back", [](GuiHarness& h) {
              h.chord({left_ctrl, '3'});
              h.chord({left_ctrl, '1'});
          },
          [](const PanelWM& wm) { EXPECT_NE(leafShowing(wm, ContentKind::Spectrum), no_node); }}},
        {{"canvas tab onto the sidebar's centre swaps the leaves", dragTab(ContentKind::Canvas, at(120, 600)),
          [](const PanelWM& wm) {
              // A swap exchanges the places of the two leaves while each index keeps its tabs, so
              // the leaf constants still name the same content afterwards.
              EXPECT_EQ(wm.nodes[canvas_leaf].rect, (Rect{0, 35, 240, 1130}));
              EXPECT_EQ(wm.nodes[sidebar_leaf].rect, (Rect{240, 35, 1360, 1100}));
          }},
         {"and back", dragTab(ContentKind::Sidebar, at(120, 600)),
          [](const PanelWM& wm) { EXPECT_EQ(wm.nodes[canvas_leaf].rect, (Rect{240, 35, 1360, 1100})); }},
         {"canvas to the right window edge", dragTab(ContentKind::Canvas, at(1595, 600)),
          [](const PanelWM& wm) {
              const uint8_t c = leafShowing(wm, ContentKind::Canvas);
              EXPECT_EQ(wm.nodes[c].rect.x + int32_t(wm.nodes[c].rect.w), 1600);
              // 1130 is the full height between the bars, 1200 - 70. Docked only beside its old
              // neighbours, the canvas would have kept the 1100 it had above the collapsed leaf.
              EXPECT_EQ(wm.nodes[c].rect.h, 1130u) << "beside the outermost side-by-side arrangement";
          }}},
    };
    // Every sequence gets a fresh harness, so a failure in one does not change the starting tree
    // of the next.
    for (const auto& sequence : sequences) {
        GuiHarness h;
        h.frame();
        for (const Step& step : sequence) {
            SCOPED_TRACE(step.what);
            step.act(h);
            h.frame();
            // The tree's general soundness is checked before the step's own expectations, so a
            // broken tree is reported even when the rectangles happen to match.
            EXPECT_EQ(treeProblems(h.panels()), "");
            step.check(h.panels());
        }
    }
}

TEST(PanelInputTest, PlusPopupOffersKindsNotShownAndAddsTheChosenTab) {
    GuiHarness h;
    h.frame();
    h.click(1587, 50);  // the "+" of the canvas leaf
    ASSERT_EQ(h.panels().add_menu_leaf, canvas_leaf);
    // Four rows of 22 units make 88. The popup hangs from the bottom of the strip at 35 + 29 = 64,
    // and its right edge, 1599, is one unit inside the leaf.
    EXPECT_EQ(h.panels().add_menu_rect, (Rect{1439, 64, 160, 88}));
    std::vector<std::string> rows;
    for (const auto* t : h.recorder.ofKind(DrawKind::text)) {
        // The depth singles out the popup's rows; tab titles and other text in the frame are drawn
        // on other layers.
        if (t->command.z == cairnlib::renderer::layerZ(212)) rows.push_back(t->text);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Orca", "Canvas", "Timeline", "Mixer"}));

    // Half a row into the second row, y 97. Canvas is offered although one is already open, unlike
    // the other kinds.
    h.click(1500, 64 + 22 + 11);  // the Canvas row
    const PanelNode& leaf = h.panels().nodes[canvas_leaf];
    ASSERT_EQ(leaf.tab_count, 2);
    EXPECT_EQ(leaf.tabs[1].kind, ContentKind::Canvas);
    EXPECT_EQ(leaf.active_tab, 1);
    EXPECT_EQ(leaf.tabs[1].view, 1) << "the lowest free canvas view";
    EXPECT_EQ(h.panels().add_menu_leaf, no_node);

    // With every other kind open, Canvas alone is offered; a press outside closes the popup.
    for (ContentKind kind : {ContentKind::Orca, ContentKind::Timeline, ContentKind::Mixer}) {
        // The tabs are put straight into the tree, without the popup, so only the offered list is
        // under test here.
        PanelNode& e = h.panels().nodes[inspector_leaf];
        e.tabs[e.tab_count++] = Tab{kind, no_view};
    }
    std::array<ContentKind, add_menu_kinds.size()> offered{};
    // The array has room for every kind the menu can offer; only as many entries as the returned
    // count are meaningful.
    ASSERT_EQ(h.panels().offeredKinds(offered), 1u);
    EXPECT_EQ(offered[0], ContentKind::Canvas);
    h.click(1587, 50);
    EXPECT_EQ(h.panels().add_menu_rect.h, 22u);
    // The press closes the popup without adding anything, which the unchanged count of two tabs
    // confirms.
    h.click(800, 600);
    EXPECT_EQ(h.panels().add_menu_leaf, no_node);
    EXPECT_EQ(h.panels().nodes[canvas_leaf].tab_count, 2);
}

TEST(PanelInputTest, LayoutButtonsSwitchSlotsAndLightTheCurrentOne) {
    GuiHarness h;
    h.frame();
    // 35-unit bar: 25-unit buttons 5 apart, centred: the first at x 683.
    h.click(683 + 2 * 30 + 12, 1165 + 5 + 12);
    // The click at x 755 is in the middle of the third button, which stands for slot index 2.
    EXPECT_EQ(h.panels().current_layout, 2);
    int lit = 0;
    for (const auto* r : h.recorder.ofKind(DrawKind::rounded_rect)) {
        // Only the current slot's button is drawn in the foreground colour, so counting these
        // finds a button that stayed lit after the switch. Its x is 683 + 2 * 30 = 743.
        if (sameColor(r->command.color, theme::fg)) {
            EXPECT_EQ(r->command.rounded_rect.x, 743);
            EXPECT_EQ(r->command.rounded_rect.w, 25);
            ++lit;
        }
    }
    EXPECT_EQ(lit, 1);
    EXPECT_EQ(h.recorder.texts("3").size(), 1u);
}

// Two separate rules meet here: moving over a leaf focuses it, the top bar excepted, while a press
// on the canvas content takes the focus away from all panels, so that the canvas gets the keyboard
// context.
TEST(PanelInputTest, FocusFollowsTheMouseAndACanvasPressClearsIt) {
    GuiHarness h;
    h.frame();
    h.click(700, 1150);  // open and focus the tabbed leaf
    h.moveTo(700, 1000);
    h.frame();
    EXPECT_EQ(h.panels().focused, inspector_leaf);
    EXPECT_EQ(h.gui().focusedContext(), FocusContext::other);
    h.moveTo(700, 20);  // over the top bar: focus unchanged
    h.frame();
    EXPECT_EQ(h.panels().focused, inspector_leaf);
    h.moveTo(700, 400);
    h.frame();
    EXPECT_EQ(h.panels().focused, canvas_leaf);
    // The button is inserted and left held, so the frame sees the press itself and no release.
    h.buttons.insert(0);
    h.frame();
    EXPECT_EQ(h.panels().focused, no_node);
    EXPECT_EQ(h.gui().focusedContext(), FocusContext::canvas);
}

TEST(PanelInputTest, CloseButtonsWorkOnlyWhereDrawnAndEmptyRootStays) {
    GuiHarness h(300, 400);
    singleLeaf(h.panels(), {ContentKind::Scope, ContentKind::Spectrum, ContentKind::Spectrogram,
                            ContentKind::PianoRoll, ContentKind::StepSeq, ContentKind::Timeline,
                            ContentKind::Mixer, ContentKind::Performance, ContentKind::Markov,
                            ContentKind::Orca, ContentKind::Subpatching, ContentKind::Parameters,
                            ContentKind::Sidebar, ContentKind::TopBar, ContentKind::Canvas});
    h.frame();
    // 15 tabs in 300 units: share 18, no close glyph: a click selects the tab.
    h.click(1 + 3 * 19 + 10, 15);
    h.frame();
    // The click was at x 68, which is 8 units from the tab's right end, exactly where a close
    // glyph would be. All 15 tabs must survive it, and the extra frame gives a wrongly started
    // close time to show.
    EXPECT_EQ(h.panels().nodes[h.panels().root].tab_count, 15);
    EXPECT_EQ(h.panels().nodes[h.panels().root].active_tab, 3);

    singleLeaf(h.panels(), {ContentKind::Scope});
    h.frame();
    // With one tab the share of 274 is capped to 140, so the glyph is drawn and lies at x 133.
    h.click(1 + 140 - 8, 15);  // the close glyph of the only tab
    h.frame();
    // The root is looked up again after the close. An emptied leaf elsewhere in the tree is
    // released, but the root has to stay as an empty leaf.
    const PanelNode& root = h.panels().nodes[h.panels().root];
    EXPECT_TRUE(root.isLeaf());
    EXPECT_EQ(root.tab_count, 0);
    // Cleared by hand so that the focus checked below can only come from the click on the empty
    // strip.
    h.panels().focused = no_node;
    h.click(150, 15);  // its strip still takes focus
    EXPECT_EQ(h.panels().focused, h.panels().root);
}

// --- Drawing ---------------------------------------------------------------------------

TEST(PanelDrawTest, DefaultTreeFrameLinesAndCollapsedGrip) {
    GuiHarness h;
    h.frame();
    using Line = std::array<float, 4>;
    std::vector<Line> lines;
    for (const auto* c : h.recorder.ofKind(DrawKind::line)) {
        // Keeps only the lines of the panel frames; anything drawn at another depth is ignored.
        if (c->command.z != cairnlib::renderer::layerZ(12)) continue;
        EXPECT_TRUE(sameColor(c->command.color, theme::mg));
        const auto& l = c->command.line;
        lines.push_back({l.x1, l.y1, l.x2, l.y2});
    }
    // The comparison includes the drawing order. The canvas has no bottom line of its own at 1135,
    // as the collapsed leaf's top line is there, and none at the window's right edge.
    const std::vector<Line> expected = {
        {0, 64, 240, 64},    {0, 1165, 240, 1165},     {240, 35, 240, 1165},  // sidebar: strip, bottom, right
        {240, 64, 1600, 64},                                                 // canvas: strip
        {240, 1135, 1600, 1135}, {240, 1165, 1600, 1165},                    // collapsed: top, bottom
    };
    EXPECT_EQ(lines, expected);
    std::vector<float> grip_x;
    for (const auto* c : h.recorder.ofKind(DrawKind::rect)) {
        if (c->command.z == cairnlib::renderer::layerZ(13) && sameColor(c->command.color, theme::fg)) {
            EXPECT_EQ(c->command.rect.y, 1149);
            grip_x.push_back(c->command.rect.x);
        }
    }
    // The collapsed leaf spans x 240 to 1600, so its centre is 920. The marks start one unit
    // before it and 8 to either side: 911, 919 and 927.
    EXPECT_EQ(grip_x, (std::vector<float>{911, 919, 927}));
    // The sidebar draws its own content, the canvas leaf nothing of its own: their tab
    // titles only.
    EXPECT_EQ(h.recorder.texts("Sidebar").size(), 1u) << "its tab title";
    EXPECT_TRUE(h.recorder.texts("Canvas").size() == 1u) << "its tab title only";
}

// Scissor rectangles are in framebuffer pixels, so each value must grow with the content scale
// while the layout in logical units stays the same.
TEST(PanelDrawTest, ContentIsScissoredToItsRectangle) {
    for (float content_scale : {1.0f, 2.0f}) {
        GuiHarness h(1600, 1200, 1, content_scale);
        h.frame();
        h.click(700, 1150);  // open the tabbed leaf: Scope, content (241, 954, 1358, 210)
        // The canvas panel is clipped first, in the canvas pass; then the sidebar (its
        // panel, its rows, its panel again, off); then the Scope's content.
        ASSERT_EQ(h.recorder.scissors.size(), 8u);
        const auto& on = h.recorder.scissors[6];
        const float cs = content_scale;
        EXPECT_TRUE(on.enabled);
        EXPECT_EQ(on.x, int32_t(cs * 241));
        // Scissor y counts from the bottom of the framebuffer, so it is the height minus the
        // content's lower edge: 1200 - 1164 = 36 at scale 1 and 2400 - 2328 = 72 at scale 2.
        EXPECT_EQ(on.y, int32_t(1200 * cs) - int32_t(cs * (954 + 210)));
        EXPECT_EQ(on.w, int32_t(cs * 1358));
        EXPECT_EQ(on.h, int32_t(cs * 210));
        // The clip has to be switched off again, or it would cut whatever is drawn after the
        // panel.
        EXPECT_FALSE(h.recorder.scissors[7].enabled);
        ASSERT_EQ(h.recorder.texts("Scope").size(), 1u);  // the tab title
        const auto empty = h.recorder.texts("Click a connection to view its signal");
        ASSERT_EQ(empty.size(), 1u);
        // Flushes 0 and 1 bracket the canvas pass, 2 to 5 the sidebar's, 6 and 7 the content.
        EXPECT_EQ(empty[0]->flush, 7u) << "drawn by the flush between the scissor calls";
    }
}

// The content is the leaf less 2 units in width and 30 in height, and the cases sit on either side
// of a limit. Scope at 242 x 50 has 240 x 20 and fits; one unit less either way does not. Markov
// at 601 has 599 and is refused, at 602 it has 600 and is drawn.
TEST(PanelDrawTest, ContentBelowItsMinimumSizeSaysSo) {
    struct Case {
        ContentKind kind;
        int32_t w, h;  // the leaf
        bool too_small;
    } cases[] = {{ContentKind::Markov, 601, 390, true},   {ContentKind::Markov, 602, 390, false},
                 {ContentKind::Scope, 242, 50, false},    {ContentKind::Scope, 241, 50, true},
                 {ContentKind::Scope, 242, 49, true},     {ContentKind::Performance, 600, 35, true}};
    for (const Case& c : cases) {
        // The single root leaf fills the window, so the window size is the leaf size.
        GuiHarness h(c.w, c.h);
        singleLeaf(h.panels(), {c.kind});
        h.frame();
        EXPECT_EQ(h.recorder.texts(too_small_text).size(), c.too_small ? 1u : 0u)
            << contentTitle(c.kind) << " " << c.w << " x " << c.h;
        // The panel's clip of the content; a view's own clips come on top of it.
        if (c.too_small) {
            // A panel that is too small draws only the notice and sets no clip at all.
            EXPECT_TRUE(h.recorder.scissors.empty());
        } else {
            EXPECT_GE(h.recorder.scissors.size(), 2u);
        }
    }
}

TEST(PanelDrawTest, TabStripShowsWhatFits) {
    struct Case {
        int32_t width;
        size_t tabs;
        size_t close_glyphs;
        bool titles;
    } cases[] = {{1360, 9, 9, true}, {600, 9, 9, true}, {300, 8, 8, false}, {300, 15, 0, false}};
    // Each case takes the first c.tabs entries, so no case may ask for more tabs than are listed
    // here.
    const ContentKind kinds[] = {ContentKind::Spectrogram, ContentKind::Subpatching, ContentKind::Performance,
                                 ContentKind::Parameters,  ContentKind::PianoRoll,   ContentKind::Scope,
                                 ContentKind::Spectrum,    ContentKind::StepSeq,     ContentKind::Markov,
                                 ContentKind::Orca,        ContentKind::Timeline,    ContentKind::Mixer,
                                 ContentKind::Sidebar,     ContentKind::TopBar,      ContentKind::Canvas};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} tabs in {} units", c.tabs, c.width));
        GuiHarness h(c.width, 400);
        singleLeaf(h.panels(), {});
        PanelNode& leaf = h.panels().nodes[h.panels().root];
        for (size_t i = 0; i < c.tabs; ++i) leaf.tabs[leaf.tab_count++] = Tab{kinds[i], no_view};
        h.frame();
        // The two bytes are the UTF-8 form of the multiplication sign that serves as the close
        // glyph.
        EXPECT_EQ(h.recorder.texts("\xC3\x97").size(), c.close_glyphs);
        const int64_t share = (int64_t(c.width) - 26) / int64_t(c.tabs);
        // Room for a title is the tab width less 6, and less another 16 when the tab is wide
        // enough for a close glyph. Nine tabs in 600 units have a share of 63 and 41 left for the
        // title; eight in 300 have 34 and only 12, too little for any.
        const float area = float(std::min<int64_t>(share, 140)) - (share > 19 ? 16 : 0) - 6;
        size_t titles = 0;
        for (const auto* t : h.recorder.ofKind(DrawKind::text)) {
            // The root leaf starts at y 0, so its strip covers the first 29 units.
            const bool in_strip = t->command.text.y < 29;  // not the content's placeholder
            if (!in_strip || t->text == "+" || t->text == "\xC3\x97") continue;
            ++titles;
            // A whole title, or the longest prefix that fits with "..." after it.
            const float width = measureTextFixed(t->text, 12).width;
            EXPECT_LE(width, area) << t->text;
            if (t->text.ends_with("...")) {
                const std::string prefix = t->text.substr(0, t->text.size() - 3);
                bool is_prefix = false;
                for (ContentKind k : kinds) {
                    const std::string_view title = contentTitle(k);
                    // Skips titles that are no longer than the prefix, so that taking one more
                    // character below is possible. Titles with a common beginning, such as
                    // Spectrum and Spectrogram, may both be checked.
                    if (!title.starts_with(prefix) || title.size() <= prefix.size()) continue;
                    is_prefix = true;
                    // With one more character the text would no longer fit, which proves the
                    // prefix is the longest possible and not merely a short enough one.
                    EXPECT_GT(measureTextFixed(std::string(title.substr(0, prefix.size() + 1)) + "...", 12).width, area);
                }
                EXPECT_TRUE(is_prefix) << t->text;
            }
        }
        EXPECT_EQ(titles > 0, c.titles);
        if (c.titles) {
            EXPECT_EQ(titles, c.tabs);
        }
    }
}

TEST(PanelDrawTest, DraggedTabShowsDockingOutlinesAndItsLabel) {
    // The drag is played by hand instead of with h.drag, because the outline and the label exist
    // only while the button is still down.
    GuiHarness h;
    h.frame();
    h.moveTo(50, 50);  // the sidebar's tab
    h.frame();
    h.buttons.insert(0);
    h.frame();
    h.moveTo(300, 600);  // the canvas's left quarter
    h.frame();
    h.frame();
    ASSERT_TRUE(h.panels().tab_dragging);
    const auto outlines = h.recorder.ofKind(DrawKind::rect_outline);
    ASSERT_EQ(outlines.size(), 1u);
    const auto& o = outlines[0]->command.rect_outline;
    // The highlight is a quarter of the canvas content, not of the whole leaf: 1358 / 4 gives 339
    // in whole units, over the full content height.
    EXPECT_EQ((std::array<float, 4>{o.x, o.y, o.w, o.h}), (std::array<float, 4>{241, 64, 339, 1070}));
    EXPECT_TRUE(sameColor(outlines[0]->command.color, theme::accent));
    const auto labels = h.recorder.texts("Sidebar");
    ASSERT_FALSE(labels.empty());
    // The sidebar's own tab title has the same text, so the last one drawn is taken as the label.
    // It lies above the "+" popup's layer, 212.
    EXPECT_EQ(labels.back()->command.z, cairnlib::renderer::layerZ(221));
    // At the left window edge the edge zone wins: an 80-unit highlight.
    h.moveTo(10, 600);
    h.frame();
    // The mouse is also over the sidebar leaf here, so this checks which of the two targets is
    // preferred.
    const auto edge = h.recorder.ofKind(DrawKind::rect_outline);
    ASSERT_EQ(edge.size(), 1u);
    EXPECT_EQ(edge[0]->command.rect_outline.w, 80);
    h.buttons.erase(0);
    h.frame();
}

}  // namespace
}  // namespace gui::panel_wm
