// What the self-running ambient generators share: bounded output under full-scale noise
// on every input, and a fixed seed rendering the same minute twice bit for bit, at a level
// that is heard.
#include <gtest/gtest.h>

#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/repeat_render.h"
#include "support/sanitizer.h"

namespace graph::nodes::lowercase {
namespace {

using test_support::NodeBench;

// Both tests read output 0 as the audio output, so a type added here must have its audio there.
constexpr NodeType generator_types[] = {NodeType::VinylSurface, NodeType::NoiseDesigner, NodeType::Birdy,
                                        NodeType::RainyDay,     NodeType::Tavrin,
                                        NodeType::Whisper,      NodeType::CricketField};

TEST(LowercaseGenerators, StayWithinOneUnderNoiseOnEveryInput) {
    const test_support::OutputBound bounds[] = {{0, -1.0f, 1.0f}};
    for (const NodeType type : generator_types) {
        test_support::expectBoundedUnderNoise(type, bounds, {.redraw_seconds = 5});
    }
}

// Each render gets a new bench and node with the same seed, so a random draw that did not follow
// from the seed would make the two differ.
TEST(LowercaseGenerators, AFixedSeedRendersTheSameMinuteTwice) {
    for (const NodeType type : generator_types) {
        SCOPED_TRACE(int(type));
        std::vector<float> renders[2];
        for (std::vector<float>& render : renders) {
            NodeBench bench(NodeBench::rate, 0xabcdu);
            Node node = bench.make(type);
            // Only whole blocks are rendered; a remainder shorter than a block is dropped.
            for (uint64_t b = 0; b < uint64_t(test_support::renderSeconds(60) * NodeBench::rate) / NodeBench::block; ++b) {
                node.process(node);
                const AudioBuffer out = bench.pool().audio(node.outputs[0].buffer_index);
                // The channels are appended block after block, not interleaved, which serves both
                // the comparison and the level.
                render.insert(render.end(), out.left, out.left + NodeBench::block);
                render.insert(render.end(), out.right, out.right + NodeBench::block);
            }
        }
        EXPECT_TRUE(renders[0] == renders[1]);
        // Two silent renders would also be equal, so the comparison alone could pass on a node
        // that plays nothing.
        EXPECT_GT(test_support::rmsLevel(renders[0]), test_support::least_level) << "silent, or all but";
    }
}

}  // namespace
}  // namespace graph::nodes::lowercase
