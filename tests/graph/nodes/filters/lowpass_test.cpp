// The polyphonic lowpass: per-voice parameter reading from control lists, one filter
// per voice with its own state and buffer, and its pool use.
#include "graph/nodes/filters/lowpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "graph/node_registry.h"
#include "graph/nodes/filters/filter_rig.h"
#include "support/pool_fixture.h"

namespace graph::nodes::filters::lowpass {
namespace {

using namespace test;
using test_support::AudioNodeHarness;
using K = SignalKind;

// A control list in a pool: one constant buffer per value, all in row 0.
struct ControlList {
    ListBuffer list{};
    ControlList(SignalDataPool& pool, const std::vector<float>& values) {
        list.reset();
        uint8_t i = 0;
        for (float v : values) {
            const uint64_t index = *pool.allocateBuffer(K::Control);
            for (uint64_t f = 0; f < pool.blockLength(); ++f) pool.control(index)[f] = v;
            list.rows[0].elements[i++] = uint16_t(index);
        }
        list.element_count = i;
    }
};

TEST(PolyFilterParams, EachVoiceReadsItsElementTheOnlyElementOrTheSetValue) {
    // cutoff 20..20000, skew 4; set to the middle of the normalised range:
    // 20 + 19980 x 0.5^4 = 1268.75 Hz. An element m moves it to 20 + 19980 (0.5 + m)^4.
    auto hz = [](double m) { return float(20.0 + 19980.0 * std::pow(std::clamp(0.5 + m, 0.0, 1.0), 4.0)); };
    struct Case {
        const char* name;
        std::optional<std::vector<float>> list;  // none: no cable
        uint64_t voice;
        float expected;
    };
    const Case cases[] = {
        {"no list", std::nullopt, 0, 1268.75f},
        {"empty list", std::vector<float>{}, 0, 1268.75f},
        {"one element feeds voice 5", std::vector<float>{0.25f}, 5, hz(0.25)},
        {"voice 1 of three", std::vector<float>{0.1f, -0.2f, 0.3f}, 1, hz(-0.2)},
        {"voice beyond two elements keeps the set value", std::vector<float>{0.1f, 0.2f}, 2, 1268.75f},
        {"modulation 0 gives the set value", std::vector<float>{0.0f}, 0, 1268.75f},
        {"modulation 1 reaches the maximum", std::vector<float>{1.0f}, 0, 20000.0f},
        {"modulation -1 reaches the minimum", std::vector<float>{-1.0f}, 0, 20.0f},
    };
    test_support::PoolFixture fx;
    ModParam cutoff = filter_common::cutoffParam();
    cutoff.value = 1268.75f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ControlList> list;
        if (c.list) list.emplace(fx.pool, *c.list);
        const float got = Poly::Params::modulated(cutoff, fx.pool, list ? &list->list : nullptr, c.voice, 0);
        EXPECT_NEAR(got, c.expected, c.expected * 1e-5f);
    }
}

TEST(PolyFilterParams, ElementFollowsTheRowInForceAtTheFrame) {
    test_support::PoolFixture fx;
    ModParam resonance = filter_common::resonanceParam();  // 0.1..10, skew 1
    resonance.value = 5.05f;                               // n = 0.5
    ControlList list(fx.pool, {0.25f});
    const uint64_t later = *fx.pool.allocateBuffer(K::Control);
    for (uint64_t f = 0; f < fx.pool.blockLength(); ++f) fx.pool.control(later)[f] = -0.25f;
    list.list.rows[1].elements[0] = uint16_t(later);
    list.list.rows[1].start_frame = 100;
    list.list.rows_in_use = 2;
    EXPECT_NEAR(Poly::Params::modulated(resonance, fx.pool, &list.list, 0, 99), 0.1f + 9.9f * 0.75f, 1e-5f);
    EXPECT_NEAR(Poly::Params::modulated(resonance, fx.pool, &list.list, 0, 100), 0.1f + 9.9f * 0.25f, 1e-5f);
    // With no row in use every element reads the silent buffer: the set value.
    list.list.rows_in_use = 0;
    EXPECT_NEAR(Poly::Params::modulated(resonance, fx.pool, &list.list, 0, 0), 5.05f, 1e-5f);
}

// A Lowpass Poly fed `voices` copies of a sine, with an optional cutoff list.
struct PolyRig {
    AudioNodeHarness h{64, 400};
    uint16_t src = h.source(K::AudioList);
    uint16_t poly = h.addReal(NodeType::PolyFilter);
    std::vector<uint64_t> inputs;

