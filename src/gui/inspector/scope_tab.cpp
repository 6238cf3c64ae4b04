/*
 * Plots the recent part of a probe's sample ring as a scope trace with level lines, toolbar
 * buttons and a meter. Analysis takes the read position from the probe's write index unless the
 * view is frozen, and drawing then addresses samples by their distance back from it, so larger
 * distances are older. A window calculation settles the span, the starting distance and the
 * samples per column; each column becomes one value, which the signal kind maps to a height.
 * Analysis has to run before drawing for the trace to be current.
 */
#include "gui/inspector/scope_tab.h"

#include <algorithm>
#include <cmath>

#include "cairnlib/primitives.h"
#include "graph/core/graph.h"
#include "graph/core/shared_field.h"
#include "graph/core/signal_kind.h"
#include "gui/canvas/canvas_state.h"
#include "gui/inspector/analysis_view.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"

namespace gui::inspector {

namespace {

using graph::SignalKind;
// Masking replaces a modulo, which holds only while the ring size is a power of two.
constexpr uint64_t ring_mask = graph::probe_ring_size - 1;
constexpr uint64_t max_window = 65535;
constexpr uint64_t max_sync_search = 32768;

// With a distance beyond read_index the unsigned subtraction wraps, and the mask still yields an
// index inside the ring.
float sampleAt(const float* ring, uint64_t read_index, uint64_t distance) {
    return graph::loadRelaxed(ring[(read_index - distance) & ring_mask]);
}

struct Scale {
    float lo, hi;
};
Scale scaleOf(uint8_t kind) {
    return graph::kindFromByte(kind) == SignalKind::Gate ? Scale{-1, 1} : Scale{-1.25f, 1.25f};
}

// The integer map: a log scale on which 128 reaches the top and -128 the bottom.
float integerFraction(float v) {
    // The logarithm gives small values more room: 12 gives log2(2) / 3.544 = 0.28, so a fraction
    // of 0.64, while 0 sits at 0.5.
    float n = std::clamp(std::log2(std::fabs(v) / 12 + 1) / 3.5443206f, 0.0f, 1.0f);
    if (v < 0) n = -n;
    return std::min((n + 1) / 2, 1.0f);
}

}  // namespace

ScopeWindow scopeWindow(const float* ring, uint64_t read_index, uint64_t zoom, bool sync, uint8_t kind,
                        float plot_width) {
    ScopeWindow w;
    const uint64_t width = plot_width > 0 ? uint64_t(plot_width) : 0;
    if (width == 0) return w;
    const double scale = scope_time_scales[std::min(zoom, scope_max_zoom)];
    w.samples = std::clamp(uint64_t(std::floor(scale * 2 * double(width))), uint64_t(2), max_window);
    w.start = w.samples;
    if (sync && graph::kindFromByte(kind) != SignalKind::Integer) {
        const uint64_t limit = std::max(w.samples, std::min(2 * w.samples, max_sync_search));
        // Looks for a rising zero crossing, d + 1 being the older sample. Starting at the full
        // window length keeps the whole window behind read_index. The nearest crossing wins; with
        // none, or with 32768 samples or more, the start stays unsynced.
        for (uint64_t d = w.samples; d < limit; ++d) {
            if (sampleAt(ring, read_index, d) >= 0 && sampleAt(ring, read_index, d + 1) < 0) {
                w.start = d;
                break;
            }
        }
    }
    w.step = std::max(w.samples / width, uint64_t(1));
    // Rounds up so a partial last column still counts: 700 samples over a width of 300 give step 2
    // and 350 columns. The last column's distance stays at least 1.
    w.columns = (w.samples + w.step - 1) / w.step;
    w.decimated = w.samples >= 2 * width;
    return w;
}

float scopeColumnValue(const float* ring, uint64_t read_index, const ScopeWindow& w, uint64_t c) {
    const uint64_t distance = w.start - c * w.step;
    if (!w.decimated) return sampleAt(ring, read_index, distance);
    // Capping at the distance keeps distance - k at 1 or more, so a column never reads at or past
    // read_index.
    const uint64_t count = std::min(w.step, distance);
    float lo = sampleAt(ring, read_index, distance), hi = lo;
    for (uint64_t k = 1; k < count; ++k) {
        const float s = sampleAt(ring, read_index, distance - k);
        lo = std::min(lo, s);
        hi = std::max(hi, s);
    }
    // Keeps the extreme further from zero with its sign, so short peaks survive decimation: a
    // column spanning -0.9 to 0.4 gives -0.9.
    return std::fabs(hi) > std::fabs(lo) ? hi : lo;
}

float scopeValueY(uint8_t kind, float value, float top, float height) {
    if (graph::kindFromByte(kind) == SignalKind::Integer) return top + 1 + (height - 2) * (1 - integerFraction(value));
    const Scale s = scaleOf(kind);
    // NaN and infinities are drawn at the zero level, since clamping would let NaN through to the
    // coordinates.
    const float v = std::isfinite(value) ? std::clamp(value, s.lo, s.hi) : 0.0f;
    return top + 1 + (height - 2) * (1 - (v - s.lo) / (s.hi - s.lo));
}

// Both analysis and drawing call this, so whichever sees a new generation first drops the old
// target's position.
void ScopeTab::follow(const ProbeTarget& target) {
    if (target.generation == generation) return;
    generation = target.generation;
    read_index = 0;
}

void ScopeTab::analyse(CanvasState& gui) {
    const ProbeTarget& target = gui.probe_targets[size_t(AnalysisView::scope)];
    follow(target);
    if (!target.valid || !gui.graph) return;
    const graph::Probe& probe = gui.graph->probe();
    // The acquire load keeps the later ring reads from moving ahead of it.
    if (!frozen) read_index = probe.write_index.load(std::memory_order_acquire);
    meter.update(probe, read_index, target.kind);
}

void ScopeTab::input(CanvasState& gui, const panel_wm::ContentRect& c) {
    const bool inside = gui.mouse[0] >= c.x && gui.mouse[0] < c.x + c.w && gui.mouse[1] >= c.y &&
                        gui.mouse[1] < c.y + c.h;
    if (!inside || gui.scroll == 0) return;
    if (gui.scroll > 0 && zoom < scope_max_zoom) ++zoom;
    if (gui.scroll < 0 && zoom > 0) --zoom;
    // Consumes the scroll even when zoom is already at its limit.
    gui.scroll = 0;
}

void ScopeTab::draw(CanvasState& gui, const panel_wm::ContentRect& c) {
    const ProbeTarget& target = gui.probe_targets[size_t(AnalysisView::scope)];
    follow(target);
    if (!target.valid) {
        centredText(scope_empty_text, c);
        return;
    }
    const float px = c.x + 5, py = c.y + 7, pw = c.w - 48, ph = c.h - 12;
    if (pw <= 0 || ph <= 0 || !gui.graph) return;
    const graph::Probe& probe = gui.graph->probe();
    const uint8_t kind = target.kind;
    const SignalKind k = graph::kindFromByte(kind);
    fillRectFixed(theme::bg, 3, px, py, pw, ph);

    // Level lines; all but 0 in the plot's own colour.
    const auto line = [&](float y, bool zero) {
        cairnlib::drawLineFixed(zero ? theme::mg : theme::bg, 3, px, y, px + pw, y, 1);
    };
    if (k == SignalKind::Integer) {
        for (float v : {-48.0f, -24.0f, -12.0f, 0.0f, 12.0f, 24.0f, 48.0f}) line(scopeValueY(kind, v, py, ph), v == 0);
    } else {
        const Scale s = scaleOf(kind);
        const auto at = [&](float v) { return py + ph * (1 - (v - s.lo) / (s.hi - s.lo)); };
        if (k == SignalKind::Gate) {
            for (float v : {-0.8f, 0.0f, 0.8f}) line(at(v), v == 0);
        } else {
            for (float v : {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f}) line(at(v), v == 0);
        }
    }

    const bool audio = k == SignalKind::Audio;
    const ScopeWindow w = scopeWindow(probe.left, read_index, zoom, sync, kind, pw);
    // One column would divide by zero below: a width of 1 with 2 samples gives step 2 and a single
    // column.
    if (w.columns >= 2) {
        const auto curve = [&](const float* ring, const cairnlib::Color& color) {
            float last_x = 0, last_y = 0;
            for (uint64_t col = 0; col < w.columns; ++col) {
                const float x = px + 1 + (pw - 2) * float(col) / float(w.columns - 1);
                const float y = scopeValueY(kind, scopeColumnValue(ring, read_index, w, col), py, ph);
                if (col > 0) cairnlib::drawLineFixed(color, 3, last_x, last_y, x, y, 2);
                last_x = x, last_y = y;
            }
        };
        // The right channel goes first so the left stays on top where they overlap.
        if (audio && stereo) curve(probe.right, stereoColor());
        curve(probe.left, kindColor(kind));
    }
    cairnlib::drawRectangleOutlineFixed(theme::mg, 3, px, py, pw, ph, 1);

    // Toolbar, right to left.
    const float by = py + 5;
    float bx = px + pw - 57;
    // The trace is already drawn, so toolbar changes show from the next draw.
    if (toolbarButton(gui, frozen ? play_text : freeze_text, frozen, bx, by, 52)) frozen = !frozen;
    if (audio) {
        bx -= 28;
        if (toolbarButton(gui, "S", stereo, bx, by, 24)) stereo = !stereo;
    }
    bx -= 48;
    if (toolbarButton(gui, "Sync", sync, bx, by, 44)) sync = !sync;
    bx -= 26;
    if (toolbarButton(gui, "+", false, bx, by, 22) && zoom < scope_max_zoom) ++zoom;
    bx -= 26;
    if (toolbarButton(gui, "-", false, bx, by, 22) && zoom > 0) --zoom;

    meter.draw(kind, probe, read_index, px + pw + 8, py, ph);
}

}  // namespace gui::inspector
