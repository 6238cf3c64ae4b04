// The waveform oscillators driven block by block at 44,100 Hz with 256-frame blocks.
#include "graph/nodes/oscillators/multi_waveform_osc.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "json/reader.h"
#include "json/writer.h"
#include "support/graph_fixture.h"
#include "support/pool_fixture.h"

namespace graph::nodes::oscillators::multi_waveform_osc {
namespace {

using test_support::PoolFixture;

constexpr uint64_t block = 256;
constexpr float rate = 44100.0f;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// Nodes made straight from an init over a small pool; each gets its own arena.
struct Bench {
    PoolFixture fixture{80, block};
    std::vector<std::unique_ptr<std::byte[]>> arenas;

    Bench() { engine_sample_rate.store(rate); }

    Result<Node> make(NodeInitFn init) {
        arenas.push_back(std::make_unique<std::byte[]>(node_arena_size));
        return Node::initWith(uint16_t(arenas.size()), init, arenas.back().get(), fixture.pool);
    }
    SignalDataPool& pool() { return fixture.pool; }

    // Gives `node` a Freq control buffer (as a cable would) and returns it.
    float* cableFreq(Node& node) {
        const uint64_t index = *pool().allocateBuffer(SignalKind::Control);
        node.inputs[input_freq].buffer_index = index;
        node.inputs[input_freq].connection_count = 1;
        return pool().control(index);
    }
    std::vector<float> left(const Node& node) const {
        const AudioBuffer out = fixture.pool.audio(node.outputs[output_out].buffer_index);
        return {out.left, out.left + block};
    }
};

void fill(float* buffer, float value) {
    for (uint64_t i = 0; i < block; ++i) buffer[i] = value;
}

// Frequency from the rising zero crossings of `samples`, interpolated between frames.
double measuredHz(const std::vector<float>& samples) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double at = double(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (first < 0) first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) / (last - first) * rate;
}

// One second of a Mono sine with a constant Freq value (none: no cable).
std::vector<float> oneSecond(std::optional<float> freq_value, OscWaveform waveform = OscWaveform::Sine) {
    Bench bench;
    Node node = *bench.make(Mono::init);
    node.data<Data>().waveform = waveform;
    if (freq_value) fill(bench.cableFreq(node), *freq_value);
    std::vector<float> samples;
    for (uint64_t b = 0; b < uint64_t(rate) / block; ++b) {
        node.process(node);
        const auto part = bench.left(node);
        samples.insert(samples.end(), part.begin(), part.end());
    }
    return samples;
}

TEST(EdgeCorrection, IsAHalfAtTheEdgeAndFallsToZeroOnBothSides) {
    struct Case {
        float t, dt, expected;
    };
    const Case cases[] = {
        {0.0f, 0.1f, 0.5f},     // at the edge
        {0.05f, 0.1f, 0.125f},  // half a step after it
        {0.95f, 0.1f, 0.125f},  // half a step before it: same sign, not negated
        {0.1f, 0.1f, 0.0f},     // exactly dt away: both comparisons are strict
        {0.875f, 0.125f, 0.0f}, // 1 - dt is not inside the window either
        {0.5f, 0.1f, 0.0f},     // far from the edge
        {0.3f, 0.0f, 0.0f},     // no increment: no window
    };
    for (const Case& c : cases) EXPECT_NEAR(edgeCorrection(c.t, c.dt), c.expected, 1e-6f) << c.t << " " << c.dt;
}

TEST(WaveformOsc, FirstSampleAfterInitIsTakenAtPhaseZero) {
    struct Case {
        OscWaveform waveform;
        float first;
    };
    const Case cases[] = {
        {OscWaveform::Sine, 0.0f},
        {OscWaveform::Square, 0.25f},  // 1 - 1/2 + 0, halved
        {OscWaveform::Saw, -0.75f},    // -1 - 1/2, halved
        {OscWaveform::Triangle, -0.5f},
    };
    for (const Case& c : cases) {
        Bench bench;
        Node node = *bench.make(Mono::init);
        node.data<Data>().waveform = c.waveform;
        node.process(node);
        const AudioBuffer out = bench.pool().audio(node.outputs[output_out].buffer_index);
        EXPECT_FLOAT_EQ(out.left[0], c.first) << waveform_options[uint32_t(c.waveform)];
        for (uint64_t i = 0; i < block; ++i) ASSERT_EQ(out.left[i], out.right[i]) << "frame " << i;
    }
}

TEST(WaveformOsc, UnconnectedPlays440HzAtHalfAmplitude) {
    const auto samples = oneSecond(std::nullopt);
    EXPECT_NEAR(measuredHz(samples), 440.0, 440.0 * 0.005);
    float peak = 0;
    for (float s : samples) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.5f, 1e-3f);
    EXPECT_LE(peak, 0.5f);
}

