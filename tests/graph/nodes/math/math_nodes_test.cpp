// Add, Subtract, Multiply, Divide, Min / Max, Mod, Accumulator and Slope.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/registry/node_registry.h"
#include "graph/nodes/math/accumulator.h"
#include "graph/nodes/math/derivative.h"
#include "graph/nodes/math/min_max.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::math {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// A two-input node of `type` fed by two sources of `kind`, its output cabled to a sink.
struct TwoInputRig {
    // The harness comes first because the initializers of the three ids add nodes to it. Input 0
    // is operand A and input 1 is operand B, which matters for Subtract, Divide and Modulus.
    AudioNodeHarness h;
    uint16_t node, a, b;

    TwoInputRig(NodeType type, K kind) : node(h.addReal(type)), a(h.source(kind)), b(h.source(kind)) {
        h.connect(a, 0, node, 0);
        h.connect(b, 0, node, 1);
    }
    SignalDataPool& pool() { return h.graph.pool(); }
    // The tests feed the node by writing straight into a source's output buffer. Only the node
    // under test is processed, so what was written is what it reads.
    uint64_t in(uint16_t source) { return h.node(source).outputs[0].buffer_index; }
    uint64_t out() { return h.node(node).outputs[0].buffer_index; }
};

TEST(Arithmetic, IntegersSaturateAndDivideTowardZero) {
    // Sums and products clamp to the 16-bit range: 30000 + 10000 = 40000 gives 32767. Division
    // drops the fraction, so -7 / 2 gives -3 and not -4, and a zero divisor gives 0. The quotient
    // of -32768 and -1 is 32768, which does not fit; the rule for that one pair is -32768, not the
    // clamped 32767.
    const struct {
        NodeType type;
        int16_t a, b, out;
    } cases[] = {
        {NodeType::Add, 30000, 10000, 32767},     {NodeType::Add, -30000, -10000, -32768},
        {NodeType::Subtract, -30000, 10000, -32768}, {NodeType::Subtract, 5, 7, -2},
        {NodeType::Multiply, 200, 200, 32767},    {NodeType::Multiply, -200, 200, -32768},
        {NodeType::Multiply, -3, 4, -12},         {NodeType::Divide, 7, 2, 3},
        {NodeType::Divide, -7, 2, -3},            {NodeType::Divide, 5, 0, 0},
        {NodeType::Divide, -32768, -1, -32768},   {NodeType::Divide, 32767, -1, -32767},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nodeTypeTagName(c.type)) + " " + std::to_string(c.a) + ", " + std::to_string(c.b));
        TwoInputRig rig(c.type, K::Integer);
        std::fill_n(rig.pool().integer(rig.in(rig.a)), blockLength(), c.a);
        std::fill_n(rig.pool().integer(rig.in(rig.b)), blockLength(), c.b);
        rig.h.process(rig.node);
        EXPECT_EQ(rig.pool().integer(rig.out())[0], c.out);
        // The second frame checked is far from the first, which shows that the operation runs
        // along the block and not just at its start.
        EXPECT_EQ(rig.pool().integer(rig.out())[255], c.out);
    }
}

