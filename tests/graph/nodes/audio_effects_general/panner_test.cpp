/*
 * Runs the panner node in a test harness and compares both output channels with the values the pan
 * law predicts. The law test wires a source to the audio input, fills it with constant samples,
 * sets the pan and then processes the node, so every input must be filled before that call. The
 * remaining tests cover an unconnected input, the saved JSON record, and the pool after adding and
 * removing a node.
 */
#include "graph/nodes/audio_effects_general/panner.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/audio_node_harness.h"

namespace graph::nodes::audio_effects_general::panner {
namespace {

using test_support::AudioNodeHarness;
using test_support::blockIs;

TEST(Pan, LinearLawOnTheMonoSum) {
    // out.left = (1 - p) / 2 x (L + R), out.right = (1 + p) / 2 x (L + R).
    struct Case {
        const char* name;
        float pan;
        std::optional<float> mod;
        float in_left, in_right;
        float out_left, out_right;
    };
    const Case cases[] = {
        {"centre splits the sum", 0.0f, std::nullopt, 1.0f, 0.0f, 0.5f, 0.5f},
        {"hard right", 1.0f, std::nullopt, 1.0f, 0.0f, 0.0f, 1.0f},
        {"hard left carries the whole sum", -1.0f, std::nullopt, 0.3f, 0.2f, 0.5f, 0.0f},
        {"half right of a stereo input", 0.5f, std::nullopt, 1.0f, 1.0f, 0.5f, 1.5f},
        {"opposite channels cancel", 0.0f, std::nullopt, 1.0f, -1.0f, 0.0f, 0.0f},
        {"mod +1 from centre reaches hard right", 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f},
        {"mod -0.25 from centre", 0.0f, -0.25f, 1.0f, 1.0f, 1.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioNodeHarness h;
        const uint16_t src = h.source();
        const uint16_t pan = h.addReal(NodeType::Panner);
        h.connect(src, 0, pan, input_in);
        h.fill(h.audioOut(src), c.in_left, c.in_right);
        h.node(pan).data<Data>().pan.value = c.pan;
        // Without a mod value the port stays unconnected. Modulation counts double: -0.25 from
        // centre expects 1.5 and 0.5, which is the law at p = -0.5, and +1 ends at p = 1, not 2.
        if (c.mod) {
            const uint16_t mod = h.source(SignalKind::Control);
            h.connect(mod, 0, pan, input_pan_mod);
            h.fill(h.controlOut(mod), *c.mod);
        }
        h.process(pan);
        EXPECT_TRUE(blockIs(h.audioOut(pan), c.out_left, c.out_right));
    }
}

TEST(Pan, UnconnectedInputGivesSilence) {
    AudioNodeHarness h;
    const uint16_t pan = h.addReal(NodeType::Panner);
    // The output starts at 3 so that a node which merely skips its work fails; silence has to be
    // written.
    h.fill(h.audioOut(pan), 3.0f, 3.0f);
    h.process(pan);
    EXPECT_TRUE(blockIs(h.audioOut(pan), 0.0f, 0.0f));
}

TEST(Pan, SavedRecordIsThePan) {
    AudioNodeHarness h;
    Node& pan = h.node(h.addReal(NodeType::Panner));
    EXPECT_EQ(test_support::savedJson(pan), R"({"Panner":{"pan":0}})");
    ASSERT_TRUE(test_support::restoreJson(pan, R"({"Panner":{"pan":-0.5}})").has_value());
    EXPECT_EQ(pan.data<Data>().pan.value, -0.5f);
}

TEST(Pan, AddingAndRemovingLeavesThePoolUnchanged) {
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::Panner);
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general::panner
