// The logic gates, the flip flop and the comparator.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "graph/registry/node_registry.h"
#include "graph/nodes/logic/comparator.h"
#include "graph/nodes/logic/logic_gates.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::logic {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Writes `highs` (one flag per frame from frame 0) into an output of `kind`: high is
// 0.5 (audio: left 0.5, right -0.5) or gate 1, low is -0.25 (audio: left -0.25, right 0.5)
// or gate 0.
void writeLevels(AudioNodeHarness& h, uint16_t source, K kind, const std::vector<int>& highs) {
    // Frames past highs.size() keep whatever the buffer held, so a test may compare only as many
    // frames as it wrote flags for.
    const uint64_t index = h.node(source).outputs[0].buffer_index;
    for (size_t f = 0; f < highs.size(); ++f) {
        switch (kind) {
            case K::Audio:
                // Left and right disagree on purpose. A gate that judged by the right channel
                // would see each flag inverted, and a mono sum would give 0 for high and 0.25 for
                // low, so the expected tables come out only when the left channel decides.
                h.graph.pool().audio(index).left[f] = highs[f] ? 0.5f : -0.25f;
                h.graph.pool().audio(index).right[f] = highs[f] ? -0.5f : 0.5f;
                break;
            case K::Control: h.graph.pool().control(index)[f] = highs[f] ? 0.5f : -0.25f; break;
            default: h.graph.pool().gate(index)[f] = uint8_t(highs[f]); break;
        }
    }
}

// Output frames 0 .. n-1 as 0 or 1 (audio: both channels must agree).
std::vector<int> levels(AudioNodeHarness& h, uint16_t node, K kind, size_t n) {
    const uint64_t index = h.node(node).outputs[0].buffer_index;
    std::vector<int> out;
    for (size_t f = 0; f < n; ++f) {
        switch (kind) {
            case K::Audio: {
                const AudioBuffer b = h.graph.pool().audio(index);
                // Channels that differ give -1, which no expected table contains, so the
                // comparison fails. int() cuts toward zero, so an output of 0.9 would read as 0: a
                // high has to reach 1.
                out.push_back(b.left[f] == b.right[f] ? int(b.left[f]) : -1);
                break;
            }
            case K::Control: out.push_back(int(h.graph.pool().control(index)[f])); break;
            default: out.push_back(h.graph.pool().gate(index)[f]); break;
        }
    }
    return out;
}

TEST(LogicGates, TruthTablesInEveryKind) {
    // Frames 0 to 3 carry (A, B) = (low, low), (low, high), (high, low), (high, high).
    const std::vector<int> a = {0, 0, 1, 1}, b = {0, 1, 0, 1};
    // Each out list is indexed by frame, like a and b. The NotGate row is the inverse of A alone,
    // so B plays no part in it.
    const struct {
        NodeType type;
        std::vector<int> out;
    } gates[] = {
        {NodeType::OrGate, {0, 1, 1, 1}},  {NodeType::AndGate, {0, 0, 0, 1}},  {NodeType::XorGate, {0, 1, 1, 0}},
        {NodeType::NorGate, {1, 0, 0, 0}}, {NodeType::NandGate, {1, 1, 1, 0}}, {NodeType::NotGate, {1, 1, 0, 0}},
    };
    for (K kind : {K::Audio, K::Control, K::Gate}) {
        for (const auto& gate : gates) {
            SCOPED_TRACE(std::string(nodeTypeTagName(gate.type)) + " on " + std::string(signalKindName(kind)));
            AudioNodeHarness h;
            const uint16_t node = h.addReal(gate.type);
            const uint16_t src_a = h.source(kind);
            h.connect(src_a, 0, node, 0);
            writeLevels(h, src_a, kind, a);
            // The input count picks the wiring, which lets one loop body serve gates with two
            // inputs as well as a gate that has only A.
            if (h.node(node).inputs.size() > 1) {
                const uint16_t src_b = h.source(kind);
                h.connect(src_b, 0, node, 1);
                writeLevels(h, src_b, kind, b);
            }
            h.process(node);
            EXPECT_EQ(levels(h, node, kind, 4), gate.out);
        }
    }
}