TEST(Arithmetic, FloatsAndGatesFollowTheirRules) {
    const float inf = std::numeric_limits<float>::infinity();
    // A divisor of zero, of either sign, gives 0 instead of an infinity. Dividing by infinity also
    // ends at 0, but by ordinary float arithmetic.
    const struct {
        NodeType type;
        float a, b, out;
    } floats[] = {
        {NodeType::Add, 0.25f, 0.5f, 0.75f}, {NodeType::Subtract, 0.25f, 0.5f, -0.25f},
        {NodeType::Multiply, -2.0f, 0.5f, -1.0f}, {NodeType::Divide, 1.0f, 4.0f, 0.25f},
        {NodeType::Divide, 1.0f, 0.0f, 0.0f}, {NodeType::Divide, 1.0f, -0.0f, 0.0f},
        {NodeType::Divide, 1.0f, inf, 0.0f},
    };
    for (const auto& c : floats) {
        SCOPED_TRACE(std::string(nodeTypeTagName(c.type)) + " " + std::to_string(c.b));
        TwoInputRig rig(c.type, K::Control);
        rig.h.fill(rig.pool().control(rig.in(rig.a)), c.a);
        rig.h.fill(rig.pool().control(rig.in(rig.b)), c.b);
        rig.h.process(rig.node);
        // The operands and results are exact in binary, so plain equality is enough here.
        EXPECT_EQ(rig.pool().control(rig.out())[9], c.out);
    }
    // Audio divides channel by channel, each with its own zero test.
    TwoInputRig audio(NodeType::Divide, K::Audio);
    // Left is 1 / 2 = 0.5 while right is 1 / 0 and gives 0. A single zero test shared by both
    // channels would spoil one of them.
    audio.h.fill(audio.pool().audio(audio.in(audio.a)), 1.0f, 1.0f);
    audio.h.fill(audio.pool().audio(audio.in(audio.b)), 2.0f, 0.0f);
    audio.h.process(audio.node);
    EXPECT_TRUE(test_support::blockIs(audio.pool().audio(audio.out()), 0.5f, 0.0f, 0.0f));

    // Gates over (A, B) = (0,0), (0,1), (1,0), (1,1).
    const struct {
        // On gates Add is OR, Subtract is A and not B, Multiply is AND, and Divide is NAND: low
        // only where both are high.
        NodeType type;
        std::vector<uint8_t> out;
    } gates[] = {
        {NodeType::Add, {0, 1, 1, 1}},
        {NodeType::Subtract, {0, 0, 1, 0}},
        {NodeType::Multiply, {0, 0, 0, 1}},
        {NodeType::Divide, {1, 1, 1, 0}},
    };
    for (const auto& g : gates) {
        SCOPED_TRACE(nodeTypeTagName(g.type));
        TwoInputRig rig(g.type, K::Gate);
        const uint8_t a[] = {0, 0, 1, 1}, b[] = {0, 1, 0, 1};
        // Four frames hold the whole truth table. The rest of the block is neither set nor
        // checked.
        std::copy_n(a, 4, rig.pool().gate(rig.in(rig.a)));
        std::copy_n(b, 4, rig.pool().gate(rig.in(rig.b)));
        rig.h.process(rig.node);
        const uint8_t* out = rig.pool().gate(rig.out());
        EXPECT_EQ(std::vector<uint8_t>(out, out + 4), g.out);
    }
}

TEST(Arithmetic, AddMergesNoteStreamsUpToTheBufferAndCountsTheRest) {
    TwoInputRig rig(NodeType::Add, K::Note);
    // Both streams use the same frames 0 to 199, and the pitch marks the source: 1 for A, 2 for B.
    // This lets the output show the order in which the streams were joined.
    for (uint16_t source : {rig.a, rig.b}) {
        NoteBuffer& notes = rig.pool().note(rig.in(source));
        notes.count = 0;
        for (int e = 0; e < 200; ++e) {
            notes.push({.frame = uint16_t(e), .kind = note_on, .pitch = uint8_t(source == rig.a ? 1 : 2), .velocity = 9});
        }
    }
    rig.h.process(rig.node);
    const NoteBuffer& out = rig.pool().note(rig.out());
    // A's 200 events all fit and leave room for 56 of B's. The other 144 of the 400 are counted in
    // `dropped`.
    EXPECT_EQ(out.count, 256);
    EXPECT_EQ(out.dropped, 144);
    EXPECT_EQ(out.events[199].pitch, 1);
    EXPECT_EQ(out.events[200].pitch, 2);  // B's first event follows A's last
    EXPECT_EQ(out.events[200].frame, 0);  // not re-sorted
    // Only Add takes notes.
    AudioNodeHarness h;
    // The refusal comes when the cable is made, before any processing, so Multiply never has to
    // deal with a note buffer.
    const auto refused = h.graph.connectPortsImpl(h.source(K::Note), 0, h.addReal(NodeType::Multiply), 0, false);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::IncompatiblePortTypes);
}

