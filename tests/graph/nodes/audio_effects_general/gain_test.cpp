/*
 * Drives the stereo Gain node and its voice-list counterpart GainPoly with hand-filled buffers and
 * compares the output with gains worked out by formula. A signal test builds a harness, connects
 * sources to the node, fills the source buffers, writes the level straight into the node's data,
 * processes, and only then reads the output. PolyFixture does the same wiring for lists, where the
 * signal path runs through buffer indices held in list rows rather than through one buffer. The
 * remaining tests cover failed creation, saving and restoring the level, and returning buffers to
 * the pool.
 */
#include "graph/nodes/audio_effects_general/gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::audio_effects_general::gain {
namespace {

using test_support::AudioNodeHarness;
using test_support::blockIs;
using K = SignalKind;

TEST(Gain, LevelScalesBothChannelsAlongTheModulatedRange) {
    // out = g x in; with a cable, g = 1.5 x clamp((level / 1.5) + c, 0, 1).
    struct Case {
        const char* name;
        float level;
        std::optional<float> mod;  // control sample on every frame, or no cable
        float expected_gain;
    };
    // For example, level 1.0 with -0.5 on the cable gives 1.0 / 1.5 - 0.5 = 0.1667, and 1.5 times
    // that is 0.25. With +0.5 the sum is 1.1667, which clamps to 1 and so gives 1.5.
    const Case cases[] = {
        {"unity", 1.0f, std::nullopt, 1.0f},
        {"silent", 0.0f, std::nullopt, 0.0f},
        {"top of range", 1.5f, std::nullopt, 1.5f},
        {"mod +1 at the top stays at max", 1.5f, 1.0f, 1.5f},
        {"mod -1 at the top falls to min", 1.5f, -1.0f, 0.0f},
        {"mod +0.5 from 1.0 clamps at max", 1.0f, 0.5f, 1.5f},
        {"mod -0.5 from 1.0", 1.0f, -0.5f, 0.25f},
        {"mod 0 keeps the set value", 0.3f, 0.0f, 0.3f},
        {"stored value above the range is clamped before modulating", 3.0f, 0.0f, 1.5f},
        {"NaN on the cable reads as no modulation", 0.3f, std::numeric_limits<float>::quiet_NaN(), 0.3f},
        {"+Inf on the cable reaches the top", 0.3f, std::numeric_limits<float>::infinity(), 1.5f},
        {"-Inf on the cable reaches the bottom", 0.3f, -std::numeric_limits<float>::infinity(), 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioNodeHarness h;
        const uint16_t src = h.source();
        const uint16_t gain = h.addReal(NodeType::Gain);
        h.connect(src, 0, gain, input_in);
        // The channels differ in sign and size, so swapped channels or one channel copied to both
        // would fail the comparison.
        h.fill(h.audioOut(src), 0.5f, -0.25f);
        h.node(gain).data<Data>().level.value = c.level;
        // A cable carrying 0 is a different case from no cable: the gain may be the same, but the
        // display value checked below is not.
        if (c.mod) {
            const uint16_t mod = h.source(K::Control);
            h.connect(mod, 0, gain, input_level_mod);
            h.fill(h.controlOut(mod), *c.mod);
        }
        test_support::runNodes(h.graph);
        EXPECT_TRUE(blockIs(h.audioOut(gain), 0.5f * c.expected_gain, -0.25f * c.expected_gain));
        // The display value carries the modulated gain while a cable is connected and is NaN
        // otherwise, so NaN means that there is no modulated value to show.
        const float display = h.node(gain).data<Data>().level.display;
        if (c.mod) {
            EXPECT_NEAR(display, c.expected_gain, 1e-6f);
        } else {
            EXPECT_TRUE(std::isnan(display));
        }
    }
}

TEST(Gain, ModulationIsReadPerFrameAndUnpluggingRestoresTheSetValue) {
    AudioNodeHarness h;
    const uint16_t src = h.source();
    const uint16_t mod = h.source(K::Control);
    const uint16_t gain = h.addReal(NodeType::Gain);
    h.connect(src, 0, gain, input_in);
    h.connect(mod, 0, gain, input_level_mod);
    h.fill(h.audioOut(src), 1.0f, 1.0f);
    h.node(gain).data<Data>().level.value = 0.75f;  // halfway
    float* control = h.controlOut(mod);
    const uint64_t n = blockLength();
    // Dividing by n - 1 makes the ramp end exactly on +1 at the last frame. With the level
    // halfway, the gain stays at 0 until the control passes -0.5, is about 0.75 mid-block and
    // stays at 1.5 once the control reaches +0.5.
    for (uint64_t f = 0; f < n; ++f) control[f] = -1.0f + 2.0f * float(f) / float(n - 1);
    h.process(gain);
    const AudioBuffer out = h.audioOut(gain);
    for (uint64_t f : {uint64_t(0), n / 4, n / 2, n - 1}) {
        const float expected = 1.5f * std::clamp(0.5f + control[f], 0.0f, 1.0f);
        EXPECT_NEAR(out.left[f], expected, 1e-6f) << "frame " << f;
        EXPECT_NEAR(out.right[f], expected, 1e-6f) << "frame " << f;
    }

    // The control buffer still holds the ramp after this, so a node that went on reading it would
    // miss the flat 0.75 expected below. The check after the second run reads through the same
    // `out`, which relies on the node keeping its output buffer.
    ASSERT_TRUE(h.graph.disconnectPorts(mod, 0, gain, input_level_mod).has_value());
    h.process(gain);
    EXPECT_TRUE(blockIs(out, 0.75f, 0.75f));
    EXPECT_TRUE(std::isnan(h.node(gain).data<Data>().level.display));
}

TEST(Gain, UnconnectedInputClearsTheOutput) {
    AudioNodeHarness h;
    const uint16_t gain = h.addReal(NodeType::Gain);
    h.fill(h.audioOut(gain), 9.0f, 9.0f);  // left over from an earlier block
    h.process(gain);
    EXPECT_TRUE(blockIs(h.audioOut(gain), 0.0f, 0.0f));
}

// GainPoly: a test source whose audio list output holds `voices` buffers, voice i at
// level i + 1 on the left and -(i + 1) on the right.
struct PolyFixture {
    AudioNodeHarness h;
    uint16_t src = 0;
    uint16_t poly = 0;

    explicit PolyFixture(uint8_t voices) {
        src = h.source(K::AudioList);
        poly = h.addReal(NodeType::GainPoly);
        // This reference is held while the loop allocates audio buffers, so it relies on the pool
        // not moving its lists during an allocation.
        ListBuffer& list = h.graph.pool().list(h.node(src).outputs[0].buffer_index);
        list.reset();
        for (uint8_t i = 0; i < voices; ++i) {
            // The result is dereferenced unchecked, so the pool must have a free audio buffer for
            // each voice asked for.
            const uint64_t index = *h.graph.pool().allocateBuffer(K::Audio);
            h.fill(h.graph.pool().audio(index), float(i + 1), -float(i + 1));
            list.rows[0].elements[i] = uint16_t(index);
        }
        list.element_count = voices;
        h.connect(src, 0, poly, input_in);
    }

    // A control list source holding one buffer per value.
    uint16_t levelList(const std::vector<float>& values) {
        // The values go into row 0 in order, so value i drives voice i. The counter is a uint8_t,
        // which limits a call to 255 values. The source's id is returned so that a test can reach
        // the list again and add rows.
        const uint16_t mod = h.source(K::ControlList);
        ListBuffer& list = h.graph.pool().list(h.node(mod).outputs[0].buffer_index);
        list.reset();
        uint8_t i = 0;
        for (float v : values) {
            const uint64_t index = *h.graph.pool().allocateBuffer(K::Control);
            h.fill(h.graph.pool().control(index), v);
            list.rows[0].elements[i++] = uint16_t(index);
        }
        list.element_count = i;
        h.connect(mod, 0, poly, input_level_mod);
        return mod;
    }

    // The list is looked up again on each call, so the count and indices are those left by the
    // latest processing run.
    const ListBuffer& out() { return h.graph.pool().list(h.node(poly).outputs[0].buffer_index); }
    AudioBuffer voice(uint8_t i) { return h.graph.pool().audio(out().rows[0].elements[i]); }
};

TEST(GainPoly, EachVoiceFollowsItsOwnLevelElementOrTheSetLevel) {
    // level set to 0.75 (n = 0.5); element values c move it to 1.5 x clamp(0.5 + c).
    struct Case {
        const char* name;
        std::vector<float> level_list;  // empty: no cable
        std::vector<float> expected_gains;  // per voice of five
    };
    // In the second case voices 3 and 4 have no element and stay at the set 0.75, whereas a list
    // of exactly one element is shared: 1.5 x (0.5 - 0.25) = 0.375 for all five.
    const Case cases[] = {
        {"no level list", {}, {0.75f, 0.75f, 0.75f, 0.75f, 0.75f}},
        {"three elements, five voices", {0.5f, -0.5f, 0.0f}, {1.5f, 0.0f, 0.75f, 0.75f, 0.75f}},
        {"one element drives every voice", {-0.25f}, {0.375f, 0.375f, 0.375f, 0.375f, 0.375f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyFixture fx(5);
        fx.h.node(fx.poly).data<PolyData>().level.value = 0.75f;
        if (!c.level_list.empty()) fx.levelList(c.level_list);
        fx.h.process(fx.poly);
        ASSERT_EQ(fx.out().element_count, 5);
        for (uint8_t i = 0; i < 5; ++i) {
            // Each voice has its own input level, so a voice scaled by a neighbour's gain or read
            // from a neighbour's buffer shows up. Voice 2 at gain 0.75, for instance, must read
            // 2.25 and -2.25.
            EXPECT_TRUE(blockIs(fx.voice(i), c.expected_gains[i] * float(i + 1), -c.expected_gains[i] * float(i + 1)))
                << "voice " << int(i);
        }
    }
}

TEST(GainPoly, OutputVoicesAreTheNodesOwnBuffersAndFollowTheInputCount) {
    PolyFixture fx(3);
    const PolyData& data = fx.h.node(fx.poly).data<PolyData>();
    fx.h.process(fx.poly);
    ASSERT_EQ(fx.out().element_count, 3);
    const ListBuffer& in = fx.h.graph.pool().list(fx.h.node(fx.src).outputs[0].buffer_index);
    for (uint8_t i = 0; i < 3; ++i) {
        // The output must list the node's own buffers, not pass on the input's indices, because
        // scaling in place would change the source's samples for any other reader.
        EXPECT_EQ(fx.out().rows[0].elements[i], data.voice_buffers[i]);
        EXPECT_NE(fx.out().rows[0].elements[i], in.rows[0].elements[i]);
    }
    // Fewer voices next block; then none when the cable goes.
    fx.h.graph.pool().list(fx.h.node(fx.src).outputs[0].buffer_index).element_count = 2;
    fx.h.process(fx.poly);
    EXPECT_EQ(fx.out().element_count, 2);
    // The count has to drop to 0 here; if it stayed at 2, readers of the list would go on playing
    // voices from the last connected block.
    ASSERT_TRUE(fx.h.graph.disconnectPorts(fx.src, 0, fx.poly, input_in).has_value());
    fx.h.process(fx.poly);
    EXPECT_EQ(fx.out().element_count, 0);
}

TEST(GainPoly, LevelFollowsTheModulationRowInForceAtEachFrame) {
    PolyFixture fx(1);
    fx.h.node(fx.poly).data<PolyData>().level.value = 0.75f;
    const uint16_t mod = fx.levelList({0.5f});
    // A second row from frame 100 on, whose element reads -0.5.
    ListBuffer& list = fx.h.graph.pool().list(fx.h.node(mod).outputs[0].buffer_index);
    const uint64_t later = *fx.h.graph.pool().allocateBuffer(K::Control);
    fx.h.fill(fx.h.graph.pool().control(later), -0.5f);
    // The element count belongs to the list, not to a row, so the 1 set by levelList covers this
    // row too. The row takes part only once rows_in_use includes it.
    list.rows[1].elements[0] = uint16_t(later);
    list.rows[1].start_frame = 100;
    list.rows_in_use = 2;
    fx.h.process(fx.poly);
    const AudioBuffer v = fx.voice(0);
    // Frames 99 and 100 pin the switch to the exact frame: row 0 gives 1.5 x (0.5 + 0.5) = 1.5 and
    // row 1 gives 1.5 x (0.5 - 0.5) = 0. The block must be longer than 100 frames.
    EXPECT_FLOAT_EQ(v.left[0], 1.5f);
    EXPECT_FLOAT_EQ(v.left[99], 1.5f);
    EXPECT_FLOAT_EQ(v.left[100], 0.0f);
    EXPECT_FLOAT_EQ(v.left[blockLength() - 1], 0.0f);
}

TEST(GainPoly, ExhaustedAudioPoolRefusesTheNodeAndKeepsNothing) {
    AudioNodeHarness h(16, 40);  // 20 usable audio buffers
    std::vector<uint64_t> held;
    while (h.freeCount(BufferFamily::Audio) > 10) held.push_back(*h.graph.pool().allocateBuffer(K::Audio));
    // Taken after the pool is drained to ten audio buffers, so the final comparison shows that a
    // refused creation hands back whatever it had already acquired.
    const auto before = h.freeCounts();
    const uint16_t id = h.graph.reserveNodeId(NodeType::GainPoly);
    const Status made = h.graph.createNode(id, NodeType::GainPoly);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfBuffers);
    EXPECT_EQ(h.graph.findNode(id), nullptr);
    EXPECT_EQ(h.freeCounts(), before);
}

TEST(GainNodes, SavedRecordIsTheLevelAlone) {
    AudioNodeHarness h;
    // The records are compared as exact text, so any extra field, such as the display value or the
    // voice buffers, would fail. The levels used are exact in binary, which keeps rounding out of
    // the text.
    for (auto [type, fresh_json, saved_json] : {
             std::tuple{NodeType::Gain, R"({"Gain":{"level":1}})", R"({"Gain":{"level":0.5}})"},
             std::tuple{NodeType::GainPoly, R"({"GainPoly":{"level":1}})", R"({"GainPoly":{"level":0.5}})"},
         }) {
        SCOPED_TRACE(fresh_json);
        Node& node = h.node(h.addReal(type));
        EXPECT_EQ(test_support::savedJson(node), fresh_json);
        ASSERT_TRUE(test_support::restoreJson(node, saved_json).has_value());
        EXPECT_EQ(test_support::savedJson(node), saved_json);
    }
    // Restoring keeps GainPoly's own voice buffers.
    const uint16_t poly = h.addReal(NodeType::GainPoly);
    // The buffer indices are not in the record, so a restore that replaced the node's whole data
    // would lose them; only the level may change.
    const uint64_t first_voice = h.node(poly).data<PolyData>().voice_buffers[0];
    ASSERT_TRUE(test_support::restoreJson(h.node(poly), R"({"GainPoly":{"level":1.25}})").has_value());
    EXPECT_EQ(h.node(poly).data<PolyData>().voice_buffers[0], first_voice);
    EXPECT_EQ(h.node(poly).data<PolyData>().level.value, 1.25f);
}

// Without a cable the level is used unclamped: 0.25 x 2 = 0.5, above what the 1.5 limit would
// allow. The limit applies only on the modulated path, where a stored 3.0 plays as 1.5.
TEST(GainNodes, ALevelRestoredBeyondTheKnobPlaysAndSavesAsStored) {
    AudioNodeHarness h;
    const uint16_t src = h.source();
    const uint16_t gain = h.addReal(NodeType::Gain);
    h.connect(src, 0, gain, input_in);
    ASSERT_TRUE(test_support::restoreJson(h.node(gain), R"({"Gain":{"level":2}})").has_value());
    h.fill(h.audioOut(src), 0.25f, -0.125f);
    test_support::runNodes(h.graph);
    EXPECT_TRUE(blockIs(h.audioOut(gain), 0.5f, -0.25f));
    EXPECT_EQ(test_support::savedJson(h.node(gain)), R"({"Gain":{"level":2}})");
}

TEST(GainNodes, AddingAndRemovingLeavesThePoolUnchanged) {
    for (NodeType type : {NodeType::Gain, NodeType::GainPoly}) {
        SCOPED_TRACE(getNodeDisplayName(type));
        test_support::expectAddRemoveLeavesPoolUnchanged(type);
    }
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general::gain