TEST(LogicGates, OpenInputsReadLowAndUnresolvedGatesWriteNothing) {
    // B stays open in every case, so the result shows how an open input reads: with A high, AND
    // gives 0 while NAND and XOR give 1, which fits only B being low.
    const struct {
        NodeType type;
        std::optional<int> a;  // open when none
        int out;
    } cases[] = {
        {NodeType::OrGate, 1, 1},   {NodeType::OrGate, 0, 0},       {NodeType::AndGate, 1, 0},
        {NodeType::NandGate, 1, 1}, {NodeType::NorGate, std::nullopt, 1}, {NodeType::NotGate, std::nullopt, 1},
        {NodeType::XorGate, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        AudioNodeHarness h;
        const uint16_t node = h.addReal(c.type);
        // With A open, no input can tell the gate its signal kind. The sink's control input
        // supplies it, and without it the gate would stay unresolved, like the lone one at the end
        // of this test.
        const uint16_t sink = h.add({K::Control}, {});
        h.connect(node, 0, sink, 0);  // the kind comes from the output side
        if (c.a) {
            const uint16_t src = h.source(K::Control);
            h.connect(src, 0, node, 0);
            writeLevels(h, src, K::Control, {*c.a});
        }
        h.process(node);
        // Only frame 0 is compared, because writeLevels received a single flag.
        EXPECT_EQ(levels(h, node, K::Control, 1), std::vector<int>{c.out});
    }
    AudioNodeHarness h;
    const uint16_t lone = h.addReal(NodeType::NorGate);
    // Index 0 stands for no buffer here: the gate has no connection on either side from which to
    // take a kind.
    EXPECT_EQ(h.node(lone).outputs[0].buffer_index, 0u);
    h.process(lone);  // nothing to write to, nothing written
}

TEST(FlipFlop, TogglesOncePerRisingEdgeAcrossBlocks) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::FlipFlop);
    const uint16_t src = h.source(K::Gate);
    h.connect(src, 0, node, 0);
    // Both pointers are fetched after the connection is made and reused for every block below. The
    // test adds no node or cable afterwards; one that did should fetch them again.
    uint8_t* in = h.graph.pool().gate(h.node(src).outputs[0].buffer_index);
    const uint8_t* out = h.graph.pool().gate(h.node(node).outputs[0].buffer_index);
    const uint64_t n = blockLength();

    std::fill_n(in, n, uint8_t(1));  // high from the first sample: toggles at once
    h.process(node);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[n - 1], 1);
    h.process(node);  // still high: no edge
    EXPECT_EQ(out[0], 1);

    // The fall at frame 0 must not toggle, so the output holds 1 up to frame n - 2. The rise on
    // the last sample then flips it to 0 within that same sample.
    std::fill_n(in, n, uint8_t(0));
    in[n - 1] = 1;  // rises on the last sample
    h.process(node);
    EXPECT_EQ(out[n - 2], 1);
    EXPECT_EQ(out[n - 1], 0);
    // The node has to remember the last input sample of the previous block. If it assumed low at
    // each block start, frame 0 would count as a rise and flip the output back to 1.
    std::fill_n(in, n, uint8_t(1));
    h.process(node);  // stays high into the next block: no second toggle
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[n - 1], 0);

    // f / 8 is even for frames 0 to 7 and odd for 8 to 15, so the block opens low after a high
    // one, which is no rise. From state 0 the rises then give 1 at 8, 0 at 24 and 1 at 40.
    for (uint64_t f = 0; f < n; ++f) in[f] = (f / 8) % 2;  // rises at 8, 24, 40, ...
    h.process(node);
    EXPECT_EQ(out[7], 0);
    EXPECT_EQ(out[8], 1);
    EXPECT_EQ(out[24], 0);
    EXPECT_EQ(out[40], 1);
}