TEST(MinMax, PicksPerChannelUnderItsModulatedMode) {
    TwoInputRig rig(NodeType::MinMax, K::Audio);
    rig.h.fill(rig.pool().audio(rig.in(rig.a)), 0.2f, -0.9f);
    rig.h.fill(rig.pool().audio(rig.in(rig.b)), 0.5f, -0.1f);
    rig.h.process(rig.node);  // mode 0: minimum
    // Left is min(0.2, 0.5) and right is min(-0.9, -0.1). The sign counts, so -0.9 is the smaller
    // although its magnitude is larger.
    EXPECT_TRUE(test_support::blockIs(rig.pool().audio(rig.out()), 0.2f, -0.9f, 0.0f));
    min_max::MinMaxData& data = rig.h.node(rig.node).data<min_max::MinMaxData>();
    // Mode 1 is the maximum, and both channels now come from B.
    data.mode.value = 1;
    rig.h.process(rig.node);
    EXPECT_TRUE(test_support::blockIs(rig.pool().audio(rig.out()), 0.5f, -0.1f, 0.0f));
    // With no cable on the Mod input there is no modulated value to show, and NaN marks that.
    EXPECT_TRUE(std::isnan(data.mode.display));

    // The integer Mod input adds to the mode at frame 0; beyond the range it clamps.
    data.mode.value = 0;
    const uint16_t mod = rig.h.source(K::Integer);
    rig.h.connect(mod, 0, rig.node, min_max::input_mode_mod);
    // From a stored mode of 0, an input of 1 gives 1, and an input of 5 is clamped to 1. Both must
    // therefore choose the maximum and display 1.
    for (int16_t m : {int16_t(1), int16_t(5)}) {
        std::fill_n(rig.pool().integer(rig.h.node(mod).outputs[0].buffer_index), blockLength(), m);
        rig.h.process(rig.node);
        EXPECT_TRUE(test_support::blockIs(rig.pool().audio(rig.out()), 0.5f, -0.1f, 0.0f)) << m;
        EXPECT_EQ(data.mode.display, 1.0f);
    }

    // A NaN operand gives way to the other.
    TwoInputRig control(NodeType::MinMax, K::Control);
    control.h.fill(control.pool().control(control.in(control.a)), std::numeric_limits<float>::quiet_NaN());
    control.h.fill(control.pool().control(control.in(control.b)), 0.3f);
    control.h.process(control.node);
    // An ordinary comparison with NaN is false, so a bare `a < b ? a : b` would be right or wrong
    // depending on the operand order. Here the NaN is in A.
    EXPECT_EQ(control.pool().control(control.out())[0], 0.3f);
}

TEST(Modulus, RemainderTakesTheSignOfAAndIsZeroForZero) {
    const struct {
        // The remainder belongs to a quotient cut toward zero: -32768 = -4681 x 7 - 1, hence -1. A
        // zero divisor gives 0. The pair -32768, -1 has remainder 0, although its quotient does
        // not fit in 16 bits.
        int16_t a, b, out;
    } cases[] = {{7, 3, 1}, {-7, 3, -1}, {7, -3, 1}, {5, 0, 0}, {-32768, -1, 0}, {-32768, 7, -1}};
    for (const auto& c : cases) {
        TwoInputRig rig(NodeType::Modulus, K::Integer);
        std::fill_n(rig.pool().integer(rig.in(rig.a)), blockLength(), c.a);
        std::fill_n(rig.pool().integer(rig.in(rig.b)), blockLength(), c.b);
        rig.h.process(rig.node);
        EXPECT_EQ(rig.pool().integer(rig.out())[3], c.out) << c.a << " % " << c.b;
    }
}

TEST(Slope, RateOfChangeIsPerSecondAcrossBlocks) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::Derivative);
    const uint16_t src = h.source(K::Control);
    h.connect(src, 0, node, 0);
    float* in = h.controlOut(src);
    const uint64_t n = blockLength();
    for (int block = 0; block < 2; ++block) {
        // The ramp climbs 0.001 a frame and runs on from block to block. At 44,100 frames a second
        // that is 44.1 per second.
        for (uint64_t f = 0; f < n; ++f) in[f] = 0.001f * float(block * n + f);
        h.process(node);
        const float* out = h.controlOut(node);
        // Frame 0 is left out because in the first block it has no earlier ramp sample to compare
        // with. The node starts from a previous value of 0, as the fresh node below shows, so that
        // frame yields 0 and not 44.1.
        for (uint64_t f = 1; f < n; ++f) ASSERT_NEAR(out[f], 44.1f, 0.05f) << block << ":" << f;
        if (block == 1) {
            EXPECT_NEAR(out[0], 44.1f, 0.05f);  // against the previous block's last sample
        }
    }
    // A constant input gives one sample of c x rate after creation, then 0.
    const uint16_t fresh = h.addReal(NodeType::Derivative);
    h.connect(src, 0, fresh, 0);
    h.fill(in, 0.5f);
    h.process(fresh);
    // The step is measured from the initial 0: (0.5 - 0) x 44100 = 22050. From the next frame on
    // the difference is 0.
    EXPECT_EQ(h.controlOut(fresh)[0], 0.5f * 44100.0f);
    EXPECT_EQ(h.controlOut(fresh)[1], 0.0f);
}

