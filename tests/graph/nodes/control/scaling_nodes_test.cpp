// Attenuverter, Attenuator, Attenuverter Poly, Detune and Detune Poly.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "graph/registry/node_registry.h"
#include "graph/nodes/control/attenuverter.h"
#include "graph/nodes/control/detune.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::control {
namespace {

using test_support::AudioNodeHarness;
using test_support::blockIs;
using K = SignalKind;

namespace att = attenuverter;

// The output is in * amount + offset: 0.25 * 2 + 1 = 1.5 goes past 1 and stays there. The last
// case has amount 0, which leaves the offset alone. The results have exact float values, so they
// are compared with EXPECT_EQ.
TEST(Attenuverter, ScalesAndOffsetsWithoutClamping) {
    const struct {
        float amount, offset, in, out;
    } cases[] = {{2.0f, 1.0f, 0.25f, 1.5f}, {-1.0f, 0.0f, 0.5f, -0.5f}, {1.0f, 0.0f, -0.75f, -0.75f},
                 {0.0f, -1.0f, 0.9f, -1.0f}};
    for (const auto& c : cases) {
        AudioNodeHarness h;
        const uint16_t node = h.addReal(NodeType::Attenuverter);
        const uint16_t src = h.source(K::Control);
        h.connect(src, 0, node, att::input_in);
        auto& data = h.node(node).data<att::AttenuverterData>();
        data.amount.value = c.amount;
        data.offset.value = c.offset;
        h.fill(h.controlOut(src), c.in);
        h.process(node);
        EXPECT_EQ(h.controlOut(node)[7], c.out) << c.amount << " " << c.offset;
    }
}

// The input port accepts control or audio and takes on the kind of the cable plugged into it. Both
// channels are scaled and offset alike: 1 * 0.5 + 0.25 = 0.75 and -1 * 0.5 + 0.25 = -0.25.
TEST(Attenuverter, SplicedIntoAnAudioCableTakesAudioOnBothChannels) {
    AudioNodeHarness h;
    const uint16_t src = h.source(K::Audio);
    const uint16_t sink = h.add({K::Audio}, {});
    const uint16_t node = h.addReal(NodeType::Attenuverter);
    EXPECT_TRUE(canInsertOnEdge(NodeType::Attenuverter, K::Audio));
    EXPECT_TRUE(canInsertOnEdge(NodeType::Attenuverter, K::Control));
    // As the canvas splices: the far end first, then the near end.
    h.connect(node, 0, sink, 0);
    // The output is already wired to an audio port when this cable arrives, so the node has to
    // accept an audio sink before its own input has an audio cable.
    h.connect(src, 0, node, att::input_in);
    EXPECT_EQ(h.node(node).inputs[att::input_in].signalKind(), K::Audio);
    auto& data = h.node(node).data<att::AttenuverterData>();
    data.amount.value = 0.5f;
    data.offset.value = 0.25f;
    h.fill(h.audioOut(src), 1.0f, -1.0f);
    test_support::runNodes(h.graph);
    EXPECT_TRUE(blockIs(h.audioOut(node), 0.75f, -0.25f, 0.0f));

    // Without a cable on "In" the output is the offset.
    ASSERT_TRUE(h.graph.disconnectPorts(src, 0, node, att::input_in));
    // An open input counts as 0, so the offset alone reaches both channels, and the output is
    // still read as audio.
    h.process(node);
    EXPECT_TRUE(blockIs(h.audioOut(node), 0.25f, 0.25f, 0.0f));
    // A gate cable is refused.
    const auto refused = h.graph.connectPortsImpl(h.source(K::Gate), 0, h.addReal(NodeType::Attenuverter), 0, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::IncompatiblePortTypes);
}

// Modulation is added to the amount's position within its range, from 0 to 1, and the sum is
// clamped before it is mapped back to an amount. The input is 1 on both channels, so each output
// frame is the amount itself.
TEST(Attenuverter, ModulatedParametersFollowTheirInputsPerFrame) {
    for (NodeType type : {NodeType::Attenuverter, NodeType::Attenuator}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        AudioNodeHarness h;
        const uint16_t node = h.addReal(type);
        const uint16_t src = h.source(K::Audio);
        const uint16_t mod = h.source(K::Control);
        h.connect(src, 0, node, att::input_in);
        h.connect(mod, 0, node, att::input_amount_mod);
        h.fill(h.audioOut(src), 1.0f, 1.0f);
        float* m = h.controlOut(mod);
        const uint64_t n = blockLength();
        // Ramps from -1.5 to 1.5, wide enough to push the position past both ends for either node
        // type.
        for (uint64_t f = 0; f < n; ++f) m[f] = -1.5f + 3.0f * float(f) / float(n - 1);
        h.process(node);
        // The amount sits at the top of its range (1.0 for both): p = 0.75 for the
        // attenuverter (range -2..2), 1 for the attenuator (0..1).
        const bool verter = type == NodeType::Attenuverter;
        // The attenuverter's 1.0 lies at (1 - -2) / 4 = 0.75 of its range. With a block of 256,
        // frame 85 has m = -0.5, which gives position 0.25 and amount -2 + 4 * 0.25 = -1; the
        // attenuator gets 0.5 there.
        const float p = verter ? 0.75f : 1.0f, lo = verter ? -2.0f : 0.0f, span = verter ? 4.0f : 1.0f;
        for (uint64_t f : {uint64_t(0), n / 3, n / 2, n - 1}) {
            const float expected = lo + span * std::clamp(p + m[f], 0.0f, 1.0f);
            EXPECT_NEAR(h.audioOut(node).left[f], expected, 1e-6f) << f;
            EXPECT_NEAR(h.audioOut(node).right[f], expected, 1e-6f) << f;
        }
        // The two types keep their amount in different structs, so the data type has to match the
        // node type. Both branches name an existing field, so this is a reference to the node's
        // own parameter and not a copy.
        const ModParam& amount =
            verter ? h.node(node).data<att::AttenuverterData>().amount : h.node(node).data<att::AttenuatorData>().amount;
        EXPECT_EQ(amount.display, lo);  // frame 0's value
    }
}

TEST(Attenuator, AStoredAmountOutsideTheKnobScalesAsStored) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::Attenuator);
    // The whole text is compared, so a renamed key, an added field or a changed default fails
    // here. Saved files depend on that form.
    EXPECT_EQ(test_support::savedJson(h.node(node)), R"({"Attenuator":{"amount":1}})");
    // A file may hold any amount; the node scales by it as it stands.
    ASSERT_TRUE(test_support::restoreJson(h.node(node), R"({"Attenuator":{"amount":0.5}})").has_value());
    EXPECT_EQ(h.node(node).data<att::AttenuatorData>().amount.value, 0.5f);
    // Written straight into the node's data, past the restore step, so this line tests how
    // processing treats the value and not how loading does.
    h.node(node).data<att::AttenuatorData>().amount.value = 5.0f;
    const uint16_t src = h.source(K::Control);
    h.connect(src, 0, node, att::input_in);
    h.fill(h.controlOut(src), 0.25f);
    h.process(node);
    EXPECT_EQ(h.controlOut(node)[0], 1.25f);
    for (NodeType type : {NodeType::Attenuverter, NodeType::AttenuverterPoly}) {
        const std::string tag(nodeTypeTagName(type));
        // Both attenuverters save the offset as well, and the poly type uses the same flat form
        // under its own tag.
        EXPECT_EQ(test_support::savedJson(h.node(h.addReal(type))), "{\"" + tag + "\":{\"amount\":1,\"offset\":0}}");
    }
}

