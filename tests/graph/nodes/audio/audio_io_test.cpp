/*
 * Tests how audio nodes settle on device channels and whether they give their buffers back. A
 * channel choice is an integer code: 0 to 7 are the stereo pairs 1-2 to 15-16, and 8 to 23 are the
 * mono channels 1 to 16. refreshChannelChoice offers codes against a ChannelOwners table shared by
 * the nodes, whose frame counter must move on before each new round of claims. The AudioInput test
 * then plays codes, and the pool test counts free buffers.
 */
#include "graph/nodes/audio/audio_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::audio {
namespace {

using test_support::AudioNodeHarness;

std::vector<std::string> offered(const ChannelOptions& options) {
    std::vector<std::string> labels;
    for (uint64_t i = 0; i < options.option_count; ++i) labels.emplace_back(*options.labels[i]);
    return labels;
}

TEST(ChannelChoices, OfferWhatTheDeviceHasAndOthersHaveNotClaimed) {
    ChannelOwners owners;
    owners.clear();
    ChannelOptions first, second;
    first.channel = 0;
    second.channel = 8;
    owners.frame++;
    // Two Audio Outs on a two-channel device: the first refreshed claims pair 1/2.
    refreshChannelChoice(first, 1, owners, 2);
    // Claims go by code, not by device channel: 1 Mono stays on offer although the pair 1-2
    // contains that channel.
    refreshChannelChoice(second, 2, owners, 2);
    EXPECT_EQ(offered(first), (std::vector<std::string>{"1-2 Stereo", "1 Mono", "2 Mono"}));
    EXPECT_EQ(offered(second), (std::vector<std::string>{"1 Mono", "2 Mono"}));
    EXPECT_EQ(owners.owner[0], 1);
    EXPECT_EQ(owners.owner[8], 2);

    // Next frame: the claims start afresh.
    owners.frame++;
    ChannelOptions alone;
    refreshChannelChoice(alone, 3, owners, 16);
    // Sixteen channels make 8 pairs and 16 monos, 24 in all; the codes claimed by 1 and 2 in the
    // frame before are on offer again.
    EXPECT_EQ(alone.option_count, 24u);
    ChannelOptions three;
    owners.frame++;
    // A pair needs both its channels, so the third channel adds a mono entry but no 3-4.
    refreshChannelChoice(three, 4, owners, 3);
    EXPECT_EQ(offered(three), (std::vector<std::string>{"1-2 Stereo", "1 Mono", "2 Mono", "3 Mono"}));

    // A choice the device no longer has moves to the first offered one; with no channels
    // at all the choice is kept.
    ChannelOptions gone;
    gone.channel = 30;
    owners.frame++;
    refreshChannelChoice(gone, 5, owners, 2);
    EXPECT_EQ(gone.channel, 0);
    ChannelOptions none;
    none.channel = 12;
    owners.frame++;
    refreshChannelChoice(none, 6, owners, 0);
    EXPECT_EQ(none.option_count, 0u);
    EXPECT_EQ(none.channel, 12);
}

TEST(AudioIn, CopiesTheChosenDeviceChannelsAndSilenceForUnknownCodes) {
    AudioNodeHarness h;
    const uint16_t in = h.addReal(NodeType::AudioInput);
    // Channel c carries c + 1, so a sample names its source: code 3 must give 7 and 8, code 8
    // gives 1 on both sides.
    for (int c = 0; c < 16; ++c) std::fill_n(input_buffers[c], blockLength(), float(c + 1));
    const struct {
        int32_t code;
        float left, right;
    } cases[] = {{0, 1, 2}, {3, 7, 8}, {8, 1, 1}, {23, 16, 16}, {24, 0, 0}, {-1, 0, 0}, {1000, 0, 0}};
    // One node serves all the codes, and 24 follows 23, so silence has to replace the 16s of the
    // run before.
    for (const auto& c : cases) {
        h.node(in).data<InputState>().channel = c.code;
        test_support::runNodes(h.graph);
        EXPECT_EQ(h.audioOut(in).left[10], c.left) << c.code;
        EXPECT_EQ(h.audioOut(in).right[10], c.right) << c.code;
    }
}

TEST(AudioNodes, AddingAndRemovingThemKeepsThePoolWhole) {
    for (NodeType type : {NodeType::AudioOutput, NodeType::AudioInput, NodeType::BusSend, NodeType::BusTap,
                          NodeType::BusReturn}) {
        test_support::GraphFixture fx(1100, 300);
        std::array<uint64_t, buffer_family_count> before{};
        for (size_t f = 0; f < buffer_family_count; ++f) before[f] = fx.freeCount(BufferFamily(f));
        // Even one buffer lost per round would add up to 1,000 by the count below, or make addReal
        // return 0 earlier.
        for (int i = 0; i < 1000; ++i) {
            const uint16_t id = fx.addReal(type);
            ASSERT_NE(id, 0) << nodeTypeTagName(type);
            fx.graph.removeNode(id);
        }
        for (size_t f = 0; f < buffer_family_count; ++f) {
            EXPECT_EQ(fx.freeCount(BufferFamily(f)), before[f]) << nodeTypeTagName(type) << " family " << f;
        }
        message_log::drainRing();
    }
}

}  // namespace
}  // namespace graph::nodes::audio
