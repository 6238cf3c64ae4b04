// Every node type's face drawn and updated, frame after frame, while the node runs on an
// audio thread fed a moving signal on every input: the displays and controls read what
// the node writes as it runs. Under ThreadSanitizer this fails on any field the two
// threads do not agree on; in the plain build it checks that every face keeps drawing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/core/graph.h"
#include "graph/core/pools.h"
#include "graph/signals/note.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/registry/node_type.h"
#include "graph/services/global_context.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"
#include "support/audio_thread.h"

namespace gui {
namespace {

using graph::SignalKind;

// The types are split into shards, each its own test with its own time limit.
constexpr int shards = 6;

// Sources of one kind each, moving every block: audio and control sines, gates on and
// off, integers and notes stepping over two octaves. Audio thread.
uint64_t source_blocks = 0;  // counted by the audio source, the first to run in a block

void fillSource(graph::Node& node) {
    graph::pools::SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength(), index = node.outputs[0].buffer_index;
    const uint64_t block = source_blocks;
    switch (node.outputs[0].signalKind()) {
        case SignalKind::Audio: {
            ++source_blocks;
            const graph::AudioBuffer out = pool.audio(index);
            for (uint64_t f = 0; f < n; ++f) out.left[f] = out.right[f] = float(std::sin(double(block * n + f) * 0.05));
            break;
        }
        case SignalKind::Control: {
            float* out = pool.control(index);
            for (uint64_t f = 0; f < n; ++f) out[f] = float(std::sin(double(block * n + f) * 0.002));
            break;
        }
        case SignalKind::Gate: {
            uint8_t* out = pool.gate(index);
            for (uint64_t f = 0; f < n; ++f) out[f] = (f / 64) % 2;
            break;
        }
        case SignalKind::Integer: {
            int16_t* out = pool.integer(index);
            for (uint64_t f = 0; f < n; ++f) out[f] = int16_t(48 + (block + f / 64) % 24);
            break;
        }
        case SignalKind::Note: {
            graph::NoteBuffer& out = pool.note(index);
            out.count = 0;
            out.dropped = 0;
            const uint8_t pitch = uint8_t(48 + block % 24);
            out.push({.frame = 0, .kind = graph::note_on, .pitch = pitch, .velocity = 100, .channel = 0});
            out.push({.frame = uint16_t(n / 2), .kind = graph::note_off, .pitch = pitch, .velocity = 0, .channel = 0});
            break;
        }
        default: break;
    }
}

class NodeFacesThreads : public ::testing::TestWithParam<int> {};

TEST_P(NodeFacesThreads, EveryFaceDrawsWhileItsNodeRuns) {
    test_support::CanvasFixture fx(400, 40000);
    GUI& gui = fx.gui();
    registerAllNodeGUIs();
    gui.settings.show_hidden_nodes = true;

    // The audio source comes first, so that it counts the block before the others fill theirs.
    std::vector<uint16_t> sources;
    for (const SignalKind kind :
         {SignalKind::Audio, SignalKind::Control, SignalKind::Gate, SignalKind::Integer, SignalKind::Note}) {
        const uint16_t id = fx.graph_fx.add(test_support::TestNodeSpec{.outputs = {kind}, .process = fillSource});
        ASSERT_NE(id, 0);
        sources.push_back(id);
    }
    std::vector<std::string> faces;
    int position = 0;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        if (!graph::isNodeTypeDefined(graph::NodeType(t)) || position++ % shards != GetParam()) continue;
        const uint16_t id = fx.graph_fx.addReal(graph::NodeType(t));
        if (id == 0) continue;  // a plugin node needs its plugin
        graph::Node& node = fx.graph_fx.node(id);
        // Every input from the source of its kind, or of the first kind it takes.
        for (size_t port = 0; port < node.inputs.size(); ++port) {
            for (const uint16_t source : sources) {
                if (fx.graph().connectPortsImpl(source, 0, id, uint8_t(port), true)) break;
            }
        }
        auto record = createGUINode(node, {0, 0});  // all on one spot, all in view
        ASSERT_TRUE(record) << graph::nodeTypeTagName(graph::NodeType(t));
        faces.emplace_back(graph::nodeTypeTagName(graph::NodeType(t)));
        gui.gui_nodes.insert(std::move(*record));
    }
    ASSERT_FALSE(faces.empty());
    gui.camera.zoom = 1;

    graph::Graph& g = fx.graph();
    graph::global_context::transport_state.store(graph::global_context::transport_play);
    g.paused.store(0);
    int frames = 0;
    {
        test_support::AudioThread audio(g);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((frames < 60 || audio.blocks() < 100) && std::chrono::steady_clock::now() < deadline) {
            fx.harness.frame();
            ++frames;
        }
        EXPECT_GE(audio.blocks(), 100u);
        std::printf("%zu faces over %d frames and %llu blocks\n", faces.size(), frames,
                    static_cast<unsigned long long>(audio.blocks()));
    }
    EXPECT_GE(frames, 60);
    EXPECT_GT(fx.harness.recorder.commands.size(), faces.size()) << "the faces drew";
    cairnlib::renderer::beginFrameCommands();
}

INSTANTIATE_TEST_SUITE_P(Shards, NodeFacesThreads, ::testing::Range(0, shards));

}  // namespace
}  // namespace gui
