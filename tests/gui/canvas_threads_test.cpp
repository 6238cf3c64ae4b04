// The canvas reads the engine's node records while the audio thread runs blocks and
// changes cables. Under ThreadSanitizer this test fails on any read the two threads do
// not agree on.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "cairnlib/renderer.h"
#include "graph/commands.h"
#include "graph/global_context.h"
#include "graph/graph_lock.h"
#include "gui/connection_manager.h"
#include "gui/gui.h"
#include "gui/node_guis.h"
#include "gui/node_manager.h"
#include "gui/support/canvas_fixture.h"
#include "support/audio_thread.h"

namespace gui {
namespace {

using graph::GraphCommand;
using graph::SignalKind;

TEST(CanvasThreads, DrawingARunningPatchWhileItsCablesChange) {
    test_support::CanvasFixture fx;
    GUI& gui = fx.gui();
    gui.settings.show_hidden_nodes = true;
    const uint16_t audio_source = fx.addPlaced({}, {SignalKind::Audio}, {0, 0});
    const uint16_t control_source = fx.addPlaced({}, {SignalKind::Control}, {0, 10});
    const uint16_t generic =
        fx.addPlaced({SignalKind::Generic}, {SignalKind::Generic}, {10, 0}, graph::NodeType::Attenuverter);
    gui.edges.push_back({audio_source, generic, 0, 0});
    // The default patch's two nodes, with their own faces and refresh hooks.
    registerAllNodeGUIs();
    const uint16_t tap = fx.graph_fx.addReal(graph::NodeType::BusTap);
    const uint16_t out = fx.graph_fx.addReal(graph::NodeType::AudioOutput);
    for (const uint16_t id : {tap, out}) {
        auto record = createGUINode(fx.graph_fx.node(id), {float(id) * 10, 20});
        ASSERT_TRUE(record);
        gui.gui_nodes.insert(std::move(*record));
    }
    fx.connect(tap, 0, out, 0);
    cairnlib::renderer::g_view.zoom = 1;
    cairnlib::renderer::g_view.camera_offset = {0, 0};
    gui.mouse_world = {96, 2};  // over the generic input: its tooltip reads the live port

    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    g.paused.store(0);
    test_support::AudioThread audio(g);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int answered = 0;
    for (int frame = 0; frame < 300 && std::chrono::steady_clock::now() < deadline; ++frame) {
        const uint16_t source = frame % 4 < 2 ? audio_source : control_source;
        const GraphCommand command =
            frame % 2 == 0 ? GraphCommand::connect(source, 0, generic, 0) : GraphCommand::disconnect(source, 0, generic, 0);
        ASSERT_TRUE(g.commandRing()->push(command));
        // Draw and refresh while the command is on its way, then until it is answered.
        graph::GraphResponse response;
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            cairnlib::renderer::beginFrameCommands();
            connection_manager::drawEdges(gui);
            node_manager::drawNodes(gui);
            node_manager::handleNodeFlags(gui);
            while (g.responseRing()->pop(response)) {
                done = true;
                ++answered;
            }
        }
    }
    EXPECT_EQ(answered, 300);
    EXPECT_GT(audio.blocks(), 0u);
    cairnlib::renderer::beginFrameCommands();
}

}  // namespace
}  // namespace gui
