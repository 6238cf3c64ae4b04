// Canvas views and their cameras: the view slots of the update, wheel, keyboard, arrow,
// middle-button and edge scrolling, centring, the canvas pass of the draw, and the
// dragged sample's record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cairnlib/input.h"
#include "cairnlib/renderer.h"
#include "graph/services/message_log.h"
#include "gui/canvas/camera_handler.h"
#include "gui/nodes/command_system.h"
#include "gui/canvas/canvas_view.h"
#include "gui/widgets/context_menu.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"

namespace gui {
namespace {

using test_support::CanvasFixture;
using test_support::GuiHarness;

// Drives a GUI through simulated frames and checks its canvas views. A test sets the mouse, wheel
// or keys on the harness, runs a frame, then reads the live camera, the view slots or the draw
// commands the recorder captured. The live fields of the GUI belong to the entered view while the
// other views rest in their slots, so a check must read whichever side holds the view at that
// moment. Rectangles and leaf assignments are worked out during a frame, hence the frame that most
// tests run before they read a panel rectangle.
constexpr int key_left = 263, key_up = 265, key_equal = 61, left_ctrl = 341;
// Indices into the panel tree's nodes for the two leaves of the default layout. The tests change
// what a leaf shows by overwriting its tab, so these numbers must follow the default tree if that
// changes.
constexpr uint8_t sidebar_leaf = 2, canvas_leaf = 3;

// The canvas panel's top-left corner in window units, after a frame.
std::array<double, 2> canvasOrigin(GuiHarness& h) {
    // The panel rectangle is in UI units and the mouse in window units, so both coordinates are
    // multiplied by the UI scale. At scale 1.5 a panel at x = 200 starts at window x 300.
    const panel_wm::Rect r = h.panels().active_canvas_rect;
    const double ui = cairnlib::renderer::g_view.ui_scale;
    return {r.x * ui, r.y * ui};
}

// The steps are uneven and the ends return themselves: from 8 the next step out is 6, and 8 has no
// step in. A zoom between two steps goes to the neighbouring step rather than moving by a fixed
// amount, so 2.2 gives 2.5 inwards and 2 outwards.
TEST(ZoomSteps, MoveOneStepAndStopAtTheEnds) {
    struct Case {
        float zoom, in, out;
    } cases[] = {{2, 2.5f, 1.5f}, {8, 8, 6}, {0.25f, 0.5f, 0.25f}, {1, 1.5f, 0.5f}, {2.2f, 2.5f, 2}};
    for (const Case& c : cases) {
        EXPECT_EQ(zoomStepIn(c.zoom), c.in) << c.zoom;
        EXPECT_EQ(zoomStepOut(c.zoom), c.out) << c.zoom;
    }
}

TEST(CameraControls, WheelZoomsAboutThePointerAndStopsAtTheEnds) {
    GuiHarness h;
    GUI& g = h.gui();
    h.frame();
    const auto o = canvasOrigin(h);
    // At zoom 2 and offset 0, 100 window units into the canvas is world x 100 / 2 = 50. At zoom
    // 2.5 the same spot would show 100 / 2.5 = 40, so the offset must become 40 - 50 = -10 to keep
    // 50 there; for y it is 20 - 25 = -5.
    h.moveTo(o[0] + 100, o[1] + 50);
    h.frame();
    EXPECT_FLOAT_EQ(g.mouse_world[0], 50);
    h.wheel = 1;  // one step away from the user: in
    h.frame();
    h.wheel = 0;
    EXPECT_EQ(g.camera.zoom, 2.5f);
    EXPECT_FLOAT_EQ(g.camera.offset[0], -10);
    EXPECT_FLOAT_EQ(g.camera.offset[1], -5);
    h.frame();
    EXPECT_FLOAT_EQ(g.mouse_world[0], 50) << "the world point under the pointer stays there";
    EXPECT_FLOAT_EQ(g.mouse_world[1], 25);

    // At either end the zoom cannot change, so the offset must not be corrected either. The offset
    // starts at (3, 4) rather than zero so that a stray correction or a reset would show.
    for (auto [zoom, wheel] : {std::pair{8.0f, 1.0f}, std::pair{0.25f, -1.0f}}) {
        g.camera = Camera{{3, 4}, zoom, g.camera.origin};
        h.wheel = wheel;
        h.frame();
        h.wheel = 0;
        EXPECT_EQ(g.camera.zoom, zoom);
        EXPECT_EQ(g.camera.offset, (std::array<float, 2>{3, 4}));
    }

    // Over the sidebar the wheel is not the canvas's.
    g.camera = Camera{{0, 0}, 2, g.camera.origin};
    h.moveTo(100, 300);
    h.wheel = 1;
    h.frame();
    h.wheel = 0;
    EXPECT_EQ(g.camera.zoom, 2);
}

TEST(CameraControls, KeyboardZoomKeepsThePanelMiddleAndArrowsScrollUnlessTyping) {
    GuiHarness h;
    GUI& g = h.gui();
    h.frame();
    const panel_wm::Rect r = h.panels().active_canvas_rect;
    h.chord({left_ctrl, key_equal});
    EXPECT_EQ(g.camera.zoom, 2.5f);
    // The fixed point is the middle of the panel, wherever the mouse is. The offset changes by
    // half the panel size times the difference of the inverse zooms: for a panel 1000 wide, 500 *
    // (0.4 - 0.5) = -50.
    EXPECT_FLOAT_EQ(g.camera.offset[0], r.w / 2.0f * (1 / 2.5f - 0.5f));
    EXPECT_FLOAT_EQ(g.camera.offset[1], r.h / 2.0f * (1 / 2.5f - 0.5f));

    // 500 window units per second on screen: Left moves the content left, Up moves it down.
    g.camera = Camera{{0, 0}, 2, g.camera.origin};
    // Offsets are in world units, so the on-screen distance is divided by the zoom of 2. A frame
    // of 1/60 s would scroll 500 / 60 / 2, about 4.17 world units.
    const float step = float(h.frame_seconds) * 500 / 2;
    h.keys = {key_left, key_up};
    h.frame();
    EXPECT_FLOAT_EQ(g.camera.offset[0], -step);
    EXPECT_FLOAT_EQ(g.camera.offset[1], step);

    g.camera.offset = {0, 0};
    // Both arrow keys are still held here, and the offset was just put back to zero, so any
    // scrolling in this frame would be seen. The input state is global, so the flag is cleared
    // again right after the frame.
    cairnlib::input::g_input.text_focus = 1;
    h.frame();
    cairnlib::input::g_input.text_focus = 0;
    h.keys.clear();
    EXPECT_EQ(g.camera.offset, (std::array<float, 2>{0, 0})) << "a text field has the keys";
}

TEST(CameraControls, MiddleDragPansOnlyWhenItBeganInsideTheCanvas) {
    GuiHarness h;
    GUI& g = h.gui();
    h.frame();
    const auto o = canvasOrigin(h);
    // Begun over the sidebar: no pan, even once the mouse reaches the canvas.
    h.moveTo(100, 300);
    // The press needs a frame of its own while the mouse is still over the sidebar, because where
    // the drag began decides whether it pans. Moving before that frame would make it a press
    // inside the canvas.
    h.buttons = {2};
    h.frame();
    h.moveTo(o[0] + 200, 300);
    h.frame();
    EXPECT_EQ(g.camera.offset, (std::array<float, 2>{0, 0}));
    // The release also gets its own frame; without it the next press would look like the same
    // button still held, and the drag would keep its start over the sidebar.
    h.buttons.clear();
    h.frame();

    // Begun inside: the content follows the mouse, also outside the canvas, until the release.
    h.buttons = {2};
    h.frame();
    // The press was at (o + 200, 300), so the mouse moves 40 window units on both axes, which is
    // 20 world units at zoom 2.
    h.moveTo(o[0] + 240, 340);
    h.frame();
    EXPECT_FLOAT_EQ(g.camera.offset[0], 20);
    EXPECT_FLOAT_EQ(g.camera.offset[1], 20);
    h.moveTo(40, 360);  // over the sidebar
    h.frame();
    // The second move is measured from the last mouse position and added to the 20 already panned.
    // It is negative because the sidebar lies left of the canvas.
    EXPECT_FLOAT_EQ(g.camera.offset[0], 20 + float(40 - (o[0] + 240)) / 2);
    h.buttons.clear();
    h.frame();
    const auto after = g.camera.offset;
    h.moveTo(o[0] + 300, 300);
    h.frame();
    EXPECT_EQ(g.camera.offset, after) << "released: no more pan";
}

TEST(CameraControls, EdgeScrollingWaitsThenMovesFourWorldUnitsPerFrame) {
    GuiHarness h;
    GUI& g = h.gui();
    h.frame();
    const panel_wm::Rect r = h.panels().active_canvas_rect;
    h.moveTo(r.x + r.w - 10.0, r.y + r.h / 2.0);  // 10 UI units inside the right edge
    h.frame();
    EXPECT_EQ(g.camera.offset[0], 0) << "no drag, no edge scrolling";

    // Two very different frame lengths separate what depends on time from what depends on frames:
    // the wait before scrolling is measured in seconds, while the step of 4 units is the same for
    // both lengths.
    for (double frame_seconds : {0.125, 1.0 / 60}) {
        g.camera.offset = {0, 0};
        h.frame_seconds = frame_seconds;
        g.interaction_mode = InteractionMode::dragging_cable;
        g.connection_drag.active = true;  // the drag the cable mode carries on (left up: it goes on)
        g.connection_drag.start.found = true;
        int still = 0;
        // Counts the frames that leave the offset at zero and ends on the first one that moves it,
        // so exactly one step has been made afterwards. The limit of 100 ends the loop if
        // scrolling never starts.
        while (g.camera.offset[0] == 0 && still < 100) {
            h.frame();
            if (g.camera.offset[0] == 0) ++still;
        }
        // The wait can only end on a frame boundary, so the still time lies within one frame below
        // 0.3 s. With frames of 0.125 s two still frames give 0.25 s, and the third frame, at
        // 0.375 s, scrolls. The small tolerance absorbs rounding in the products.
        const double waited = still * frame_seconds;
        EXPECT_GE(waited, 0.3 - frame_seconds - 1e-6) << "waited " << waited << " s";
        EXPECT_LE(waited, 0.3 + 1e-6) << "waited " << waited << " s";
        EXPECT_EQ(g.camera.offset[0], -4);
        EXPECT_TRUE(g.pan.edge_scrolling);
        h.frame();
        EXPECT_EQ(g.camera.offset[0], -8);
        EXPECT_EQ(g.camera.offset[1], 0);

        h.moveTo(r.x + r.w / 2.0, r.y + r.h / 2.0);  // out of the margin: stops and forgets the wait
        h.frame();
        EXPECT_EQ(g.camera.offset[0], -8);
        EXPECT_EQ(g.pan.edge_timer, 0);
        // The mode goes back to idle before the mouse returns to the margin, and no frame runs
        // until the next round has set up its own drag. That round therefore starts its wait from
        // zero.
        g.interaction_mode = InteractionMode::idle;
        h.moveTo(r.x + r.w - 10.0, r.y + r.h / 2.0);
    }
}

TEST(CameraControls, CentringPutsTheTopLevelNodesInTheMiddle) {
    CanvasFixture fx;
    GUI& g = fx.gui();
    fx.harness.frame();
    const panel_wm::Rect r = fx.harness.panels().active_canvas_rect;
    // An offset and a zoom away from the defaults make the reset visible: with nothing to centre
    // on, the camera goes back to offset (0, 0) and zoom 2.
    g.camera = Camera{{7, 7}, 4, g.camera.origin};
    camera_handler::centerCameraOnNodes(g);
    EXPECT_EQ(g.camera.offset, (std::array<float, 2>{0, 0})) << "no nodes";
    EXPECT_EQ(g.camera.zoom, 2);

    fx.addPlaced({}, {}, {2, 3});   // centre (45, 55) in world units
    fx.addPlaced({}, {}, {12, 3});  // centre (145, 55)
    // Placed far away on purpose. One grid unit is 10 world units, so this node's centre would be
    // (1025, 1025) and counting it would pull the mean x from 95 to 405.
    const uint16_t inner = fx.addPlaced({}, {}, {100, 100});
    g.gui_nodes.find(inner)->subpatch_id = 4;  // inside a subpatch: ignored
    camera_handler::centerCameraOnNodes(g);
    // The mean centre (95, 55) is drawn at the panel's middle.
    EXPECT_FLOAT_EQ((95 + g.camera.offset[0]) * g.camera.zoom, r.w / 2.0f);
    // A world point is drawn at (point + offset) * zoom inside the panel. At zoom 2 a panel 1000
    // wide needs the x offset 250 - 95 = 155, since (95 + 155) * 2 = 500.
    EXPECT_FLOAT_EQ((55 + g.camera.offset[1]) * g.camera.zoom, r.h / 2.0f);
}

// The default tree with the sidebar leaf turned into a second canvas: two canvas
// leaves side by side.
void twoCanvases(panel_wm::PanelWM& wm) {
    // The tab is written without a view slot, so a frame has to run before the leaf's rectangle
    // and view can be read from the panel manager's canvas list.
    panel_wm::PanelNode& leaf = wm.nodes[sidebar_leaf];
    leaf.tabs[0] = panel_wm::Tab{panel_wm::ContentKind::Canvas, panel_wm::no_view};
}

TEST(CanvasViews, FocusFollowsTheMouseUnlessAButtonIsHeldAndEachViewKeepsItsCamera) {
    GuiHarness h;
    GUI& g = h.gui();
    twoCanvases(h.panels());
    h.frame();
    ASSERT_EQ(h.panels().canvas_rect_count, 2);
    const auto left = h.panels().canvas_rects[0], right = h.panels().canvas_rects[1];
    ASSERT_NE(left.view, right.view);
    const auto centre = [](const panel_wm::Rect& r) {
        return std::array<double, 2>{r.x + r.w / 2.0, r.y + r.h / 2.0};
    };
    const auto l = centre(left.rect), rc = centre(right.rect);

    h.moveTo(l[0], l[1]);
    h.frame();
    EXPECT_EQ(g.focused_view, left.view);
    h.wheel = 1;
    h.frame();
    h.wheel = 0;
    EXPECT_EQ(g.camera.zoom, 2.5f);
    h.moveTo(rc[0], rc[1]);
    h.frame();
    EXPECT_EQ(g.focused_view, right.view);
    EXPECT_EQ(g.camera.zoom, 2) << "the other view's own camera";
    // With the focus on the right canvas, the live camera is the right one's. The left camera has
    // gone back to its slot, which is why it is read there.
    EXPECT_EQ(g.views[left.view].camera.zoom, 2.5f);

    // A press in the right canvas held over the left one keeps the focus.
    h.buttons = {0};
    // This frame registers the press while the mouse is still over the right canvas. The two
    // frames after the move then leave room for a focus change that comes one frame late.
    h.frame();
    h.moveTo(l[0], l[1]);
    h.frame();
    h.frame();
    EXPECT_EQ(g.focused_view, right.view);
    h.buttons.clear();
    h.frame();
    h.frame();
    EXPECT_EQ(g.focused_view, left.view);

    // Closing the left canvas frees its slot; a canvas opened again there starts afresh.
    h.moveTo(rc[0], rc[1]);
    h.panels().nodes[sidebar_leaf].tabs[0] = panel_wm::Tab{panel_wm::ContentKind::Sidebar, panel_wm::no_view};
    h.frame();
    EXPECT_FALSE(g.views[left.view].in_use);
    EXPECT_EQ(g.views[left.view].camera.zoom, 2.5f) << "a slot out of use keeps its contents";
    // The tab names the slot the left canvas had before, whose zoom was still 2.5. Reopening must
    // therefore reset the slot itself, not merely happen to pick an untouched one. The mouse stays
    // over the right canvas, so the left view is read from its slot.
    h.panels().nodes[sidebar_leaf].tabs[0] = panel_wm::Tab{panel_wm::ContentKind::Canvas, left.view};
    h.frame();
    EXPECT_TRUE(g.views[left.view].in_use);
    EXPECT_EQ(g.views[left.view].camera.zoom, 2);
    EXPECT_EQ(g.views[left.view].camera.offset, (std::array<float, 2>{0, 0}));
}

// Counts rounded rectangles drawn exactly on layer 1 in one flush, which the tests take as one per
// node body. Comparing the depth with == works because it is expected to come from the same layerZ
// call. A change to how bodies are drawn must be matched here.
size_t bodiesInFlush(const test_support::FrameRecorder& recorder, size_t flush) {
    size_t count = 0;
    for (const auto& c : recorder.commands) {
        if (c.flush == flush && c.command.kind == cairnlib::renderer::DrawKind::rounded_rect &&
            c.command.z == cairnlib::renderer::layerZ(1))
            ++count;
    }
    return count;
}

TEST(CanvasPass, EachCanvasLeafDrawsItsOwnViewClippedToIt) {
    CanvasFixture fx;
    GUI& g = fx.gui();
    twoCanvases(fx.harness.panels());
    // Gives both leaves their views, which the choice of container below depends on. The commands
    // checked later come from the second frame, where flush numbers start from 0 again.
    fx.harness.frame();
    const auto left = fx.harness.panels().canvas_rects[0], right = fx.harness.panels().canvas_rects[1];
    fx.addPlaced({}, {}, {1, 1});
    fx.addPlaced({}, {}, {8, 1});
    const uint16_t inner = fx.addPlaced({}, {}, {1, 8});
    g.gui_nodes.find(inner)->subpatch_id = 6;
    // The right canvas shows subpatch 6 (set in its slot, or live when it is the entered one).
    (right.view == g.entered_view ? g.container : g.views[right.view].container) = 6;
    fx.harness.frame();
    const auto& rec = fx.harness.recorder;
    // Flushes 0 and 1 bracket the left canvas, 2 and 3 the right one.
    EXPECT_EQ(bodiesInFlush(rec, 1), 2u);
    // Two of the three nodes are at the top level and appear on the left; the one moved into
    // subpatch 6 appears on the right alone.
    EXPECT_EQ(bodiesInFlush(rec, 3), 1u);
    ASSERT_GE(rec.scissors.size(), 4u);
    EXPECT_EQ(rec.scissors[0].x, left.rect.x);
    EXPECT_EQ(rec.scissors[2].x, right.rect.x);
    // Each canvas leaves two scissor records, one that turns clipping on and one that turns it
    // off, so the right canvas's rectangle is at index 2 and not 1.
    EXPECT_FALSE(rec.scissors[1].enabled);
    EXPECT_EQ(g.entered_view, g.focused_view) << "the focused view stays entered after the draw";
}

TEST(CanvasPass, CanvasFirstThenBarsAndPanelsThenOverlaysInTheFinalFlush) {
    CanvasFixture fx;
    fx.addPlaced({}, {}, {1, 1});
    fx.harness.frame();
    static const context_menu::MenuItem rows[] = {{"Row"}};
    context_menu::showScrollable({}, rows, 900, 500);
    fx.harness.frame();
    // The menu is state outside the fixture and would stay open for later tests. Closing it here
    // does not touch the recorder, which already holds the frame's commands.
    context_menu::close();
    const auto& rec = fx.harness.recorder;
    const size_t last = rec.flushes - 1;
    EXPECT_EQ(bodiesInFlush(rec, 1), 1u) << "the canvas is rendered in its own pass";
    // The checks inside the loop run only for commands on the matching layers, so these counters
    // prove that a bottom bar and a menu were drawn at all.
    size_t bar = 0, menu = 0;
    for (const auto& c : rec.commands) {
        if (c.command.z == cairnlib::renderer::layerZ(11)) {
            ++bar;
            EXPECT_GT(c.flush, 1u) << "the bottom bar is above the canvas";
            EXPECT_LE(c.flush, last) << "and never after the overlays (the layer orders them within a flush)";
        }
        if (c.command.z == cairnlib::renderer::layerZ(25)) {
            ++menu;
            EXPECT_EQ(c.flush, last) << "the context menu comes with the final flush";
        }
    }
    EXPECT_GT(bar, 0u);
    EXPECT_GT(menu, 0u);
}

// UI units become window units and then framebuffer pixels, cut to an integer after each
// conversion. With scales 1.5 and 1.25, x = 205 gives 307.5, cut to 307, then 383.75, cut to 383;
// a single multiplication would give 384.
TEST(CanvasPass, ScissorTruncatesEachConversion) {
    struct Case {
        int32_t w, h;
        float ui, cs;
    } cases[] = {{1001, 803, 1.5f, 1.25f}, {1600, 1200, 1, 2}, {999, 777, 1.75f, 1.5f}};
    for (const Case& c : cases) {
        GuiHarness h(c.w, c.h, c.ui, c.cs);
        h.frame();
        h.frame();
        const panel_wm::Rect r = h.panels().canvas_rects[0].rect;
        // The checks need a real area, because a leaf of zero size sets no scissor at all and
        // there would be no record to read.
        ASSERT_FALSE(r.empty());
        ASSERT_GE(h.recorder.scissors.size(), 1u);
        const auto& s = h.recorder.scissors[0];
        const auto t = [](double v) { return int32_t(std::trunc(v)); };
        const int32_t fb_h = cairnlib::renderer::g_view.target_height;
        EXPECT_TRUE(s.enabled);
        EXPECT_EQ(s.x, t(c.cs * t(c.ui * r.x)));
        EXPECT_EQ(s.w, t(c.cs * t(c.ui * r.w)));
        EXPECT_EQ(s.h, t(c.cs * t(c.ui * r.h)));
        // The scissor's y counts from the bottom of the framebuffer, so the panel's lower edge is
        // subtracted from the target height. Top and height are cut separately before they are
        // added: at scale 1.5, 31 and 401 give 46 + 601 = 647, while 432 converted at once gives
        // 648.
        EXPECT_EQ(s.y, fb_h - t(c.cs * (t(c.ui * r.y) + t(c.ui * r.h)))) << c.ui << " " << c.cs;
    }
}

TEST(CanvasPass, AZeroSizeLeafDrawsWithoutFlushOrScissor) {
    CanvasFixture fx;
    panel_wm::PanelWM& wm = fx.harness.panels();
    // A fixed split that gives the whole width to a top bar and none to the canvas on its left.
    wm.nodes.fill(panel_wm::PanelNode{});
    // The node table was just cleared, so three nodes are free and the results can be dereferenced
    // unchecked.
    const uint8_t bar = *wm.allocNode(), canvas = *wm.allocNode(), split = *wm.allocNode();
    wm.nodes[bar].tabs[wm.nodes[bar].tab_count++] = panel_wm::Tab{panel_wm::ContentKind::TopBar, panel_wm::no_view};
    wm.nodes[bar].hide_tab_strip = true;
    wm.nodes[canvas].tabs[wm.nodes[canvas].tab_count++] =
        panel_wm::Tab{panel_wm::ContentKind::Canvas, panel_wm::no_view};
    panel_wm::PanelNode& s = wm.nodes[split];
    s.is_split = true;
    s.direction = panel_wm::side_by_side;
    s.first = canvas;
    s.second = bar;
    // The fixed size belongs to the second child, the bar, since fixed_first is false. It exceeds
    // the window's width, so nothing remains for the canvas.
    s.fixed_size = 4000;
    s.fixed_first = false;
    wm.nodes[bar].parent = wm.nodes[canvas].parent = split;
    wm.root = split;
    fx.addPlaced({}, {}, {1, 1});
    fx.harness.frame();
    fx.harness.frame();
    // The empty leaf is still listed as a canvas, with width 0. This matters because its view must
    // still be entered and drawn, only without a pass of its own.
    ASSERT_EQ(wm.canvas_rect_count, 1);
    ASSERT_EQ(wm.canvas_rects[0].rect.w, 0u);
    const auto& rec = fx.harness.recorder;
    EXPECT_TRUE(rec.scissors.empty());
    size_t bodies = 0;
    for (size_t f = 0; f < rec.flushes; ++f) bodies += bodiesInFlush(rec, f);
    EXPECT_EQ(bodies, 1u) << "the canvas still draws";
    EXPECT_EQ(bodiesInFlush(rec, rec.flushes - 1), 1u) << "with the frame's final flush";
    (void)canvas_leaf;
}

TEST(CanvasPass, WithoutACanvasLeafTheFocusedViewIsEnteredAtTheWindowOrigin) {
    GuiHarness h;
    GUI& g = h.gui();
    // Replacing the only canvas tab leaves no leaf to take an origin from. The view is entered all
    // the same, so code that uses the live camera still finds a valid one.
    h.panels().nodes[canvas_leaf].tabs[0] = panel_wm::Tab{panel_wm::ContentKind::Sidebar, panel_wm::no_view};
    h.frame();
    EXPECT_EQ(h.panels().canvas_rect_count, 0);
    EXPECT_EQ(g.entered_view, 0);
    EXPECT_EQ(g.camera.origin, (std::array<float, 2>{0, 0}));
    EXPECT_TRUE(g.views[0].in_use) << "with no canvas tab, slot 0 is kept in use";
}

// What the swap trades for one view: values, and where the containers keep their memory
// (a swap done twice hands back the very same buffers).
struct LiveViewFields {
    Camera camera;
    uint16_t container;
    InteractionMode mode;
    std::vector<uint16_t> selected;
    // Compared as an address and never read through. Equal ids at another address would mean the
    // selection was copied instead of swapped.
    const uint16_t* selection_memory;
    SelectionRect band;
    PanState pan;
    bool connecting, sticky;
    uint16_t grabbed;
    size_t dragged;
    // Address of the first dragged entry, or null when there is none; like the selection's
    // address, it tells a swap from a copy.
    const void* dragged_first;
    bool placing;

