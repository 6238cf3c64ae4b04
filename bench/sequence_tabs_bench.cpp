// The Orca tab at glyph size 6 showing the whole 256 x 64 grid, and the Markov tab with
// a 64-state, 256-edge chain: each tab's share of a frame (its update, input and
// drawing, the flushes converted into vertex batches as the GL back end would send
// them) and the draw commands it queues. Prints the median and the 90th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "converting_recorder.h"
#include "graph/stores/markov_chains.h"
#include "graph/stores/orca_store.h"
#include "gui/gui.h"
#include "gui/support/gui_harness.h"

namespace {

using namespace cairnlib::renderer;
using Clock = std::chrono::steady_clock;

void report(const char* what, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %8.3f ms   p90 %8.3f ms\n", what, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
}

template <typename Tab>
void frames(const char* what, test_support::GuiHarness& h, bench_support::ConvertingRecorder& converting, Tab& tab,
            const gui::panel_wm::ContentRect& rect) {
    gui::GUI& g = h.gui();
    std::vector<double> ms;
    const size_t vertices_before = converting.sink.vertices;
    size_t commands = 0;
    for (int i = 0; i < 200; ++i) {
        h.moveTo(2000, 2000);
        h.poll();
        const auto t0 = Clock::now();
        tab.update(g);
        tab.handleInput(g, rect);
        tab.draw(g, rect);
        commands += frameCommandCount();
        flushCommands();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        beginFrameCommands();
    }
    report(what, ms);
    std::printf("    %zu draw commands, %zu vertices per frame\n", commands / 200,
                (converting.sink.vertices - vertices_before) / 200);
}

}  // namespace

int main() {
    if (!initFonts()) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    test_support::GuiHarness h(2600, 1200);
    bench_support::ConvertingRecorder converting;
    setFlushRecorder(&converting);
    gui::GUI& g = h.gui();
    const gui::panel_wm::ContentRect rect{0, 0, 2500, 1100};  // wide enough for all 256 columns at size 6

    // A full grid of operators and values, so every cell draws a glyph.
    graph::orca_store::Patch& patch = graph::orca_store::patches[0];
    patch.layOut(256, 64);
    for (size_t i = 0; i < graph::orca_store::grid_capacity; ++i) patch.cells[i] = "AD8*.xC3"[i % 8];
    g.orca_tab.font_size = 6;
    frames("orca tab frame, 256 x 64 cells at size 6", h, converting, g.orca_tab, rect);
    std::printf("    cells %.0f x %.0f units: the grid %.0f x %.0f in an area of %.0f x %.0f\n", g.orca_tab.cell_w,
                g.orca_tab.cell_h, 256 * g.orca_tab.cell_w, 64 * g.orca_tab.cell_h, rect.w - 10, rect.h - 31);

    namespace mk = graph::markov_chains;
    mk::newProjectStore();
    mk::Chain& chain = mk::chains[0];
    for (int s = 0; s < 64; ++s) (void)chain.addState(float(s % 8) * 2, float(s / 8) * 2);
    for (int e = 0; e < 256; ++e) (void)chain.addEdge(uint8_t(e % 64), uint8_t((e % 64 + 1 + e / 64) % 64));
    g.markov_tab.zoom = 60;
    frames("markov tab frame, 64 states and 256 edges", h, converting, g.markov_tab, rect);

    setFlushRecorder(nullptr);
    mk::newProjectStore();
    return 0;
}
