// The immediate-mode widgets driven through the GUI root's input snapshot, with the
// drawing read back from the recorded commands (UI scale 1: units are pixels).
#include "gui/widgets/ui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cairnlib/input.h"
#include "gui/support/gui_harness.h"

namespace {

using cairnlib::input::g_input;
using cairnlib::renderer::DrawKind;
using test_support::GuiHarness;
namespace ui = gui::ui;

constexpr int key_left_shift = 340;

// Widgets keep their drags in the global ui::g_widgets. Loops that drive a widget through several
// cases therefore either reset that state or release the button in a frame of its own.
class WidgetTest : public ::testing::Test {
protected:
    GuiHarness h;
    gui::GUI& g() { return h.gui(); }

    // One frame: the input snapshot, the widget call(s), the flush.
    template <typename F>
    void frame(F&& widgets) {
        // Poll has to come before the widgets, which read the mouse and buttons from its snapshot.
        // Flush comes after them, so the recorder then holds what this frame drew.
        h.poll();
        widgets();
        h.flush();
    }
    // Press at (x, y), move to (x, y - rise) over a few frames, release there.
    // A second apart from any earlier press, so no double click is seen.
    static void pause() { GuiHarness::wall_now += 1'000'000'000; }
    template <typename F>
    void dragUp(double x, double y, double rise, F&& widgets) {
        pause();
        h.moveTo(x, y);
        // A frame with the button up and the mouse already in place makes the next one a clean
        // press at the start point.
        frame(widgets);
        h.buttons.insert(0);
        frame(widgets);
        // The rise is spread over four moves, so a widget must add up small steps correctly. A
        // positive rise lowers y, which is up on the screen.
        for (int i = 1; i <= 4; ++i) {
            h.moveTo(x, y - rise * i / 4);
            frame(widgets);
        }
        h.buttons.erase(0);
        frame(widgets);
    }
};

TEST_F(WidgetTest, KnobGrabsWithin22UnitsOfItsCentre) {
    struct Case {
        double dx, dy;
        bool grabs;
    };
    // The grab area is a circle with its edge included. The point (15.6, 15.6) would be inside a
    // square of 22 but is about 22.06 from the centre, so it misses.
    for (const Case c : {Case{22, 0, true}, Case{0, -22, true}, Case{22.01, 0, false}, Case{15.6, 15.6, false}}) {
        // A knob state left by the case before would otherwise decide whether this press grabs.
        ui::resetWidgetState();
        float value = 0.5f;
        h.moveTo(200 + c.dx, 200 + c.dy);
        h.buttons.insert(0);
        frame([&] { ui::knob(g(), value, false, 0, 200, 200); });
        EXPECT_EQ(ui::g_widgets.knob.active, c.grabs) << c.dx << ", " << c.dy;
        EXPECT_EQ(g().left_pressed == 0, c.grabs) << "a grab takes the press";
        h.buttons.erase(0);
        frame([&] { ui::knob(g(), value, false, 0, 200, 200); });
        EXPECT_FALSE(ui::g_widgets.knob.active);
    }
}

TEST_F(WidgetTest, KnobDragCoversItsRangeIn160UnitsOr640WithShift) {
    struct Case {
        bool bipolar;
        float min, start;
        double rise;
        bool shift;
        float expected;
    };
    // The value moves by rise / 160 of the range, or rise / 640 with Shift. From -1 to 1 the range
    // is 2, so 80 units add 1 and end at 0. A rise of 400 asks for more than the range and stops
    // at 1.
    const Case cases[] = {
        {false, 0, 0, 80, false, 0.5f},   {false, 0, 0, 160, false, 1},   {false, 0, 0, 400, false, 1},
        {false, 0, 0, 160, true, 0.25f},  {false, 0, 0, 640, true, 1},    {false, 0, 1, -80, false, 0.5f},
        {true, -1, -1, 80, false, 0},     {false, 1, 1, 80, false, 1},  // an empty range stays at min
    };
    for (const Case& c : cases) {
        ui::resetWidgetState();
        float value = c.start;
        if (c.shift) h.keys.insert(key_left_shift);
        dragUp(300, 600, c.rise, [&] { ui::knob(g(), value, c.bipolar, c.min, 300, 600); });
        h.keys.erase(key_left_shift);
        EXPECT_NEAR(value, c.expected, 1e-5) << "rise " << c.rise << (c.shift ? " with Shift" : "");
    }
}

TEST_F(WidgetTest, KnobLocksTheCursorWhileHeldAndPutsItBackOnRelease) {
    float value = 0;
    const auto knob = [&] { ui::knob(g(), value, false, 0, 300, 600); };
    h.moveTo(300, 600);
    h.buttons.insert(0);
    frame(knob);
    EXPECT_TRUE(g_input.cursor_locked);
    h.moveTo(300, 560);
    // The raw mouse has moved 40 units up, which is 40 / 160 = 0.25, while the snapshot still
    // shows the press position.
    frame(knob);
    EXPECT_EQ(g().mouse[1], 600) << "the mouse stays frozen while locked";
    EXPECT_NEAR(value, 0.25f, 1e-6) << "the drag follows the raw mouse";
    // Jump and release fall in the same frame, so the restored position cannot be mistaken for the
    // raw one.
    h.moveTo(900, 100);
    h.buttons.erase(0);
    frame(knob);
    EXPECT_FALSE(g_input.cursor_locked);
    EXPECT_EQ(g().mouse[0], 300);
    EXPECT_EQ(g().mouse[1], 600) << "the release frame sees the cursor where the drag began";
}

TEST_F(WidgetTest, KnobDoubleClickResetsToZeroOrMin) {
    struct Case {
        bool bipolar;
        float min, expected;
    };
    // A bipolar knob goes to its middle, 0, while the others go to min, which the last case tells
    // apart by using -1.
    for (const Case c : {Case{true, -1, 0}, Case{false, 0, 0}, Case{false, -1, -1}}) {
        ui::resetWidgetState();
        float value = 0.7f;
        // Time is moved on so that the first press does not pair up with the last press of the
        // case before. The two presses in the loop are only frames apart and do pair up.
        pause();
        const auto knob = [&] { ui::knob(g(), value, c.bipolar, c.min, 300, 600); };
        h.moveTo(300, 600);
        for (int press = 0; press < 2; ++press) {
            h.buttons.insert(0);
            frame(knob);
            h.buttons.erase(0);
            frame(knob);
        }
        EXPECT_EQ(value, c.expected) << "bipolar " << c.bipolar << ", min " << c.min;
    }
}

TEST_F(WidgetTest, DragIntStepsEveryFourUnitsRoundingHalvesAwayAndKeepsItsLimits) {
    struct Case {
        int32_t start;
        double rise;
        bool shift;
        int64_t min, max;
        int32_t expected;
    };
    // Four units are one step, so 6 units are 1.5 steps and become 2 either way: 12 upwards, 8
    // downwards. With Shift 32 units give one step instead of eight. The last row asks for 2.5e10
    // steps, far beyond an int32_t, and must stop at INT32_MAX instead of wrapping.
    const Case cases[] = {
        {10, 6, false, -100, 100, 12},  // 1.5 steps round to 2
        {10, -6, false, -100, 100, 8},  {10, 6, false, 0, 5, 5},   {10, 6, false, 20, 5, 20},  // min > max: min
        {10, 32, true, -100, 100, 11},  {10, 1e11, false, INT64_MIN, INT64_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        ui::resetWidgetState();
        int32_t value = c.start;
        bool changed = false;
        if (c.shift) h.keys.insert(key_left_shift);
        // In the first case dragUp moves 1.5 units at a time, 0.375 of a step. The value has to
        // follow the total distance, as rounding such moves one by one would give no step at all.
        // The changes are gathered over all frames because a frame that leaves the value alone
        // reports none.
        dragUp(400, 700, c.rise, [&] { changed |= ui::dragInt(g(), value, c.min, c.max, 380, 690, 40); });
        h.keys.erase(key_left_shift);
        EXPECT_EQ(value, c.expected) << "rise " << c.rise;
        EXPECT_TRUE(changed);
        EXPECT_FALSE(g_input.cursor_locked);
    }
}

TEST_F(WidgetTest, SliderTakesTheClickPositionAndKeepsControlOutsideItself) {
    float value = 0;
    int changes = 0;
    // Adding up the returned flag counts the frames that reported a change.
    const auto slider = [&] { changes += ui::slider(g(), "Gain", value, 10, 100, 100, 100); };
    h.moveTo(134, 110);
    h.buttons.insert(0);
    frame(slider);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(changes, 1);
    frame(slider);
    EXPECT_EQ(changes, 1) << "an unchanged value reports no change";
    // The mouse is now to the right of the slider and below it. A held slider goes on following
    // the mouse, and the value stops at its maximum of 10.
    h.moveTo(400, 300);
    frame(slider);
    EXPECT_EQ(value, 10);
    h.buttons.erase(0);
    frame(slider);
    // The held slider is known by the address of its value, which must be dropped on release so
    // that no slider counts as held.
    EXPECT_EQ(ui::g_widgets.slider.value, nullptr);
}

TEST_F(WidgetTest, FaderAndByteSliderStayInTheirRanges) {
    float gain = 1;
    // A drag of 500 units is five times the height of the bar, so it reaches the end of the range
    // in both directions: 1.5 at the top and 0 at the bottom.
    dragUp(110, 150, 500, [&] { ui::vsliderBar(g(), gain, 1, 100, 100, 20, 100); });
    EXPECT_EQ(gain, 1.5f);
    dragUp(110, 150, -500, [&] { ui::vsliderBar(g(), gain, 1, 100, 100, 20, 100); });
    EXPECT_EQ(gain, 0);

    uint8_t byte = 0;
    pause();
    h.moveTo(150, 110);
    h.buttons.insert(0);
    frame([&] { ui::sliderU8(g(), byte, 100, 100); });
    // The button stays down while the mouse leaves the slider on either side, so the byte must
    // stop at 127 and at 0 without wrapping.
    h.moveTo(500, 110);
    frame([&] { ui::sliderU8(g(), byte, 100, 100); });
    EXPECT_EQ(byte, 127);
    h.moveTo(0, 110);
    frame([&] { ui::sliderU8(g(), byte, 100, 100); });
    EXPECT_EQ(byte, 0);
    EXPECT_TRUE(h.recorder.ofKind(DrawKind::rect).size() == 1) << "no bar at 0, only the background";
    h.buttons.erase(0);
}

TEST_F(WidgetTest, ActionMenuTakesEveryPressAndReportsTheRowHit) {
    const std::string_view rows[] = {"New", "Open", "Save"};
    // The empty frame at the end lets go of the button, so the next call is a new press. The hit
    // is copied out of the menu's frame, as that is the only one that reports it.
    const auto press = [&](double x, double y) {
        h.moveTo(x, y);
        h.buttons.insert(0);
        std::optional<size_t> hit;
        frame([&] { hit = ui::actionMenu(g(), rows, size_t(1), 20, 100, 100, 140, 24); });
        h.buttons.erase(0);
        frame([] {});
        EXPECT_EQ(g().left_pressed, 0) << "the press is taken";
        return hit;
    };
    // Rows are 24 high from y 100, so row 1 covers 124 to 148. The edge at 124 belongs to row 0.
    EXPECT_EQ(press(150, 130), std::optional<size_t>(1)) << "the marked row can be chosen";
    EXPECT_EQ(press(150, 124), std::optional<size_t>(0)) << "a shared edge goes to the upper row";
    EXPECT_EQ(press(150, 400), std::nullopt) << "outside every row";
}

TEST_F(WidgetTest, ScrollbarThumbIsAtLeast16AndFitsContentDrawsNothing) {
    struct Case {
        float content, view, offset;
        size_t shapes;
        float thumb_top, thumb_length;
    };
    // With 10 of 1000 visible the thumb would be 2 long on a track of 200, so it is raised to 16.
    // At the last offset, 990, it ends with the track: 100 + 200 - 16 = 284. In the last row the
    // thumb is 100 long and the offset is half of its greatest value, so it sits halfway along the
    // 100 left, at 150.
    const Case cases[] = {
        {100, 100, 0, 0, 0, 0},
        {1000, 10, 0, 2, 100, 16},
        {1000, 10, 990, 2, 284, 16},
        {400, 200, 100, 2, 150, 100},
    };
    for (const Case& c : cases) {
        frame([&] { ui::scrollbar(g(), c.offset, 5, c.content, c.view, 100, 100, 10, 200); });
        EXPECT_EQ(h.recorder.commands.size(), c.shapes) << c.content << " / " << c.view;
        const auto thumbs = h.recorder.ofKind(DrawKind::rect);
        // Nothing is drawn when the content fits, so there is no thumb to look at.
        if (c.shapes == 0 || thumbs.empty()) continue;
        EXPECT_EQ(thumbs[0]->command.rect.y, c.thumb_top);
        EXPECT_EQ(thumbs[0]->command.rect.h, c.thumb_length);
    }
}

TEST_F(WidgetTest, BeatRulerTicksEveryBeatFrom14UnitsPerBeatAndNeverANegativeBeat) {
    struct Case {
        float first_beat, px_per_beat;
        std::vector<float> tick_x;  // vertical lines, left to right
        std::vector<std::string> numbers;
    };
    // Below 14 units per beat only each fourth beat has a tick, 4 x 13.9 = 55.6 apart. The numbers
    // count groups of four beats at either scale. From beat -3 the first tick is beat 0 at 3 x 14
    // = 42, and the space before it stays empty.
    const Case cases[] = {
        {0, 13.9f, {0, 55.6f, 111.2f, 166.8f}, {"1", "2", "3", "4"}},
        {0, 14, {0, 14, 28, 42, 56, 70, 84, 98, 112, 126, 140, 154, 168, 182, 196}, {"1", "2", "3", "4"}},
        {-3, 14, {42, 56, 70, 84, 98, 112, 126, 140, 154, 168, 182, 196}, {"1", "2", "3"}},
    };
    for (const Case& c : cases) {
        const ui::BeatView view{.x = 0, .width = 200, .first_beat = c.first_beat, .px_per_beat = c.px_per_beat};
        frame([&] { ui::beatRuler(view, 0, 10, 200, 20, 0, 0); });
        std::vector<float> ticks;
        std::vector<std::string> numbers;
        for (const auto& r : h.recorder.commands) {
            // Equal x at both ends picks out the vertical lines, so any horizontal line of the
            // ruler is not counted as a tick.
            if (r.command.kind == DrawKind::line && r.command.line.x1 == r.command.line.x2) {
                ticks.push_back(r.command.line.x1);
            }
            if (r.command.kind == DrawKind::text) numbers.push_back(r.text);
        }
        // The loop below indexes both lists, so a difference in length has to end the test here.
        ASSERT_EQ(ticks.size(), c.tick_x.size()) << c.px_per_beat << " units per beat from " << c.first_beat;
        // Ticks are expected on whole pixels, so 55.6 is compared as 56.
        for (size_t i = 0; i < ticks.size(); ++i) EXPECT_NEAR(ticks[i], std::round(c.tick_x[i]), 0.5f) << i;
        EXPECT_EQ(numbers, c.numbers);
        ASSERT_EQ(h.recorder.scissors.size(), 2u) << "ticks are clipped to the ruler";
        EXPECT_TRUE(h.recorder.scissors[0].enabled);
        EXPECT_FALSE(h.recorder.scissors[1].enabled);
    }
}

TEST_F(WidgetTest, LengthHandleReportsLengthsFrom1To64) {
    const ui::BeatView view{.x = 100, .width = 400, .first_beat = 0, .px_per_beat = 10};
    // Only its address matters: it tells this handle from others while the drag lasts, so it has
    // to stay the same from frame to frame.
    int identity = 0;
    float length = 8;
    std::optional<float> reported;
    const auto handle = [&] { reported = ui::dragHandleInput(g(), &identity, view, length, 50, 20); };
    // Beat 8 is at 100 + 8 x 10 = 180. A press 2 units beside it still grabs the handle and must
    // not change the length.
    h.moveTo(182, 60);  // 2 units right of the handle at beat 8
    h.buttons.insert(0);
    frame(handle);
    EXPECT_EQ(reported, std::optional<float>(8)) << "reported from the press frame on";
    // This position stands for (1500 - 100) / 10 = 140 beats and is cut to 64; the one at -500
    // stands for -60 and becomes 1.
    h.moveTo(1500, 60);
    frame(handle);
    EXPECT_EQ(reported, std::optional<float>(64));
    h.moveTo(-500, 60);
    frame(handle);
    EXPECT_EQ(reported, std::optional<float>(1));
    h.buttons.erase(0);
    frame(handle);
    EXPECT_EQ(reported, std::nullopt);
}

TEST_F(WidgetTest, ZoomBarKeepsItsWindowInsideAndAtLeast0_0005Wide) {
    // The window is back to front and too close to the right end. It is repaired without any
    // press: start goes to 1 - 0.0005 = 0.9995 and end to 1.
    float start = 0.9999f, end = 0.2f;
    frame([&] { ui::zoomBar(g(), start, end, 5, 100, 100, 400, 10); });
    EXPECT_EQ(start, 0.9995f);
    EXPECT_NEAR(end, 1.0f, 1e-6);

    start = 0.25f;
    end = 0.5f;
    // Press on the start edge (bar x 100 + 0.25 x 400) and drag far right.
    h.moveTo(201, 105);
    h.buttons.insert(0);
    frame([&] { ui::zoomBar(g(), start, end, 5, 100, 100, 400, 10); });
    EXPECT_EQ(ui::g_widgets.zoom_bar.mode, 1);
    // The start edge is pulled far past the end. It stops 0.0005 before it, and the end must not
    // be pushed along.
    h.moveTo(900, 105);
    frame([&] { ui::zoomBar(g(), start, end, 5, 100, 100, 400, 10); });
    EXPECT_NEAR(end - start, 0.0005f, 1e-6);
    EXPECT_EQ(end, 0.5f);
    h.buttons.erase(0);
    frame([&] { ui::zoomBar(g(), start, end, 5, 100, 100, 400, 10); });
    EXPECT_FALSE(ui::g_widgets.zoom_bar.active);
}

TEST_F(WidgetTest, MuteSoloHalvesSplitAtTheMiddleWithTheTopWinning) {
    struct Case {
        double y;
        bool mute, solo;
    };
    // The selector is 40 high from y 100, so the middle is 120, which counts as mute, and 145 lies
    // below both halves.
    for (const Case c : {Case{105, true, false}, Case{120, true, false}, Case{121, false, true},
                         Case{145, false, false}}) {
        h.moveTo(110, c.y);
        h.buttons.insert(0);
        ui::MuteSoloClick click;
        frame([&] { click = ui::muteSoloSelector(g(), false, false, 100, 100, 30, 40); });
        h.buttons.erase(0);
        // An empty frame with the button up lets the next case begin with a new press.
        frame([] {});
        EXPECT_EQ(click.mute, c.mute) << c.y;
        EXPECT_EQ(click.solo, c.solo) << c.y;
    }
}

}  // namespace