TEST(WaveformOsc, FreqValueMapsToTwentyTimesAThousandToTheClampedValue) {
    for (float x : {0.1f, 0.3f, 0.5f, 0.7f, 1.0f, 1.5f, nan}) {
        const double c = std::isnan(x) ? 1.0 : std::clamp(double(x), 0.0, 1.0);
        const double expected = 20.0 * std::pow(1000.0, c);
        EXPECT_NEAR(measuredHz(oneSecond(x)), expected, expected * 0.005) << "x = " << x;
    }
}

TEST(WaveformOsc, FreqAtOrBelowZeroIsSilentAndHoldsThePhase) {
    for (float silent : {0.0f, -0.4f, -inf}) {
        // `held` goes silent for one block in the middle; `steady` never does. Once
        // `held` sounds again it must continue exactly where `steady` left off.
        Bench bench;
        Node held = *bench.make(Mono::init);
        Node steady = *bench.make(Mono::init);
        held.data<Data>().waveform = steady.data<Data>().waveform = OscWaveform::Saw;
        float* held_freq = bench.cableFreq(held);
        fill(bench.cableFreq(steady), 0.42f);

        fill(held_freq, 0.42f);
        held.process(held);
        steady.process(steady);
        fill(held_freq, silent);
        held.process(held);
        for (float s : bench.left(held)) ASSERT_EQ(s, 0.0f) << "x = " << silent;
        fill(held_freq, 0.42f);
        held.process(held);
        steady.process(steady);
        EXPECT_EQ(bench.left(held), bench.left(steady)) << "x = " << silent;
    }
}

TEST(WaveformOsc, ExtremeFreqValuesStayBoundedAndFinite) {
    // At 20 kHz the increment is about 0.45 of a cycle, so the two correction windows of
    // the square and the saw cover almost the whole cycle.
    for (uint32_t w = 0; w < 4; ++w) {
        for (float x : {1.0f, 1e30f, inf, nan, 1e-30f, -0.0f}) {
            Bench bench;
            Node node = *bench.make(Mono::init);
            node.data<Data>().waveform = OscWaveform(w);
            fill(bench.cableFreq(node), x);
            for (int b = 0; b < 20; ++b) {
                node.process(node);
                for (float s : bench.left(node)) {
                    ASSERT_TRUE(std::isfinite(s)) << waveform_options[w] << " x = " << x;
                    ASSERT_LE(std::abs(s), 0.75f) << waveform_options[w] << " x = " << x;
                }
            }
            EXPECT_GE(node.data<Data>().phase, 0.0f);
            EXPECT_LT(node.data<Data>().phase, 1.0f);
        }
    }
}

TEST(WaveformOsc, WaveformChangeTakesEffectOnTheNextBlock) {
    Bench bench;
    Node node = *bench.make(Mono::init);
    node.process(node);
    node.data<Data>().waveform = OscWaveform::Triangle;
    node.process(node);
    // 256 frames at 440 Hz: the phase is now 256 x 440 / 44100 cycles (mod 1).
    const float phase = std::fmod(256.0f * 440.0f / rate, 1.0f);
    const float expected = phase < 0.5f ? 4 * phase - 1 : 3 - 4 * phase;
    EXPECT_NEAR(bench.left(node)[0], 0.5f * expected, 1e-4f);
}

// --- Poly -----------------------------------------------------------------------------

struct PolyBench : Bench {
    Node poly;
    uint64_t list_index = 0;
    std::vector<float*> element_freqs;

