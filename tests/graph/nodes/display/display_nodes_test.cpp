// The display nodes' processing: the scope's decimation, conversions, ring and stride,
// the phase scope's pairs, the light's hold time and the VU Meter's pass-through and
// peaks, with their saved records.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

#include "graph/nodes/display/display_nodes.h"
#include "graph/registry/node_registry.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::display {
namespace {

using test_support::AudioNodeHarness;

// A source node of the chosen kind wired to input 0 of a real Scope node. Members initialise in
// declaration order, so the source is added before the scope, and both exist when the constructor
// body connects them. The second harness argument is the block length: one process call handles
// 256 samples.
struct ScopeRig : AudioNodeHarness {
    uint16_t src;
    uint16_t scope = addReal(NodeType::Scope);
    explicit ScopeRig(SignalKind kind) : AudioNodeHarness(16, 256), src(source(kind)) { connect(src, 0, scope, 0); }
    ScopeData& data() { return node(scope).data<ScopeData>(); }
    // Sample i of the source holds i + base (audio and control).
    void ramp(float base) {
        // Only Audio and Control rigs may call this, because every kind other than Audio is looked
        // up in the control pool. For Audio only the left channel is written. The values stay in
        // the source's buffer, so later process calls read the same ramp again.
        const Port& out = node(src).outputs[0];
        float* samples = out.signalKind() == SignalKind::Audio ? graph.pool().audio(out.buffer_index).left
                                                               : graph.pool().control(out.buffer_index);
        for (uint64_t i = 0; i < blockLength(); ++i) samples[i] = base + float(i);
    }
};

// The table fits 4 / time_scale cut to a whole number, with 4 as the least: 4 / 0.5 = 8, 4 / 0.1 =
// 40, while 2.0 and 5.0 stay at 4. The float nearest 0.001 is slightly larger than 0.001, so that
// quotient lands just under 4000 and is cut to 3999.
TEST(Scope, TimeScaleSetsHowManySamplesApartItStores) {
    struct Case {
        float time_scale;
        uint64_t every;
    } cases[] = {{0.5f, 8}, {1.0f, 4}, {2.0f, 4}, {5.0f, 4}, {0.1f, 40}, {0.001f, 3999}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.time_scale);
        EXPECT_EQ(scopeDecimation(k.time_scale, 0.001f), k.every);
    }
    EXPECT_EQ(scopeDecimation(0.0f, 0.001f), 3999u) << "below the minimum counts as the minimum";

    ScopeRig rig(SignalKind::Control);
    rig.data().time_scale.value = 0.5f;
    rig.ramp(0);
    rig.process(rig.scope);
    const ScopeBuffer& b = rig.data().buffer;
    // At a time scale of 0.5 every 8th sample is stored, so a 256-sample block gives 256 / 8 = 32
    // entries, taken from samples 0, 8, ... 248.
    ASSERT_EQ(b.count, 32u);
    for (uint64_t i = 0; i < 32; ++i) EXPECT_EQ(b.ring[i], float(8 * i));
    rig.process(rig.scope);
    EXPECT_EQ(b.count, 64u);
    EXPECT_EQ(b.ring[32], 0.0f) << "the counter starts again with every block";
}

TEST(Scope, GateAndIntegerSamplesAreConvertedToFloats) {
    ScopeRig gate(SignalKind::Gate);
    uint8_t* g = gate.graph.pool().gate(gate.node(gate.src).outputs[0].buffer_index);
    // Samples 0 and 4 are the ones to set because the default time scale stores every 4th sample:
    // they land in ring slots 0 and 1. A gate is drawn as +0.8 when high and -0.8 when low.
    g[0] = 1;
    g[4] = 0;
    gate.process(gate.scope);
    EXPECT_EQ(gate.data().buffer.ring[0], 0.8f);
    EXPECT_EQ(gate.data().buffer.ring[1], -0.8f);

    ScopeRig integer(SignalKind::Integer);
    int16_t* v = integer.graph.pool().integer(integer.node(integer.src).outputs[0].buffer_index);
    // Integers are divided by 127 and not clamped, so 127 becomes 1.0 and -254 becomes -2.0.
    v[0] = 127;
    v[4] = -254;
    integer.process(integer.scope);
    EXPECT_EQ(integer.data().buffer.ring[0], 1.0f);
    EXPECT_EQ(integer.data().buffer.ring[1], -2.0f);
}

TEST(Scope, RingWrapsAtItsCapacityAndAnUnconnectedInputKeepsIt) {
    ScopeRig rig(SignalKind::Audio);
    rig.ramp(1);
    for (int block = 0; block < 32; ++block) rig.process(rig.scope);  // 64 stores a block
    const ScopeBuffer& b = rig.data().buffer;
    // 32 blocks of 64 stores fill the 2048 slots exactly. The count then stays at 2048 while the
    // write index wraps to 0, and the next block overwrites slots 0 to 63, leaving the index at
    // 64.
    EXPECT_EQ(b.count, 2048u);
    EXPECT_EQ(b.write_index, 0u);
    rig.process(rig.scope);
    EXPECT_EQ(b.count, 2048u);
    EXPECT_EQ(b.write_index, 64u);

    // A copy is needed because b refers to the live ring inside the node. Comparing with b itself
    // would hide any change made by the unconnected block.
    const std::vector<float> before(b.ring.begin(), b.ring.end());
    ASSERT_TRUE(rig.graph.disconnectPorts(rig.src, 0, rig.scope, 0).has_value());
    rig.process(rig.scope);
    EXPECT_EQ(b.write_index, 64u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), b.ring.begin()));
}

