// Every inspector tab shown, frame after frame, while the nodes it reads run on an audio
// thread with the transport playing: the sequencer tabs follow their playing nodes, the
// Mixer tab reads the strips' peaks and writes their toggles, the ORCA tab reads the
// running grid, the analysis views the probe, the Parameters tab the modulated values
// and the Performance tab the load figures. Under ThreadSanitizer this fails on any field
// the two threads do not agree on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "cairnlib/renderer.h"
#include "graph/core/graph.h"
#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "graph/registry/node_type.h"
#include "graph/services/global_context.h"
#include "graph/stores/markov_chains.h"
#include "graph/stores/orca_store.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/step_sequences.h"
#include "gui/canvas/selection.h"
#include "gui/docking/panel_wm.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"
#include "support/audio_thread.h"

namespace gui {
namespace {

using graph::NodeType;
using panel_wm::ContentKind;

TEST(TabsThreads, EveryTabDrawsWhileTheNodesItReadsRun) {
    graph::markov_chains::newProjectStore();
    graph::step_sequences::newProjectStore();
    graph::piano_roll_clips::newProjectStore();
    graph::orca_store::applySaved({});  // the demo in patch 0
    {
        auto& chain = graph::markov_chains::chains[0];
        const uint8_t a = *chain.addState(1, 1), b = *chain.addState(4, 2);
        chain.addEdge(a, b);
        chain.addEdge(b, a);
        auto& channel = graph::step_sequences::sequences[0].channels[0];
        for (size_t s = 0; s < 16; s += 2) channel.steps[s] = 100;
        graph::piano_roll_clips::clips[0].addNote({0, 1, 60, 100});
    }
    test_support::CanvasFixture fx(64, 4000);
    GUI& gui = fx.gui();
    command_system::initHistory();
    command_system::setGUI(&gui);
    registerAllNodeGUIs();
    const auto add = [&](NodeType type, std::array<float, 2> at) {
        const uint16_t id = fx.graph_fx.addReal(type);
        EXPECT_NE(id, 0) << int(type);
        auto record = createGUINode(fx.graph_fx.node(id), at);
        EXPECT_TRUE(record);
        gui.gui_nodes.insert(std::move(*record));
        return id;
    };
    const uint16_t osc = add(NodeType::WaveformOsc, {0, 0});
    const uint16_t lfo = add(NodeType::LFO, {0, 10});
    const uint16_t send = add(NodeType::BusSend, {10, 0});
    const uint16_t tap = add(NodeType::BusTap, {20, 0});
    for (const NodeType type : {NodeType::StepSequencer, NodeType::PianoRoll, NodeType::MarkovChain, NodeType::Orca,
                                NodeType::MidiTrack, NodeType::Sequencer})
        add(type, {30, 0});
    fx.connect(osc, 0, send, 0);
    // A modulated control: the LFO into the oscillator's first control input.
    const graph::Node& osc_node = fx.graph_fx.node(osc);
    for (size_t port = 0; port < osc_node.inputs.size(); ++port) {
        if (osc_node.inputs[port].signalKind() != graph::SignalKind::Control) continue;
        fx.connect(lfo, graph::nodes::envelopes::lfo::output_out, osc, uint8_t(port));
        break;
    }
    graph::nodes::mixers::bus_nodes::TapData& tap_data = fx.graph_fx.node(tap).data<graph::nodes::mixers::bus_nodes::TapData>();
    tap_data.bus_id = 1;
    selection::setProbeTargets(gui, {.node_id = osc, .port = 0, .is_output = true,
                                     .kind = uint8_t(graph::SignalKind::Audio)});
    gui.selection.add(osc);  // the Parameters tab's node

    // The tabbed leaf shows each inspector kind in turn, a large rectangle on screen.
    panel_wm::PanelNode* leaf = nullptr;
    for (auto& node : fx.harness.panels().nodes) {
        if (node.isLeaf() && node.tab_count > 0 && node.tabs[0].kind != ContentKind::Canvas) leaf = &node;
    }
    ASSERT_TRUE(leaf);

    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    g.paused.store(0);
    {
        test_support::AudioThread audio(g);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (uint8_t kind = 0; kind <= uint8_t(ContentKind::Orca); ++kind) {
            const uint64_t start = audio.blocks();
            int frames = 0;
            while ((frames < 20 || audio.blocks() < start + 20) && std::chrono::steady_clock::now() < deadline) {
                leaf->tabs[leaf->active_tab].kind = ContentKind(kind);
                leaf->rect = {0, 400, 1600, 700};
                // The mixer's toggles are clicked now and then, as the audio thread reads them.
                if (ContentKind(kind) == ContentKind::Mixer && frames % 5 == 0) {
                    graph::storeRelaxed(tap_data.mute.value, uint8_t(frames % 2));
                }
                fx.harness.frame();
                ++frames;
            }
            EXPECT_GE(audio.blocks(), start + 20) << panel_wm::contentTitle(ContentKind(kind));
            std::printf("%.*s: %d frames\n", int(panel_wm::contentTitle(ContentKind(kind)).size()),
                        panel_wm::contentTitle(ContentKind(kind)).data(), frames);
        }
    }
    cairnlib::renderer::beginFrameCommands();
    command_system::deinit();
    graph::markov_chains::newProjectStore();
    graph::step_sequences::newProjectStore();
    graph::piano_roll_clips::newProjectStore();
    graph::orca_store::resetStore();
}

}  // namespace
}  // namespace gui