    // A PolyOsc with a cabled list of `n` control elements.
    explicit PolyBench(size_t n) {
        poly = *make(Poly::init);
        list_index = *pool().allocateBuffer(SignalKind::ControlList);
        poly.inputs[input_freq].buffer_index = list_index;
        poly.inputs[input_freq].connection_count = 1;
        setCount(n);
    }
    void setCount(size_t n) {
        ListBuffer& list = pool().list(list_index);
        while (element_freqs.size() < n) {
            const uint64_t index = *pool().allocateBuffer(SignalKind::Control);
            list.rows[0].elements[element_freqs.size()] = uint16_t(index);
            element_freqs.push_back(pool().control(index));
        }
        list.element_count = uint8_t(n);
    }
    const ListBuffer& out() { return pool().list(poly.outputs[output_out].buffer_index); }
    std::vector<float> voice(size_t k) {
        const AudioBuffer b = pool().audio(poly.data<PolyData>().voice_buffers[k]);
        return {b.left, b.left + block};
    }
};

// Freq value for element k: distinct per element, so a wrong mapping shows.
float elementFreq(size_t k) { return 0.2f + 0.04f * float(k); }

TEST(PolyOsc, ElementKOfTheOutputPlaysVoiceK) {
    for (size_t n : {0u, 1u, 5u, 16u}) {
        SCOPED_TRACE(n);
        PolyBench bench(n);
        bench.poly.data<PolyData>().waveform = OscWaveform::Saw;
        for (size_t k = 0; k < n; ++k) fill(bench.element_freqs[k], elementFreq(k));
        // Mark the voices above n so that a write to them shows.
        for (size_t k = n; k < voice_count; ++k) {
            fill(bench.pool().audio(bench.poly.data<PolyData>().voice_buffers[k]).left, 7.0f);
        }

        bench.poly.process(bench.poly);

        ASSERT_EQ(bench.out().element_count, n);
        for (size_t k = 0; k < n; ++k) {
            // The same Freq value on a mono oscillator gives the sound voice k must have.
            Node mono = *bench.make(Mono::init);
            mono.data<Data>().waveform = OscWaveform::Saw;
            fill(bench.cableFreq(mono), elementFreq(k));
            mono.process(mono);
            EXPECT_EQ(bench.out().rows[0].elements[k], bench.poly.data<PolyData>().voice_buffers[k]);
            EXPECT_EQ(bench.voice(k), bench.left(mono)) << "voice " << k;
        }
        for (size_t k = n; k < voice_count; ++k) {
            EXPECT_EQ(bench.voice(k)[0], 7.0f) << "voice " << k << " was touched";
            EXPECT_EQ(bench.poly.data<PolyData>().voice_phases[k], 0.0f);
        }
    }
}

TEST(PolyOsc, UnconnectedGivesAnEmptyList) {
    Bench bench;
    Node poly = *bench.make(Poly::init);
    poly.process(poly);
    EXPECT_EQ(bench.pool().list(poly.outputs[output_out].buffer_index).element_count, 0);
}

TEST(PolyOsc, VoicesThatLeaveTheListResumeFromTheirPhase) {
    PolyBench bench(4);
    for (size_t k = 0; k < 4; ++k) fill(bench.element_freqs[k], elementFreq(k));
    // A mono oscillator that plays two blocks in a row stands for voice 3.
    Node mono = *bench.make(Mono::init);
    fill(bench.cableFreq(mono), elementFreq(3));

    bench.poly.process(bench.poly);
    mono.process(mono);
    bench.setCount(2);
    bench.poly.process(bench.poly);
    EXPECT_EQ(bench.out().element_count, 2);
    bench.setCount(4);
    bench.poly.process(bench.poly);
    mono.process(mono);
    EXPECT_EQ(bench.out().element_count, 4);
    EXPECT_EQ(bench.voice(3), bench.left(mono));
}

TEST(PolyOsc, ElementBufferMayChangeBetweenRowsOfABlock) {
    PolyBench bench(1);
    const uint64_t silent_index = *bench.pool().allocateBuffer(SignalKind::Control);
    fill(bench.pool().control(silent_index), 0.0f);
    fill(bench.element_freqs[0], 0.5f);
    ListBuffer& list = bench.pool().list(bench.list_index);
    list.rows[1] = list.rows[0];
    list.rows[1].elements[0] = uint16_t(silent_index);
    list.rows[1].start_frame = 100;
    list.rows_in_use = 2;

    bench.poly.process(bench.poly);
    const auto voice = bench.voice(0);
    EXPECT_NE(voice[99], 0.0f);
    for (uint64_t i = 100; i < block; ++i) ASSERT_EQ(voice[i], 0.0f) << "frame " << i;
}

