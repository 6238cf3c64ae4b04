#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/envelopes/vca_adsr.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

namespace gc = global_context;
using test_support::GraphFixture;
using K = SignalKind;

class BlockTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine_sample_rate.store(44100.0f);
        ASSERT_TRUE(gc::initBuffers().has_value());
        gc::global_bpm.store(120.0f);
        gc::global_clock_division.store(4);
        gc::global_swing.store(0.0f);
        gc::transport_state.store(gc::transport_play);
        gc::timeline_loop.enabled.store(0);
        gc::timeline_seek_request.store(0);
        gc::transport_reset_request.store(0);
        fx.graph.paused.store(0);
        fx.graph.process();  // resume
    }
    void TearDown() override { gc::deinitBuffers(); }

    // Global clock rising edges over `blocks` blocks, as frame numbers.
    std::vector<uint64_t> clockEdges(int blocks) {
        std::vector<uint64_t> edges;
        uint8_t previous = 0;
        const uint64_t n = fx.graph.pool().blockLength();
        for (int b = 0; b < blocks; ++b) {
            fx.graph.process();
            for (uint64_t f = 0; f < n; ++f) {
                const uint8_t gate = gc::global_clock_buffer[f];
                if (gate && !previous) edges.push_back(uint64_t(b) * n + f);
                previous = gate;
            }
        }
        return edges;
    }
    GraphFixture fx;
};

TEST_F(BlockTest, GlobalClockPulsesAtTheDivisionWithSwingOnEverySecondPulse) {
    const struct {
        float bpm;
        int division;
        float swing;
        std::vector<uint64_t> first_edges;
    } cases[] = {
        {120, 4, 0.0f, {0, 22050, 44100, 66150}},   // 1/4: a beat is 22,050 frames
        {120, 7, 0.0f, {0, 11025, 22050, 33075}},   // 1/8
        {120, 7, 0.5f, {0, 16538, 22050, 38588}},   // 1/8 with swing 0.5: the second comes 0.75 beats in
        {60, 4, 0.0f, {0, 44100, 88200}},           // 60 BPM
        {120, 0, 0.0f, {0, 88200}},                 // 1/1: four beats
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, division " << c.division << ", swing " << c.swing);
        gc::global_bpm.store(c.bpm);
        gc::global_clock_division.store(c.division);
        gc::global_swing.store(c.swing);
        gc::transport_state.store(gc::transport_stop);
        fx.graph.process();
        gc::transport_state.store(gc::transport_play);  // play starts at beat 0
        const auto edges = clockEdges(int(c.first_edges.back() / 256) + 2);
        ASSERT_GE(edges.size(), c.first_edges.size());
        // The position accumulates block by block in doubles, so a later pulse may land
        // one frame late; the first is exact.
        EXPECT_EQ(edges[0], c.first_edges[0]);
        for (size_t i = 1; i < c.first_edges.size(); ++i) {
            EXPECT_NEAR(double(edges[i]), double(c.first_edges[i]), 1.0) << "pulse " << i;
        }
    }
}

TEST_F(BlockTest, PulseIsOneMillisecondWide) {
    gc::transport_state.store(gc::transport_stop);
    fx.graph.process();
    gc::transport_state.store(gc::transport_play);
    fx.graph.process();
    int high = 0;
    for (int f = 0; f < 256; ++f) high += gc::global_clock_buffer[f];
    EXPECT_EQ(high, 45);  // frames 0 to 44
}