// --- Accumulator --------------------------------------------------------------------------

using accumulator::AccumulatorData;
using accumulator::AccumulatorMode;

// The harness must be declared first, since the default initializers of the ids use it in
// declaration order. The mode and bounds are written straight into the node's data, and the count
// starts at 0.
struct AccumulatorRig {
    AudioNodeHarness h;
    uint16_t node = h.addReal(NodeType::Accumulator);
    uint16_t up = h.source(K::Gate), down = h.source(K::Gate), reset = h.source(K::Gate);

    AccumulatorRig(AccumulatorMode mode, int32_t lo, int32_t hi) {
        h.connect(up, 0, node, accumulator::input_up);
        h.connect(down, 0, node, accumulator::input_down);
        h.connect(reset, 0, node, accumulator::input_reset);
        data().mode = mode;
        data().lo.value = lo;
        data().hi.value = hi;
    }
    AccumulatorData& data() { return h.node(node).data<AccumulatorData>(); }
    uint8_t* gate(uint16_t source) { return h.graph.pool().gate(h.node(source).outputs[0].buffer_index); }
    const int16_t* out() { return h.graph.pool().integer(h.node(node).outputs[0].buffer_index); }
    // `edges` rising edges on `source`, two frames apart, in one block.
    void pulses(uint16_t source, int edges) {
        // The ones land on frames 1, 3, 5 and so on, with a low frame before each, so that every
        // one is a separate edge. Frame 0 stays low. `edges` must be at most half the block
        // length, and 0 leaves the gate silent.
        std::fill_n(gate(source), blockLength(), uint8_t(0));
        for (int e = 0; e < edges; ++e) gate(source)[2 * e + 1] = 1;
    }
    void quiet() {
        // The buffers keep what was written until it is overwritten, so pulses left in place would
        // be counted again in the next block.
        for (uint16_t s : {up, down, reset}) std::fill_n(gate(s), blockLength(), uint8_t(0));
    }
};

