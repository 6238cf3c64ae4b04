// The primitives' transforms and culling, read back from the command list.
#include "cairnlib/primitives.h"

#include <gtest/gtest.h>

#include <string>

#include "cairnlib/renderer.h"

namespace cairnlib {
namespace {

using renderer::DrawKind;
using renderer::g_command_count;
using renderer::g_commands;
using renderer::g_view;

// Each test starts with an empty command list and a known 800 by 600 viewport, so counts begin at
// 0 and the culling limits can be read off the numbers. The list and the view are globals shared
// by the tests, so both ends of a test reset them.
class PrimitivesTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer::beginFrameCommands();
        g_view = renderer::ViewState{};
        g_view.viewport_width = 800;
        g_view.viewport_height = 600;
    }
    void TearDown() override {
        renderer::beginFrameCommands();
        g_view = renderer::ViewState{};
    }
    const Color white{255, 255, 255, 255};
};

TEST_F(PrimitivesTest, RectangleOutlineIsCulledOnlyWhenWhollyOutside) {
    struct Case {
        float x, y, w, h;
        bool kept;
    };
    // The comparison includes the border: a box that merely touches the viewport is kept. In the
    // fourth row the bottom edge is -20 + 19 = -1, so it is dropped.
    const Case cases[] = {
        {-10, 10, 10, 10, true},   // right edge exactly at 0
        {800, 10, 10, 10, true},   // left edge at the viewport width
        {801, 10, 10, 10, false},  // one pixel further right
        {10, -20, 10, 19, false},  // bottom edge above the top
        {10, 600, 10, 10, true},   // top edge on the bottom
        {10, 601, 10, 10, false},
    };
    // At scale 1 the table's numbers are window pixels.
    g_view.ui_scale = 1;
    for (const auto& c : cases) {
        renderer::beginFrameCommands();
        drawRectangleOutlineFixed(white, 0, c.x, c.y, c.w, c.h, 1);
        EXPECT_EQ(g_command_count, c.kept ? 1u : 0u) << c.x << "," << c.y;
    }
}

TEST_F(PrimitivesTest, ScreenSpaceRoundsEdgesAndScalesStrokes) {
    g_view.ui_scale = 1.5f;
    // The edges are rounded, not the width: left 1 * 1.5 = 1.5 becomes 2, right 2 * 1.5 = 3 stays
    // 3, which leaves 1. Rounding the width itself would give 2. Layer 3 gives depth 10 + 3 * 20 =
    // 70.
    drawRectangleOutlineFixed(white, 3, 1, 1, 1, 1, 2);
    ASSERT_EQ(g_command_count, 1u);
    const auto& r = g_commands[0].rect_outline;
    EXPECT_FLOAT_EQ(r.x, 2);  // 1.5 rounds away from zero
    EXPECT_FLOAT_EQ(r.w, 1);  // round(3) - 2
    EXPECT_FLOAT_EQ(r.thickness, 3);
    EXPECT_FLOAT_EQ(g_commands[0].z, 70);

    g_view.ui_scale = 1;
    // The list is not reset here, so this line is command 1.
    drawLineFixed(white, 0, 10, 10, 20, 10, 0.5f);
    EXPECT_FLOAT_EQ(g_commands[1].line.thickness, 0.5f);  // no minimum
}

TEST_F(PrimitivesTest, TextSizeIsTruncatedWithAMinimumOfOne) {
    struct Case {
        float size, ui_scale;
        uint32_t stored;
    };
    // Size times scale, fraction cut off: 13.7 * 1.5 = 20.55 gives 20, not 21. The first row would
    // give 0 and is raised to 1.
    const Case cases[] = {{0.4f, 1, 1}, {13.7f, 1.5f, 20}, {12, 2, 24}};
    for (const auto& c : cases) {
        renderer::beginFrameCommands();
        g_view.ui_scale = c.ui_scale;
        drawTextFixed("abc", white, 0, 10, 10, c.size);
        ASSERT_EQ(g_command_count, 1u);
        EXPECT_EQ(g_commands[0].text.size, c.stored) << c.size << " at " << c.ui_scale;
        EXPECT_EQ(g_commands[0].text.world, 0);
        EXPECT_EQ(std::string(g_commands[0].text.bytes, g_commands[0].text.length), "abc");
    }
}

