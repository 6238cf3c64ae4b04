// The sidebar: listing a samples folder of 10,000 files on the tab's first display,
// and the sidebar's share of a frame (its input and drawing, the flushes converted into
// vertex batches as the GL back end would send them) with 2,000 file rows, and with
// every category of the node list open. Prints the median and the 90th percentile.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cairnlib/glyph_atlas.h"
#include "cairnlib/renderer.h"
#include "converting_recorder.h"
#include "graph/registry/node_registry.h"
#include "gui/gui.h"
#include "gui/support/gui_harness.h"
#include "base/paths.h"

namespace {

using namespace cairnlib::renderer;
using Clock = std::chrono::steady_clock;

using bench_support::ConvertingRecorder;

// Sorts the caller's vector in place, which must not be empty. For 20 samples it prints those at
// index 10 and 18, for 200 those at 100 and 180.
void report(const char* what, std::vector<double>& ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%-48s median %8.3f ms   p90 %8.3f ms\n", what, ms[ms.size() / 2], ms[ms.size() * 9 / 10]);
}

void makeFiles(const std::filesystem::path& folder, int count) {
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        // Multiplying by a prime that does not divide 10,000 gives every file its own number in a
        // scattered order: 0, 7919, 5838 and so on. A count that is a multiple of 7919 would
        // repeat names and leave fewer files.
        const std::string name = (folder / ("sample_" + std::to_string(i * 7919 % count) + ".wav")).string();
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) ::close(fd);
    }
}

}  // namespace

int main() {
    // mkdtemp writes the folder's real name over the X characters, so this must be a writable
    // array, and `home` points into it until the end of main.
    char home_template[] = "/tmp/braidwell-sidebar-bench-XXXXXX";
    const char* home = ::mkdtemp(home_template);
    if (!home || !paths::openDataFolder(home) || !initFonts() || !graph::initCategoryNodeLists()) {
        std::fprintf(stderr, "set-up failed\n");
        return 1;
    }
    const std::filesystem::path data(paths::dataFolder());
    makeFiles(data / "samples", 10'000);

    test_support::GuiHarness h(1600, 1200);
    ConvertingRecorder converting;
    setFlushRecorder(&converting);
    gui::GUI& g = h.gui();
    gui::sidebar_new::Sidebar& s = g.sidebar;
    s.category = gui::sidebar_new::SidebarCategory::samples;

    std::vector<double> listing;
    // The results are dropped, as only the time counts. The first listing is among the samples
    // too.
    for (int i = 0; i < 20; ++i) {
        const auto t0 = Clock::now();
        (void)s.listTree(gui::sidebar_new::SidebarCategory::samples);
        listing.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    report("list a samples folder of 10,000 files", listing);

    // Times 200 frames of the sidebar in its present state, so category, rows and scroll must be
    // set before each call.
    const auto frames = [&](const char* what) {
        std::vector<double> ms;
        // The sink's vertex total runs on across calls, so the count before the loop is subtracted
        // at the end.
        const size_t vertices_before = converting.sink.vertices;
        for (int i = 0; i < 200; ++i) {
            const auto t0 = Clock::now();
            s.input(g, 0, 35, 240, 1100);
            s.draw(g, 0, 35, 240, 1100);
            // The flush sits inside the timed span so that the conversion into vertices is
            // counted; the restart of the command list comes after the sample is taken.
            flushCommands();
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            beginFrameCommands();
        }
        report(what, ms);
        std::printf("    %zu vertices per frame\n", (converting.sink.vertices - vertices_before) / 200);
    };
    // These rows are made in memory and flagged as loaded, so this run draws 2,000 rows and not
    // the 10,000 files listed above.
    s.trees[1].resize(2000);
    for (size_t i = 0; i < s.trees[1].size(); ++i) s.trees[1][i].name = "row " + std::to_string(i) + ".wav";
    s.tree_loaded[1] = true;
    s.scroll = 20'000;
    frames("sidebar frame, 2,000 file rows");

    s.category = gui::sidebar_new::SidebarCategory::nodes;
    s.category_open.fill(true);
    // The scroll of the file rows would otherwise carry over into the node list.
    s.scroll = 0;
    frames("sidebar frame, every node category open");

    setFlushRecorder(nullptr);
    // Deletes the temporary folder and everything under it.
    std::filesystem::remove_all(home);
    return 0;
}
