#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/nodes/audio_effects_general/gain.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

namespace gc = global_context;
namespace gain = nodes::audio_effects_general::gain;
namespace mixer = nodes::mixers::mixer;
namespace osc = nodes::oscillators::multi_waveform_osc;
using test_support::GraphFixture;
using K = SignalKind;

// One patch built twice, once with storage sharing and once without; every block the
// two must agree bit for bit wherever a sample can be seen.
//
//   osc -> g0 -> g1 -> ... -> g29 -> out (a test node: reads as any other type does)
//                 g4 -> m (Mixer, with g12; read later by g20's Mixer branch)
//                 g9 -> tap (a test node reading a middle Gain)
struct Patch {
    GraphFixture fx{96, 200};
    std::vector<uint16_t> gains;
    uint16_t osc = 0, out = 0, tap = 0, mix = 0, after_mix = 0;

    explicit Patch(bool sharing) {
        Graph& g = fx.graph;
        g.setAudioSharing(sharing);
        osc = fx.addReal(NodeType::WaveformOsc);
        uint16_t previous = osc;
        for (int k = 0; k < 30; ++k) {
            const uint16_t id = fx.addReal(NodeType::Gain);
            fx.node(id).data<gain::Data>().level.value = 0.5f + 0.03f * float(k);
            EXPECT_TRUE(g.connectPortsImpl(previous, 0, id, gain::input_in, false));
            gains.push_back(id);
            previous = id;
        }
        out = fx.add({K::Audio}, {});
        tap = fx.add({K::Audio}, {});
        mix = fx.addReal(NodeType::Mixer);
        after_mix = fx.addReal(NodeType::Gain);
        EXPECT_TRUE(g.connectPortsImpl(previous, 0, out, 0, false));
        EXPECT_TRUE(g.connectPortsImpl(gains[9], 0, tap, 0, false));
        EXPECT_TRUE(g.connectPortsImpl(gains[4], 0, mix, 0, false));
        EXPECT_TRUE(g.connectPortsImpl(gains[12], 0, mix, 1, false));
        EXPECT_TRUE(g.connectPortsImpl(mix, 0, after_mix, gain::input_in, false));
        g.paused.store(0);
        g.process();  // resume
    }

    // Both channels of audio buffer `index` as they stand.
    std::vector<float> samples(uint64_t index) {
        const uint64_t n = fx.graph.pool().blockLength();
        const AudioBuffer b = fx.graph.pool().audio(index);
        std::vector<float> both(b.left, b.left + n);
        both.insert(both.end(), b.right, b.right + n);
        return both;
    }
    std::vector<float> output(uint16_t id) { return samples(fx.node(id).outputs[0].buffer_index); }
    // What a node reading `id`'s output sees while it runs (the test nodes do nothing,
    // so read the buffer their input names right after the block: it is pinned).
    std::vector<float> seenBy(uint16_t reader) { return samples(fx.node(reader).inputs[0].buffer_index); }
};

class AudioSharingTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_sample_rate.store(44100.0f);
        ASSERT_TRUE(gc::initBuffers().has_value());
        gc::transport_state.store(gc::transport_play);
        gc::transport_reset_request.store(0);
        gc::timeline_seek_request.store(0);
    }
    void TearDown() override { gc::deinitBuffers(); }
};

TEST_F(AudioSharingTest, AChainOfGainsWritesFewStoragesAndEverySeenSampleIsUnchanged) {
    Patch shared(true), plain(false);
    for (int block = 0; block < 4; ++block) {
        shared.fx.graph.process();
        plain.fx.graph.process();
        SCOPED_TRACE(block);
        const std::vector<float> heard = plain.seenBy(plain.out);
        EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), [](float x) { return x != 0.0f; }));
        EXPECT_EQ(shared.seenBy(shared.out), heard);
        EXPECT_EQ(shared.seenBy(shared.tap), plain.seenBy(plain.tap));
        EXPECT_EQ(shared.output(shared.after_mix), plain.output(plain.after_mix));
    }
    // The chain's inner outputs share a handful of storages; the ones a test node reads
    // and the last Gain keep their own.
    const AudioSharing& sharing = shared.fx.graph.audioSharing();
    EXPECT_GT(sharing.sharedCount(), 20u);
    EXPECT_EQ(plain.fx.graph.audioSharing().sharedCount(), 0u);
    std::set<const float*> storages;
    for (size_t k = 13; k < 29; ++k) {
        storages.insert(shared.fx.graph.pool().audio(shared.fx.node(shared.gains[k]).outputs[0].buffer_index).left);
    }
    EXPECT_LE(storages.size(), 3u);
    // Outputs read by a node of another type keep storage no other output uses.
    auto storageOf = [&](uint16_t id) {
        return shared.fx.graph.pool().audio(shared.fx.node(id).outputs[0].buffer_index).left;
    };
    for (uint16_t pinned : {shared.gains[9], shared.gains[29]}) {
        for (uint16_t other : shared.gains) {
            if (other != pinned) {
                EXPECT_NE(storageOf(other), storageOf(pinned)) << other << " shares with " << pinned;
            }
        }
    }
}

