// The analysis views and the Mixer tab on the CPU. First the per-frame feeds with the
// Scope, Spectrum (stereo, two 4,096-point transforms) and Spectrogram (a 2,048-point
// transform, the heatmap scrolled and handed to the upload) on screen, with each view
// drawn; then the Mixer tab drawing 256 channel strips side by side in a window wide
// enough to show them all. The flushes are converted into vertex batches as the GL back
// end would send them. Prints the median and 90th percentile time per frame.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "cairnlib/renderer.h"
#include "converting_recorder.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "gui/canvas/selection.h"
#include "gui/gui.h"
#include "gui/support/gui_harness.h"
#include "support/graph_fixture.h"

namespace {

using bench_support::ConvertingRecorder;
using Clock = std::chrono::steady_clock;

// A recorder that also counts the picture uploads the heatmap makes.
class UploadCountingRecorder final : public cairnlib::renderer::FlushRecorder {
public:
    ConvertingRecorder converting;
    size_t uploads = 0;
    void flushed(std::span<const cairnlib::renderer::DrawCommand> list) override { converting.flushed(list); }
    void scissor(bool, int32_t, int32_t, int32_t, int32_t) override {}
    uint32_t createTexture(uint32_t, uint32_t) override { return 1; }
    void uploadTexture(uint32_t, std::span<const uint8_t>, uint32_t, uint32_t) override { ++uploads; }
};

template <typename F>
void report(const char* name, int frames, F&& frame) {
    std::vector<double> ms;
    for (int i = 0; i < frames; ++i) {
        const auto t0 = Clock::now();
        frame();
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("%s: median %.3f ms, 90th percentile %.3f ms over %d frames\n", name, ms[ms.size() / 2],
                ms[ms.size() * 9 / 10], frames);
}

void feeds() {
    test_support::GraphFixture fx(16, 200);
    test_support::GuiHarness h(1600, 1200);
    gui::GUI& g = h.gui();
    g.graph = &fx.graph;
    const uint16_t osc = fx.add({}, {graph::SignalKind::Audio});
    gui::selection::setProbeTargets(g, {.node_id = osc, .port = 0, .is_output = true,
                                        .kind = uint8_t(graph::SignalKind::Audio)});
    graph::Probe& probe = fx.graph.probe();
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    for (size_t i = 0; i < graph::probe_ring_size; ++i) probe.left[i] = u(rng), probe.right[i] = u(rng);
    // Three leaves on screen, one per view.
    using gui::panel_wm::ContentKind;
    const ContentKind kinds[] = {ContentKind::Scope, ContentKind::Spectrum, ContentKind::Spectrogram};
    size_t k = 0;
    for (auto& leaf : g.panels.nodes) {
        if (k == 3) break;
        if (!leaf.isLeaf()) continue;
        leaf.hide_tab_strip = false;
        leaf.tab_count = 1;
        leaf.active_tab = 0;
        leaf.tabs[0].kind = kinds[k++];
        leaf.rect = {0, 0, 600, 300};
    }
    g.spectrum_tab.stereo = true;
    UploadCountingRecorder recorder;
    cairnlib::renderer::setFlushRecorder(&recorder);
    uint64_t write_index = 100'000;
    const gui::panel_wm::ContentRect r{0, 0, 600, 300};
    report("analysis feeds, three views", 600, [&] {
        write_index += 735;
        probe.write_index.store(write_index);
        cairnlib::renderer::beginFrameCommands();
        g.analysisFeeds();
        g.scope_tab.draw(g, r);
        g.spectrum_tab.draw(g, r);
        g.spectrogram_tab.draw(g, r);
        cairnlib::renderer::flushCommands();
    });
    std::printf("  heatmap uploads: %zu\n", recorder.uploads);
    cairnlib::renderer::setFlushRecorder(nullptr);
}

void mixer() {
    constexpr int channels = 256;
    test_support::GraphFixture fx(channels + 8, 4000);
    const int32_t width = channels * 84 + 200;
    test_support::GuiHarness h(width, 1200);
    gui::GUI& g = h.gui();
    g.graph = &fx.graph;
    for (int i = 0; i < channels; ++i) {
        const uint16_t id = fx.addReal(graph::NodeType::BusSend);
        gui::GUINode record;
        record.node_id = id;
        g.gui_nodes.insert(std::move(record));
    }
    ConvertingRecorder recorder;
    cairnlib::renderer::setFlushRecorder(&recorder);
    const gui::panel_wm::ContentRect r{0, 0, float(width), 400};
    report("mixer tab, 256 channel strips", 300, [&] {
        cairnlib::renderer::beginFrameCommands();
        g.mixer_tab.update(g);
        g.mixer_tab.draw(g, r);
        cairnlib::renderer::flushCommands();
    });
    std::printf("  %zu draw commands per frame\n", recorder.commands / 300);
    cairnlib::renderer::setFlushRecorder(nullptr);
}

}  // namespace

int main() {
    feeds();
    mixer();
    return 0;
}
