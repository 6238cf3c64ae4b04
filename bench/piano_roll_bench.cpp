// The Piano Roll tab with a 4,096-note clip at the widest view: the tab's share of a
// frame (its input and drawing, the flushes converted into vertex batches as the GL
// back end would send them), and a marquee drag over every note. Prints the median and
// the 90th percentile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "base/allocators.h"
#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "converting_recorder.h"
#include "graph/stores/piano_roll_clips.h"
#include "gui/gui.h"
#include "gui/support/gui_harness.h"

namespace {

using namespace cairnlib::renderer;
using Clock = std::chrono::steady_clock;
namespace store = graph::piano_roll_clips;

void report(const char* what, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %8.3f ms   p90 %8.3f ms\n", what, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
}

}  // namespace

int main() {
    if (!initFonts()) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    store::initArena(allocators::general_memory_source);
    store::newProjectStore();
    store::Clip& clip = store::clips[0];
    clip.length_bars = 256;
    for (size_t i = 0; i < store::max_notes; ++i) {
        (void)clip.addNote({float(i % 1000) * 0.25f, 0.25f, uint8_t(24 + i % 80), uint8_t(1 + i % 127)});
    }

    test_support::GuiHarness h(1600, 1200);
    bench_support::ConvertingRecorder converting;
    setFlushRecorder(&converting);
    gui::GUI& g = h.gui();
    gui::inspector::PianoRollTab& tab = g.piano_roll_tab;
    const gui::panel_wm::ContentRect rect{0, 0, 1600, 1100};
    h.poll();
    tab.update(g);
    tab.draw(g, rect);
    // The widest view: 15 units per beat over every row.
    tab.scroll_x = {0, std::min((1600.0f - 60) / 15 / 1024, 1.0f), 1540, 1024};
    tab.scroll_y = {0, 1, 980, 128};
    beginFrameCommands();

    const auto frames = [&](const char* what, auto&& step) {
        std::vector<double> ms;
        const size_t vertices_before = converting.sink.vertices;
        for (int i = 0; i < 200; ++i) {
            step(i);
            h.poll();
            const auto t0 = Clock::now();
            tab.update(g);
            tab.handleInput(g, rect);
            tab.draw(g, rect);
            flushCommands();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            beginFrameCommands();
        }
        report(what, ms);
        std::printf("    %zu vertices per frame\n", (converting.sink.vertices - vertices_before) / 200);
    };
    frames("piano roll frame, 4,096 notes in view", [&](int) { h.moveTo(800, 600); });
    // A marquee (Shift-press on empty grid) dragged over the whole grid and held.
    h.keys = {gui::keys::left_shift};
    h.moveTo(1580, 1040);
    h.buttons = {0};
    h.poll();
    tab.handleInput(g, rect);
    beginFrameCommands();
    frames("piano roll marquee over 4,096 notes", [&](int i) { h.moveTo(46 + float(i % 2), 66); });
    h.buttons.clear();
    h.keys.clear();

    setFlushRecorder(nullptr);
    store::newProjectStore();
    store::deinitArena();
    return 0;
}