// A list holds indices of control buffers, not samples. The node scales each input buffer into a
// buffer of its own and lists those in its output, so the inputs are left as they were.
TEST(AttenuverterPoly, EachElementReadsItsFrameZeroBufferIntoTheNodesOwn) {
    AudioNodeHarness h;
    const uint16_t src = h.source(K::ControlList);
    const uint16_t node = h.addReal(NodeType::AttenuverterPoly);
    h.connect(src, 0, node, 0);
    h.connect(node, 0, h.add({K::ControlList}, {}), 0);
    SignalDataPool& pool = h.graph.pool();
    // The four buffers hold the constants 0 to 3, so a result tells which one was read.
    uint64_t in[4];
    for (size_t k = 0; k < 4; ++k) {
        in[k] = *pool.allocateBuffer(K::Control);
        h.fill(pool.control(in[k]), float(k));
    }
    ListBuffer& list = pool.list(h.node(src).outputs[0].buffer_index);
    list.reset();
    for (uint8_t k = 0; k < 3; ++k) list.rows[0].elements[k] = uint16_t(in[k]);
    // The second row copies the first and then differs in its start frame and in element 0, so
    // only that element can show whether the row was used.
    list.rows[1] = list.rows[0];
    list.rows[1].start_frame = 64;
    list.rows[1].elements[0] = uint16_t(in[3]);  // ignored: the frame-0 row holds for the block
    list.rows_in_use = 2;
    list.element_count = 3;
    auto& state = h.node(node).data<att::AttenuverterPolyState>();
    state.params.amount.value = 2.0f;
    state.params.offset.value = 0.5f;

    h.process(node);
    const ListBuffer& out = pool.list(h.node(node).outputs[0].buffer_index);
    EXPECT_EQ(out.element_count, 3);
    // Frame 200 lies well after the second row's start at 64. Element 0 must still be 0.5 + 2 * 0
    // = 0.5; had the node followed the row change it would be 6.5. Elements 1 and 2 give 2.5 and
    // 4.5.
    for (uint8_t k = 0; k < 3; ++k) {
        EXPECT_EQ(out.elementAt(k, 200), state.control_buffers[k]);
        EXPECT_EQ(pool.control(state.control_buffers[k])[200], 0.5f + 2.0f * float(k)) << int(k);
    }
    // A connected list with no elements empties the output, which is not the same as having no
    // cable, as checked below.
    list.element_count = 0;
    h.process(node);
    EXPECT_EQ(out.element_count, 0);
    // Without a cable on "In" the output keeps what it held.
    list.element_count = 2;
    h.process(node);
    ASSERT_TRUE(h.graph.disconnectPorts(src, 0, node, 0));
    h.process(node);
    // The count of 2 comes from the block before the cable was removed. Detune Poly differs here:
    // it empties its output when its input is open.
    EXPECT_EQ(out.element_count, 2);
    EXPECT_EQ(out.elementAt(1, 0), state.control_buffers[1]);
}

