// One axis of a scroll view: its window repairs, its scrollbar and zoom bar, and zoom
// about the mouse.
#include "gui/widgets/scroll_view.h"

#include <gtest/gtest.h>

#include "gui/support/gui_harness.h"
#include "gui/widgets/ui.h"

namespace {

using cairnlib::renderer::DrawKind;
using gui::scroll_view::AxisOpts;
using gui::scroll_view::Bar;
using gui::scroll_view::ScrollView;
using test_support::GuiHarness;

// The scrollbar's drag is kept in a global, so SetUp clears it; otherwise a drag left held by one
// test would go on in the next.
class ScrollViewTest : public ::testing::Test {
protected:
    GuiHarness h;
    void SetUp() override { gui::scroll_view::g_scrollbar_drag = {}; }
    // Poll comes first so the axis sees the mouse and buttons just set on the harness, and flush
    // last so its drawing reaches the recorder.
    void update(ScrollView& view, const AxisOpts& opts) {
        h.poll();
        view.updateAxis(h.gui(), opts, 5);
        h.flush();
    }
};

// The mixer's strip row: a fixed scale of 84 units per strip.
AxisOpts strips(float count, float view_size) {
    return AxisOpts{.content = count, .view_pos = 100, .view_size = view_size, .unit_px = 84, .bar_cross = 300,
                    .bar_thickness = 10, .bar = uint8_t(Bar::scrollbar)};
}

// A view of 420 over 10 x 84 = 840 units is a span of 0.5. A start of 0.8 would end at 1.3, so it
// is pulled back to 0.5.
TEST_F(ScrollViewTest, FixedScaleAxisShowsViewOverUnitsAndPullsStartBack) {
    ScrollView view;
    view.start = 0.8f;
    update(view, strips(10, 420));
    EXPECT_FLOAT_EQ(view.end - view.start, 0.5f);
    EXPECT_FLOAT_EQ(view.start, 0.5f);
}

TEST_F(ScrollViewTest, ZoomableAxisKeepsItsScaleWhenTheViewGrows) {
    struct Case {
        float start, end, expected_start, expected_end;
    };
    // At first 400 pixels show 0.25 x 64 = 16 units, 25 pixels each; at 800 pixels that scale
    // shows 32 units, a span of 0.5. The second window would run from 0.7 to 1.2, so its start
    // moves back.
    for (const Case c : {Case{0, 0.25f, 0, 0.5f}, Case{0.7f, 0.95f, 0.5f, 1}}) {
        ScrollView view{.start = c.start, .end = c.end};
        AxisOpts opts{.content = 64, .view_pos = 0, .view_size = 400, .zoomable = 1};
        // This update gives the view the size from which the next one works out the scale to keep.
        update(view, opts);
        opts.view_size = 800;
        update(view, opts);
        EXPECT_FLOAT_EQ(view.start, c.expected_start);
        EXPECT_FLOAT_EQ(view.end, c.expected_end);
    }
}

TEST_F(ScrollViewTest, ScrollbarDragMovesByTheDistanceOverTheBarLength) {
    ScrollView view;
    AxisOpts opts = strips(10, 200);
    opts.bar_len = 200;
    update(view, opts);
    h.moveTo(150, 305);
    h.buttons.insert(0);
    update(view, opts);
    EXPECT_EQ(h.gui().left_pressed, 0) << "the press is taken";
    h.moveTo(200, 900);  // only the distance along the axis counts
    update(view, opts);
    // A move of 50 along a bar of 200 is 0.25. The span is 200 / 840, so the largest start is
    // about 0.76 and does not cut the move short.
    EXPECT_FLOAT_EQ(view.start, 0.25f);
    h.buttons.erase(0);
    update(view, opts);
    EXPECT_FALSE(gui::scroll_view::g_scrollbar_drag.active);
}

TEST_F(ScrollViewTest, WholeContentVisibleDimsTheThumbAndIgnoresPresses) {
    ScrollView view;
    // Four strips take 336 of the 420 units, so the span stops at 1 and there is nothing to
    // scroll.
    const AxisOpts opts = strips(4, 420);
    h.moveTo(200, 305);
    h.buttons.insert(0);
    update(view, opts);
    EXPECT_EQ(view.end - view.start, 1);
    EXPECT_EQ(h.gui().left_pressed, 1);
    const auto thumbs = h.recorder.ofKind(DrawKind::rect);
    ASSERT_EQ(thumbs.size(), 1u);
    EXPECT_EQ(thumbs[0]->command.color.a, 120);
    EXPECT_EQ(thumbs[0]->command.rect.w, 420);
}

TEST_F(ScrollViewTest, ZoomAtTheMouseStaysWithinTheScaleLimits) {
    struct Case {
        float factor, min_unit, max_unit, mouse, start, span;
    };
    // The window starts with 40 units in 500 pixels, 12.5 pixels each, and a factor of 10 asks for
    // 125. A maximum of 100 gives the span 500 / (100 x 100) = 0.05; a minimum of 200 gives 0.025.
    const Case cases[] = {
        {1.2f, 1, 100, 0, 0.2f, 0.4f / 1.2f},   // at the left edge: start kept
        {1.2f, 1, 100, 250, 0.2f + 0.4f * 0.5f - 0.4f / 1.2f * 0.5f, 0.4f / 1.2f},  // about the middle
        {10, 1, 100, 0, 0.2f, 0.05f},           // stops at max_unit_px
        {10, 200, 100, 0, 0.2f, 0.025f},        // min above max: min_unit_px wins
        {0.01f, 1, 100, 0, 0, 1},               // never wider than the content
    };
    for (const Case& c : cases) {
        ScrollView view{.start = 0.2f, .end = 0.6f};
        const AxisOpts opts{.content = 100, .view_pos = 0, .view_size = 500, .min_unit_px = c.min_unit,
                            .max_unit_px = c.max_unit, .zoomable = 1};
        view.zoomAt(opts, c.factor, c.mouse);
        EXPECT_NEAR(view.start, c.start, 1e-6) << c.factor;
        EXPECT_NEAR(view.end - view.start, c.span, 1e-6) << c.factor;
    }
}

TEST_F(ScrollViewTest, ZoomBarCannotNarrowTheSpanPastTheMaximumScale) {
    ScrollView view{.start = 0.2f, .end = 0.6f};
    const AxisOpts opts{.content = 100, .view_pos = 0, .view_size = 500, .min_unit_px = 1, .max_unit_px = 100,
                        .bar_cross = 300, .bar_thickness = 10, .zoomable = 1, .bar = uint8_t(Bar::zoom_bar)};
    update(view, opts);
    h.moveTo(299, 305);  // on the end edge of the thumb (500 x 0.6)
    h.buttons.insert(0);
    update(view, opts);
    h.moveTo(0, 305);
    update(view, opts);
    EXPECT_NEAR(view.end - view.start, 0.05f, 1e-6) << "500 / (100 x 100)";
    // SetUp clears just the scrollbar's drag, so the zoom bar's is ended here with a release
    // frame.
    h.buttons.erase(0);
    update(view, opts);
}

}  // namespace