TEST(Accumulator, CountsEdgesWithinItsRangeByClampingOrWrapping) {
    const struct {
        // Wrapping over 0 to 8 has nine positions, so nine ups come back to 0 and one down from 0
        // lands on 8. When lo is above hi the range shrinks to lo alone. The widest bounds span
        // 2^32 values, one more than 32 bits can express, so the width cannot be held in a 32-bit
        // integer.
        const char* name;
        AccumulatorMode mode;
        int32_t lo, hi;
        int ups, downs;
        int16_t end;
    } cases[] = {
        {"wrap: nine ups from 0 return to 0", AccumulatorMode::Wrap, 0, 8, 9, 0, 0},
        {"wrap: one down from 0 gives 8", AccumulatorMode::Wrap, 0, 8, 0, 1, 8},
        {"clamp: ten ups stop at 8", AccumulatorMode::Clamp, 0, 8, 10, 0, 8},
        {"clamp: lo above hi gives lo", AccumulatorMode::Clamp, 5, 2, 3, 0, 5},
        {"wrap: lo above hi gives lo", AccumulatorMode::Wrap, 5, 2, 0, 2, 5},
        {"wrap within the widest stored bounds", AccumulatorMode::Wrap, INT32_MIN, INT32_MAX, 0, 1, -1},
        {"clamp at the widest stored bounds", AccumulatorMode::Clamp, INT32_MIN, INT32_MAX, 3, 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccumulatorRig rig(c.mode, c.lo, c.hi);
        rig.quiet();
        rig.pulses(rig.up, c.ups);
        // The ups get a block of their own before the downs, so the two do not mix within a block
        // and the order of counting is fixed.
        rig.h.process(rig.node);
        rig.quiet();
        rig.pulses(rig.down, c.downs);
        rig.h.process(rig.node);
        // The last frame holds the count after all the edges of the block.
        EXPECT_EQ(rig.out()[blockLength() - 1], c.end);
    }
    // At the ends of the widest bounds a step wraps or stops exactly; the output saturates.
    for (AccumulatorMode mode : {AccumulatorMode::Wrap, AccumulatorMode::Clamp}) {
        AccumulatorRig wide(mode, INT32_MIN, INT32_MAX);
        // Counting down to this bound from 0 would take about two billion edges, so the count is
        // set directly.
        wide.data().value = INT32_MIN;
        wide.quiet();
        wide.pulses(wide.down, 1);
        wide.h.process(wide.node);
        const bool wraps = mode == AccumulatorMode::Wrap;
        // One step down from the lowest bound reaches the highest when wrapping and stays put when
        // clamping. The stored count keeps its full 32 bits; only the 16-bit output is cut to
        // 32767 or -32768.
        EXPECT_EQ(wide.data().value, wraps ? INT32_MAX : INT32_MIN);
        EXPECT_EQ(wide.out()[blockLength() - 1], wraps ? 32767 : -32768);
    }
}

TEST(Accumulator, ResetComesFirstAndAnEdgeAcrossBlocksCountsOnce) {
    AccumulatorRig rig(AccumulatorMode::Clamp, 0, 8);
    rig.quiet();
    rig.pulses(rig.up, 4);
    rig.h.process(rig.node);
    EXPECT_EQ(rig.out()[blockLength() - 1], 4);

    rig.quiet();
    rig.gate(rig.reset)[10] = 1;
    // The count goes from 4 to 0 to 1 on this frame. Counting first and resetting afterwards would
    // leave 0.
    rig.gate(rig.up)[10] = 1;  // same sample: reset, then up
    // The gate is low again after frame 10, so this is a second edge and the count becomes 2.
    rig.gate(rig.up)[blockLength() - 1] = 1;  // rises on the last sample
    rig.h.process(rig.node);
    EXPECT_EQ(rig.out()[9], 4);
    EXPECT_EQ(rig.out()[10], 1);
    EXPECT_EQ(rig.out()[blockLength() - 1], 2);
    rig.quiet();
    // The node has to remember the gate's last level between blocks. If it started each block from
    // low, the high at frame 0 would count as a third up.
    std::fill_n(rig.gate(rig.up), blockLength(), uint8_t(1));  // still high: no new edge
    rig.h.process(rig.node);
    EXPECT_EQ(rig.out()[0], 2);

    // Unconnected inputs have no edges: the count holds.
    ASSERT_TRUE(rig.h.graph.disconnectPorts(rig.up, 0, rig.node, accumulator::input_up));
    // The buffer of `up` is still high throughout, but the node no longer reads it.
    rig.h.process(rig.node);
    EXPECT_EQ(rig.out()[blockLength() - 1], 2);
}

TEST(Accumulator, SavedRecordHoldsTheBoundsAndModeButNotTheCount) {
    AccumulatorRig rig(AccumulatorMode::Wrap, 0, 8);
    Node& node = rig.h.node(rig.node);
    // The mode is written by its name. The live count is left out, so a saved graph does not carry
    // it.
    EXPECT_EQ(test_support::savedJson(node), R"({"Accumulator":{"lo":0,"hi":8,"mode":"Wrap"}})");
    rig.data().value = 6;
    // The mode is also accepted as a number, here 0 for Clamp.
    ASSERT_TRUE(test_support::restoreJson(node, R"({"Accumulator":{"lo":-3,"hi":3,"mode":0}})").has_value());
    EXPECT_EQ(rig.data().mode, AccumulatorMode::Clamp);
    EXPECT_EQ(rig.data().lo.value, -3);
    // 6 lies outside the new range of -3 to 3. Restoring leaves it alone.
    EXPECT_EQ(rig.data().value, 6);  // the live count stays until the next step
    // An unknown mode name makes the restore fail with an error instead of falling back to a
    // default.
    const Status bad = test_support::restoreJson(node, R"({"Accumulator":{"mode":"Bounce"}})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), Error::InvalidEnumTag);
}

}  // namespace
}  // namespace graph::nodes::math
