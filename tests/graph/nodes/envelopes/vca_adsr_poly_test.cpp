/*
 * Drives a polyphonic envelope amplifier block by block and checks its voice states, its output
 * list and its use of pool buffers. PolyFixture plugs an audio list and a gate list into the node;
 * a test writes gate bytes with setGate, advances time with run, then reads a voice's state or its
 * last sample. The audio is a constant 1 on the left channel, so a left output sample is the
 * envelope level itself. Expected levels are counted in frames: a block is 256, and attack, decay
 * and release take 441 each. The last test instead creates nodes in a nearly full pool.
 */
#include "graph/nodes/envelopes/vca_adsr_poly.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/audio_node_harness.h"
#include "support/pool_fixture.h"

namespace graph::nodes::envelopes::vca_adsr_poly {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// An audio list of `voices` constant-1 buffers and a gate list of `gates` buffers
// whose bytes a test sets.
struct PolyFixture {
    AudioNodeHarness h;
    uint16_t audio_src = 0, gate_src = 0, poly = 0;
    std::vector<uint64_t> gate_buffers;

    PolyFixture(uint8_t voices, uint8_t gates) {
        poly = h.addReal(NodeType::VcaAdsrPoly);
        Data& data = h.node(poly).data<Data>();
        data.attack_time.value = 0.01f;  // 441 frames
        data.decay_time.value = 0.01f;
        data.sustain_level.value = 0.5f;
        data.release_time.value = 0.01f;
        audio_src = h.source(K::AudioList);
        ListBuffer& in = list(audio_src);
        in.reset();
        for (uint8_t i = 0; i < voices; ++i) {
            const uint64_t index = *h.graph.pool().allocateBuffer(K::Audio);
            h.fill(h.graph.pool().audio(index), 1.0f, -1.0f);
            in.rows[0].elements[i] = uint16_t(index);
        }
        in.element_count = voices;
        h.connect(audio_src, 0, poly, input_in);
        gate_src = h.source(K::GateList);
        ListBuffer& g = list(gate_src);
        g.reset();
        for (uint8_t i = 0; i < gates; ++i) {
            // The list element is only an index into the pool. The index is kept here as well so
            // that setGate can find the bytes of that element later.
            gate_buffers.push_back(*h.graph.pool().allocateBuffer(K::Gate));
            g.rows[0].elements[i] = uint16_t(gate_buffers.back());
        }
        g.element_count = gates;
        h.connect(gate_src, 0, poly, input_gate);
    }