    // Take the snapshot before the swap, since the ids are copied out but the addresses are only
    // noted. The values are listed in the order of the fields, so a new field must go in at the
    // same place here and in the overload for slots.
    static LiveViewFields of(const GUI& g) {
        return {g.camera,
                g.container,
                g.interaction_mode,
                {g.selection.ids().begin(), g.selection.ids().end()},
                g.selection.ids().data(),
                g.selection_rect,
                g.pan,
                g.connection_drag.active,
                g.connection_drag.sticky,
                g.drag.grabbed_node,
                g.drag.dragged_positions.size(),
                g.drag.dragged_positions.empty() ? nullptr : &*g.drag.dragged_positions.begin(),
                g.placement.active};
    }
    // The same snapshot taken from a resting slot, so that live state and slot state can be
    // compared with each other directly.
    static LiveViewFields of(const CanvasView& v) {
        return {v.camera,
                v.container,
                v.mode,
                {v.selection.ids().begin(), v.selection.ids().end()},
                v.selection.ids().data(),
                v.selection_rect,
                v.pan,
                v.connection_drag.active,
                v.connection_drag.sticky,
                v.drag.grabbed_node,
                v.drag.dragged_positions.size(),
                v.drag.dragged_positions.empty() ? nullptr : &*v.drag.dragged_positions.begin(),
                v.placement.active};
    }
    // The camera is compared byte by byte, which covers the origin too and is stricter than ==, as
    // it tells 0 from -0. The label names the stage of the test in a failure.
    void expectEqual(const LiveViewFields& o, const char* what) const {
        EXPECT_EQ(std::memcmp(&camera, &o.camera, sizeof camera), 0) << what;
        EXPECT_EQ(container, o.container) << what;
        EXPECT_EQ(mode, o.mode) << what;
        EXPECT_EQ(selected, o.selected) << what;
        EXPECT_EQ(selection_memory, o.selection_memory) << what;
        EXPECT_EQ(band.start, o.band.start) << what;
        EXPECT_EQ(band.position, o.band.position) << what;
        EXPECT_EQ(band.size, o.band.size) << what;
        EXPECT_EQ(band.visible, o.band.visible) << what;
        EXPECT_EQ(pan.edge_timer, o.pan.edge_timer) << what;
        EXPECT_EQ(pan.panning, o.pan.panning) << what;
        EXPECT_EQ(connecting, o.connecting) << what;
        EXPECT_EQ(sticky, o.sticky) << what;
        EXPECT_EQ(grabbed, o.grabbed) << what;
        EXPECT_EQ(dragged, o.dragged) << what;
        EXPECT_EQ(dragged_first, o.dragged_first) << what;
        EXPECT_EQ(placing, o.placing) << what;
    }
};

TEST(CanvasViews, EnteringAndLeavingTheSameSlotGivesEveryFieldBackAndResetsStartEveryViewAfresh) {
    GuiHarness h;
    GUI& g = h.gui();
    h.frame();
    g.leaveView();  // nothing entered: the live set is the program's own
    // Distinct state on both sides.
    g.camera = Camera{{-3, 7}, 4, {10, 20}};
    g.container = 5;
    g.interaction_mode = InteractionMode::rubber_band;
    (void)g.selection.add(4);
    (void)g.selection.add(9);
    g.selection_rect = {{1, 2}, true, {1, 2}, {30, 40}, true};
    g.pan = {0.25f, true, false};
    g.connection_drag = {{}, true, true};
    g.drag.grabbed_node = 9;
    g.drag.dragged_positions[9] = {1, 1};
    CanvasView& slot = g.views[3];
    slot.camera = Camera{{2, 2}, 1.5f, {0, 0}};
    slot.container = 2;
    slot.mode = InteractionMode::dragging_nodes;
    (void)slot.selection.add(12);
    slot.drag.dragged_positions[12] = {5, 5};
    const LiveViewFields live = LiveViewFields::of(g);
    LiveViewFields saved = LiveViewFields::of(slot);

    g.enterView(3, {100, 50});
    // The origin is the one value that entering changes, so the expectation is adjusted before
    // comparing. The slot keeps that origin after leaving, which is why the same snapshot serves
    // for the later slot check.
    saved.camera.origin = {100, 50};  // entering puts the panel's origin into the camera
    LiveViewFields::of(g).expectEqual(saved, "entered");
    EXPECT_EQ(cairnlib::renderer::g_view.zoom, 1.5f);
    // The renderer's offset is the camera's plus the origin turned into world units: 2 + 100 / 1.5
    // is about 68.67 and 2 + 50 / 1.5 about 35.33. After leaving, the restored camera gives -3 +
    // 2.5 = -0.5 and 7 + 5 = 12.
    EXPECT_EQ(cairnlib::renderer::g_view.camera_offset, (std::array<float, 2>{2 + 100 / 1.5f, 2 + 50 / 1.5f}));
    g.leaveView();
    LiveViewFields::of(g).expectEqual(live, "live after leaving");
    LiveViewFields::of(slot).expectEqual(saved, "slot after leaving");
    EXPECT_EQ(cairnlib::renderer::g_view.zoom, 4) << "the transform follows the restored camera";
    EXPECT_EQ(cairnlib::renderer::g_view.camera_offset, (std::array<float, 2>{-3 + 10 / 4.0f, 7 + 20 / 4.0f}));

    // A new project: every slot at zoom 2.0, offset (0, 0), the top level, idle, empty,
    // initialised; in-use flags kept; the focused view entered again.
    g.enterView(g.focused_view, {0, 0});
    g.views[6].in_use = true;
    g.views[6].camera.zoom = 8;
    // One entry gives the list some memory, without which the capacity check after the reset would
    // prove nothing.
    g.pending_nodes.emplace_back();
    g.reinitSessionData();
    EXPECT_EQ(g.entered_view, g.focused_view);
    EXPECT_TRUE(g.pending_nodes.empty());
    EXPECT_EQ(g.pending_nodes.capacity(), 0u) << "the old list's memory is given back";
    EXPECT_TRUE(g.views[6].in_use);
    EXPECT_FALSE(g.views[5].in_use);
    // The reset ends with the focused view entered, so its state is live and not in its slot.
    // Leaving puts it back, and the loop can then check all the slots alike.
    g.leaveView();
    for (uint8_t k = 0; k < view_count; ++k) {
        const CanvasView& v = g.views[k];
        EXPECT_EQ(v.camera.zoom, 2.0f) << int(k);
        EXPECT_EQ(v.camera.offset, (std::array<float, 2>{0, 0})) << int(k);
        EXPECT_EQ(v.container, 0) << int(k);
        EXPECT_EQ(v.mode, InteractionMode::idle) << int(k);
        EXPECT_TRUE(v.selection.empty() && v.drag.dragged_positions.empty() && !v.connection_drag.active) << int(k);
        EXPECT_TRUE(v.initialized) << int(k);
    }
    EXPECT_TRUE(command_system::history().initialized);
    EXPECT_TRUE(command_system::history().undo_stack.empty());
    // The reset also initialised the undo history, which is reached through a free function and
    // not owned by the harness, so the test releases it itself.
    command_system::deinit();
}

TEST(CanvasViews, FocusContextFollowsTheFocusedLeafsActiveTab) {
    GuiHarness h;
    GUI& g = h.gui();
    h.frame();
    g.panels.focused = panel_wm::no_node;
    EXPECT_EQ(g.focusedContext(), FocusContext::canvas) << "no focused leaf";
    using panel_wm::ContentKind;
    const struct {
        ContentKind kind;
        FocusContext context;
    } cases[] = {{ContentKind::Timeline, FocusContext::timeline},   {ContentKind::Mixer, FocusContext::other},
                 {ContentKind::PianoRoll, FocusContext::piano_roll}, {ContentKind::StepSeq, FocusContext::step_sequencer},
                 {ContentKind::Markov, FocusContext::markov},        {ContentKind::Orca, FocusContext::orca},
                 {ContentKind::Canvas, FocusContext::canvas},        {ContentKind::Scope, FocusContext::other},
                 {ContentKind(16), FocusContext::other}};
    panel_wm::PanelNode& leaf = g.panels.nodes[sidebar_leaf];
    g.panels.focused = sidebar_leaf;
    for (const auto& c : cases) {
        // No frame runs in this loop: the context is worked out from the panel tree on each call,
        // so overwriting the active tab is enough. Kinds without a context of their own, such as
        // the mixer, give the general one.
        leaf.tabs[leaf.active_tab] = panel_wm::Tab{c.kind, panel_wm::no_view};
        EXPECT_EQ(g.focusedContext(), c.context) << int(c.kind);
    }
}

// The threshold is strict: 5 units leave the drag pending and 5.01 make it active. A release
// before that ends it as a plain click and clears the path, so the path reads as empty unless the
// drag is pending or active.
TEST(SampleDrag, StartsAfterMoreThanFiveUnitsAndRefusesAPathThatDoesNotFit) {
    struct Case {
        float move;
        bool release;
        bool pending, active;
    } cases[] = {{0, true, false, false}, {5, false, true, false}, {5.01f, false, false, true}};
    for (const Case& c : cases) {
        sample_drag::SampleDrag drag;
        ASSERT_TRUE(drag.start("/samples/kick.wav", "kick", {100, 100}));
        drag.update({100 + c.move, 100}, !c.release, c.release);
        EXPECT_EQ(drag.pending, c.pending) << c.move;
        EXPECT_EQ(drag.active, c.active) << c.move;
        EXPECT_EQ(drag.pathView(), c.pending || c.active ? "/samples/kick.wav" : "") << c.move;
    }

    sample_drag::SampleDrag drag;
    // 600 bytes with the slash, above the 512 that fit. The refusal must leave no half-started
    // drag behind and must tell the user through the status message.
    const std::string long_path = "/" + std::string(599, 'a');
    EXPECT_FALSE(drag.start(long_path, "a", {0, 0}));
    EXPECT_FALSE(drag.pending || drag.active);
    EXPECT_EQ(drag.path_len, 0u);
    EXPECT_NE(graph::message_log::statusMessage().view().find(sample_drag::path_too_long_text), std::string_view::npos);
    EXPECT_TRUE(drag.start(std::string(512, 'b'), std::string(200, 'n'), {0, 0})) << "exactly 512 bytes fit";
    // Only the path decides whether a drag may start. A name that is too long is cut to the
    // capacity instead, as with the 200 characters here.
    EXPECT_EQ(drag.name_len, sample_drag::name_capacity);
}

}  // namespace
}  // namespace gui
