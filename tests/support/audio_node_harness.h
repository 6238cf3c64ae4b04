#pragma once
// Helpers for tests of audio nodes: test sources whose buffers a test fills, constant
// blocks, and a check that creating and removing a node type leaves the pool as it was.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/subnormals.h"
#include "support/graph_fixture.h"

namespace test_support {

struct AudioNodeHarness : GraphFixture {
    using GraphFixture::GraphFixture;

    // A node with one output of `kind` that does nothing when run.
    uint16_t source(graph::SignalKind kind = graph::SignalKind::Audio) { return add({}, {kind}); }

    void connect(uint16_t src, uint8_t src_port, uint16_t dst, uint8_t dst_port) {
        ASSERT_TRUE(graph.connectPortsImpl(src, src_port, dst, dst_port, false).has_value());
    }

    graph::AudioBuffer audioOut(uint16_t id, uint8_t port = 0) {
        return graph.pool().audio(node(id).outputs[port].buffer_index);
    }
    float* controlOut(uint16_t id, uint8_t port = 0) { return graph.pool().control(node(id).outputs[port].buffer_index); }

    void fill(graph::AudioBuffer buffer, float left, float right) {
        for (uint64_t f = 0; f < graph::blockLength(); ++f) {
            buffer.left[f] = left;
            buffer.right[f] = right;
        }
    }
    void fill(float* buffer, float value) {
        for (uint64_t f = 0; f < graph::blockLength(); ++f) buffer[f] = value;
    }

    // As a block runs it: with subnormals flushed.
    void process(uint16_t id) {
        const graph::FlushSubnormals flush_subnormals;
        node(id).process(node(id));
    }

    std::array<uint64_t, graph::buffer_family_count> freeCounts() const {
        std::array<uint64_t, graph::buffer_family_count> counts{};
        for (size_t f = 0; f < counts.size(); ++f) counts[f] = freeCount(graph::BufferFamily(f));
        return counts;
    }
};

// The same value on every frame of both channels.
inline ::testing::AssertionResult blockIs(graph::AudioBuffer buffer, float left, float right, float tolerance = 1e-5f) {
    for (uint64_t f = 0; f < graph::blockLength(); ++f) {
        if (std::abs(buffer.left[f] - left) > tolerance || std::abs(buffer.right[f] - right) > tolerance) {
            return ::testing::AssertionFailure() << "frame " << f << ": (" << buffer.left[f] << ", " << buffer.right[f]
                                                 << "), expected (" << left << ", " << right << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// Adds a node of `type` with a cable from a source of `source_kind` (audio unless said)
// into its first input, runs it, and removes it, `times` times; every buffer family must
// end with its starting free count.
inline void expectAddRemoveLeavesPoolUnchanged(graph::NodeType type, int times = 1000,
                                               graph::SignalKind source_kind = graph::SignalKind::Audio) {
    AudioNodeHarness h(uint32_t(times) + 8, 256);
    const uint16_t src = h.source(source_kind);
    const auto before = h.freeCounts();
    for (int i = 0; i < times; ++i) {
        const uint16_t id = h.addReal(type);
        ASSERT_NE(id, 0) << "round " << i;
        h.connect(src, 0, id, 0);
        h.process(id);
        h.graph.removeNode(id);
    }
    EXPECT_EQ(h.freeCounts(), before);
}

}  // namespace test_support

#include "base/allocators.h"
#include "graph/saved/node_data.h"
#include "json/reader.h"
#include "json/writer.h"

namespace test_support {

// The saved-data JSON of a live node.
inline std::string savedJson(const graph::Node& node) {
    json::Writer writer;
    EXPECT_TRUE(graph::writeNodeData(writer, graph::nodeDataToUnion(node)).has_value());
    return writer.take();
}

// Parses saved-data JSON and restores it into a live node.
inline Status restoreJson(graph::Node& node, std::string_view text) {
    json::Reader reader(text);
    allocators::ArenaMemorySource memory;
    auto data = graph::parseNodeData(reader, memory);
    if (!data) return std::unexpected(data.error());
    return graph::applyNodeData(node, *data);
}

}  // namespace test_support