TEST(FlipFlop, SavedStateComesBackAndGatesSaveNothing) {
    AudioNodeHarness h;
    Node& first = h.node(h.addReal(NodeType::FlipFlop));
    // Comparing the whole string also pins what is left out: the toggle state is the only field
    // written, so nothing about the last input sample is saved.
    EXPECT_EQ(test_support::savedJson(first), R"({"FlipFlop":{"state":false}})");
    first.data<flip_flop::FlipFlopState>().record.state = true;
    const std::string saved = test_support::savedJson(first);
    EXPECT_EQ(saved, R"({"FlipFlop":{"state":true}})");

    const uint16_t second = h.addReal(NodeType::FlipFlop);
    ASSERT_TRUE(test_support::restoreJson(h.node(second), saved).has_value());
    // No input is connected, so no edge can occur and the restored state has to appear unchanged
    // at the output. Frame 100 is simply a frame inside the block.
    h.process(second);
    EXPECT_EQ(h.graph.pool().gate(h.node(second).outputs[0].buffer_index)[100], 1);

    EXPECT_EQ(test_support::savedJson(h.node(h.addReal(NodeType::XorGate))), R"({"XorGate":{}})");
}

// --- Comparator ---------------------------------------------------------------------------

using comparator::ComparatorData;
using comparator::ComparatorMode;

// h must stay declared before node, because members are initialised in declaration order and
// node's initialiser calls h. The sources are wired afterwards in the constructor body; without
// with_b, b stays 0 and must not be used as a node id.
struct ComparatorRig {
    AudioNodeHarness h;
    uint16_t node = h.addReal(NodeType::Comparator);
    uint16_t a = 0, b = 0;

    explicit ComparatorRig(K kind, bool with_b) {
        a = h.source(kind);
        h.connect(a, 0, node, comparator::input_a);
        if (with_b) {
            b = h.source(kind);
            h.connect(b, 0, node, comparator::input_b);
        }
    }
    // data() and out() look the node up on each call instead of keeping a pointer, so they can
    // still be used after a test adds more nodes or cables.
    ComparatorData& data() { return h.node(node).data<ComparatorData>(); }
    const uint8_t* out() { return h.graph.pool().gate(h.node(node).outputs[0].buffer_index); }
};

TEST(Comparator, EveryRelationOnControlAndIntegerInputs) {
    // The two Equal rows bracket the tolerance: a difference of 0.0005 counts as equal, 0.002 does
    // not. The 3 against 2 row shows that values above 1 are not clamped first, since 1 > 1 would
    // give 0.
    const struct {
        ComparatorMode mode;
        float a, b;
        int out;
    } cases[] = {
        {ComparatorMode::Greater, 0.5f, 0.5f, 0},  {ComparatorMode::GreaterEq, 0.5f, 0.5f, 1},
        {ComparatorMode::Less, -1.0f, 0.0f, 1},    {ComparatorMode::LessEq, 0.25f, 0.2f, 0},
        {ComparatorMode::Equal, 1.0005f, 1.0f, 1}, {ComparatorMode::Equal, 1.002f, 1.0f, 0},
        {ComparatorMode::Greater, 3.0f, 2.0f, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(int(c.mode)) + ": " + std::to_string(c.a) + " vs " + std::to_string(c.b));
        ComparatorRig rig(K::Control, true);
        rig.data().mode = c.mode;
        rig.h.fill(rig.h.controlOut(rig.a), c.a);
        rig.h.fill(rig.h.controlOut(rig.b), c.b);
        rig.h.process(rig.node);
        EXPECT_EQ(rig.out()[0], c.out);
        EXPECT_EQ(rig.out()[255], c.out);
    }
    // Integers compare as numbers, with each other or with the threshold.
    ComparatorRig ints(K::Integer, true);
    // Equal proves that B is really read: against the default threshold of 0.5, an A of 3 would
    // give 0.
    ints.data().mode = ComparatorMode::Equal;
    std::fill_n(ints.h.graph.pool().integer(ints.h.node(ints.a).outputs[0].buffer_index), blockLength(), int16_t(3));
    std::fill_n(ints.h.graph.pool().integer(ints.h.node(ints.b).outputs[0].buffer_index), blockLength(), int16_t(3));
    ints.h.process(ints.node);
    EXPECT_EQ(ints.out()[0], 1);
    // An integer scaled like a 16-bit sample would be 1/32768, far below the threshold, and the
    // output would be 0. The expected 1 needs the plain number.
    ComparatorRig one(K::Integer, false);
    std::fill_n(one.h.graph.pool().integer(one.h.node(one.a).outputs[0].buffer_index), blockLength(), int16_t(1));
    one.h.process(one.node);  // 1 > the default threshold 0.5
    EXPECT_EQ(one.out()[0], 1);
    // Audio and gates are refused on A.
    for (K kind : {K::Audio, K::Gate}) {
        AudioNodeHarness h;
        const auto refused = h.graph.connectPortsImpl(h.source(kind), 0, h.addReal(NodeType::Comparator), 0, false);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), Error::IncompatiblePortTypes);
    }
}