TEST(PolyOsc, PlainControlCableArrivesAsAOneElementList) {
    engine_sample_rate.store(rate);
    test_support::GraphFixture fx;
    const uint16_t source = fx.add({}, {SignalKind::Control});
    const uint16_t poly = fx.addReal(NodeType::PolyOsc);
    ASSERT_NE(poly, 0);
    ASSERT_TRUE(fx.graph.connectPortsImpl(source, 0, poly, input_freq, false));
    fill(fx.graph.pool().control(fx.node(source).outputs[0].buffer_index), 0.5f);
    test_support::runNodes(fx.graph);
    const Node& node = fx.node(poly);
    const ListBuffer& out = fx.graph.pool().list(node.outputs[output_out].buffer_index);
    ASSERT_EQ(out.element_count, 1);
    const AudioBuffer voice = fx.graph.pool().audio(out.rows[0].elements[0]);
    EXPECT_EQ(voice.left[0], 0.0f);  // sine at phase 0
    EXPECT_NE(voice.left[1], 0.0f);
}

TEST(PolyOsc, VoiceBuffersGoBackToThePool) {
    // Removed normally, when its own init runs out of audio buffers, and when the
    // output list cannot be had after init: the audio pool ends where it began.
    struct Case {
        const char* name;
        uint32_t audio_buffers_free;
        bool exhaust_lists;
    };
    const Case cases[] = {{"deinit", 40, false}, {"15 audio buffers left", 15, false}, {"no list buffer", 40, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine_sample_rate.store(rate);
        PoolFixture fixture(uint32_t(reserved_buffer_count) + c.audio_buffers_free, block);
        if (c.exhaust_lists) {
            while (fixture.pool.allocateBuffer(SignalKind::AudioList)) {
            }
        }
        const uint64_t before = fixture.freeCount(BufferFamily::Audio);
        auto made = Node::initWith(1, Poly::init, fixture.arena(), fixture.pool);
        if (c.audio_buffers_free < voice_count || c.exhaust_lists) {
            ASSERT_FALSE(made);
            EXPECT_EQ(made.error(), Error::OutOfBuffers);
        } else {
            ASSERT_TRUE(made);
            EXPECT_EQ(fixture.freeCount(BufferFamily::Audio), before - voice_count);
            made->deinit(*made);
        }
        EXPECT_EQ(fixture.freeCount(BufferFamily::Audio), before);
    }
}

// --- Saved record -----------------------------------------------------------------------

std::string writeRecord(const NodeData& data) {
    json::Writer writer;
    EXPECT_TRUE(writeNodeData(writer, data));
    return writer.take();
}

Result<NodeData> readRecord(std::string_view text) {
    static allocators::ArenaMemorySource memory;
    json::Reader reader(text);
    return parseNodeData(reader, memory);
}

TEST(WaveformOscRecord, SavesTheWaveformByNameAndNothingElse) {
    Bench bench;
    Node mono = *bench.make(Mono::init);
    mono.data<Data>().waveform = OscWaveform::Saw;
    mono.process(mono);
    EXPECT_EQ(writeRecord(nodeDataToUnion(mono)), R"({"WaveformOsc":{"waveform":"Saw"}})");
    EXPECT_EQ(writeRecord(defaultNodeData(NodeType::PolyOsc)), R"({"PolyOsc":{"waveform":"Sine"}})");
}

TEST(WaveformOscRecord, LoadingSetsTheWaveformAndKeepsPhasesAndVoiceBuffers) {
    struct Case {
        std::string_view text;
        OscWaveform expected;
    };
    const Case cases[] = {
        {R"({"PolyOsc":{"waveform":"Triangle"}})", OscWaveform::Triangle},
        {R"({"PolyOsc":{"waveform":"Square","phase":0.5}})", OscWaveform::Square},
        {R"({"PolyOsc":{}})", OscWaveform::Sine},  // a missing key gives Sine
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        PolyBench bench(3);
        for (size_t k = 0; k < 3; ++k) fill(bench.element_freqs[k], elementFreq(k));
        bench.poly.data<PolyData>().waveform = OscWaveform::Saw;
        bench.poly.process(bench.poly);
        const PolyData before = bench.poly.data<PolyData>();

        auto record = readRecord(c.text);
        ASSERT_TRUE(record);
        ASSERT_TRUE(applyNodeData(bench.poly, *record));
        const PolyData& after = bench.poly.data<PolyData>();
        EXPECT_EQ(after.waveform, c.expected);
        for (size_t k = 0; k < voice_count; ++k) {
            EXPECT_EQ(after.voice_buffers[k], before.voice_buffers[k]);
            EXPECT_EQ(after.voice_phases[k], before.voice_phases[k]);
        }
    }
}

TEST(WaveformOscDefinitions, DeclareTheirPortsAndSelector) {
    struct Case {
        NodeType type;
        std::string_view name;
        SignalKind in, out;
        uint64_t flags;
    };
    const Case cases[] = {
        {NodeType::WaveformOsc, "SIMP Osc", SignalKind::Control, SignalKind::Audio,
         node_flags::Audio | node_flags::Oscillator},
        {NodeType::PolyOsc, "SIMP Osc Poly", SignalKind::ControlList, SignalKind::AudioList,
         node_flags::Audio | node_flags::List | node_flags::Oscillator | node_flags::Poly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(isNodeTypeDefined(c.type));
        const NodeDef& def = nodeTables().defs[toIndex(c.type)];
        EXPECT_EQ(def.name, c.name);
        EXPECT_EQ(def.flags, c.flags);
        EXPECT_EQ(def.width, 4.0f);
        EXPECT_EQ(def.height, 1.5f);
        ASSERT_EQ(def.ports.size(), 2u);
        EXPECT_EQ(def.ports[0].name, "Freq");
        EXPECT_EQ(kindFromByte(def.ports[0].kind), c.in);
        EXPECT_EQ(def.ports[0].port_class, 5);
        EXPECT_EQ(def.ports[1].name, "Out");
        EXPECT_EQ(kindFromByte(def.ports[1].kind), c.out);
        EXPECT_EQ(def.ports[1].port_class, 0);
        ASSERT_EQ(def.params.size(), 1u);
        EXPECT_EQ(def.params[0].key, "waveform");
        EXPECT_EQ(def.params[0].kind, ParamDefKind::Select);
        EXPECT_FALSE(def.params[0].mod_input.has_value());
        ASSERT_EQ(def.params[0].payload.options.size(), 4u);
        EXPECT_EQ(def.params[0].payload.options[2], "Saw");
    }
}

namespace batch_test {

// What a batch of Mono nodes is given, one entry per node: no cable, or a Freq buffer
// filled by `freq` per frame.
struct Voice {
    std::optional<float> steady;  // a constant Freq value (none with `ramp` false: no cable)
    bool ramp = false;            // Freq changes within the block
    OscWaveform waveform = OscWaveform::Sine;
};

// Runs the same voices through processBatch and through process, node by node, for
// several blocks, and expects the same bits everywhere. The steady Freq values move from
// the fourth block on and the sample rate from the sixth, so an increment kept from an
// earlier block would show.
void expectBatchMatchesSingles(const std::vector<Voice>& voices, uint64_t block_length, float sample_rate = rate) {
    engine_sample_rate.store(sample_rate);
    PoolFixture fixture{300, block_length};
    std::vector<std::unique_ptr<std::byte[]>> arenas;
    auto make = [&] {
        arenas.push_back(std::make_unique<std::byte[]>(node_arena_size));
        return *Node::initWith(uint16_t(arenas.size()), Mono::init, arenas.back().get(), fixture.pool);
    };
    std::vector<Node> batched, single;
    for (const Voice& v : voices) {
        for (auto* set : {&batched, &single}) {
            Node node = make();
            node.data<Data>().waveform = v.waveform;
            if (v.steady || v.ramp) {
                const uint64_t index = *fixture.pool.allocateBuffer(SignalKind::Control);
                node.inputs[input_freq].buffer_index = index;
                node.inputs[input_freq].connection_count = 1;
                float* freq = fixture.pool.control(index);
                for (uint64_t i = 0; i < block_length; ++i) freq[i] = v.ramp ? 0.3f + 0.001f * float(i) : *v.steady;
            }
            set->push_back(node);
        }
    }
    std::vector<Node*> pointers;
    for (Node& node : batched) pointers.push_back(&node);
    for (int b = 0; b < 7; ++b) {
        if (b == 3) {
            for (size_t k = 0; k < voices.size(); ++k) {
                if (!voices[k].steady) continue;
                for (auto* set : {&batched, &single}) {
                    float* freq = fixture.pool.control((*set)[k].inputs[input_freq].buffer_index);
                    for (uint64_t i = 0; i < block_length; ++i) freq[i] = std::nextafter(*voices[k].steady, 2.0f);
                }
            }
        }
        if (b == 5) engine_sample_rate.store(sample_rate * 2.0f);
        Mono::processBatch(pointers.data(), uint16_t(pointers.size()));
        for (Node& node : single) node.process(node);
        for (size_t k = 0; k < voices.size(); ++k) {
            const AudioBuffer x = fixture.pool.audio(batched[k].outputs[output_out].buffer_index);
            const AudioBuffer y = fixture.pool.audio(single[k].outputs[output_out].buffer_index);
            ASSERT_EQ(std::memcmp(x.left, y.left, block_length * sizeof(float)), 0) << "voice " << k << " block " << b;
            ASSERT_EQ(std::memcmp(x.right, y.right, block_length * sizeof(float)), 0) << "voice " << k << " block " << b;
            ASSERT_EQ(std::bit_cast<uint32_t>(batched[k].data<Data>().phase),
                      std::bit_cast<uint32_t>(single[k].data<Data>().phase))
                << "voice " << k << " block " << b;
        }
    }
}

TEST(WaveformOscBatch, GivesEveryNodeExactlyWhatItsOwnProcessGives) {
    const std::vector<Voice> mixed = {
        {.steady = 0.2f},
        {.steady = 0.5f},
        {},                                             // no cable: 440 Hz
        {.steady = 0.0f},                               // silent
        {.ramp = true},                                 // changing Freq: processed alone
        {.steady = 0.7f, .waveform = OscWaveform::Saw}, // the only saw: processed alone
        {.steady = 0.7f, .waveform = OscWaveform::Square},  // neither sine nor saw: processed alone
        {.steady = 1.0f},                               // 20 kHz
        {.steady = std::numeric_limits<float>::quiet_NaN()},
        {.steady = 0.33f},
    };
    std::vector<Voice> sixteen;
    for (int k = 0; k < 16; ++k) sixteen.push_back({.steady = 0.05f * float(k + 1)});
    // The widest lane sets: every lane of 64, and 40 (the last group of eight half used).
    std::vector<Voice> sixty_four, forty;
    for (int k = 0; k < 64; ++k) sixty_four.push_back({.steady = 0.01f + 0.012f * float(k)});
    for (int k = 0; k < 40; ++k) forty.push_back({.steady = k == 17 ? 0.0f : 0.9f - 0.02f * float(k)});
    // Saws take lanes of their own beside the sines: every pitch from 20 Hz to 20 kHz
    // (increments from tiny to near a half, where the edge correction spans the cycle).
    std::vector<Voice> saws, sines_and_saws;
    for (int k = 0; k < 64; ++k) saws.push_back({.steady = float(k) / 63.0f, .waveform = OscWaveform::Saw});
    for (int k = 0; k < 24; ++k) {
        sines_and_saws.push_back({.steady = 0.1f + 0.03f * float(k), .waveform = k % 3 ? OscWaveform::Saw : OscWaveform::Sine});
    }
    for (uint64_t block_length : {256u, 100u, 1024u, 64u}) {
        SCOPED_TRACE(block_length);
        expectBatchMatchesSingles(saws, block_length);
        expectBatchMatchesSingles(sines_and_saws, block_length);
        expectBatchMatchesSingles(mixed, block_length);
        expectBatchMatchesSingles(sixteen, block_length);
        expectBatchMatchesSingles(sixty_four, block_length);
        expectBatchMatchesSingles(forty, block_length);
        expectBatchMatchesSingles({{.steady = 0.4f}, {.steady = 0.6f}}, block_length);  // the smallest lane set
        expectBatchMatchesSingles({{.steady = 0.4f}, {.ramp = true}}, block_length);    // one steady sine alone
        expectBatchMatchesSingles({std::vector<Voice>(5, Voice{.steady = 0.45f})}, block_length);
        // 440 Hz at 4,096 Hz is an increment of exactly 55/512: every sum is exact, so
        // within 512 frames the phase reaches exactly 1 and must wrap to 0 there.
        expectBatchMatchesSingles({{}, {}, {.steady = 0.1f}}, block_length, 4096.0f);
    }
    engine_sample_rate.store(rate);
}

}  // namespace batch_test
}  // namespace
}  // namespace graph::nodes::oscillators::multi_waveform_osc
