// The analysis views read the engine's probe rings while the audio thread writes blocks
// into them. Under ThreadSanitizer this test fails on any sample the two threads do not
// agree on.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "cairnlib/renderer.h"
#include "graph/core/graph.h"
#include "graph/registry/node_type.h"
#include "graph/services/global_context.h"
#include "gui/canvas/selection.h"
#include "gui/gui.h"
#include "gui/support/canvas_fixture.h"
#include "support/audio_thread.h"

namespace {

TEST(AnalysisThreads, ViewsAnalyseAndDrawAPlayingOscillator) {
    test_support::CanvasFixture fx;
    gui::GUI& gui = fx.gui();
    const uint16_t osc = fx.graph_fx.addReal(graph::NodeType::WaveformOsc);
    fx.place(osc, {0, 0});
    gui::selection::setProbeTargets(
        gui, {.node_id = osc, .port = 0, .is_output = true, .kind = uint8_t(graph::SignalKind::Audio)});

    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    g.paused.store(0);
    test_support::AudioThread audio(g);
    const gui::panel_wm::ContentRect r{0, 0, 400, 200};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int frames = 0;
    // Enough frames for the meter to rise and for the engine to wrap the ring, or the
    // deadline on a slow (sanitised) build.
    while ((frames < 120 || g.probe().write_index.load() < 2 * graph::probe_ring_size) &&
           std::chrono::steady_clock::now() < deadline) {
        cairnlib::renderer::beginFrameCommands();
        gui.publishProbe();
        gui.scope_tab.analyse(gui);
        gui.spectrum_tab.analyse(gui);
        gui.spectrogram_tab.analyse(gui, double(frames) / 60);
        gui.scope_tab.draw(gui, r);
        gui.spectrum_tab.draw(gui, r);
        gui.spectrogram_tab.draw(gui, r);
        ++frames;
    }
    cairnlib::renderer::beginFrameCommands();
    EXPECT_GT(audio.blocks(), 0u);
    EXPECT_GT(g.probe().write_index.load(), 0u);
    // The oscillator's sine at half scale reads about -9 dB, far above the floor.
    EXPECT_GT(gui.scope_tab.meter.left.level, -30.0f);
    EXPECT_GT(*std::max_element(gui.spectrum_tab.left.begin(), gui.spectrum_tab.left.end()), 0.0f);
}

}  // namespace