// Cents are a shift added to the frequency value, the same size wherever the value lies: 100 cents
// add 0.008362. From 0.9999 that would give 1.00826, so the result stops at 1.
TEST(Detune, CentsShiftTheFrequencyValueWithinZeroToOne) {
    const struct {
        float cents, in, out;
    } cases[] = {{100.0f, 0.5f, 0.508362f}, {-100.0f, 0.5f, 0.491638f}, {0.0f, 0.3f, 0.3f}, {100.0f, 0.9999f, 1.0f}};
    for (const auto& c : cases) {
        AudioNodeHarness h;
        const uint16_t node = h.addReal(NodeType::Detune);
        const uint16_t src = h.source(K::Control);
        h.connect(src, 0, node, detune::input_in);
        h.node(node).data<detune::DetuneData>().cents.value = c.cents;
        h.fill(h.controlOut(src), c.in);
        h.process(node);
        EXPECT_NEAR(h.controlOut(node)[5], c.out, 1e-6f) << c.cents << " on " << c.in;
    }
    // -100 cents on an open input stays at 0.
    AudioNodeHarness h;
    // The open input reads as 0, and 0 - 0.008362 would be negative.
    const uint16_t open = h.addReal(NodeType::Detune);
    h.node(open).data<detune::DetuneData>().cents.value = -100.0f;
    h.process(open);
    EXPECT_EQ(h.controlOut(open)[0], 0.0f);
    // One semitone as a frequency ratio.
    const float up = 0.5f + 100.0f * detune::cent_step;
    // Frequency goes as 1000 to the power of the value, so equal steps in value are equal ratios
    // in frequency. A step of log10(2) / 36, about 0.008362, is therefore a semitone, 2^(1/12).
    EXPECT_NEAR(std::pow(1000.0, double(up)) / std::pow(1000.0, 0.5), std::exp2(1.0 / 12.0), 1e-5);
}