    explicit PolyRig(uint8_t voices) {
        ListBuffer& list = h.graph.pool().list(h.node(src).outputs[0].buffer_index);
        list.reset();
        for (uint8_t i = 0; i < voices; ++i) {
            inputs.push_back(*h.graph.pool().allocateBuffer(K::Audio));
            list.rows[0].elements[i] = uint16_t(inputs.back());
        }
        list.element_count = voices;
        h.connect(src, 0, poly, filter_common::input_in);
    }
    void cutoffList(const std::vector<float>& values) {
        const uint16_t mod = h.source(K::ControlList);
        ControlList made(h.graph.pool(), values);
        h.graph.pool().list(h.node(mod).outputs[0].buffer_index) = made.list;
        h.connect(mod, 0, poly, filter_common::input_first_mod);
    }
    const ListBuffer& out() { return h.graph.pool().list(h.node(poly).outputs[0].buffer_index); }

    // Peak of each voice's settled output for a sine at `freq` on every voice.
    std::vector<float> voicePeaks(double freq) {
        SineSource sine{freq};
        std::vector<float> peaks(inputs.size(), 0.0f);
        for (int b = 0; b < 130; ++b) {
            const AudioBuffer first = h.graph.pool().audio(inputs[0]);
            sine.fill(first.left, first.right);
            for (uint64_t index : inputs) {
                const AudioBuffer voice = h.graph.pool().audio(index);
                std::copy_n(first.left, blockLength(), voice.left);
                std::copy_n(first.right, blockLength(), voice.right);
            }
            h.process(poly);
            if (b < 40) continue;
            for (size_t v = 0; v < inputs.size(); ++v) {
                const AudioBuffer o = h.graph.pool().audio(out().rows[0].elements[v]);
                for (uint64_t f = 0; f < blockLength(); ++f) peaks[v] = std::max(peaks[v], std::abs(o.right[f]));
            }
        }
        return peaks;
    }
};

TEST(PolyFilter, PerVoiceCutoffsFromAControlListFilterEachVoiceIndependently) {
    // Set cutoff 1000 Hz, Q 0.707; the list moves a voice's cutoff to the target below.
    const double n_set = std::pow((1000.0 - 20.0) / 19980.0, 0.25);
    auto toward = [&](double hz) { return float(std::pow((hz - 20.0) / 19980.0, 0.25) - n_set); };
    struct Case {
        const char* name;
        std::vector<float> list;      // empty: no cable
        std::vector<double> cutoffs;  // expected per voice of three
    };
    const Case cases[] = {
        {"no list: the set cutoff", {}, {1000, 1000, 1000}},
        {"three elements", {toward(250), toward(4000), toward(12000)}, {250, 4000, 12000}},
        {"one element drives all", {toward(4000)}, {4000, 4000, 4000}},
        {"two elements: the third voice keeps the set cutoff", {toward(250), toward(12000)}, {250, 12000, 1000}},
    };
    const double fs = 44100, freq = 2000;
    ScopedSampleRate rate{float(fs)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyRig rig(3);
        if (!c.list.empty()) rig.cutoffList(c.list);
        const std::vector<float> peaks = rig.voicePeaks(freq);
        ASSERT_EQ(rig.out().element_count, 3);
        for (size_t v = 0; v < 3; ++v) {
            const double expected = analyticGain(Shape::Lowpass, freq, c.cutoffs[v], 0.707, fs);
            EXPECT_NEAR(toDb(peaks[v]), toDb(expected), 0.5) << "voice " << v;
        }
    }
}

TEST(PolyFilter, OutputIsTheNodesOwnVoiceBuffersAndFollowsTheInputCount) {
    PolyRig rig(3);
    const PolyData& data = rig.h.node(rig.poly).data<PolyData>();
    rig.h.process(rig.poly);
    ASSERT_EQ(rig.out().element_count, 3);
    for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(rig.out().rows[0].elements[i], data.voice_buffers[i]);

    rig.h.graph.pool().list(rig.h.node(rig.src).outputs[0].buffer_index).element_count = 0;
    rig.h.process(rig.poly);
    EXPECT_EQ(rig.out().element_count, 0) << "an empty input list gives an empty output list";

    ASSERT_TRUE(rig.h.graph.disconnectPorts(rig.src, 0, rig.poly, filter_common::input_in).has_value());
    rig.h.process(rig.poly);
    EXPECT_EQ(rig.out().element_count, 0);
}

TEST(PolyFilter, ExhaustedAudioPoolRefusesTheNodeAndKeepsNothing) {
    AudioNodeHarness h(16, 40);  // 20 usable audio buffers
    while (h.freeCount(BufferFamily::Audio) > 10) ASSERT_TRUE(h.graph.pool().allocateBuffer(K::Audio).has_value());
    const auto before = h.freeCounts();
    const uint16_t id = h.graph.reserveNodeId(NodeType::PolyFilter);
    const Status made = h.graph.createNode(id, NodeType::PolyFilter);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfBuffers);
    EXPECT_EQ(h.graph.findNode(id), nullptr);
    EXPECT_EQ(h.freeCounts(), before);
}

}  // namespace
}  // namespace graph::nodes::filters::lowpass