// Oscillators run side by side in runs of up to 64, each run followed by the Mixers that
// read it: a later run's outputs take the storage of an earlier run's once its Mixers have
// read it, and no oscillator's output is overwritten before its Mixer has read it.
TEST_F(AudioSharingTest, RunsOfOscillatorsShareStorageWithEarlierRuns) {
    constexpr int oscillators = 150;  // three runs, the last a short one
    struct Bank {
        GraphFixture fx{400, 600};
        std::vector<uint16_t> oscs;
        uint16_t out = 0;
        explicit Bank(bool sharing) {
            Graph& g = fx.graph;
            g.setAudioSharing(sharing);
            // Each oscillator's Freq from a test node whose control buffer holds its own
            // value; a Mixer for each eight, made before them, as a user builds a patch.
            std::vector<uint16_t> level;
            uint16_t m = 0;
            for (int k = 0; k < oscillators; ++k) {
                if (k % mixer::mixer_channels == 0) {
                    m = fx.addReal(NodeType::Mixer);
                    level.push_back(m);
                }
                const uint16_t freq = fx.add({}, {K::Control});
                const uint16_t o = fx.addReal(NodeType::WaveformOsc);
                fx.node(o).data<osc::Data>().waveform =
                    k % 3 == 2 ? nodes::oscillators::OscWaveform::Saw : nodes::oscillators::OscWaveform::Sine;
                EXPECT_TRUE(g.connectPortsImpl(freq, 0, o, osc::input_freq, false));
                float* values = g.pool().control(fx.node(freq).outputs[0].buffer_index);
                std::fill(values, values + max_block_length, 0.2f + 0.004f * float(k));
                const uint8_t channel = uint8_t(k % mixer::mixer_channels);
                fx.node(m).data<mixer::Data>().volumes[channel].value = 0.1f + 0.11f * float(channel);
                EXPECT_TRUE(g.connectPortsImpl(o, 0, m, channel, false));
                oscs.push_back(o);
            }
            for (int depth = 1; level.size() > 1; ++depth) {
                std::vector<uint16_t> next;
                for (size_t first = 0; first < level.size(); first += mixer::mixer_channels) {
                    const uint16_t top = fx.addReal(NodeType::Mixer);
                    auto& data = fx.node(top).data<mixer::Data>();
                    for (size_t i = 0; i < mixer::mixer_channels && first + i < level.size(); ++i) {
                        data.volumes[i].value = 0.1f + 0.11f * float(i) + 0.01f * float(depth);
                        EXPECT_TRUE(g.connectPortsImpl(level[first + i], 0, top, uint8_t(i), false));
                    }
                    next.push_back(top);
                }
                level = next;
            }
            out = fx.add({K::Audio}, {});
            EXPECT_TRUE(g.connectPortsImpl(level[0], 0, out, 0, false));
            g.paused.store(0);
            g.process();  // resume
        }
        std::vector<float> heard() {
            const uint64_t n = fx.graph.pool().blockLength();
            const AudioBuffer b = fx.graph.pool().audio(fx.node(out).inputs[0].buffer_index);
            std::vector<float> both(b.left, b.left + n);
            both.insert(both.end(), b.right, b.right + n);
            return both;
        }
    };
    Bank shared(true), plain(false);
    for (int block = 0; block < 4; ++block) {
        shared.fx.graph.process();
        plain.fx.graph.process();
        const std::vector<float> expected = plain.heard();
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](float x) { return x != 0.0f; }));
        EXPECT_EQ(shared.heard(), expected) << "block " << block;
    }
    const std::span<const uint8_t> runs = shared.fx.graph.executionRuns();
    EXPECT_TRUE(std::any_of(runs.begin(), runs.end(), [](uint8_t r) { return r > 1; })) << "the oscillators ran alone";
    std::set<const float*> storages;
    for (uint16_t o : shared.oscs)
        storages.insert(shared.fx.graph.pool().audio(shared.fx.node(o).outputs[0].buffer_index).left);
    EXPECT_LT(storages.size(), size_t(oscillators) / 2) << "later runs took storage of their own";
}