// Unlike Attenuverter Poly, this node follows the input's rows within the block. It writes what
// each element reads over time into its own buffer, so its output list needs a single row.
TEST(DetunePoly, FollowsRowChangesPerFrameAndEmptiesWithoutAnInput) {
    AudioNodeHarness h;
    const uint16_t src = h.source(K::ControlList);
    const uint16_t node = h.addReal(NodeType::DetunePoly);
    const uint16_t mod = h.source(K::Control);
    h.connect(src, 0, node, detune::input_in);
    h.connect(mod, 0, node, detune::input_cents_mod);
    h.fill(h.controlOut(mod), 0.5f);  // from 0 cents to the top, +100
    SignalDataPool& pool = h.graph.pool();
    uint64_t in[3];
    for (size_t k = 0; k < 3; ++k) {
        in[k] = *pool.allocateBuffer(K::Control);
        // Constants 0.25, 0.5 and 0.75, far enough apart that the detune step of 0.008362 can't be
        // mistaken for a change of buffer.
        h.fill(pool.control(in[k]), 0.25f * float(k + 1));
    }
    ListBuffer& list = pool.list(h.node(src).outputs[0].buffer_index);
    list.reset();
    list.rows[0].elements[0] = uint16_t(in[0]);
    list.rows[0].elements[1] = uint16_t(in[1]);
    // From frame 30 on, element 1 reads the third buffer, while element 0 keeps its buffer in both
    // rows.
    list.rows[1] = list.rows[0];
    list.rows[1].start_frame = 30;
    list.rows[1].elements[1] = uint16_t(in[2]);
    list.rows_in_use = 2;
    list.element_count = 2;

    h.process(node);
    const auto& own = h.node(node).data<detune::DetunePolyState>().element_buffers;
    const ListBuffer& out = pool.list(h.node(node).outputs[0].buffer_index);
    EXPECT_EQ(out.element_count, 2);
    EXPECT_EQ(out.rows_in_use, 1);
    const float step = 100.0f * detune::cent_step;
    EXPECT_NEAR(pool.control(own[0])[100], 0.25f + step, 1e-6f);
    // Frames 29 and 30 sit on either side of the row change, so a switch one frame early or late
    // fails: element 1 goes from 0.508362 to 0.758362.
    EXPECT_NEAR(pool.control(own[1])[29], 0.5f + step, 1e-6f);
    EXPECT_NEAR(pool.control(own[1])[30], 0.75f + step, 1e-6f);
    // The knob is at 0 cents, so the 100 shown here comes from the modulation input.
    EXPECT_EQ(h.node(node).data<detune::DetunePolyState>().params.cents.display, 100.0f);

    ASSERT_TRUE(h.graph.disconnectPorts(src, 0, node, detune::input_in));
    h.process(node);
    EXPECT_EQ(out.element_count, 0);
}

// The poly types take pool buffers of their own when they are created. A refused creation must
// return whatever it had taken before it ran short, or each failed attempt would shrink the pool
// for good.
TEST(ScalingNodes, PolyTypesRefuseWithoutBuffersAndGiveBackWhatTheyTake) {
    const struct {
        NodeType type;
        BufferFamily scarce;
    } cases[] = {
        {NodeType::AttenuverterPoly, BufferFamily::Audio},
        {NodeType::AttenuverterPoly, BufferFamily::Control},
        {NodeType::DetunePoly, BufferFamily::Control},
    };
    // Each case drains one family only, so the refusal can be put down to that family.
    // Attenuverter Poly appears twice because it needs buffers from both.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nodeTypeTagName(c.type)) + " short of family " + std::to_string(int(c.scarce)));
        AudioNodeHarness h(16, 40);  // 20 usable buffers of each family
        const K kind = c.scarce == BufferFamily::Audio ? K::Audio : K::Control;
        while (h.freeCount(c.scarce) > 15) (void)h.graph.pool().allocateBuffer(kind);
        // Counted after the draining, so the comparison below covers the failed creation alone.
        const auto before = h.freeCounts();
        // Reserves an id and calls createNode directly, so that the failure comes back as a status
        // the test can check.
        const uint16_t id = h.graph.reserveNodeId(c.type);
        const Status made = h.graph.createNode(id, c.type);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), Error::OutOfBuffers);
        // Compares the counts of the families together, so a leak in a family that wasn't scarce
        // is caught too.
        EXPECT_EQ(h.freeCounts(), before);
    }
    // The other half of the ownership rule: here creation succeeds, and removing the node has to
    // give its buffers back.
    for (NodeType type : {NodeType::AttenuverterPoly, NodeType::DetunePoly}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        test_support::expectAddRemoveLeavesPoolUnchanged(type, 1000, K::ControlList);
    }
}

}  // namespace
}  // namespace graph::nodes::control