TEST_F(BlockTest, TransportStatesMoveThePositionAndTheCounters) {
    const double beats_per_block = 256 * 120.0 / (44100.0 * 60.0);
    gc::timeline_loop.start.store(4.0);
    gc::timeline_loop.end.store(8.0);
    struct Step {
        const char* what;
        uint8_t state;
        bool loop;
        double seek;  // < 0: none
        double position;
        int jumps;
        int stops;
        bool reset_high;
    };
    const Step steps[] = {
        {"stop keeps the position", gc::transport_stop, false, -1, -1, 0, 1, false},
        {"play from stop starts at 0 with a reset pulse", gc::transport_play, false, -1, 0, 1, 0, true},
        {"play advances", gc::transport_play, false, -1, beats_per_block, 0, 0, false},
        {"pause keeps the position", gc::transport_pause, false, -1, 2 * beats_per_block, 0, 1, false},
        {"pause again", gc::transport_pause, false, -1, 2 * beats_per_block, 0, 0, false},
        {"play from pause restarts", gc::transport_play, false, -1, 0, 1, 0, true},
        {"seek", gc::transport_play, false, 9.0, 9.0, 1, 0, false},
        {"loop 4 to 8 wraps a position past its end", gc::transport_play, true, -1, 4.0, 1, 0, false},
        {"stop keeps the position", gc::transport_stop, true, -1, 4.0 + beats_per_block, 0, 1, false},
        {"play from stop starts at the loop start", gc::transport_play, true, -1, 4.0, 1, 0, true},
    };
    gc::transport_state.store(gc::transport_play);
    fx.graph.process();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        gc::transport_state.store(s.state);
        gc::timeline_loop.enabled.store(s.loop);
        if (s.seek >= 0) {
            gc::timeline_seek_target.store(s.seek);
            gc::timeline_seek_request.store(1);
        }
        const uint32_t jumps = gc::transport_jump_count.load();
        const uint32_t stops = gc::transport_stop_count.load();
        const double expected = s.position < 0 ? gc::beat_position.load() + beats_per_block : s.position;
        fx.graph.process();
        EXPECT_NEAR(gc::beat_position.load(), expected, 1e-9);
        EXPECT_EQ(int(gc::transport_jump_count.load() - jumps), s.jumps);
        EXPECT_EQ(int(gc::transport_stop_count.load() - stops), s.stops);
        EXPECT_EQ(gc::global_reset_buffer[0] == 1, s.reset_high);
    }
}

int processed = 0;
Result<Node> initCounter(uint16_t id, allocators::MemorySource&, pools::SignalDataPool& pool) {
    Node node;
    node.id = id;
    node.pool = &pool;
    node.process = [](Node&) { ++processed; };
    return node;
}

TEST_F(BlockTest, StopRunsNoNodesPauseStillDoes) {
    const uint16_t id = fx.graph.reserveNodeId(NodeType::Empty);
    ASSERT_TRUE(fx.graph.createNodeWith(id, initCounter));
    processed = 0;
    gc::transport_state.store(gc::transport_stop);
    fx.graph.process();
    EXPECT_EQ(processed, 0);
    gc::transport_state.store(gc::transport_pause);
    fx.graph.process();
    EXPECT_EQ(processed, 1);
    fx.graph.paused.store(1);
    fx.graph.process();  // paused engine: commands only
    EXPECT_EQ(processed, 1);
}

TEST_F(BlockTest, ProbeWritesGateAsPlusMinusPointEightAndSkipsMissingOrRetypedPorts) {
    const uint16_t gates = fx.add({}, {K::Gate});
    uint8_t* samples = fx.graph.pool().gate(fx.node(gates).outputs[0].buffer_index);
    for (int f = 0; f < 256; ++f) samples[f] = f % 2;
    Probe& probe = fx.graph.probe();
    probe.node.store(gates);
    probe.port.store(0);
    probe.is_output.store(1);
    probe.kind.store(kindByte(K::Gate));
    probe.enabled.store(1);
    const uint64_t before = probe.write_index.load();
    fx.graph.process();
    ASSERT_EQ(probe.write_index.load(), before + 256);
    EXPECT_FLOAT_EQ(probe.left[before], -0.8f);
    EXPECT_FLOAT_EQ(probe.right[before + 1], 0.8f);

    probe.is_output.store(0);  // the node has no inputs
    fx.graph.process();
    EXPECT_EQ(probe.write_index.load(), before + 256);

    probe.is_output.store(1);
    probe.kind.store(kindByte(K::Audio));  // a gate buffer is never read as stereo audio
    fx.graph.process();
    EXPECT_EQ(probe.write_index.load(), before + 256);
}

