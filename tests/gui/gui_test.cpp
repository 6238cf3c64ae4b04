// The GUI root's input snapshot, key bindings and shortcut routing, driven headless
// through scripted input.
#include "gui/gui.h"

#include <gtest/gtest.h>

#include "gui/support/gui_harness.h"

namespace gui {
namespace {

using panel_wm::ContentKind;
using test_support::GuiHarness;

constexpr int key_c = 67, key_e = 69, key_z = 90, key_delete = 261;
constexpr int left_ctrl = 341, left_shift = 340, left_alt = 342, left_super = 343;
constexpr int64_t ms = 1'000'000;
constexpr uint8_t inspector_leaf = 4;  // the tabbed leaf of the default tree

TEST(GuiSnapshotTest, DoubleClickNeedsUnderHalfASecondAndUnderTenUnits) {
    struct Case {
        int64_t gap_ns;
        double distance;
        bool double_click;
    } cases[] = {{490 * ms, 0, true}, {500 * ms, 0, false}, {100 * ms, 9.9, true}, {100 * ms, 10, false}};
    for (const Case& c : cases) {
        GuiHarness h;
        h.click(100, 100);
        const int64_t first_press = GuiHarness::wall_now - 16'666'667;  // the click's release frame came after
        h.moveTo(100 + c.distance, 100);
        h.buttons.insert(0);
        GuiHarness::wall_now = first_press + c.gap_ns - 16'666'667;  // the next frame adds one frame
        h.frame();
        EXPECT_EQ(h.gui().double_click, c.double_click) << c.gap_ns << " ns, " << c.distance << " units";
    }
}

TEST(GuiSnapshotTest, ThreeQuickClicksGiveOneDoubleClickOnTheSecond) {
    GuiHarness h;
    std::vector<int> double_clicks;
    for (int press = 0; press < 3; ++press) {
        h.buttons.insert(0);
        h.frame();
        double_clicks.push_back(h.gui().double_click);
        h.buttons.erase(0);
        h.frame();
    }
    EXPECT_EQ(double_clicks, (std::vector<int>{0, 1, 0}));
}

// Double clicks are judged by the presses' own times: two clicks 120 ms apart are one
// when all four edges arrive inside one slow frame and when a slow frame parts them;
// two clicks 600 ms apart are not, however quick the frames.
TEST(GuiSnapshotTest, DoubleClicksFollowThePressTimesNotTheFrames) {
    using E = cairnlib::input::EventKind;
    const struct Case {
        const char* name;
        double frame_seconds;
        int64_t gap_ms;      // between the two presses
        int frames_between;  // frames run between the clicks
        bool double_click;
    } cases[] = {
        {"both clicks inside one frame", 1.0, 120, 0, true},
        {"a slow frame between them", 1.0, 120, 1, true},
        {"600 ms apart in quick frames", 1.0 / 60, 600, 2, false},
    };
    for (const Case& c : cases) {
        GuiHarness h;
        h.moveTo(300, 300);
        h.poll();
        h.frame_seconds = c.frame_seconds;
        const int64_t start = GuiHarness::wall_now;
        const auto click = [&](int64_t at_ms) {
            h.queue({.kind = E::button, .down = 1, .code = 0, .time_ns = start + at_ms * ms});
            h.queue({.kind = E::button, .down = 0, .code = 0, .time_ns = start + (at_ms + 40) * ms});
        };
        click(1);
        int double_clicks = 0;
        // The snapshot alone, as the update takes it (a double click on the canvas opens
        // the node search, which takes it).
        for (int f = 0; f < c.frames_between; ++f) {
            h.poll();
            double_clicks += h.gui().double_click;
        }
        click(1 + c.gap_ms);
        for (int f = 0; f < 6; ++f) {
            h.poll();
            double_clicks += h.gui().double_click;
        }
        EXPECT_EQ(double_clicks, c.double_click ? 1 : 0) << c.name;
    }
}

TEST(GuiSnapshotTest, DraggingNeedsMoreThanFiveWorldUnitsAtAnyZoom) {
    struct Case {
        float zoom;
        double move;  // window units
        bool dragging;
    } cases[] = {{1, 0, false},     {1, 5, false},     {1, 5.1, true},   {0.25f, 1.25, false},
                 {0.25f, 1.3, true}, {2, 10, false}, {2, 10.2, true}};
    for (const Case& c : cases) {
        GuiHarness h;
        h.gui().camera.zoom = c.zoom;  // the focused view's camera
        h.moveTo(400, 300);
        h.buttons.insert(0);
        h.frame();
        h.moveTo(400 + c.move, 300);
        h.frame();
        EXPECT_EQ(h.gui().dragging, c.dragging) << "zoom " << c.zoom << ", move " << c.move;
    }
}

TEST(GuiSnapshotTest, LockedCursorFreezesTheMouseUntilTheLeftButtonIsUp) {
    GuiHarness h;
    h.moveTo(100, 100);
    h.buttons.insert(0);
    h.frame();
    cairnlib::input::lockCursor();  // a knob drag pins the cursor
    const auto world_at_lock = h.gui().mouse_world;
    h.moveTo(150, 120);
    h.frame();
    EXPECT_EQ(h.gui().mouse, (std::array<float, 2>{100, 100}));
    EXPECT_EQ(h.gui().mouse_world, world_at_lock);
    EXPECT_EQ(h.gui().mouse_delta, (std::array<float, 2>{0, 0}));
    EXPECT_EQ(h.gui().mouse_raw, (std::array<float, 2>{150, 120}));
    EXPECT_NE(h.gui().mouse_world_raw, world_at_lock);

    // The first frame with the left button up ends the lock and puts the cursor back
    // where it was locked, whoever took the lock.
    h.moveTo(160, 130);
    h.buttons.erase(0);
    h.frame();
    EXPECT_EQ(cairnlib::input::g_input.cursor_locked, 0);
    EXPECT_EQ(h.gui().mouse, (std::array<float, 2>{100, 100}));
    EXPECT_EQ(h.gui().mouse_delta, (std::array<float, 2>{0, 0}));
}

TEST(GuiSnapshotTest, WheelModifiersAndFrameTime) {
    GuiHarness h;
    h.wheel = 1;  // away from the user
    h.keys = {left_super};
    h.frame();
    EXPECT_FLOAT_EQ(h.gui().scroll, -1);
    EXPECT_EQ(h.gui().ctrl, 0) << "the Command key is not Control";
    EXPECT_FLOAT_EQ(h.gui().dt, 1.0f / 60) << "first update";
    GuiHarness::timer_now += 0.05 - 1.0 / 60;
    h.keys = {345, 344, 346};  // the right-hand Control, Shift and Alt
    h.frame();
    EXPECT_NEAR(h.gui().dt, 0.05, 1e-6);
    EXPECT_EQ(h.gui().ctrl + h.gui().shift + h.gui().alt, 3);
}

// The action bits raised by a chord pressed in one frame, with a focused tab kind
// (none: no leaf focused).
uint64_t actionsFor(std::initializer_list<int> chord, std::optional<ContentKind> focused_kind) {
    GuiHarness h;
    panel_wm::PanelWM& wm = h.panels();
    if (focused_kind) {
        panel_wm::PanelNode& leaf = wm.nodes[inspector_leaf];
        leaf.tabs[leaf.tab_count] = {*focused_kind, panel_wm::no_view};
        leaf.active_tab = leaf.tab_count++;
        wm.focused = inspector_leaf;
    } else {
        wm.focused = panel_wm::no_node;
    }
    for (int k : chord) h.keys.insert(k);
    h.frame();
    return h.gui().actions;
}

TEST(GuiBindingsTest, ChordsRaiseTheirBitsInTheFocusedContext) {
    const auto bit = [](Action a) { return actionBit(a); };
    struct Case {
        std::initializer_list<int> chord;
        std::optional<ContentKind> focused;
        uint64_t expected;
    } cases[] = {
        {{left_ctrl, left_shift, key_c}, std::nullopt, 0},  // copy needs Shift up
        {{left_ctrl, left_alt, key_c}, ContentKind::Canvas, bit(Action::copy)},  // Alt is ignored
        {{left_ctrl, key_c}, ContentKind::Timeline, bit(Action::timeline_copy)},
        {{left_ctrl, key_c}, ContentKind::Orca, bit(Action::orca_copy)},
        {{left_ctrl, key_c}, ContentKind::Mixer, 0},
        {{key_delete}, std::nullopt, bit(Action::delete_nodes)},  // no leaf focused: the canvas
        {{left_ctrl, left_shift, key_z}, ContentKind::Scope, bit(Action::redo)},
    };
    for (const Case& c : cases) EXPECT_EQ(actionsFor(c.chord, c.focused), c.expected);
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(actionsFor({left_ctrl, '1' + k}, std::nullopt), uint64_t(1) << (42 + k)) << "Ctrl+" << k + 1;
    }
}

TEST(GuiBindingsTest, HeldKeyFiresOnceAndTakenKeyNotAtAll) {
    GuiHarness h;
    h.keys = {left_ctrl};
    h.frame();
    h.keys.insert(key_z);
    int undos = 0;
    for (int frame = 0; frame < 3; ++frame) {
        h.frame();
        undos += h.gui().action(Action::undo);
    }
    EXPECT_EQ(undos, 1);

    // A widget that took the key's press keeps it from the bindings until it is released.
    h.keys = {left_ctrl};
    h.frame();
    h.keys.insert(key_z);
    cairnlib::input::g_input.keys_consumed[key_z] = 1;
    h.frame();
    EXPECT_FALSE(h.gui().action(Action::undo));
}

struct UndoCalls {
    static inline int canvas = 0, timeline = 0, orca = 0, redo = 0;
};

TEST(GuiShortcutsTest, UndoGoesWhereTheFocusedTabSays) {
    struct Case {
        std::optional<ContentKind> focused;
        UndoTarget expected;
    } cases[] = {{std::nullopt, UndoTarget::canvas},          {ContentKind::Canvas, UndoTarget::canvas},
                 {ContentKind::Parameters, UndoTarget::canvas}, {ContentKind::Mixer, UndoTarget::canvas},
                 {ContentKind::Timeline, UndoTarget::timeline}, {ContentKind::Orca, UndoTarget::orca},
                 {ContentKind::PianoRoll, UndoTarget::nothing}, {ContentKind::StepSeq, UndoTarget::nothing},
                 {ContentKind::Markov, UndoTarget::nothing}};
    for (const Case& c : cases) {
        GuiHarness h;
        UndoCalls::canvas = UndoCalls::timeline = UndoCalls::orca = 0;
        h.gui().shortcuts.canvas_undo = [](GUI&) { ++UndoCalls::canvas; };
        h.gui().shortcuts.timeline_undo = [](GUI&) { ++UndoCalls::timeline; };
        h.gui().shortcuts.orca_undo = [](GUI&) { ++UndoCalls::orca; };
        panel_wm::PanelWM& wm = h.panels();
        wm.focused = panel_wm::no_node;
        if (c.focused) {
            panel_wm::PanelNode& leaf = wm.nodes[inspector_leaf];
            leaf.tabs[leaf.tab_count] = {*c.focused, panel_wm::no_view};
            leaf.active_tab = leaf.tab_count++;
            wm.focused = inspector_leaf;
        }
        h.chord({left_ctrl, key_z});
        const int expected_canvas = c.expected == UndoTarget::canvas;
        const int expected_timeline = c.expected == UndoTarget::timeline;
        const int expected_orca = c.expected == UndoTarget::orca;
        EXPECT_EQ(UndoCalls::canvas, expected_canvas);
        EXPECT_EQ(UndoCalls::timeline, expected_timeline);
        EXPECT_EQ(UndoCalls::orca, expected_orca);
    }
}

TEST(GuiShortcutsTest, TextFocusKeepsShortcutsOffAndShiftEFlipsTheCableStyle) {
    GuiHarness h;
    UndoCalls::redo = 0;
    h.gui().shortcuts.canvas_redo = [](GUI&) { ++UndoCalls::redo; };
    right_angle_cables = false;
    cairnlib::input::g_input.text_focus = 1;
    h.chord({left_ctrl, 'Y'});
    h.chord({left_shift, key_e});
    EXPECT_EQ(UndoCalls::redo, 0);
    EXPECT_FALSE(right_angle_cables);

    cairnlib::input::g_input.text_focus = 0;
    h.chord({left_ctrl, 'Y'});
    h.chord({left_shift, key_e});
    EXPECT_EQ(UndoCalls::redo, 1);
    EXPECT_TRUE(right_angle_cables);
    right_angle_cables = false;
}

}  // namespace
}  // namespace gui