TEST_F(PrimitivesTest, WorldTextCullingScalesItsBoxWithTheZoom) {
    // 10 bytes of size 10: 60 units wide unzoomed, 240 pixels at zoom 4. Starting
    // 80 pixels left of the window, the glyphs reach into it, so it is kept.
    g_view.zoom = 4;
    drawText("0123456789", white, 0, -20, 10, 10);
    ASSERT_EQ(g_command_count, 1u);
    EXPECT_EQ(g_commands[0].text.world, 1);
    // Position and size are in different units here: x is already zoomed, -20 * 4 = -80, while the
    // size is kept as passed in.
    EXPECT_EQ(g_commands[0].text.size, 10u);  // stored unzoomed
    EXPECT_FLOAT_EQ(g_commands[0].text.x, -80);
    drawText("0123456789", white, 0, -61, 10, 10);  // 244 pixels left: wholly outside
    EXPECT_EQ(g_command_count, 1u);
}

TEST_F(PrimitivesTest, WorldSpaceMovesByTheCameraAndScalesByTheZoom) {
    g_view.zoom = 2;
    g_view.camera_offset = {10, -5};
    // The offset is added before the zoom: (5 + 10) * 2 = 30 and (20 - 5) * 2 = 30. Zooming first
    // would put cx at 20.
    drawCircle(white, 1, 5, 20, 3);
    ASSERT_EQ(g_command_count, 1u);
    EXPECT_EQ(g_commands[0].kind, DrawKind::circle);
    EXPECT_FLOAT_EQ(g_commands[0].circle.cx, 30);
    EXPECT_FLOAT_EQ(g_commands[0].circle.cy, 30);
    EXPECT_FLOAT_EQ(g_commands[0].circle.r, 6);

    // Lengths take the zoom but not the offset: width 20 becomes 40, radius 4 becomes 8, stroke 1
    // becomes 2.
    drawRoundedRectangleOutline(white, 2, 0, 10, 20, 10, 4, 1);
    const auto& rr = g_commands[1].rounded_rect_outline;
    EXPECT_FLOAT_EQ(rr.x, 20);
    EXPECT_FLOAT_EQ(rr.y, 10);
    EXPECT_FLOAT_EQ(rr.w, 40);
    EXPECT_FLOAT_EQ(rr.radius, 8);
    EXPECT_FLOAT_EQ(rr.thickness, 2);
}

TEST_F(PrimitivesTest, WorldStrokesNeverThinBelowTheirUnzoomedWidth) {
    g_view.zoom = 0.25f;
    // Plain scaling would give 0.25 here. The stroke stays at 1 when zoomed out and grows only
    // above zoom 1.
    drawLine(white, 0, 0, 0, 100, 100, 1);
    ASSERT_EQ(g_command_count, 1u);
    EXPECT_FLOAT_EQ(g_commands[0].line.thickness, 1);
    g_view.zoom = 3;
    drawLine(white, 0, 0, 0, 100, 100, 1);
    EXPECT_FLOAT_EQ(g_commands[1].line.thickness, 3);
}

TEST_F(PrimitivesTest, LineBoxIncludesHalfItsThickness) {
    g_view.ui_scale = 1;
    drawLineFixed(white, 0, 10, -1, 50, -1, 2);  // box reaches y = 0
    EXPECT_EQ(g_command_count, 1u);
    // Half of thickness 1 reaches only y = -0.5, so the line is culled and the count stays at 1.
    drawLineFixed(white, 0, 10, -1, 50, -1, 1);
    EXPECT_EQ(g_command_count, 1u);
}

TEST_F(PrimitivesTest, BezierIsCulledOnlyWhenItsControlBoxIsOutside) {
    g_view.zoom = 1;
    // Ends left of the window, a control point inside: kept.
    drawBezierCurveCubicV(white, 0, {-100, 50}, {10, 50}, {-50, 80}, {-100, 80}, 2);
    EXPECT_EQ(g_command_count, 1u);
    EXPECT_EQ(g_commands[0].kind, DrawKind::bezier);
    // The rightmost point is now x = -10, and half the thickness brings the box no further than
    // -9.
    drawBezierCurveCubicV(white, 0, {-100, 50}, {-10, 50}, {-50, 80}, {-100, 80}, 2);
    EXPECT_EQ(g_command_count, 1u);
}

TEST_F(PrimitivesTest, AFullListIsFlushedAndTheFrameGoesOn) {
    // The push that finds the list full has it drawn first, so the last five circles are what
    // still waits.
    for (size_t i = 0; i < renderer::max_commands + 5; ++i) drawCircle(white, 0, 10, 10, 2);
    EXPECT_EQ(g_command_count, 5u);
}

}  // namespace
}  // namespace cairnlib
