// The polyphonic lowpass: per-voice parameter reading from control lists, one filter
// per voice with its own state and buffer, and its pool use.
#include "graph/nodes/filters/lowpass.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "graph/core/vector_math.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/filters/filter_rig.h"
#include "support/pool_fixture.h"
#include "support/reference_render.h"
#include "support/reference_rules.h"
#include "support/ulp.h"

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

// Modulated voices run side by side in lanes: each gives, bit for bit, what a Lowpass Poly
// of that voice alone gives (one voice takes the one-at-a-time path), over swept blocks of
// noise with per-voice cutoffs and a resonance list of one element for all.
TEST(PolyFilter, VoicesInLanesGiveWhatEachVoiceAloneGives) {
    constexpr uint8_t voices = 5;
    PolyRig together(voices);
    std::vector<std::unique_ptr<PolyRig>> alone;
    for (uint8_t v = 0; v < voices; ++v) alone.push_back(std::make_unique<PolyRig>(1));
    // Each rig's lists as cables whose buffers the test rewrites every block.
    const auto cable = [](PolyRig& rig, uint8_t input, uint8_t elements) {
        SignalDataPool& pool = rig.h.graph.pool();
        const uint16_t mod = rig.h.source(K::ControlList);
        ListBuffer& list = pool.list(rig.h.node(mod).outputs[0].buffer_index);
        list.reset();
        std::vector<float*> buffers;
        for (uint8_t e = 0; e < elements; ++e) {
            const uint64_t index = *pool.allocateBuffer(K::Control);
            list.rows[0].elements[e] = uint16_t(index);
            buffers.push_back(pool.control(index));
        }
        list.element_count = elements;
        rig.h.connect(mod, 0, rig.poly, input);
        return buffers;
    };
    const std::vector<float*> cutoffs = cable(together, filter_common::input_first_mod, voices);
    const std::vector<float*> resonance = cable(together, filter_common::input_second_mod, 1);
    std::vector<float*> alone_cutoff, alone_resonance;
    for (auto& rig : alone) {
        alone_cutoff.push_back(cable(*rig, filter_common::input_first_mod, 1)[0]);
        alone_resonance.push_back(cable(*rig, filter_common::input_second_mod, 1)[0]);
    }
    test::Noise noise;
    for (int b = 0; b < 6; ++b) {
        const uint64_t n = blockLength();
        for (uint64_t f = 0; f < n; ++f) resonance[0][f] = 0.5f * noise.next();
        for (uint8_t v = 0; v < voices; ++v) {
            const AudioBuffer in = together.h.graph.pool().audio(together.inputs[v]);
            const AudioBuffer in_alone = alone[v]->h.graph.pool().audio(alone[v]->inputs[0]);
            for (uint64_t f = 0; f < n; ++f) {
                cutoffs[v][f] = -1.1f + 2.2f * float((f + 37u * v + 11u * uint64_t(b)) % n) / float(n);
                in.left[f] = in_alone.left[f] = noise.next();
                in.right[f] = in_alone.right[f] = noise.next();
            }
            std::copy_n(cutoffs[v], n, alone_cutoff[v]);
            std::copy_n(resonance[0], n, alone_resonance[v]);
        }
        together.h.process(together.poly);
        for (uint8_t v = 0; v < voices; ++v) {
            alone[v]->h.process(alone[v]->poly);
            const AudioBuffer x = together.h.graph.pool().audio(together.out().rows[0].elements[v]);
            const AudioBuffer y = alone[v]->h.graph.pool().audio(alone[v]->out().rows[0].elements[0]);
            ASSERT_EQ(std::memcmp(x.left, y.left, n * sizeof(float)), 0) << "voice " << int(v) << ", block " << b;
            ASSERT_EQ(std::memcmp(x.right, y.right, n * sizeof(float)), 0) << "voice " << int(v) << ", block " << b;
        }
    }
}