TEST(Comparator, ThresholdStandsInForBAndADisconnectedAIsLow) {
    ComparatorRig rig(K::Control, false);
    rig.h.fill(rig.h.controlOut(rig.a), 0.5f);
    rig.h.process(rig.node);
    EXPECT_EQ(rig.out()[0], 0);  // 0.5 is not greater than 0.5
    rig.data().mode = ComparatorMode::GreaterEq;
    rig.h.process(rig.node);
    EXPECT_EQ(rig.out()[0], 1);
    // NaN means that no modulation drives the threshold. Once the cable below is in, display holds
    // the modulated value instead.
    EXPECT_TRUE(std::isnan(rig.data().threshold.display));

    // A modulated threshold follows the modulation per sample: +1 takes it to the top, 1.0.
    const uint16_t mod = rig.h.source(K::Control);
    rig.h.connect(mod, 0, rig.node, comparator::input_threshold_mod);
    float* m = rig.h.controlOut(mod);
    std::fill_n(m, blockLength(), 1.0f);
    m[10] = -1.0f;  // down to -1 at frame 10
    // The mode is still GreaterEq, so 0.99 fails against 1.0 but passes against -1 at frame 10.
    // Display reads exactly 1.0, not 0.5 + 1 = 1.5, which shows the clamp at the top.
    rig.h.fill(rig.h.controlOut(rig.a), 0.99f);
    rig.h.process(rig.node);
    EXPECT_EQ(rig.out()[0], 0);
    EXPECT_EQ(rig.out()[10], 1);
    EXPECT_EQ(rig.data().threshold.display, 1.0f);

    // B with a signal, A without: low everywhere.
    ComparatorRig both(K::Control, true);
    // Less with B at 1.0 is chosen because an open A read as 0 would give 0 < 1, a high output.
    // Low in every frame therefore means that a missing A overrides the relation.
    both.data().mode = ComparatorMode::Less;
    both.h.fill(both.h.controlOut(both.b), 1.0f);
    ASSERT_TRUE(both.h.graph.disconnectPorts(both.a, 0, both.node, comparator::input_a));
    both.h.process(both.node);
    for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_EQ(both.out()[f], 0) << f;
}

TEST(Comparator, SavedModeIsItsTagNameAndReadsTheNumberToo) {
    AudioNodeHarness h;
    Node& node = h.node(h.addReal(NodeType::Comparator));
    EXPECT_EQ(test_support::savedJson(node), R"({"Comparator":{"mode":"Greater","threshold":0.5}})");
    // The threshold is left out here, and the restore still succeeds: a record may hold only some
    // of the fields.
    ASSERT_TRUE(test_support::restoreJson(node, R"({"Comparator":{"mode":2}})").has_value());
    EXPECT_EQ(node.data<ComparatorData>().mode, ComparatorMode::GreaterEq);
    ASSERT_TRUE(test_support::restoreJson(node, R"({"Comparator":{"mode":"Equal","threshold":-0.75}})").has_value());
    EXPECT_EQ(node.data<ComparatorData>().mode, ComparatorMode::Equal);
    EXPECT_EQ(node.data<ComparatorData>().threshold.value, -0.75f);
    // An unknown name and a number that matches no mode must fail with the same error.
    for (const char* bad : {R"({"Comparator":{"mode":"Bigger"}})", R"({"Comparator":{"mode":5}})"}) {
        const Status read = test_support::restoreJson(node, bad);
        ASSERT_FALSE(read.has_value()) << bad;
        EXPECT_EQ(read.error(), Error::InvalidEnumTag) << bad;
    }
    // Equal was set by the last good restore, so the two refused ones left the mode untouched.
    EXPECT_EQ(node.data<ComparatorData>().mode, ComparatorMode::Equal);
}

}  // namespace
}  // namespace graph::nodes::logic