// The stride depends on what the scope showed before, not only on the present kind: audio on a
// fresh scope keeps 1, while audio that follows control gets 4.
TEST(Scope, StrideFollowsTheKindClassAndAudioFromTheStartKeepsOne) {
    ScopeRig audio(SignalKind::Audio);
    audio.process(audio.scope);
    EXPECT_EQ(audio.data().buffer.stride, 1u);

    ScopeRig rig(SignalKind::Control);
    rig.process(rig.scope);
    EXPECT_EQ(rig.data().buffer.stride, 8u);
    ASSERT_TRUE(rig.graph.disconnectPorts(rig.src, 0, rig.scope, 0).has_value());
    const uint16_t audio_src = rig.source(SignalKind::Audio);
    rig.connect(audio_src, 0, rig.scope, 0);
    rig.process(rig.scope);
    EXPECT_EQ(rig.data().buffer.stride, 4u);
}

TEST(Scope, RefusesKindsItCannotShowAndSavesItsTimeScale) {
    AudioNodeHarness h(16, 256);
    const uint16_t notes = h.source(SignalKind::Note);
    const uint16_t scope = h.addReal(NodeType::Scope);
    // The graph's own connect call is used here so that its error can be read. A Note output is
    // refused with IncompatiblePortTypes.
    EXPECT_EQ(h.graph.connectPortsImpl(notes, 0, scope, 0, false).error(), Error::IncompatiblePortTypes);

    h.node(scope).data<ScopeData>().time_scale.value = 0.25f;
    EXPECT_EQ(test_support::savedJson(h.node(scope)), R"({"Scope":{"time_scale":0.25}})");
    // Restoring into a second scope proves that the 2 comes from the record and not from the value
    // set on the first one. The record holds a whole number, which must load into the float field.
    const uint16_t copy = h.addReal(NodeType::Scope);
    ASSERT_TRUE(test_support::restoreJson(h.node(copy), R"({"Scope":{"time_scale":2}})"));
    EXPECT_EQ(h.node(copy).data<ScopeData>().time_scale.value, 2.0f);
}

TEST(PhaseScope, KeepsOnePairInSixteenWithTheCounterRunningAcrossBlocks) {
    AudioNodeHarness h(16, 256);
    const uint16_t src = h.source();
    const uint16_t scope = h.addReal(NodeType::PhaseScope);
    h.connect(src, 0, scope, 0);
    const AudioBuffer in = h.audioOut(src);
    PhaseScopeData& d = h.node(scope).data<PhaseScopeData>();
    const uint64_t frames = h.graph.pool().blockLength();
    uint64_t frame = 0;
    for (int block = 0; block < 3; ++block) {
        for (uint64_t i = 0; i < frames; ++i, ++frame) {
            in.left[i] = float(frame);
            // The right channel is the negated left, so x and y swapped or taken from different
            // frames would fail the comparison below.
            in.right[i] = -float(frame);
        }
        h.process(scope);
    }
    // Pairs at frames 15, 31, 47, ... of the three blocks together.
    const uint64_t pairs = std::min<uint64_t>(3 * frames / 16, xy_trace_points);
    ASSERT_EQ(d.trace.headers[0].count, pairs);
    for (uint64_t k = 0; k < pairs; ++k) {
        EXPECT_EQ(d.trace.points[0].x[k], float(16 * k + 15));
        EXPECT_EQ(d.trace.points[0].y[k], -float(16 * k + 15));
    }
    EXPECT_EQ(d.trace.headers[1].count, 0u);
    EXPECT_EQ(d.trace.headers[2].count, 0u);
    EXPECT_EQ(test_support::savedJson(h.node(scope)), R"({"PhaseScope":{}})");
}

TEST(Light, StaysLitForItsDecayInWholeBlocksAfterTheLastHighBlock) {
    const float rate = engine_sample_rate.load();
    // The decay is counted in blocks, so the expected numbers hold only at a known rate. The rate
    // is a global shared with other tests, which is why the old value is kept and stored again on
    // the last line.
    engine_sample_rate.store(44100.0f);
    AudioNodeHarness h(16, 256);
    const uint16_t src = h.source(SignalKind::Gate);
    const uint16_t light = h.addReal(NodeType::Light);
    h.connect(src, 0, light, 0);
    uint8_t* gate = h.graph.pool().gate(h.node(src).outputs[0].buffer_index);
    const LightData& d = h.node(light).data<LightData>();
    // One high sample anywhere in the block is enough to light it.
    gate[100] = 1;
    h.process(light);
    EXPECT_TRUE(d.state);
    gate[100] = 0;
    // At 44100 Hz a 256-sample block lasts about 5.8 ms. 17 blocks are 98.7 ms and 18 are 104.5
    // ms, so the default decay runs out between the two.
    for (int block = 1; block <= 17; ++block) {
        h.process(light);
        EXPECT_TRUE(d.state) << "block " << block;
    }
    h.process(light);
    EXPECT_FALSE(d.state) << "18th block";

    gate[3] = 3;  // high by its lowest bit, but the light wants a 1
    h.process(light);
    EXPECT_FALSE(d.state);

    gate[3] = 1;
    // This block lights the lamp again. If disconnecting let the decay run, the lamp would still
    // be lit one block later.
    h.process(light);
    ASSERT_TRUE(h.graph.disconnectPorts(src, 0, light, 0).has_value());
    h.process(light);
    EXPECT_FALSE(d.state) << "unconnected: off at once";
    engine_sample_rate.store(rate);
}

