/*
 * Samples frame and audio timings into ring buffers, smooths them into display figures and draws
 * them as graphs and text rows. recordFrame writes one slot of each history and advances the
 * shared history_index; refresh turns the histories into the smoothed members; draw is const and
 * reads those members together with the graph's pools and the renderer's counters. refresh must
 * therefore run for the figures to change, while the graph lines follow the histories directly.
 * The row helpers take a y and return the next one, so the right-hand column is laid out by
 * passing y from call to call.
 */
#include "gui/inspector/performance_tab.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>

#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::inspector {

namespace {

constexpr float row_step = 14, header_step = 21, section_gap = 10, column_width = 215;
constexpr std::array<std::string_view, 6> pool_labels = {"Audio", "Control", "Gate", "Integer", "Note", "List"};
// Buffer indices every pool keeps for itself.
constexpr uint64_t reserved_buffers = 20;

// A value written as text into a fixed buffer, or question marks when it does not fit.
struct ValueText {
    // text normally points into buffer of the same object, so the view lasts no longer than the
    // ValueText. The temporaries passed to row are fine because they live until the full call
    // ends.
    std::array<char, 64> buffer{};
    std::string_view text;
    template <typename... Args>
    ValueText(fmt::format_string<Args...> format, Args&&... args) {
        const auto r = fmt::format_to_n(buffer.data(), buffer.size(), format, std::forward<Args>(args)...);
        // format_to_n reports the length the whole text would need, not what it wrote, so a size
        // above 64 means the text was cut and the question marks replace it.
        text = r.size <= buffer.size() ? std::string_view(buffer.data(), r.size) : std::string_view("???");
    }
};

float mean(const PerformanceTab::History& h) {
    return std::accumulate(h.begin(), h.end(), 0.0f) * (1.0f / float(performance_history_length));
}

// Each call keeps three quarters of the old value: from 0 with a steady sample of 8 the value goes
// 2, 3.5, 4.625 and so on towards 8.
void smooth(float& value, float sample) { value = 0.75f * value + 0.25f * sample; }

void label(std::string_view text, float x, float y) { cairnlib::drawTextFixed(text, theme::fg, 3, x, y, 10); }

void valueAt(std::string_view text, float x, float y) {
    // Right-aligns the text: its measured width is taken off so that it ends at x + column_width.
    cairnlib::drawTextFixed(text, theme::fg, 3, x + column_width + 5 - 5 - measureTextFixed(text, 10).width, y, 10);
}

float row(std::string_view name, std::string_view value, float x, float y) {
    label(name, x, y);
    valueAt(value, x, y);
    return y + row_step;
}

}  // namespace

float blockBudgetMs() {
    // For example 512 frames at 48000 Hz give 10.67 ms. Without a positive sample rate the result
    // is 0, which draw tests before dividing by it.
    const float rate = graph::sampleRate();
    return rate > 0 ? float(graph::blockLength()) / rate * 1000 : 0;
}

void PerformanceTab::recordFrame(float work_ms, float interval_ms, float process_ms_sample, float callback_ms_sample) {
    const size_t i = history_index % performance_history_length;
    work_history[i] = work_ms;
    interval_history[i] = interval_ms;
    process_history[i] = process_ms_sample;
    callback_history[i] = callback_ms_sample;
    history_index = (i + 1) % performance_history_length;
}

void PerformanceTab::refresh() {
    // The counter lets 14 calls return early and the 15th through, then starts again at 0.
    if (stats_counter++ < performance_refresh_frames - 1) return;
    stats_counter = 0;
    const float interval = mean(interval_history);
    // The rate comes from the mean interval, not from a mean of rates: 20 ms gives 50 fps. With no
    // measurable interval the division is skipped and the figure decays by a quarter.
    fps = interval > 0.001f ? 0.75f * fps + 0.25f * (1000 / interval) : 0.75f * fps;
    smooth(frame_ms, mean(work_history));
    smooth(process_ms, mean(process_history));
    smooth(callback_ms, mean(callback_history));
    // history_index is the slot to be written next, so the newest sample is one behind it. Adding
    // the length first keeps the unsigned subtraction from wrapping: index 0 gives slot 255.
    const size_t newest = (history_index + performance_history_length - 1) % performance_history_length;
    smooth(frame_now, work_history[newest]);
    smooth(process_now, process_history[newest]);
}

