/*
 * Tests the four stateless stereo nodes: merge, split, mid/side encode and mid/side decode. A
 * table drives each node alone with constant blocks, one source per connected port, and checks its
 * outputs; a second test chains encode into decode and expects the input back. The remaining tests
 * check that the nodes save an empty record and return what they took from the pool.
 */
#include "graph/nodes/audio/stereo_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "graph/registry/node_registry.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::audio::stereo_utils {
namespace {

using test_support::AudioNodeHarness;
using test_support::blockIs;

struct Stereo {
    float left, right;
};

TEST(StereoUtilities, ChannelRoutingPerType) {
    // Inputs are given per input port (absent: unconnected); outputs per output port.
    struct Case {
        const char* name;
        NodeType type;
        std::optional<Stereo> in0, in1;
        Stereo out0;
        // Empty means the second output is not checked, as for the merge and decode cases.
        std::optional<Stereo> out1;
    };
    // Encoding halves the sum and the difference: 1 and 0.5 give mid 0.75 and side 0.25. Decoding
    // adds and subtracts: 0.75 + 0.25 = 1 and 0.75 - 0.25 = 0.5. The 9s sit in the right channels
    // that decode must ignore, so reading one would throw the result far off.
    const Case cases[] = {
        {"merge takes L's left and R's right", NodeType::StereoMerge, Stereo{1, 2}, Stereo{3, 4}, {1, 4}, {}},
        {"merge with only L", NodeType::StereoMerge, Stereo{1, 2}, {}, {1, 0}, {}},
        {"merge with only R", NodeType::StereoMerge, {}, Stereo{3, 4}, {0, 4}, {}},
        {"split doubles each channel", NodeType::StereoSplit, Stereo{1, 2}, {}, {1, 1}, Stereo{2, 2}},
        {"split of nothing", NodeType::StereoSplit, {}, {}, {0, 0}, Stereo{0, 0}},
        {"encode", NodeType::MSEncode, Stereo{1, 0.5f}, {}, {0.75f, 0.75f}, Stereo{0.25f, 0.25f}},
        {"encode of mono has no side", NodeType::MSEncode, Stereo{0.5f, 0.5f}, {}, {0.5f, 0.5f}, Stereo{0, 0}},
        {"decode", NodeType::MSDecode, Stereo{0.75f, 9}, Stereo{0.25f, 9}, {1, 0.5f}, {}},
        {"decode with only mid", NodeType::MSDecode, Stereo{0.6f, 9}, {}, {0.6f, 0.6f}, {}},
        {"decode with only side", NodeType::MSDecode, {}, Stereo{0.3f, 9}, {0.3f, -0.3f}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioNodeHarness h;
        const uint16_t node = h.addReal(c.type);
        uint8_t port = 0;
        for (const auto& in : {c.in0, c.in1}) {
            if (in) {
                const uint16_t src = h.source();
                h.fill(h.audioOut(src), in->left, in->right);
                h.connect(src, 0, node, port);
            }
            // Counts unconnected inputs too; otherwise the lone second input of a case such as
            // merge with only R would land on port 0.
            ++port;
        }
        h.process(node);
        EXPECT_TRUE(blockIs(h.audioOut(node, 0), c.out0.left, c.out0.right));
        if (c.out1) {
            EXPECT_TRUE(blockIs(h.audioOut(node, 1), c.out1->left, c.out1->right));
        }
    }
}

TEST(StereoUtilities, EncodeThenDecodeReturnsTheInput) {
    AudioNodeHarness h;
    const uint16_t src = h.source();
    const uint16_t encode = h.addReal(NodeType::MSEncode);
    const uint16_t decode = h.addReal(NodeType::MSDecode);
    h.connect(src, 0, encode, 0);
    h.connect(encode, 0, decode, 0);  // mid
    h.connect(encode, 1, decode, 1);  // side
    const AudioBuffer in = h.audioOut(src);
    const uint64_t n = blockLength();
    // The channels differ in frequency, level and offset, so swapped outputs or a wrong sign on
    // the side would show. The writes go through the buffer pointers into the source's own block,
    // and so must come before runNodes.
    for (uint64_t f = 0; f < n; ++f) {
        in.left[f] = std::sin(0.05f * float(f));
        in.right[f] = 0.7f * std::cos(0.13f * float(f)) - 0.2f;
    }
    test_support::runNodes(h.graph);
    const AudioBuffer out = h.audioOut(decode);
    for (uint64_t f = 0; f < n; ++f) {
        // Halving and then adding in single precision rounds, so the match is close rather than
        // exact.
        ASSERT_NEAR(out.left[f], in.left[f], 1e-6f) << "frame " << f;
        ASSERT_NEAR(out.right[f], in.right[f], 1e-6f) << "frame " << f;
    }
}

TEST(StereoUtilities, SavedRecordIsEmpty) {
    AudioNodeHarness h;
    for (NodeType type : {NodeType::StereoMerge, NodeType::StereoSplit, NodeType::MSEncode, NodeType::MSDecode}) {
        // The node's tag is the only key and its object stays empty; giving one of these types a
        // saved field breaks the match.
        const std::string expected = "{\"" + std::string(nodeTypeTagName(type)) + "\":{}}";
        EXPECT_EQ(test_support::savedJson(h.node(h.addReal(type))), expected);
    }
}

TEST(StereoUtilities, AddingAndRemovingLeavesThePoolUnchanged) {
    for (NodeType type : {NodeType::StereoMerge, NodeType::StereoSplit, NodeType::MSEncode, NodeType::MSDecode}) {
        SCOPED_TRACE(getNodeDisplayName(type));
        test_support::expectAddRemoveLeavesPoolUnchanged(type);
    }
}

}  // namespace
}  // namespace graph::nodes::audio::stereo_utils