TEST_F(AudioSharingTest, EditsRemakeTheSharingBeforeTheNextBlock) {
    Patch shared(true), plain(false);
    auto both = [&](auto edit) {
        edit(shared);
        edit(plain);
    };
    auto compare = [&](int blocks) {
        for (int block = 0; block < blocks; ++block) {
            shared.fx.graph.process();
            plain.fx.graph.process();
            EXPECT_EQ(shared.seenBy(shared.out), plain.seenBy(plain.out));
            EXPECT_EQ(shared.seenBy(shared.tap), plain.seenBy(plain.tap));
        }
    };
    compare(2);
    // The tap moves to a Gain whose output was shared: from the next block on it reads
    // that Gain's samples, not whatever else used the storage.
    both([](Patch& p) {
        ASSERT_TRUE(p.fx.graph.disconnectPorts(p.gains[9], 0, p.tap, 0).has_value());
        ASSERT_TRUE(p.fx.graph.connectPortsImpl(p.gains[17], 0, p.tap, 0, false));
    });
    compare(3);
    // A Gain leaves the middle of the chain; the rest is joined up again.
    both([](Patch& p) {
        ASSERT_TRUE(p.fx.graph.disconnectPorts(p.gains[21], 0, p.gains[22], gain::input_in).has_value());
        ASSERT_TRUE(p.fx.graph.connectPortsImpl(p.gains[20], 0, p.gains[22], gain::input_in, false));
    });
    compare(3);
    // Turning sharing off keeps every sample.
    shared.fx.graph.setAudioSharing(false);
    compare(2);
    EXPECT_EQ(shared.fx.graph.audioSharing().sharedCount(), 0u);
}

TEST_F(AudioSharingTest, AnOutputReadThroughAnAudioListKeepsItsStorage) {
    // g0 feeds the chain and also a Gain Poly, whose list input holds g0's buffer; the
    // Gain Poly runs after the chain has moved on.
    std::vector<uint16_t> chain;
    auto build = [&](GraphFixture& fx, bool sharing) {
        fx.graph.setAudioSharing(sharing);
        std::vector<uint16_t> ids{fx.addReal(NodeType::WaveformOsc)};
        for (int k = 0; k < 8; ++k) {
            ids.push_back(fx.addReal(NodeType::Gain));
            EXPECT_TRUE(fx.graph.connectPortsImpl(ids[k], 0, ids.back(), gain::input_in, false));
        }
        const uint16_t poly = fx.addReal(NodeType::GainPoly);
        EXPECT_TRUE(fx.graph.connectPortsImpl(ids[1], 0, poly, gain::input_in, false));
        fx.graph.paused.store(0);
        fx.graph.process();  // resume
        if (sharing) chain = ids;
        return poly;
    };
    GraphFixture a{32, 200}, b{32, 200};
    const uint16_t poly_a = build(a, true), poly_b = build(b, false);
    auto voice = [](GraphFixture& fx, uint16_t poly) {
        const uint64_t n = fx.graph.pool().blockLength();
        const uint64_t index = fx.node(poly).data<gain::PolyData>().voice_buffers[0];
        const AudioBuffer v = fx.graph.pool().audio(index);
        return std::vector<float>(v.left, v.left + n);
    };
    for (int block = 0; block < 3; ++block) {
        a.graph.process();
        b.graph.process();
        const std::vector<float> expected = voice(b, poly_b);
        EXPECT_TRUE(std::any_of(expected.begin(), expected.end(), [](float x) { return x != 0.0f; }));
        EXPECT_EQ(voice(a, poly_a), expected) << "block " << block;
    }
    EXPECT_GT(a.graph.audioSharing().sharedCount(), 0u);
    auto storageOf = [&](uint16_t id) { return a.graph.pool().audio(a.node(id).outputs[0].buffer_index).left; };
    for (size_t k = 2; k < chain.size(); ++k) EXPECT_NE(storageOf(chain[k]), storageOf(chain[1])) << k;
}

TEST_F(AudioSharingTest, ALoopBreakerNewlyReadingASharedOutputStartsFromSilence) {
    // The Feedback node's process ignores its input in the order, so it reads g1 before
    // g1 runs: the samples g1 wrote in the block before. g1's storage went on to carry
    // later Gains' outputs until the cable came, so those samples are gone: the first
    // block reads silence (not another Gain's audio), every later one exactly what g1
    // wrote the block before.
    Patch p(true);
    for (int block = 0; block < 3; ++block) p.fx.graph.process();
    const uint16_t feedback = p.fx.addReal(NodeType::Feedback);
    ASSERT_TRUE(p.fx.graph.connectPortsImpl(p.gains[1], 0, feedback, 0, false));
    p.fx.graph.process();
    const std::vector<float> first = p.output(feedback);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float x) { return x == 0.0f; }));
    for (int block = 0; block < 3; ++block) {
        const std::vector<float> before = p.output(p.gains[1]);
        EXPECT_TRUE(std::any_of(before.begin(), before.end(), [](float x) { return x != 0.0f; }));
        p.fx.graph.process();
        EXPECT_EQ(p.output(feedback), before) << "block " << block;
    }
}

}  // namespace
}  // namespace graph