TEST(BlockTiming, EmptyGraphWithDefaultCapacitiesProcessesABlockQuickly) {
    ASSERT_TRUE(gc::initBuffers().has_value());
    Graph graph;
    ASSERT_TRUE(graph.init(nullptr, nullptr, GraphConfig{.open_midi = false}).has_value());
    graph.paused.store(0);
    graph.process();
    constexpr int blocks = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < blocks; ++i) graph.process();
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / blocks;
    std::printf("empty graph: %.2f us per block\n", us);
    EXPECT_LT(us, 500.0);  // generous: a loaded 2-core machine, any build type
    graph.deinit();
    allocators::graph_memory_source.reset();
    gc::deinitBuffers();
}

}  // namespace
}  // namespace graph

namespace graph {
namespace {

// The clock gate of every frame equals the remainder rule evaluated directly, for
// positions anywhere on the timeline and every division, with and without swing.
TEST_F(BlockTest, ClockGateMatchesTheRemainderRuleEverywhere) {
    uint64_t seed = 7;
    auto next = [&seed] {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        return double(seed >> 11) / double(1ull << 53);
    };
    int mismatches = 0;
    for (int trial = 0; trial < 400; ++trial) {
        const int32_t division = int32_t(next() * gc::clock_division_count);
        const float swing = trial % 2 ? float(next() * 0.5) : 0.0f;
        const double target = trial % 3 == 0 ? std::floor(next() * 64) : next() * 100000.0;
        gc::global_clock_division.store(division);
        gc::global_swing.store(swing);
        gc::timeline_seek_target.store(target);
        gc::timeline_seek_request.store(1);
        fx.graph.process();
        const double position = gc::beat_position.load();
        const double bpf = gc::beats_per_frame.load();
        const double d = gc::clock_division_table[division];
        const double w = bpf * 44100.0 / 1000.0;
        for (uint64_t i = 0; i < 256; ++i) {
            const double t = position + double(i) * bpf;
            bool gate;
            if (!(swing > 0)) {
                double phase = std::fmod(t, d);
                if (phase < 0) phase += d;
                gate = phase < w;
            } else {
                double phase = std::fmod(t, 2 * d);
                if (phase < 0) phase += 2 * d;
                const double second = d * (1 + double(swing));
                gate = phase < w || (phase >= second && phase < second + w);
            }
            mismatches += gate != (gc::global_clock_buffer[i] != 0);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// The plan as steps: each step's node ids (one for a node run alone).
std::vector<std::vector<uint16_t>> planSteps(const Graph& g) {
    std::vector<std::vector<uint16_t>> steps;
    const auto plan = g.executionPlan();
    const auto runs = g.executionRuns();
    for (size_t i = 0; i < plan.size();) {
        EXPECT_GE(runs[i], 1);
        if (runs[i] < 1) return steps;
        steps.emplace_back(plan.begin() + i, plan.begin() + i + runs[i]);
        i += runs[i];
    }
    return steps;
}

TEST_F(BlockTest, MixersReadingOscillatorsWaitSoThatLongerRunsForm) {
    // Two Mixers of eight oscillators each into a third, as in a large patch: the first
    // Mixer waits behind the oscillators, so all sixteen share one run.
    Graph& g = fx.graph;
    std::vector<uint16_t> osc;
    const uint16_t top = fx.addReal(NodeType::Mixer);
    uint16_t mixers[2];
    for (uint16_t& m : mixers) {
        m = fx.addReal(NodeType::Mixer);
        for (uint8_t k = 0; k < 8; ++k) {
            osc.push_back(fx.addReal(NodeType::WaveformOsc));
            ASSERT_TRUE(g.connectPortsImpl(osc.back(), 0, m, k, false));
        }
    }
    ASSERT_TRUE(g.connectPortsImpl(mixers[0], 0, top, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(mixers[1], 0, top, 1, false));
    g.calculateProcessOrder();
    std::map<uint16_t, size_t> step;
    const auto steps = planSteps(g);
    size_t longest = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        longest = std::max(longest, steps[k].size());
        for (uint16_t id : steps[k]) step[id] = k;
    }
    EXPECT_EQ(longest, 16u);
    EXPECT_EQ(step.size(), osc.size() + 3);
    for (size_t k = 0; k < osc.size(); ++k) EXPECT_LT(step[osc[k]], step[mixers[k / 8]]) << k;
    EXPECT_LT(step[mixers[0]], step[top]);
    EXPECT_LT(step[mixers[1]], step[top]);

    // The block gives the top Mixer the same sum as running the order node by node.
    g.process();
    const uint64_t n = g.pool().blockLength();
    const AudioBuffer planned = g.pool().audio(fx.node(top).outputs[0].buffer_index);
    const std::vector<float> via_plan(planned.left, planned.left + n);
    GraphFixture again;
    Graph& h = again.graph;
    const uint16_t top2 = again.addReal(NodeType::Mixer);
    for (int m = 0; m < 2; ++m) {
        const uint16_t mixer = again.addReal(NodeType::Mixer);
        for (uint8_t k = 0; k < 8; ++k) {
            const uint16_t o = again.addReal(NodeType::WaveformOsc);
            ASSERT_TRUE(h.connectPortsImpl(o, 0, mixer, k, false));
        }
        ASSERT_TRUE(h.connectPortsImpl(mixer, 0, top2, uint8_t(m), false));
    }
    // The process order, one node at a time, every output on its own storage.
    h.setAudioSharing(false);
    h.calculateProcessOrder();
    for (uint16_t id : h.processOrder()) h.slot(id).process(h.slot(id));
    const AudioBuffer single = h.pool().audio(again.node(top2).outputs[0].buffer_index);
    EXPECT_EQ(std::memcmp(single.left, via_plan.data(), n * sizeof(float)), 0);
}

TEST_F(BlockTest, BatchedNodesRunTogetherAndStillBeforeEveryNodeThatReadsThem) {
    // Twenty waveform oscillators (which offer a batch process); r reads o0 and feeds o20;
    // m reads o1, o2 and o21.
    Graph& g = fx.graph;
    std::vector<uint16_t> osc;
    for (int k = 0; k < 22; ++k) osc.push_back(fx.addReal(NodeType::WaveformOsc));
    const uint16_t r = fx.add({K::Audio}, {K::Control});
    const uint16_t m = fx.add({K::Audio, K::Audio, K::Audio}, {});
    ASSERT_TRUE(g.connectPortsImpl(osc[0], 0, r, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(r, 0, osc[20], 0, false));
    ASSERT_TRUE(g.connectPortsImpl(osc[1], 0, m, 0, false));
    ASSERT_TRUE(g.connectPortsImpl(osc[2], 0, m, 1, false));
    ASSERT_TRUE(g.connectPortsImpl(osc[21], 0, m, 2, false));
    g.calculateProcessOrder();

    const auto plan = g.executionPlan();
    const auto runs = g.executionRuns();
    std::map<uint16_t, size_t> step;  // node id -> index of the run (or single node) that runs it
    size_t steps = 0;
    size_t longest = 0;
    for (size_t i = 0; i < plan.size(); ++steps) {
        ASSERT_GE(runs[i], 1) << "a run starts at " << i;
        ASSERT_LE(runs[i], max_process_batch);
        for (size_t k = 0; k < runs[i]; ++k) {
            ASSERT_TRUE(step.emplace(plan[i + k], steps).second) << "node " << plan[i + k] << " planned twice";
            if (runs[i] > 1) {
                EXPECT_EQ(fx.node(plan[i + k]).nodeType(), NodeType::WaveformOsc);
            }
        }
        longest = std::max<size_t>(longest, runs[i]);
        i += runs[i];
    }
    EXPECT_EQ(step.size(), osc.size() + 2);
    EXPECT_LT(step[osc[0]], step[r]);
    EXPECT_LT(step[r], step[osc[20]]);
    for (uint16_t source : {osc[1], osc[2], osc[21]}) EXPECT_LT(step[source], step[m]) << source;
    EXPECT_GT(longest, 1u);                   // oscillators do share runs
    EXPECT_LT(steps, osc.size() + 2 - 1);     // fewer calls than nodes
    std::vector<uint16_t> planned(plan.begin(), plan.end());
    std::vector<uint16_t> ordered(g.processOrder().begin(), g.processOrder().end());
    std::sort(planned.begin(), planned.end());
    std::sort(ordered.begin(), ordered.end());
    EXPECT_EQ(planned, ordered);

    // A block through the plan gives every oscillator the sine its own process gives.
    g.process();
    const Node& lone = fx.node(osc[5]);
    std::vector<float> expected(g.pool().blockLength()), right(g.pool().blockLength());
    nodes::oscillators::multi_waveform_osc::renderVoice(nodes::oscillators::OscWaveform::Sine, 0.0f, nullptr, expected.data(), right.data(),
                                                       expected.size());
    const AudioBuffer out = g.pool().audio(lone.outputs[0].buffer_index);
    EXPECT_EQ(std::memcmp(out.left, expected.data(), expected.size() * sizeof(float)), 0);
}

// `voices` saws, each into a Lowpass whose cutoff an LFO moves, a second Lowpass after
// each of the last `chained` ones, and every voice's output into one Mixer per eight.
// Returns the filters (first and second stage) in the order made.
std::vector<uint16_t> buildFilteredVoices(GraphFixture& fx, int voices, int chained) {
    namespace filters = nodes::filters::filter_common;
    std::vector<uint16_t> made;
    uint16_t mixer = 0;
    int inputs = 8;
    auto mix = [&](uint16_t source) {
        if (inputs == 8) {
            mixer = fx.addReal(NodeType::Mixer);
            inputs = 0;
        }
        EXPECT_TRUE(fx.graph.connectPortsImpl(source, 0, mixer, uint8_t(inputs++), false));
    };
    for (int k = 0; k < voices; ++k) {
        const uint16_t saw = fx.addReal(NodeType::WaveformOsc);
        fx.node(saw).data<nodes::oscillators::multi_waveform_osc::Data>().waveform = nodes::oscillators::OscWaveform::Saw;
        const uint16_t lfo = fx.addReal(NodeType::LFO);
        fx.node(lfo).data<nodes::envelopes::lfo::Data>().frequency.value = 0.5f + float(k);
        fx.node(lfo).data<nodes::envelopes::lfo::Data>().amplitude.value = 0.3f;
        const uint16_t filter = fx.addReal(NodeType::LowpassFilter);
        EXPECT_TRUE(fx.graph.connectPortsImpl(saw, 0, filter, filters::input_in, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(lfo, 0, filter, filters::input_first_mod, false));
        made.push_back(filter);
        uint16_t last = filter;
        if (k >= voices - chained) {
            last = fx.addReal(NodeType::LowpassFilter);
            EXPECT_TRUE(fx.graph.connectPortsImpl(filter, 0, last, filters::input_in, false));
            made.push_back(last);
        }
        mix(last);
    }
    return made;
}

TEST_F(BlockTest, FiltersReadingWaitingOscillatorsAndLfosRunSideBySideAfterThem) {
    // Saws, LFOs and the filters reading them each form runs; the filters' run goes after
    // the runs it reads, and a filter reading a waiting filter goes in a later run. With
    // 70 voices the first runs fill at 64 and the rest follow. Every filter's output is
    // what the process order gives node by node.
    constexpr int voices = 70, chained = 3;
    GraphFixture big(400, 700);
    const std::vector<uint16_t> filters = buildFilteredVoices(big, voices, chained);
    Graph& g = big.graph;
    g.paused.store(0);
    g.calculateProcessOrder();
    std::map<uint16_t, size_t> step;
    const auto steps = planSteps(g);
    size_t longest_filters = 0;
    for (size_t k = 0; k < steps.size(); ++k) {
        for (uint16_t id : steps[k]) step[id] = k;
        if (big.node(steps[k][0]).nodeType() == NodeType::LowpassFilter) {
            longest_filters = std::max(longest_filters, steps[k].size());
        }
    }
    EXPECT_EQ(longest_filters, 64u);
    for (uint16_t id = 1; id < g.nextNodeId(); ++id) {
        g.incoming().forEach(id, [&](uint8_t, Connection c) {
            EXPECT_LT(step[c.node], step[id]) << "node " << id << " runs before its source " << c.node;
        });
    }

    // Node by node, every output on its own storage, in a Graph built the same way.
    GraphFixture again(400, 700);
    const std::vector<uint16_t> filters_again = buildFilteredVoices(again, voices, chained);
    again.graph.setAudioSharing(false);
    again.graph.calculateProcessOrder();
    for (int b = 0; b < 3; ++b) {
        g.process();
        for (uint16_t id : again.graph.processOrder()) again.graph.slot(id).process(again.graph.slot(id));
        for (size_t k = 0; k < filters.size(); ++k) {
            const AudioBuffer x = g.pool().audio(big.node(filters[k]).outputs[0].buffer_index);
            const AudioBuffer y = again.graph.pool().audio(again.node(filters_again[k]).outputs[0].buffer_index);
            const uint64_t n = g.pool().blockLength();
            ASSERT_EQ(std::memcmp(x.left, y.left, n * sizeof(float)), 0) << "filter " << k << ", block " << b;
            ASSERT_EQ(std::memcmp(x.right, y.right, n * sizeof(float)), 0) << "filter " << k << ", block " << b;
        }
    }
}


// The longest run the plan gives each node type, after checking that every node runs
// after its sources.
std::map<NodeType, size_t> longestRuns(GraphFixture& fx) {
    Graph& g = fx.graph;
    g.calculateProcessOrder();
    std::map<uint16_t, size_t> step;
    std::map<NodeType, size_t> longest;
    const auto steps = planSteps(g);
    for (size_t k = 0; k < steps.size(); ++k) {
        for (uint16_t id : steps[k]) step[id] = k;
        size_t& run = longest[fx.node(steps[k][0]).nodeType()];
        run = std::max(run, steps[k].size());
    }
    for (uint16_t id = 1; id < g.nextNodeId(); ++id) {
        g.incoming().forEach(id, [&](uint8_t, Connection c) {
            EXPECT_LT(step[c.node], step[id]) << "node " << id << " runs before its source " << c.node;
        });
    }
    return longest;
}

// `blocks` blocks of the patch `build` makes, through the plan of `fx` and node by node
// (every output on its own storage) in a Graph built the same way: the nodes `build`
// returns give the same left channels.
void expectPlanGivesNodeByNode(GraphFixture& fx, const std::vector<uint16_t>& outputs,
                               const std::function<std::vector<uint16_t>(GraphFixture&)>& build, int blocks) {
    Graph& g = fx.graph;
    GraphFixture again(g.config().max_nodes, 300);
    const std::vector<uint16_t> outputs_again = build(again);
    again.graph.setAudioSharing(false);
    again.graph.calculateProcessOrder();
    const uint64_t n = g.pool().blockLength();
    for (int b = 0; b < blocks; ++b) {
        g.process();
        for (uint16_t id : again.graph.processOrder()) again.graph.slot(id).process(again.graph.slot(id));
        for (size_t k = 0; k < outputs.size(); ++k) {
            const AudioBuffer x = g.pool().audio(fx.node(outputs[k]).outputs[0].buffer_index);
            const AudioBuffer y = again.graph.pool().audio(again.node(outputs_again[k]).outputs[0].buffer_index);
            ASSERT_EQ(std::memcmp(x.left, y.left, n * sizeof(float)), 0) << "node " << k << ", block " << b;
        }
    }
}

// A control that passes its input on doubled: a node type with no batch process that is
// not self-contained.
void doubleControl(Node& node) {
    const SignalDataPool& pool = *node.pool;
    const float* in = pool.control(node.inputs[0].buffer_index);
    float* out = pool.control(node.outputs[0].buffer_index);
    for (uint64_t f = 0; f < pool.blockLength(); ++f) out[f] = 2.0f * in[f];
}

// `voices` saws, each into a Lowpass whose cutoff its own LFO moves through a doubling
// test node; the filters into Mixers of eight. Returns the filters in the order made.
std::vector<uint16_t> buildVoicesThroughPlainNodes(GraphFixture& fx, int voices) {
    namespace filters = nodes::filters::filter_common;
    std::vector<uint16_t> filters_made;
    uint16_t mixer = 0;
    for (int k = 0; k < voices; ++k) {
        if (k % 8 == 0) mixer = fx.addReal(NodeType::Mixer);
        const uint16_t saw = fx.addReal(NodeType::WaveformOsc);
        fx.node(saw).data<nodes::oscillators::multi_waveform_osc::Data>().waveform = nodes::oscillators::OscWaveform::Saw;
        const uint16_t lfo = fx.addReal(NodeType::LFO);
        fx.node(lfo).data<nodes::envelopes::lfo::Data>().frequency.value = 0.5f + float(k);
        fx.node(lfo).data<nodes::envelopes::lfo::Data>().amplitude.value = 0.1f;
        const uint16_t twice = fx.add({.inputs = {K::Control}, .outputs = {K::Control}, .process = doubleControl});
        const uint16_t filter = fx.addReal(NodeType::LowpassFilter);
        EXPECT_TRUE(fx.graph.connectPortsImpl(saw, 0, filter, filters::input_in, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(lfo, 0, twice, 0, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(twice, 0, filter, filters::input_first_mod, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(filter, 0, mixer, uint8_t(k % 8), false));
        filters_made.push_back(filter);
    }
    return filters_made;
}

TEST_F(BlockTest, ANodeWithoutABatchProcessLeavesTheRunsItDoesNotReadOpen) {
    // Each doubling node reads its LFO, so the LFO it reads goes into the plan before it;
    // the saws and the filters, which it does not read, keep waiting and form one run each.
    constexpr int voices = 12;
    const auto build = [](GraphFixture& fx) { return buildVoicesThroughPlainNodes(fx, voices); };
    GraphFixture big(200, 300);
    const std::vector<uint16_t> filters = build(big);
    big.graph.paused.store(0);
    auto longest = longestRuns(big);
    EXPECT_EQ(longest[NodeType::WaveformOsc], size_t(voices));
    EXPECT_EQ(longest[NodeType::LowpassFilter], size_t(voices));
    expectPlanGivesNodeByNode(big, filters, build, 3);
}

// `voices` voices of plain nodes, as a user patches one and copies it: a square LFO into
// a Control to Gate into a VCA ADSR on a saw, the VCA into a Lowpass whose cutoff its
// envelope moves; the filters into Mixers of eight. Returns the filters in the order made.
std::vector<uint16_t> buildPlainVoices(GraphFixture& fx, int voices) {
    namespace filters = nodes::filters::filter_common;
    namespace vca = nodes::envelopes::vca_adsr;
    std::vector<uint16_t> made;
    uint16_t mixer = 0;
    for (int k = 0; k < voices; ++k) {
        if (k % 8 == 0) mixer = fx.addReal(NodeType::Mixer);
        const uint16_t gate_lfo = fx.addReal(NodeType::LFO);
        auto& l = fx.node(gate_lfo).data<nodes::envelopes::lfo::Data>();
        l.waveform = nodes::oscillators::OscWaveform::Square;
        l.frequency.value = 3.0f + float(k);
        const uint16_t to_gate = fx.addReal(NodeType::ControlToGate);
        const uint16_t saw = fx.addReal(NodeType::WaveformOsc);
        fx.node(saw).data<nodes::oscillators::multi_waveform_osc::Data>().waveform = nodes::oscillators::OscWaveform::Saw;
        const uint16_t amp = fx.addReal(NodeType::VCAADSR);
        const uint16_t filter = fx.addReal(NodeType::LowpassFilter);
        EXPECT_TRUE(fx.graph.connectPortsImpl(gate_lfo, 0, to_gate, 0, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(to_gate, 0, amp, vca::input_gate, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(saw, 0, amp, vca::input_in, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(amp, vca::output_out, filter, filters::input_in, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(amp, vca::output_env, filter, filters::input_first_mod, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(filter, 0, mixer, uint8_t(k % 8), false));
        made.push_back(filter);
    }
    return made;
}

TEST_F(BlockTest, VoicesOfPlainNodesRunSideBySideTypeByType) {
    // Gates, converters, oscillators, envelopes and filters each form one run of all the
    // voices, and every filter gives what the process order gives node by node.
    constexpr int voices = 16;
    const auto build = [](GraphFixture& fx) { return buildPlainVoices(fx, voices); };
    GraphFixture big(200, 300);
    const std::vector<uint16_t> filters = build(big);
    big.graph.paused.store(0);
    auto longest = longestRuns(big);
    for (NodeType type : {NodeType::LFO, NodeType::ControlToGate, NodeType::WaveformOsc, NodeType::VCAADSR,
                          NodeType::LowpassFilter}) {
        EXPECT_EQ(longest[type], size_t(voices)) << getNodeDisplayName(type);
    }
    expectPlanGivesNodeByNode(big, filters, build, 40);
}

}  // namespace
}  // namespace graph
