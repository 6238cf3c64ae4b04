#pragma once
// The Performance tab: how the program keeps up. The frame loop appends each frame's
// work time, the interval since the previous frame and the audio callback's graph and
// total times to four 256-entry histories; while the tab is on screen the figures are
// smoothed from them every 15 frames; the tab draws two small history graphs and a
// column of figures (timing, nodes, buffer pools, renderer). Main thread only.
#include <array>
#include <cstdint>
#include <string_view>

#include "cairnlib/color.h"
#include "gui/docking/panel_wm.h"

namespace graph {
class Graph;
}

namespace gui::inspector {

inline constexpr size_t performance_history_length = 256;
inline constexpr uint32_t performance_refresh_frames = 15;
inline constexpr float default_frame_ms = 16.67f;

struct PerformanceTab {
    using History = std::array<float, performance_history_length>;
    History work_history{};      // ms from the frame's start to the end of its update and draw
    History interval_history{};  // ms since the previous frame's start
    History process_history{};   // ms the last callback spent in the graph
    History callback_history{};  // ms the last callback took
    uint64_t history_index = 0;  // written next (the oldest sample)
    float fps = 0;
    float frame_ms = 0;
    float process_ms = 0;
    float callback_ms = 0;
    float frame_now = 0;
    float process_now = 0;
    uint32_t stats_counter = 0;

    // The frame loop's sample, every frame.
    void recordFrame(float work_ms, float interval_ms, float process_ms_sample, float callback_ms_sample);
    // Once per frame while the tab is on screen: the figures move a quarter of the way
    // towards the histories' means every 15th frame.
    void refresh();
    // `live_nodes`: the nodes the canvas holds; the pools' figures come from `graph`.
    void draw(const graph::Graph* graph, uint64_t live_nodes, const panel_wm::ContentRect& content) const;

    // One history as a line over a box, scaled so that max sits at about nine tenths of
    // its height, with a "label: value ms" caption. Layer 3.
    void drawMiniGraph(const History& history, const cairnlib::Color& color, std::string_view label, float x,
                       float y, float w, float h, float max, float current) const;
    // A section title with a rule under it; returns the y of the first row below.
    static float drawSectionHeader(std::string_view label, float x, float y);
    // A row "label ... a / b ms" or "label ... n / m"; returns the y of the next row.
    static float drawStatLine(std::string_view label, float x, float y, float a, float b);
    static float drawStatLine(std::string_view label, uint64_t n, uint64_t m, float x, float y);
};

// The budget of one audio block in milliseconds (block length / sample rate).
float blockBudgetMs();

}  // namespace gui::inspector
