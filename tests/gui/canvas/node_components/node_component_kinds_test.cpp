// The control kinds on the component framework: drags, presses, lists and value texts,
// driven through the GUI root's input fields and checked on the bound values and the
// queued draw commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/core/mod_param.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/canvas/node_components/menus.h"
#include "gui/canvas/node_components/switches.h"
#include "gui/gui.h"
#include "gui/support/component_rig.h"
#include "gui/support/gui_harness.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components {
namespace {

using cairnlib::renderer::DrawKind;
using cairnlib::renderer::g_command_count;
using cairnlib::renderer::g_commands;
using cairnlib::renderer::g_view;

using Control = test_support::ComponentRig;

// Compares the channels exactly and without scaling: queued colours carry the same numbers as the
// theme's, and whole numbers this small convert to float without loss.
bool same(const cairnlib::renderer::ColorF& a, const cairnlib::Color& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}
size_t countKind(const std::vector<cairnlib::renderer::DrawCommand>& cs, DrawKind kind) {
    return size_t(std::count_if(cs.begin(), cs.end(), [kind](const auto& c) { return c.kind == kind; }));
}
// Reads the four floats that start at rect.x as an array, so it depends on their lying next to
// each other in the command. Only the rectangle is checked, not other fields of a command.
bool allFinite(const std::vector<cairnlib::renderer::DrawCommand>& cs) {
    for (const auto& c : cs) {
        const float* f = &c.rect.x;
        for (int i = 0; i < 4; ++i) {
            if (!std::isfinite(f[i])) return false;
        }
    }
    return true;
}

TEST(KnobKinds, VerticalDragsCoverTheRangeInFiveGridUnitsAndFortyWithShift) {
    // The rig has ten pixels to a grid unit, so a drag of 25 pixels is 2.5 units. Over five units
    // for the full range that adds 0.5; with Shift it is 2.5 / 40 = 0.0625, giving 0.5625.
    struct Case {
        const char* name;
        bool shift;
        float expect;
    } cases[] = {{"2.5 up from 0.5 reaches the top", false, 1.0f}, {"Shift: an eighth of the speed", true, 0.5625f}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        float value = 0.5f;
        Control knob(ComponentKind::knob, {BindingTag::f32_value, &value}, {0, 0, 2, 2.5f});
        knob.press(10, 10);
        EXPECT_TRUE(knob.gui.active_component.active);
        // Shift goes down after the press and before the move, so it has to be read during the
        // drag.
        knob.gui.shift = k.shift;
        knob.dragTo(10 - 25);
        EXPECT_FLOAT_EQ(value, k.expect);
        knob.release();
        EXPECT_FALSE(knob.gui.active_component.active);
    }

    // A parameter approaches the dragged-to value by 70% a frame.
    graph::ModParam param = graph::ModParam::make(0, 0, 1);
    // A drag of 60 pixels is six units, more than the range needs, so the target is held at 1. The
    // steps are then 0.7, 0.7 + 0.7 x 0.3 = 0.91 and 0.91 + 0.7 x 0.09 = 0.973.
    Control knob(ComponentKind::knob, {BindingTag::float_param, &param}, {0, 0, 2, 2.5f});
    knob.press(10, 10);
    for (float expect : {0.7f, 0.91f, 0.973f}) {
        knob.dragTo(10 - 60);
        EXPECT_NEAR(param.value, expect, 1e-5f);
    }
    knob.release();
    // A double click restores the parameter's default.
    knob.mouse(10, 10);
    // Both flags are set for the same frame, as a double click is also a press. The default must
    // be there after this single frame, without the gradual approach of a drag.
    knob.gui.left_pressed = knob.gui.double_click = 1;
    knob.frame();
    EXPECT_EQ(param.value, 0.0f);
}

TEST(KnobKinds, IntegerKnobSnapsInIntegerSteps) {
    int32_t value = 0;
    Control knob(ComponentKind::knob_int, {BindingTag::u32_field, &value}, {0, 0, 2, 2.5f});
    // The range and step are set on the component before the press; the drag turns its position
    // into a whole number from them.
    knob.c.config.int_min = 0;
    knob.c.config.int_max = 127;
    knob.c.config.snap_step = 5;
    knob.press(10, 10);
    knob.dragTo(10 - 25);  // p = 0.5: truncate(63.5) = 63, then (63 + 2) / 5 x 5
    // Adding half a step, 5 / 2 = 2 in whole numbers, before dividing rounds to the nearest
    // multiple: 65 / 5 = 13 and 13 x 5 = 65. Without it 63 would fall to 60.
    EXPECT_EQ(value, 65);
    knob.release();
}

TEST(KnobKinds, EmptyRangesAndZeroStepsStayFinite) {
    float value = 1;
    Control knob(ComponentKind::knob, {BindingTag::f32_value, &value}, {0, 0, 2, 2.5f});
    // With equal ends the position of the value in its range would be 0 / 0, and a step of zero
    // would be a divisor in the snapping. Neither may reach the value or the drawing.
    knob.c.config.min = knob.c.config.max = 1;
    knob.c.config.snap_step = 0;
    knob.press(10, 10);
    knob.dragTo(-40);
    EXPECT_EQ(value, 1.0f);
    EXPECT_TRUE(allFinite(knob.draw()));

    // With one division the last index is 0, so spreading the indices over the knob's travel would
    // divide by zero. A drag has to leave index 0 in place.
    static constexpr std::string_view one[] = {"1/4"};
    graph::ModParam time = graph::ModParam::make(0.25f, 0.01f, 2);
    int32_t division = 0;
    bool sync = true;
    graph::SyncKnobBinding binding{&time, &division, &sync, one, nullptr};
    Control sk(ComponentKind::sync_knob, {BindingTag::sync_knob, &binding}, {0, 0, 2, 2.5f});
    sk.press(10, 10);
    sk.dragTo(30);
    EXPECT_EQ(division, 0);
    EXPECT_TRUE(allFinite(sk.draw()));
}

// A knob whose stored value lies far above its range is drawn at the top; a drag from
// there starts at the top (far below, at the bottom) and pulls the value into range.
TEST(KnobKinds, AValueStoredFarOutOfRangeDragsFromTheEndItIsDrawnAt) {
    // The first number is stored straight into the parameter, past the limits a drag would keep;
    // the second is the end of the 0 to 3 range where the drag should settle.
    const struct {
        float stored, reached;
    } cases[] = {{1e30f, 3}, {-1e30f, 0}};
    for (const auto& c : cases) {
        graph::ModParam speed = graph::ModParam::make(1, 0, 3);
        speed.value = c.stored;
        Control knob(ComponentKind::knob, {BindingTag::float_param, &speed}, {0, 0, 2, 2});
        knob.press(10, 10);
        // Many frames are needed because each closes only 70% of the gap. From 1e30 the rest
        // shrinks to 0.3 of itself a frame, and it takes about 64 frames to come within the
        // tolerance of 1e-3.
        for (int i = 0; i < 120; ++i) knob.dragTo(10.5f);  // a twentieth of a grid unit down
        EXPECT_NEAR(speed.value, c.reached, 1e-3f) << c.stored;
        knob.release();
    }
    // A plain integer has no gradual approach, so a single frame of dragging must bring it down to
    // the top of its range.
    int32_t steps = 2'000'000'000;
    Control knob(ComponentKind::knob_int, {BindingTag::u32_field, &steps}, {0, 0, 2, 2});
    knob.c.config.int_min = 0;
    knob.c.config.int_max = 10;
    knob.press(10, 10);
    knob.dragTo(10.5f);
    EXPECT_EQ(steps, 10);
    knob.release();
}

TEST(KnobKinds, SyncKnobPicksDivisionsLongestAtTheTop) {
    static constexpr std::string_view divisions[] = {"1/1",  "1/2",  "1/2.", "1/2T", "1/4",  "1/4.", "1/4T",
                                                     "1/8",  "1/8.", "1/8T", "1/16", "1/16.", "1/16T"};
    graph::ModParam time = graph::ModParam::make(0.25f, 0.01f, 2);
    // Starts at index 3, so the double click below has to move it to 7 and cannot pass by leaving
    // it alone.
    int32_t division = 3;
    bool sync = true;
    graph::SyncKnobBinding binding{&time, &division, &sync, divisions, nullptr};
    Control knob(ComponentKind::sync_knob, {BindingTag::sync_knob, &binding}, {0, 0, 2, 2.5f});
    knob.mouse(10, 10);
    knob.gui.left_pressed = knob.gui.double_click = 1;
    knob.frame();
    EXPECT_EQ(division, 7) << "1/8";
    knob.press(10, 10);
    // Far past either end of the travel the index stops at the first or last of the 13 divisions;
    // it does not wrap round.
    knob.dragTo(-100);
    EXPECT_EQ(division, 0) << "1/1";
    knob.dragTo(200);
    EXPECT_EQ(division, 12) << "1/16T";
    knob.release();
}

TEST(KnobKinds, ValueTexts) {
    char buffer[32];
    struct Case {
        // The value is compared with 1000 before it is rounded: 999.999 stays without a suffix
        // although it prints as 1000.00. The comparison goes by magnitude, so -1000 also gets the
        // "k".
        float value;
        const char* expect;
    } knob[] = {{1234.5f, "1.23k"}, {-1000, "-1.00k"}, {999.999f, "1000.00"}, {0.25f, "0.25"}, {-3, "-3.00"}};
    // All texts share one buffer, so each is compared before the next call writes over it.
    for (const Case& k : knob) EXPECT_EQ(support::formatKnobValue(k.value, buffer, sizeof buffer), k.expect);
    EXPECT_EQ(support::formatMilliseconds(0.25f, buffer, sizeof buffer), "250ms");
    // The input is in seconds, shown as milliseconds. A value too large to show as such gives a
    // question mark, not a long row of digits.
    EXPECT_EQ(support::formatMilliseconds(1e20f, buffer, sizeof buffer), "?");
}

TEST(KnobKinds, SliderJumpsOnThePressAndAParameterMovesAFifthPerFrame) {
    float plain = 0;
    Control a(ComponentKind::slider, {BindingTag::f32_value, &plain}, {0, 0, 6, 1.5f});
    // The slider is six units, or 60 pixels, wide, so a press at 45 stands for 45 / 60 = 0.75. A
    // plain float takes that at once, on the press frame.
    a.press(45, 5);  // 3/4 along
    EXPECT_FLOAT_EQ(plain, 0.75f);
    a.release();

    graph::ModParam param = graph::ModParam::make(0, 0, 1);
    Control b(ComponentKind::slider, {BindingTag::float_param, &param}, {0, 0, 6, 1.5f});
    // The press is at the right end, so the target is 1. The first frame goes to 0.2, and the
    // second adds a fifth of the remaining 0.8, giving 0.36.
    b.press(60, 5);
    EXPECT_FLOAT_EQ(param.value, 0.2f);
    // The button is held without moving the mouse: the parameter keeps approaching its target on
    // the frames after the press.
    b.gui.left_down = 1;
    b.frame();
    EXPECT_FLOAT_EQ(param.value, 0.36f);
    b.release();
}

// The clock takes a plain function, which cannot capture anything, so the time it returns is kept
// outside the test.
double fake_now = 0;
double fakeTimer() { return fake_now; }

TEST(SwitchKinds, ButtonIsTrueWhileHeldAndLooksPressedForItsPulse) {
    graph::ModToggle toggle = graph::ModToggle::make(false);
    Control button(ComponentKind::button, {BindingTag::bool_param, &toggle}, {0, 0, 2, 2});
    // The timer is replaced before the press, so the pulse is measured from the fake time of 10
    // and does not depend on the machine's speed.
    button.gui.clock.timer = fakeTimer;
    fake_now = 10;
    button.press(10, 10);
    EXPECT_EQ(toggle.value, 1);
    button.release();
    EXPECT_EQ(toggle.value, 0) << "false on the release frame";
    // Draws at a chosen time and looks for a rounded rectangle in the accent colour. The GUI is
    // handed to the draw so that it sees the fake clock.
    auto accentFill = [&](double t) {
        fake_now = t;
        for (const auto& cmd : button.draw(&button.gui)) {
            if (cmd.kind == DrawKind::rounded_rect && same(cmd.color, theme::accent)) return true;
        }
        return false;
    };
    // The toggle is already false by now, so the pressed look comes from the time alone. The pulse
    // ends somewhere between 0.17 and 0.18 seconds after the press.
    EXPECT_TRUE(accentFill(10.17));
    EXPECT_FALSE(accentFill(10.18));

    // A modulated toggle is left alone.
    toggle.modulated = 1;
    // While modulated, the press must not write the stored value, which therefore stays 0.
    button.press(10, 10);
    EXPECT_EQ(toggle.value, 0);
    button.release();
    // The effective value now differs from the stored one, as it does under modulation. The draw
    // has to mark that with a dot and leave the modulated flag as it was.
    toggle.effective_value = 1;
    toggle.modulated = 1;
    const auto drawn = button.draw(&button.gui);
    EXPECT_TRUE(std::any_of(drawn.begin(), drawn.end(), [](const auto& cmd) {
        return cmd.kind == DrawKind::circle && same(cmd.color, theme::accent);
    })) << "the modulation dot";
    EXPECT_EQ(toggle.modulated, 1) << "never forced off";
}

TEST(SwitchKinds, AToggleWithItsOwnColourDrawsItsFaceInIt) {
    graph::ModToggle on = graph::ModToggle::make(true);
    Control toggle(ComponentKind::toggle, {BindingTag::bool_param, &on}, {0, 0, 1, 1});
    const cairnlib::Color own{10, 20, 30, 255};
    // Draws afresh on each call, so the same check works before and after the colour is set.
    const auto filledIn = [&](const cairnlib::Color& color) {
        const auto drawn = toggle.draw();
        return std::any_of(drawn.begin(), drawn.end(), [&](const auto& cmd) {
            return cmd.kind == DrawKind::rounded_rect && same(cmd.color, color);
        });
    };
    // With no colour of its own, a toggle that is on has a face in the theme's foreground colour.
    EXPECT_TRUE(filledIn(theme::fg));
    toggle.c.color = own;
    EXPECT_TRUE(filledIn(own));
    // The own colour must replace the theme's, not be drawn on top of it.
    EXPECT_FALSE(filledIn(theme::fg));
}

TEST(SwitchKinds, DrumPadsAndSegments) {
    int32_t selected = 0, base = 36;
    switches::DrumPadsBinding pads{nullptr, &selected, nullptr, &base};
    Control grid(ComponentKind::drum_pad_grid, {BindingTag::drum_pads, &pads}, {0, 0, 8, 6});
    // The press is on the top left pad, which is number 12: pads count from the bottom row
    // upwards, four to a row.
    grid.press(5, 5);
    EXPECT_EQ(selected, 12);
    char buffer[8];
    // padAt takes the column, then the row from the top. Bottom left is pad 0, so note 36, and 36
    // / 12 - 1 = 2 gives C2. Top right is pad 15, so note 51, and 51 = 4 x 12 + 3 gives D#3.
    EXPECT_EQ(switches::noteName(base + switches::padAt(0, 3), buffer, sizeof buffer), "C2");
    EXPECT_EQ(switches::noteName(base + switches::padAt(3, 0), buffer, sizeof buffer), "D#3");
    EXPECT_EQ(switches::noteName(0, buffer, sizeof buffer), "C-1");
    // Notes run from 0 to 127; just outside either end the result is empty, and the drawing can
    // leave the name out.
    EXPECT_FALSE(switches::noteName(-1, buffer, sizeof buffer));
    EXPECT_FALSE(switches::noteName(128, buffer, sizeof buffer));
    // With this base the 16 pads stand for notes -40 to -25, all below the first valid one.
    base = -40;  // a stored base note out of range draws no names and does not crash
    EXPECT_TRUE(allFinite(grid.draw()));

    // Five options in two rows need three columns, rounding 5 / 2 up. Zero rows counts as one row,
    // which avoids a division by zero.
    EXPECT_EQ(switches::segmentGrid(5, 2).columns, 3u);
    EXPECT_EQ(switches::segmentGrid(5, 0).columns, 5u);
    static constexpr std::string_view five[] = {"A", "B", "C", "D", "E"};
    int32_t index = 0;
    // The control is 93 by 43 pixels, so with three columns and two rows a cell is about 31 by 21
    // pixels. That puts x = 80 in the third column, x = 50 in the second, and y = 35 in the second
    // row.
    Control seg(ComponentKind::segment_selector, {BindingTag::u32_field, &index}, {0, 0, 9.3f, 4.3f});
    seg.c.config.options = five;
    seg.c.config.rows = 2;
    // The grid has six cells for five options. A press on the spare cell must keep the choice,
    // since index 5 would lie past the end of the list.
    seg.press(80, 35);  // the sixth cell: nothing there
    EXPECT_EQ(index, 0);
    seg.press(50, 35);  // row 2, column 2: option E
    EXPECT_EQ(index, 4);
}

TEST(SwitchKinds, MatrixCellStepsPerGridUnitWithinItsRange) {
    int32_t value = 20;
    Control cell(ComponentKind::matrix_cell, {BindingTag::u32_field, &value}, {0, 0, 1, 1});
    cell.press(5, 5);
    cell.dragTo(5 - 30);
    // 30 pixels are three grid units, one step each: 20 + 3 = 23. The longer drag would reach 50
    // and is held at the range's upper end, 24.
    EXPECT_EQ(value, 23);
    cell.dragTo(5 - 300);
    EXPECT_EQ(value, 24);
    cell.release();
}

TEST(MenuKinds, DropdownListScrollsClosesAndLeavesOutsideClicks) {
    static constexpr std::string_view eight[] = {"A", "B", "C", "D", "E", "F", "G", "H"};
    int32_t chosen = 0;
    Control menu(ComponentKind::dropdown_menu, {BindingTag::u32_field, &chosen}, {0, 0, 5, 2});
    menu.c.config.options = eight;
    menu.press(20, 10);
    // A reference into the component's own state, so the checks after later frames see the current
    // values without fetching it again.
    const auto& state = menu.c.state.as<menus::DropdownState>();
    ASSERT_TRUE(state.open);
    EXPECT_TRUE(menu.gui.open_popup.active);
    const auto open = menu.draw();
    EXPECT_EQ(countKind(open, DrawKind::line), 5u) << "5 rows";
    EXPECT_EQ(countKind(open, DrawKind::rect), 2u) << "the scroll bar's track and thumb";
    // Six notches are sent but the list can move by only 8 - 5 = 3 rows, so the scroll must stop
    // there. Scrolling counts only with the mouse over the open list, hence the position on each
    // pass.
    for (int i = 0; i < 6; ++i) {
        menu.mouse(20, 40);
        menu.gui.scroll = 1;
        menu.frame();
    }
    EXPECT_EQ(state.scroll, 3);
    // The list starts at y = 20, right below the box, in rows of 17 pixels, so this lands five
    // pixels into row 1. The scroll of 3 has to be added to find the option.
    menu.press(20, 20 + 17 * 1 + 5);  // the second visible row: option 3 + 1
    EXPECT_EQ(chosen, 4);
    EXPECT_FALSE(state.open);
    EXPECT_FALSE(menu.gui.open_popup.active);

    // A click outside closes the list and the press stays for the canvas.
    menu.press(20, 10);
    ASSERT_TRUE(state.open);
    menu.mouse(300, 300);
    menu.gui.left_pressed = 1;
    // The component's update is run by itself, not through the rig's frame, so left_pressed
    // afterwards is exactly what the component left there. The list closes without using up the
    // press.
    updateComponent(menu.gui, menu.c, menu.rect, 1, 0);
    EXPECT_FALSE(state.open);
    EXPECT_EQ(menu.gui.left_pressed, 1);
    menu.gui.left_pressed = 0;

    // An open list whose owner has gone does not keep other lists shut.
    menu.gui.open_popup = {42, 0, true};
    // The popup record names node 42, which does not exist here. Opening has to take the record
    // over; waiting for that node to close its list would block every other one.
    menu.press(20, 10);
    EXPECT_TRUE(state.open);
    EXPECT_EQ(menu.gui.open_popup.node_id, 1);
}

TEST(MenuKinds, DragFieldsAndSelects) {
    graph::ModParam gain = graph::ModParam::make(0, 0, 1.5f);
    struct Case {
        bool shift;
        // The change for one grid unit is the range over the drag scale, 1.5 / 8 = 0.1875, and
        // Shift makes it an eighth of that, 0.0234375.
        float per_unit;
    } cases[] = {{false, 0.1875f}, {true, 0.0234375f}};
    for (const Case& k : cases) {
        // Both cases share the parameter, so it is put back to zero before each drag.
        gain.value = 0;
        Control field(ComponentKind::drag_float, {BindingTag::float_param, &gain}, {0, 0, 4, 1});
        field.c.config.min = 0;
        field.c.config.max = 1.5f;
        field.c.config.drag_scale = 8;
        field.press(10, 5);
        field.gui.shift = k.shift;
        field.dragTo(5 - 10);
        // One frame reaches the full amount: unlike a knob, this field sets a parameter directly
        // and does not approach it over several frames.
        EXPECT_NEAR(gain.value, k.per_unit, 1e-6f);
        field.release();
    }

    static constexpr std::string_view three[] = {"Sine", "Saw", "Square"};
    int32_t option = 0;
    Control select(ComponentKind::drag_select, {BindingTag::u32_field, &option}, {0, 0, 4, 1});
    select.c.config.options = three;
    select.press(10, 5);
    // Each grid unit is one option, so 40 pixels upwards from option 0 lead to 4, and 4 mod 3 = 1.
    select.dragTo(5 - 40);
    EXPECT_EQ(option, 1) << "4 mod 3: wraps";
    // The distance is measured from the press, not from the previous frame. One unit below the
    // starting option 0 is -1, which wraps to 2; counted from the current option 1 it would have
    // been 0.
    select.dragTo(5 + 10);
    EXPECT_EQ(option, 2) << "below the first wraps to the last";
    select.release();
}

TEST(MenuKinds, ScopePointsAndPassiveDraws) {
    // With only 100 samples so far, all of them are shown from the beginning.
    const auto early = menus::scopePoints(100, 1, 100, 1);
    EXPECT_EQ(early.points, 100u);
    EXPECT_EQ(early.start, 0u);
    // With plenty of samples the points stop at 400, and the start is placed so that start and
    // points together end at 2048: 1648 + 400.
    const auto full = menus::scopePoints(5000, 1, 100, 1);
    EXPECT_EQ(full.points, 400u);
    EXPECT_EQ(full.start, 2048u - 400u);

    Control label(ComponentKind::label, {}, {0, 0, 8, 1});
    label.c.label = "Hello";
    const auto drawn = label.drawReadable();
    ASSERT_EQ(countKind(drawn, DrawKind::text), 1u);
    // The text is the first thing a label queues, so its colour can be read from the first
    // command.
    EXPECT_TRUE(same(drawn[0].color, theme::fg));

    // A label bound to a text its node keeps shows that text as it changes.
    char status[32] = "loading";
    uint64_t length = 7;
    // The binding holds the addresses of the text and its length, so the changes made below show
    // without binding again.
    graph::NameBufferBinding text{status, &length, sizeof status};
    Control bound(ComponentKind::label, {BindingTag::name_buffer, &text}, {0, 0, 8, 1});
    // A bound text takes precedence over the component's own label, which must not appear.
    bound.c.label = "unused";
    auto shown = bound.drawReadable();
    ASSERT_EQ(countKind(shown, DrawKind::text), 1u);
    // The queued text is taken by its length and is not assumed to end in a zero.
    EXPECT_EQ(std::string(shown[0].text.bytes, shown[0].text.length), "loading");
    std::snprintf(status, sizeof status, "12 files");
    // The length is kept apart from the characters and must be updated with them; left at 7, the
    // label would show "12 file".
    length = 8;
    shown = bound.drawReadable();
    EXPECT_EQ(std::string(shown[0].text.bytes, shown[0].text.length), "12 files");
}

}  // namespace
}  // namespace gui::canvas::node_components