TEST(Light, SavedStateAndDecayAreRestored) {
    AudioNodeHarness h(16, 256);
    const uint16_t src = h.source(SignalKind::Gate);
    const uint16_t light = h.addReal(NodeType::Light);
    ASSERT_TRUE(test_support::restoreJson(h.node(light), R"({"Light":{"state":true,"decay_time_ms":250}})"));
    const LightData& d = h.node(light).data<LightData>();
    EXPECT_TRUE(d.state);
    EXPECT_EQ(d.decay_time_ms, 250.0f);
    h.connect(src, 0, light, 0);
    h.process(light);
    EXPECT_TRUE(d.state) << "a loaded light starts lit and waits for its decay";
    EXPECT_EQ(test_support::savedJson(h.node(light)), R"({"Light":{"state":true,"decay_time_ms":250}})");
    EXPECT_FALSE(test_support::restoreJson(h.node(light), R"({"Light":{"decay_time_ms":"nan"}})"));
}

TEST(VuMeter, PassesAudioBitForBitAndRaisesPeaksUntilTaken) {
    AudioNodeHarness h(16, 64);
    const uint16_t src = h.source();
    const uint16_t vu = h.addReal(NodeType::VuMeter);
    VuMeterData& d = h.node(vu).data<VuMeterData>();
    const AudioBuffer out = h.audioOut(vu);

    // The output is first filled with 9 so that a node that wrote nothing could not pass for
    // silence.
    h.fill(out, 9, 9);
    // Peaks are kept as the bit patterns of floats in uint32_t, so each access has to convert with
    // bit_cast. The second index is the channel, 0 for left and 1 for right.
    d.peaks[0][0] = std::bit_cast<uint32_t>(0.3f);
    h.process(vu);
    // Silence is one channel: the output is read as the pool points it now.
    EXPECT_TRUE(test_support::blockIs(h.audioOut(vu), 0, 0, 0)) << "unconnected: silence";
    EXPECT_EQ(d.peaks[0][0], std::bit_cast<uint32_t>(0.3f)) << "and the peaks untouched";
    d.peaks[0][0] = 0;

    h.connect(src, 0, vu, 0);
    const AudioBuffer in = h.audioOut(src);
    for (uint64_t i = 0; i < 64; ++i) {
        // At i = 0 the sine is 0 and the sample is 1e-39, a subnormal that a flush to zero would
        // change. The right channel starts with -0.0. Both would slip past a looser comparison
        // than the memcmp below, which also copes with the NaN, as a NaN never equals itself.
        in.left[i] = 0.5f * std::sin(float(i)) + 1e-39f;
        in.right[i] = -0.125f * float(i % 3);
    }
    // The sine samples stay just below 0.5 in size, so this one sets the left peak. Being
    // negative, it also shows that the peak is taken from the absolute value.
    in.left[7] = -0.5f;
    in.right[9] = -0.25f;
    in.right[10] = std::nanf("");
    h.process(vu);
    EXPECT_EQ(std::memcmp(out.left, in.left, 64 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(out.right, in.right, 64 * sizeof(float)), 0);
    EXPECT_EQ(std::bit_cast<float>(d.peaks[0][0]), 0.5f);
    EXPECT_EQ(std::bit_cast<float>(d.peaks[0][1]), 0.25f) << "NaN ignored";

    h.fill(in, 0.1f, 0.1f);
    h.process(vu);
    EXPECT_EQ(std::bit_cast<float>(d.peaks[0][0]), 0.5f) << "a lower block leaves the peak";
    // Reading and clearing in one atomic step is how a peak is taken. With a separate read and
    // store, a peak raised between the two would be lost.
    std::atomic_ref<uint32_t>(d.peaks[0][0]).exchange(0);
    h.process(vu);
    EXPECT_EQ(std::bit_cast<float>(d.peaks[0][0]), 0.1f) << "taken, it rises again from 0";
    EXPECT_EQ(test_support::savedJson(h.node(vu)), R"({"VuMeter":{}})");
}

TEST(DisplayNodes, AddAndRemoveLeaveThePoolAsItWas) {
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::Scope, 50, SignalKind::Gate);
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::PhaseScope, 50);
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::VuMeter, 50);
}

}  // namespace
}  // namespace graph::nodes::display
