#include "support/node_bench.h"

#include <gtest/gtest.h>

#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"
#include "graph/core/subnormals.h"

namespace test_support {

graph::Node NodeBench::make(graph::NodeType type) {
    arenas.push_back(std::make_unique<std::byte[]>(graph::node_arena_size));
    auto made = graph::Node::init(uint16_t(arenas.size()), type, arenas.back().get(), pool());
    EXPECT_TRUE(made.has_value()) << "init failed";
    return made ? *made : graph::Node{};
}

uint64_t NodeBench::cable(graph::Node& node, uint8_t port) {
    const uint64_t index = *pool().allocateBuffer(node.inputs[port].kind);
    node.inputs[port].buffer_index = index;
    node.inputs[port].connection_count = 1;
    return index;
}

std::vector<float> NodeBench::run(graph::Node& node, int blocks, uint8_t port, bool right) {
    std::vector<float> out;
    out.reserve(size_t(blocks) * block);
    const graph::FlushSubnormals flush_subnormals;
    for (int b = 0; b < blocks; ++b) {
        node.process(node);
        const graph::AudioBuffer buffer = pool().audio(node.outputs[port].buffer_index);
        const float* channel = right ? buffer.right : buffer.left;
        out.insert(out.end(), channel, channel + block);
    }
    return out;
}

void fillBlock(float* buffer, float value) {
    for (uint64_t i = 0; i < NodeBench::block; ++i) buffer[i] = value;
}

}  // namespace test_support
