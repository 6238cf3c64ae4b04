// The Performance tab: smoothing of the figures, the texts of the column and the
// scaling of the history graphs.
#include "gui/inspector/performance_tab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/core/engine_globals.h"
#include "gui/support/gui_harness.h"

namespace {

namespace renderer = cairnlib::renderer;
using gui::inspector::PerformanceTab;

std::vector<std::string> drawnTexts(const PerformanceTab& tab) {
    renderer::beginFrameCommands();
    tab.draw(nullptr, 0, {0, 0, 600, 400});
    std::vector<std::string> out;
    for (size_t i = 0; i < renderer::g_command_count; ++i) {
        const auto& c = renderer::g_commands[i];
        if (c.kind == renderer::DrawKind::text) out.emplace_back(c.text.bytes, c.text.length);
    }
    renderer::beginFrameCommands();
    return out;
}

bool shows(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(PerformanceTabTest, FiguresMoveAQuarterOfTheWayEvery15ShownFrames) {
    PerformanceTab tab;
    for (int i = 0; i < 256; ++i) tab.recordFrame(2, 16.67f, 1, 2.9025f);
    for (int i = 0; i < 14; ++i) tab.refresh();
    EXPECT_EQ(tab.fps, 0);
    EXPECT_TRUE(shows(drawnTexts(tab), "0")) << "FPS before the first recomputation";
    tab.refresh();
    EXPECT_NEAR(tab.fps, 0.25f * 1000 / 16.67f, 1e-3);
    EXPECT_NEAR(tab.frame_now, 0.5f, 1e-6);
    for (int i = 0; i < 15 * 60; ++i) tab.refresh();
    EXPECT_NEAR(tab.fps, 59.99f, 0.005f);
    EXPECT_NEAR(tab.callback_ms, 2.9025f, 1e-4);
    // 256 frames at 44.1 kHz: a 5.805 ms budget, half of it used.
    const auto texts = drawnTexts(tab);
    EXPECT_TRUE(shows(texts, "50%"));
    EXPECT_TRUE(shows(texts, "2.90 / 5.80 ms"));
    EXPECT_TRUE(shows(texts, "60"));
    EXPECT_TRUE(shows(texts, "0 / 0")) << "no graph: no nodes";

    // With no intervals the rate decays by a quarter per recomputation.
    PerformanceTab idle;
    idle.fps = 60;
    for (int i = 0; i < 15; ++i) idle.refresh();
    EXPECT_FLOAT_EQ(idle.fps, 45);
}

TEST(PerformanceTabTest, GraphPointsClampToTheBox) {
    PerformanceTab tab;
    tab.recordFrame(100, 0, 0, 0);   // far above 1.1 x the maximum
    tab.recordFrame(-5, 0, 0, 0);    // below zero
    renderer::beginFrameCommands();
    tab.drawMiniGraph(tab.work_history, {255, 0, 0, 255}, "Frame", 0, 50, 257, 102, 10, 0);
    std::vector<renderer::LineData> lines;
    for (size_t i = 0; i < renderer::g_command_count; ++i)
        if (renderer::g_commands[i].kind == renderer::DrawKind::line) lines.push_back(renderer::g_commands[i].line);
    renderer::beginFrameCommands();
    ASSERT_EQ(lines.size(), 255u);
    // Oldest first: the two samples are the last two points.
    EXPECT_FLOAT_EQ(lines[253].y2, 51);   // the top edge (inside the 1-unit border)
    EXPECT_FLOAT_EQ(lines[254].y2, 151);  // the bottom edge
    EXPECT_FLOAT_EQ(lines[0].y1, 151);
}

TEST(PerformanceTabTest, TooSmallARectangleDrawsNothing) {
    PerformanceTab tab;
    renderer::beginFrameCommands();
    tab.draw(nullptr, 0, {0, 0, 294, 400});
    tab.draw(nullptr, 0, {0, 0, 600, 58});
    EXPECT_EQ(renderer::g_command_count, 0u);
}

}  // namespace