void PerformanceTab::drawMiniGraph(const History& history, const cairnlib::Color& color, std::string_view name,
                                   float x, float y, float w, float h, float max, float current) const {
    fillRectFixed(theme::bg, 3, x, y, w, h);
    cairnlib::drawRectangleOutlineFixed(theme::mg, 3, x, y, w, h, 1);
    const float v = h - 2;
    // With max 10 and h 112, v is 110 and k is 10, so a value of 10 sits 100 units above the base.
    // A max near zero, as with no block budget, falls back to one unit per millisecond.
    const float k = max * 1.1f > 0.001f ? v / (max * 1.1f) : 1;
    const auto pointY = [&](size_t i) {
        // Offset 0 from history_index is the oldest sample, so time runs from left to right.
        const float value = history[(history_index + i) % performance_history_length];
        return y + 1 + v - std::clamp(k * value, 0.0f, v);
    };
    const auto pointX = [&](size_t i) { return x + 1 + (w - 2) * float(i) / float(performance_history_length - 1); };
    for (size_t i = 1; i < performance_history_length; ++i) {
        cairnlib::drawLineFixed(color, 3, pointX(i - 1), pointY(i - 1), pointX(i), pointY(i), 2);
    }
    const ValueText caption("{}: {:.2f} ms", name, current);
    cairnlib::drawTextFixed(caption.text, theme::fg, 3, x + 4, y + 4, 10);
}

float PerformanceTab::drawSectionHeader(std::string_view text, float x, float y) {
    cairnlib::drawTextFixed(text, theme::accent, 3, x, y + 2, 12);
    cairnlib::drawLineFixed(theme::mg, 3, x, y + 17, x + column_width, y + 17, 1);
    return y + header_step;
}

float PerformanceTab::drawStatLine(std::string_view name, float x, float y, float a, float b) {
    return row(name, ValueText("{:.2f} / {:.2f} ms", a, b).text, x, y);
}

float PerformanceTab::drawStatLine(std::string_view name, uint64_t n, uint64_t m, float x, float y) {
    return row(name, ValueText("{} / {}", n, m).text, x, y);
}

void PerformanceTab::draw(const graph::Graph* graph, uint64_t live_nodes, const panel_wm::ContentRect& c) const {
    const float gw = c.w - 235, gh = (c.h - 19) / 2;
    // Below this size nothing is drawn, the column of figures included.
    if (gw < 60 || gh < 20) return;
    const float period = fps > 0.001f ? 1000 / fps : default_frame_ms;
    const float budget = blockBudgetMs();
    drawMiniGraph(work_history, theme::port_audio, "Frame", c.x + 5, c.y + 7, gw, gh, period, frame_now);
    drawMiniGraph(process_history, theme::port_control, "Audio", c.x + 5, c.y + 7 + gh + 5, gw, gh, budget,
                  process_now);

    const float x = c.x + gw + 10;
    float y = drawSectionHeader("Timing", x, c.y + 5);
    y = row("FPS", ValueText("{:.0f}", fps).text, x, y);
    y = row("Frame", ValueText("{:.1f} / {:.1f} ms", frame_ms, period).text, x, y);
    y = drawStatLine("Audio", x, y, process_ms, budget);
    y = drawStatLine("Callback", x, y, callback_ms, budget);
    y = row("Budget", ValueText("{:.0f}%", budget > 0 ? callback_ms / budget * 100 : 0.0f).text, x, y);

    y = drawSectionHeader("Nodes", x, y + section_gap);
    uint64_t active = 0, slots = 0;
    uint64_t in_use[pool_labels.size()] = {};
    uint64_t capacity[pool_labels.size()] = {};
    if (graph && graph->initialised()) {
        const graph::Graph& g = *graph;
        active = live_nodes;
        slots = g.maxNodes();
        for (size_t f = 0; f < pool_labels.size(); ++f) {
            const auto family = graph::BufferFamily(f);
            capacity[f] = g.pool().capacity(family);
            // The free count is capped at the capacity so that the unsigned subtraction cannot
            // wrap.
            const uint64_t used = capacity[f] - std::min(g.pool().freeCount(family), capacity[f]);
            // The pool's own buffers are left out: 25 taken shows as 5, and 20 or fewer as 0.
            in_use[f] = used > reserved_buffers ? used - reserved_buffers : 0;
        }
    }
    y = drawStatLine("Active", active, slots, x, y);

    y = drawSectionHeader("Buffer Pools", x, y + section_gap);
    for (size_t f = 0; f < pool_labels.size(); ++f) y = drawStatLine(pool_labels[f], in_use[f], capacity[f], x, y);

    y = drawSectionHeader("Renderer", x, y + section_gap);
    drawStatLine("Draw cmds", cairnlib::renderer::frameCommandCount(), cairnlib::renderer::max_commands, x, y);
}

}  // namespace gui::inspector
