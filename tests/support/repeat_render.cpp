/*
 * Renders one node type twice from the same seed and fails the running test unless both outputs
 * match byte for byte. Each render starts with a new NodeBench and a new node, and prepare runs
 * once for each. The first render must also be loud enough by rmsLevel, since two silent ones
 * would match too.
 */
#include "support/repeat_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/sanitizer.h"

namespace test_support {

namespace {

std::vector<float> render(graph::NodeType type, double seconds, const std::function<void(graph::Node&)>& prepare) {
    NodeBench bench(NodeBench::rate, 0x5eedu);
    graph::Node node = bench.make(type);
    if (prepare) prepare(node);
    const auto blocks = uint64_t(renderSeconds(seconds) * NodeBench::rate) / NodeBench::block;
    std::vector<float> out;
    out.reserve(2 * blocks * NodeBench::block);
    for (uint64_t b = 0; b < blocks; ++b) {
        node.process(node);
        const graph::AudioBuffer buffer = bench.pool().audio(node.outputs[0].buffer_index);
        // Left and right go in as whole blocks, not interleaved; neither the comparison nor the
        // RMS depends on the order.
        out.insert(out.end(), buffer.left, buffer.left + NodeBench::block);
        out.insert(out.end(), buffer.right, buffer.right + NodeBench::block);
    }
    return out;
}

}  // namespace

void expectRepeatableRender(graph::NodeType type, double seconds, const std::function<void(graph::Node&)>& prepare) {
    const std::vector<float> first = render(type, seconds, prepare);
    const std::vector<float> second = render(type, seconds, prepare);
    // Stops here on a length mismatch, since memcmp could read past the shorter vector.
    ASSERT_EQ(first.size(), second.size());
    EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(float)), 0);
    EXPECT_GT(rmsLevel(first), least_level) << "silent, or all but";
}

double rmsLevel(const std::vector<float>& samples) {
    double sum = 0;
    for (const float v : samples) sum += double(v) * v;
    const double rms = samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
    // The added 1e-30 keeps the logarithm finite: silence prints -600.0 dB.
    std::printf("rms level %.1f dB\n", 20.0 * std::log10(rms + 1e-30));
    return rms;
}

}  // namespace test_support
