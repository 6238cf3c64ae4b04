#pragma once
// One sample-playing node on a small pool, with cables a test fills, driven block by
// block, and files loaded through the node's own drop and refresh hooks.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_manager.h"
#include "graph/core/engine_globals.h"
#include "graph/core/node.h"
#include "graph/core/sample_drop.h"
#include "gui/nodes/gui_node.h"
#include "support/pool_fixture.h"

namespace test_support {

struct SamplerRig {
    PoolFixture fixture{64, 256};
    graph::Node node;
    gui::GUINode gui_node;

    // `refresh`: the GUI refresh of a type whose face supplies it (none in engine tests).
    explicit SamplerRig(graph::NodeInitFn init, float rate = 44100.0f, graph::RefreshGUIFn refresh = nullptr) {
        graph::engine_sample_rate.store(rate);
        auto made = graph::Node::initWith(1, init, fixture.arena(), fixture.pool);
        EXPECT_TRUE(made.has_value());
        if (made) node = *made;
        if (!node.refreshGUI) node.refreshGUI = refresh;
    }
    ~SamplerRig() {
        if (node.deinit) node.deinit(node);
        graph::engine_sample_rate.store(44100.0f);
    }
    SamplerRig(const SamplerRig&) = delete;
    SamplerRig& operator=(const SamplerRig&) = delete;

    template <typename T>
    T& state() { return node.data<T>(); }
    graph::SignalDataPool& pool() { return fixture.pool; }

    // Connects input `input` to a fresh buffer of `kind` and returns its index.
    uint64_t cable(uint8_t input, graph::SignalKind kind) {
        const uint64_t index = *pool().allocateBuffer(kind);
        node.inputs[input].buffer_index = index;
        node.inputs[input].connection_count = 1;
        return index;
    }
    graph::AudioBuffer out() const { return fixture.pool.audio(node.outputs[0].buffer_index); }
    void run() { node.process(node); }
    // Runs `blocks` blocks and returns both channels of them, left then right per block.
    std::vector<float> left(size_t blocks) {
        std::vector<float> values;
        for (size_t b = 0; b < blocks; ++b) {
            run();
            values.insert(values.end(), out().left, out().left + graph::blockLength());
        }
        return values;
    }

    // Drops `path` on the node (on `slot` when given), lets the store decode it and
    // publishes it with a GUI refresh; the next block takes it.
    void drop(const std::string& path, std::optional<uint64_t> slot = std::nullopt) {
        graph::SampleDropInfo info;
        if (slot) {
            info.slot = *slot;
            info.slot_valid = 1;
        }
        node.onSampleDrop(node, path, info);
        settle();
    }
    void settle() {
        assets::asset_manager.waitIdle();
        node.refreshGUI(gui_node, node);
    }
};

}  // namespace test_support