    // Works for a source and for poly alike, since both carry their list on output 0. A source's
    // list is what poly reads, and poly's list is its result.
    ListBuffer& list(uint16_t id) { return h.graph.pool().list(h.node(id).outputs[0].buffer_index); }
    // Fills the whole block, so an edge can fall only on a block boundary, and the level then
    // holds for every later block until the next call.
    void setGate(size_t element, bool high) {
        uint8_t* g = h.graph.pool().gate(gate_buffers[element]);
        for (uint64_t f = 0; f < blockLength(); ++f) g[f] = high;
    }
    // Runs `blocks` blocks; returns the last frame of voice v.
    void run(int blocks) {
        for (int b = 0; b < blocks; ++b) h.process(poly);
    }
    float last(uint8_t v) { return h.graph.pool().audio(list(poly).rows[0].elements[v]).left[blockLength() - 1]; }
    Voice& voice(uint8_t v) { return h.node(poly).data<Data>().voices[v]; }
};

TEST(VcaAdsrPoly, HeldGateReachesOneThenSustainsAndGatesMapToVoices) {
    struct Case {
        const char* name;
        uint8_t gates;
        std::vector<EnvelopeStage> stages;  // of voices 0 to 3 after 20 blocks high
    };
    const Case cases[] = {
        {"one gate drives all", 1, {EnvelopeStage::sustain, EnvelopeStage::sustain, EnvelopeStage::sustain,
                                    EnvelopeStage::sustain}},
        {"two gates: voices 2 and 3 read low", 2,
         {EnvelopeStage::sustain, EnvelopeStage::sustain, EnvelopeStage::idle, EnvelopeStage::idle}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyFixture fx(4, c.gates);
        for (uint8_t g = 0; g < c.gates; ++g) fx.setGate(g, true);
        fx.run(1);
        // Frame 99 is the 100th of the attack. The level steps before the sample is written, so
        // the first frame is already 1/441 and not 0.
        EXPECT_NEAR(fx.h.graph.pool().audio(fx.h.node(fx.poly).data<Data>().voice_buffers[0]).left[99], 100.0f / 441.0f,
                    1e-4f);
        fx.run(19);
        // After 5120 frames a gated voice has long passed the 882 of attack and decay and holds
        // its sustain level, while an ungated one never left 0. Both are constant, so they are
        // compared without a tolerance.
        for (uint8_t v = 0; v < 4; ++v) {
            EXPECT_EQ(fx.voice(v).stage, c.stages[v]) << "voice " << int(v);
            EXPECT_EQ(fx.last(v), c.stages[v] == EnvelopeStage::sustain ? 0.5f : 0.0f) << "voice " << int(v);
        }
    }
}

TEST(VcaAdsrPoly, RetriggerInReleaseStartsTheAttackFromTheCurrentLevel) {
    PolyFixture fx(1, 1);
    fx.setGate(0, true);
    fx.run(10);
    fx.setGate(0, false);
    fx.h.process(fx.poly);  // 256 of 441 release frames
    // The release falls from the sustain level, so about 0.5 * (1 - 256/441) = 0.21 is left. The
    // next attack must climb from there, to about 0.21 + 0.58 * 0.79 = 0.67 after one block;
    // starting from 0 would make the output jump down.
    const float level = fx.voice(0).level;
    ASSERT_GT(level, 0.1f);
    fx.setGate(0, true);
    fx.h.process(fx.poly);
    EXPECT_EQ(fx.voice(0).attack_start_level, level);
    // Still the full attack time to reach 1: after 256 frames it is part way.
    EXPECT_NEAR(fx.voice(0).level, level + (256.0f / 441.0f) * (1.0f - level), 1e-3f);
}

TEST(VcaAdsrPoly, OutputIsTheNodesOwnBuffersAndVoicesKeepStateWhileTheListShrinks) {
    PolyFixture fx(4, 4);
    for (uint8_t g = 0; g < 4; ++g) fx.setGate(g, true);
    fx.run(1);
    const Data& data = fx.h.node(fx.poly).data<Data>();
    const ListBuffer& in = fx.list(fx.audio_src);
    ASSERT_EQ(fx.list(fx.poly).element_count, 4);
    for (uint8_t v = 0; v < 4; ++v) {
        EXPECT_EQ(fx.list(fx.poly).rows[0].elements[v], data.voice_buffers[v]);
        // Writing into the input's buffers would change the sound for anything else that reads
        // that list.
        EXPECT_NE(fx.list(fx.poly).rows[0].elements[v], in.rows[0].elements[v]);
    }
    const float voice3 = fx.voice(3).level;
    // Shortening the list in place drops voices 2 and 3 without unplugging anything. The three
    // blocks that follow would carry a running voice through its decay to 0.5, so an unchanged
    // level proves that voice 3 was not stepped.
    fx.list(fx.audio_src).element_count = 2;
    fx.run(3);
    EXPECT_EQ(fx.list(fx.poly).element_count, 2);
    EXPECT_EQ(fx.voice(3).level, voice3);  // untouched while outside the list
    fx.list(fx.audio_src).element_count = 4;
    fx.run(1);
    // It resumed its attack at frame 256 of 441 and is now 71 frames into the decay.
    EXPECT_NEAR(voice3, 256.0f / 441.0f, 1e-3f);
    EXPECT_NEAR(fx.voice(3).level, 1.0f - 0.5f * 71.0f / 441.0f, 1e-3f);
}

TEST(VcaAdsrPoly, UnpluggedGateReleasesAndUnpluggedInputGivesAnEmptyList) {
    PolyFixture fx(2, 1);
    fx.setGate(0, true);
    // Five blocks bring the voices to sustain. The single block after unplugging covers 256 of the
    // 441 release frames, so the stage is still release and not yet idle.
    fx.run(5);
    ASSERT_TRUE(fx.h.graph.disconnectPorts(fx.gate_src, 0, fx.poly, input_gate).has_value());
    fx.h.process(fx.poly);
    EXPECT_EQ(fx.voice(0).stage, EnvelopeStage::release);
    ASSERT_TRUE(fx.h.graph.disconnectPorts(fx.audio_src, 0, fx.poly, input_in).has_value());
    fx.h.process(fx.poly);
    EXPECT_EQ(fx.list(fx.poly).element_count, 0);
}

TEST(VcaAdsrPoly, VoiceBuffersGoBackToThePoolOnRemovalAndOnAFailedInit) {
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::VcaAdsrPoly, 200);

    // Taking buffers until 10 are left leaves too few for the node's voices, so createNode has to
    // fail.
    AudioNodeHarness h(16, 40);  // 20 usable audio buffers
    std::vector<uint64_t> held;
    while (h.freeCount(BufferFamily::Audio) > 10) held.push_back(*h.graph.pool().allocateBuffer(K::Audio));
    // Counted after the pool is filled and before the node is made, so equal counts at the end
    // mean the failed init kept nothing.
    const auto before = h.freeCounts();
    const uint16_t id = h.graph.reserveNodeId(NodeType::VcaAdsrPoly);
    const Status made = h.graph.createNode(id, NodeType::VcaAdsrPoly);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfBuffers);
    EXPECT_EQ(h.graph.findNode(id), nullptr);
    EXPECT_EQ(h.freeCounts(), before);
}

}  // namespace
}  // namespace graph::nodes::envelopes::vca_adsr_poly