TEST(PolyFilter, ModulatedVoicesFollowTheFrameByFrameFormula) {
    // Per-frame cutoffs from a two-element list whose second element changes buffer in
    // the middle of the block: each voice against Params::modulated, designCoefficients
    // and svfStep frame by frame (the block form's powers and tangents are within 2 ulp).
    PolyRig rig(3);
    SignalDataPool& pool = rig.h.graph.pool();
    const uint16_t mod = rig.h.source(K::ControlList);
    ListBuffer& list = pool.list(rig.h.node(mod).outputs[0].buffer_index);
    list.reset();
    uint64_t buffers[3];
    for (uint64_t& b : buffers) b = *pool.allocateBuffer(K::Control);
    list.rows[0].elements[0] = uint16_t(buffers[0]);
    list.rows[0].elements[1] = uint16_t(buffers[1]);
    list.rows[1] = list.rows[0];
    list.rows[1].elements[1] = uint16_t(buffers[2]);
    list.rows[1].start_frame = 100;
    list.rows_in_use = 2;
    list.element_count = 2;
    rig.h.connect(mod, 0, rig.poly, filter_common::input_first_mod);
    PolyData& data = rig.h.node(rig.poly).data<PolyData>();
    VoiceState expected[3] = {};
    test::Noise noise;
    for (int b = 0; b < 3; ++b) {
        for (uint64_t k = 0; k < 3; ++k) {
            for (uint64_t f = 0; f < blockLength(); ++f) pool.control(buffers[k])[f] = 0.4f * noise.next();
        }
        for (uint64_t index : rig.inputs) {
            const AudioBuffer voice = pool.audio(index);
            for (uint64_t f = 0; f < blockLength(); ++f) voice.left[f] = voice.right[f] = noise.next();
        }
        rig.h.process(rig.poly);
        for (uint64_t v = 0; v < 3; ++v) {
            const AudioBuffer in = pool.audio(rig.inputs[v]);
            const AudioBuffer out = pool.audio(data.voice_buffers[v]);
            for (uint64_t f = 0; f < blockLength(); ++f) {
                const float cutoff = Poly::Params::modulated(data.cutoff, pool, &list, v, f);
                const SvfCoefficients c = designCoefficients(cutoff, data.resonance.value, sampleRate());
                const float l = svfStep(c, expected[v].left, in.left[f]);
                const float r = svfStep(c, expected[v].right, in.right[f]);
                ASSERT_NEAR(out.left[f], l, 1e-5f * (1.0f + std::abs(l))) << "voice " << v << ", frame " << f;
                ASSERT_NEAR(out.right[f], r, 1e-5f * (1.0f + std::abs(r))) << "voice " << v << ", frame " << f;
            }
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

struct ScopedBlockLength {
    uint64_t saved = blockLength();
    explicit ScopedBlockLength(uint64_t frames) { engine_block_length.store(frames); }
    ~ScopedBlockLength() { engine_block_length.store(saved); }
};

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

TEST(LowpassCoefficients, BlockFormIsWithinTwoUlpOfTheFrameRule) {
    // The block form takes its tangents from the vector math library; every coefficient
    // stays within 2 ulp of the frame rule, through the clamps and the fallbacks.
    const float cutoffs[] = {nan, inf, -inf, 0.0f, -5.0f, 4.9f, 5.0f, 20.0f, 1000.0f, 21609.0f, 21610.0f, 3e38f};
    const float resonances[] = {nan, inf, -inf, 0.0f, 0.05f, 0.1f, 0.707f, 4.0f, 10.0f, 1e30f};
    ScopedSampleRate rate{44100.0f};
    for (uint64_t frames : {64u, 256u, 1024u}) {
        std::vector<float> cutoff(frames), resonance(frames), a1(frames), a2(frames), a3(frames);
        for (uint64_t f = 0; f < frames; ++f) {
            // The specials, then sweeps over the whole range of each knob.
            cutoff[f] = f < std::size(cutoffs) ? cutoffs[f] : 20.0f + 19980.0f * float(f) / float(frames);
            resonance[f] = resonances[f % std::size(resonances)];
            if (f >= 100) resonance[f] = 0.1f + 9.9f * float(f % 97) / 97.0f;
        }
        designCoefficientsBlock(cutoff.data(), resonance.data(), 44100.0f, a1.data(), a2.data(), a3.data(), frames);
        for (uint64_t f = 0; f < frames; ++f) {
            const SvfCoefficients c = designCoefficients(cutoff[f], resonance[f], 44100.0f);
            EXPECT_LE(test_support::ulpDistance(a1[f], c.a1), 2u) << cutoff[f] << " Hz, Q " << resonance[f];
            EXPECT_LE(test_support::ulpDistance(a2[f], c.a2), 2u) << cutoff[f] << " Hz, Q " << resonance[f];
            EXPECT_LE(test_support::ulpDistance(a3[f], c.a3), 2u) << cutoff[f] << " Hz, Q " << resonance[f];
        }
    }
}

// The lanes' tangents take a shorter path where every argument of four vectors lies in the
// first octant; every argument must still give the vector math's own bits: a dense sweep
// over every argument a cutoff can give (up to 0.49 of the rate, pi x 0.49), the floats
// around the octant's edge, and the specials, mixed so that groups of four vectors fall
// on both sides of the edge.
TEST(LowpassLanes, TangentsGiveTheVectorMathsBits) {
    std::vector<float> x;
    for (float v = 1e-7f; v < 1.6f; v *= 1.0001f) x.push_back(v);
    const float edge = 0.785398185f;  // where x 2/pi rounds to 1
    float below = edge, above = edge;
    for (int k = 0; k < 3000; ++k) {
        x.push_back(below = std::nextafter(below, 0.0f));
        x.push_back(above = std::nextafter(above, 2.0f));
    }
    const float inf = std::numeric_limits<float>::infinity();
    for (const float special : {0.0f, -0.0f, -0.3f, -1.0f, 2.0f, 130.0f, 1e30f, inf, -inf, std::nanf("")}) {
        x.push_back(special);
        x.insert(x.begin() + std::ptrdiff_t(x.size() / 3), special);
    }
    std::vector<float> lanes = x, library = x;
    laneTangents(lanes.data(), lanes.size());
    vector_math::tan(library.data(), library.data(), library.size());
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(std::bit_cast<uint32_t>(lanes[i]) == std::bit_cast<uint32_t>(library[i]) ||
                    (std::isnan(lanes[i]) && std::isnan(library[i])))
            << "tan(" << x[i] << "): " << lanes[i] << " in the lanes, " << library[i] << " from the vector math";
    }
}

// Lowpass nodes of every kind a batch can hold (cutoff and resonance on cables or set,
// no input, non-finite input and controls), built the same way in two Graphs: one runs
// each node's own process, the other hands them all to the batch process.
struct LowpassBank {
    AudioNodeHarness h{220, 500};
    std::vector<uint16_t> filters, inputs, cutoffs, resonances;

    explicit LowpassBank(int count) {
        for (int k = 0; k < count; ++k) {
            const uint16_t filter = h.addReal(NodeType::LowpassFilter);
            Data& d = h.node(filter).data<Data>();
            d.cutoff.value = 150.0f + 331.0f * float(k);
            d.resonance.value = 0.5f + 0.37f * float(k % 11);
            const int kind = k % 6;
            const uint16_t in = kind == 4 ? 0 : h.source();
            const uint16_t cut = kind == 0 || kind == 2 || kind == 5 ? h.source(K::Control) : 0;
            const uint16_t res = kind == 1 || kind == 2 ? h.source(K::Control) : 0;
            if (in) h.connect(in, 0, filter, filter_common::input_in);
            if (cut) h.connect(cut, 0, filter, filter_common::input_first_mod);
            if (res) h.connect(res, 0, filter, filter_common::input_second_mod);
            filters.push_back(filter);
            inputs.push_back(in);
            cutoffs.push_back(cut);
            resonances.push_back(res);
        }
    }
    // Block `b` of every source: noise with spikes, sweeps; lane 5 and every sixth lane
    // after it gets NaN and infinite samples and controls, and finite samples so large
    // that the states overflow.
    void fill(int b) {
        test::Noise noise;
        noise.x += uint32_t(b) * 7919u;
        const uint64_t n = blockLength();
        for (size_t k = 0; k < filters.size(); ++k) {
            const bool wild = k % 6 == 5;
            if (inputs[k]) {
                const AudioBuffer in = h.audioOut(inputs[k]);
                for (uint64_t f = 0; f < n; ++f) {
                    in.left[f] = wild && f % 41 == 7 ? (f % 2 ? 3.0e38f : -3.0e38f) : noise.next();
                    in.right[f] = wild && f % 37 == 3 ? (f % 2 ? inf : nan) : noise.next() * 4.0f;
                }
            }
            if (cutoffs[k]) {
                float* c = h.controlOut(cutoffs[k]);
                for (uint64_t f = 0; f < n; ++f) c[f] = -1.1f + 2.2f * float((f + k * 13 + uint64_t(b) * 5) % n) / float(n);
                if (wild) c[7 % n] = nan, c[11 % n] = -inf, c[13 % n] = inf;
            }
            if (resonances[k]) {
                float* r = h.controlOut(resonances[k]);
                for (uint64_t f = 0; f < n; ++f) r[f] = 0.3f * noise.next();
            }
        }
    }
    void runEach() {
        for (uint16_t id : filters) h.process(id);
    }
    void runBatch() {
        std::vector<Node*> nodes;
        for (uint16_t id : filters) nodes.push_back(&h.node(id));
        Mono::processBatch(nodes.data(), uint16_t(nodes.size()));
    }
};

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

TEST(LowpassBatch, SideBySideGivesEveryNodeItsOwnProcessBitForBit) {
    for (uint64_t frames : {64u, 256u, 1024u}) {
        ScopedBlockLength length(frames);
        for (int count : {2, 7, 16, 33, 64}) {
            SCOPED_TRACE(::testing::Message() << count << " filters, " << frames << " frames");
            LowpassBank each(count), batch(count);
            for (int b = 0; b < 3; ++b) {
                each.fill(b);
                batch.fill(b);
                each.runEach();
                batch.runBatch();
                for (int k = 0; k < count; ++k) {
                    const AudioBuffer x = each.h.audioOut(each.filters[size_t(k)]);
                    const AudioBuffer y = batch.h.audioOut(batch.filters[size_t(k)]);
                    for (uint64_t f = 0; f < frames; ++f) {
                        ASSERT_TRUE(sameBits(x.left[f], y.left[f]) && sameBits(x.right[f], y.right[f]))
                            << "filter " << k << ", block " << b << ", frame " << f << ": (" << x.left[f] << ", "
                            << x.right[f] << ") alone, (" << y.left[f] << ", " << y.right[f] << ") in the batch";
                    }
                    const Data& d = each.h.node(each.filters[size_t(k)]).data<Data>();
                    const Data& e = batch.h.node(batch.filters[size_t(k)]).data<Data>();
                    EXPECT_EQ(std::memcmp(&d.left, &e.left, sizeof d.left), 0) << "filter " << k;
                    EXPECT_EQ(std::memcmp(&d.right, &e.right, sizeof d.right), 0) << "filter " << k;
                    EXPECT_TRUE(sameBits(d.cutoff.display, e.cutoff.display) ||
                                (std::isnan(d.cutoff.display) && std::isnan(e.cutoff.display)));
                    EXPECT_TRUE(sameBits(d.resonance.display, e.resonance.display) ||
                                (std::isnan(d.resonance.display) && std::isnan(e.resonance.display)));
                }
            }
        }
    }
}

// The lanes estimate their coefficients another way than a node alone does; over millions
// of swept frames both must still give the same bits.
TEST(LowpassBatch, ManySweptFramesGiveEveryNodeItsOwnProcessBitForBit) {
    ScopedBlockLength length(1024);
    LowpassBank each(64), batch(64);
    for (int b = 0; b < 60; ++b) {
        each.fill(b);
        batch.fill(b);
        each.runEach();
        batch.runBatch();
        for (int k = 0; k < 64; ++k) {
            const AudioBuffer x = each.h.audioOut(each.filters[size_t(k)]);
            const AudioBuffer y = batch.h.audioOut(batch.filters[size_t(k)]);
            ASSERT_EQ(std::memcmp(x.left, y.left, 1024 * sizeof(float)), 0) << "filter " << k << ", block " << b;
            ASSERT_EQ(std::memcmp(x.right, y.right, 1024 * sizeof(float)), 0) << "filter " << k << ", block " << b;
        }
    }
}

TEST(LowpassBatch, ModulatedFilterFollowsTheFrameByFrameFormula) {
    // One modulated node against designCoefficients and svfStep worked frame by frame:
    // the coefficients differ by at most 2 ulp, so the outputs stay within a hair.
    ScopedBlockLength length(256);
    LowpassBank bank(1);
    Data& d = bank.h.node(bank.filters[0]).data<Data>();
    SvfState left = d.left, right = d.right;
    for (int b = 0; b < 4; ++b) {
        bank.fill(b);
        bank.runEach();
        const AudioBuffer in = bank.h.audioOut(bank.inputs[0]);
        const float* mod = bank.h.controlOut(bank.cutoffs[0]);
        const AudioBuffer out = bank.h.audioOut(bank.filters[0]);
        for (uint64_t f = 0; f < blockLength(); ++f) {
            const SvfCoefficients c = designCoefficients(d.cutoff.effective(mod[f]), d.resonance.value, sampleRate());
            const float l = svfStep(c, left, in.left[f]);
            const float r = svfStep(c, right, in.right[f]);
            EXPECT_NEAR(out.left[f], l, 1e-5f * (1.0f + std::abs(l))) << "block " << b << ", frame " << f;
            EXPECT_NEAR(out.right[f], r, 1e-5f * (1.0f + std::abs(r))) << "block " << b << ", frame " << f;
        }
    }
}

// The modulated filter designs its coefficients in single precision (tangents from the
// vector math library); over 10 s of full-scale noise with the cutoff swept across its
// whole range (up to the 0.49 x rate clamp) and the resonance across its own, it stays
// within 1e-4 of the same formulas worked in double, with an RMS difference below 1e-5:
// each node alone, and the three side by side in lanes.
TEST(LowpassReference, TenSweptSecondsStayWithTheDoublePrecisionFormula) {
    for (const bool batched : {false, true})
        for (const float rate : {44100.0f, 32000.0f}) {
            SCOPED_TRACE(::testing::Message() << rate << (batched ? " Hz, in lanes" : " Hz, alone"));
            ScopedSampleRate scoped{rate};
            ScopedBlockLength length(256);
            LowpassBank bank(3);  // the first lane: cutoff on a cable; the second: resonance; the third: both
            const uint64_t frames = blockLength();
            const uint64_t blocks = uint64_t(10 * rate) / frames;
            Noise noise;
            double ic1[3][2] = {}, ic2[3][2] = {};
            test_support::Deviation difference;
            for (uint64_t b = 0; b < blocks; ++b) {
                for (size_t k = 0; k < 3; ++k) {
                    const AudioBuffer in = bank.h.audioOut(bank.inputs[k]);
                    for (uint64_t f = 0; f < frames; ++f) {
                        in.left[f] = noise.next();
                        in.right[f] = noise.next();
                    }
                    const double t0 = double(b * frames) / rate;
                    if (bank.cutoffs[k]) {
                        float* c = bank.h.controlOut(bank.cutoffs[k]);
                        // From below the lowest to past the highest cutoff, twice a second.
                        for (uint64_t f = 0; f < frames; ++f)
                            c[f] =
                                float(1.2 * std::sin(2 * std::numbers::pi * 0.5 * (t0 + double(f) / rate) + double(k)));
                    }
                    if (bank.resonances[k]) {
                        float* r = bank.h.controlOut(bank.resonances[k]);
                        for (uint64_t f = 0; f < frames; ++f)
                            r[f] = float(1.1 * std::sin(2 * std::numbers::pi * 0.37 * (t0 + double(f) / rate)));
                    }
                }
                if (batched)
                    bank.runBatch();
                else
                    bank.runEach();
                for (size_t k = 0; k < 3; ++k) {
                    const Data& d = bank.h.node(bank.filters[k]).data<Data>();
                    const AudioBuffer in = bank.h.audioOut(bank.inputs[k]);
                    const AudioBuffer out = bank.h.audioOut(bank.filters[k]);
                    const float* c = bank.cutoffs[k] ? bank.h.controlOut(bank.cutoffs[k]) : nullptr;
                    const float* r = bank.resonances[k] ? bank.h.controlOut(bank.resonances[k]) : nullptr;
                    for (uint64_t f = 0; f < frames; ++f) {
                        const double hz = c ? test_support::effectiveReference(d.cutoff, c[f]) : d.cutoff.value;
                        const double q = r ? test_support::effectiveReference(d.resonance, r[f]) : d.resonance.value;
                        const double g = std::tan(std::numbers::pi * std::clamp(hz, 5.0, 0.49 * rate) / rate);
                        const double damping = 1.0 / std::max(q, lowpass_least_resonance);
                        const double a1 = 1.0 / (1.0 + g * (g + damping)), a2 = g * a1, a3 = g * a2;
                        const float* x[2] = {in.left, in.right};
                        const float* y[2] = {out.left, out.right};
                        for (int ch = 0; ch < 2; ++ch) {
                            const double v = double(x[ch][f]) - ic2[k][ch];
                            const double band = a1 * ic1[k][ch] + a2 * v;
                            const double low = ic2[k][ch] + a2 * ic1[k][ch] + a3 * v;
                            ic1[k][ch] = 2 * band - ic1[k][ch];
                            ic2[k][ch] = 2 * low - ic2[k][ch];
                            difference.add(y[ch][f], low);
                        }
                    }
                }
            }
            std::printf("Lowpass at %.0f Hz, %s, 10 s swept: largest difference %.3g, RMS %.3g\n", double(rate),
                        batched ? "in lanes" : "alone", difference.largest, difference.rms());
            EXPECT_LT(difference.largest, test_support::reference_largest) << difference.describe();
            EXPECT_LT(difference.rms(), test_support::reference_rms) << difference.describe();
        }
}

}  // namespace
}  // namespace graph::nodes::filters::lowpass
