// Conversion rules of the signal-kind converter nodes, driven block by block in a
// small Graph: a test source feeds the converter, a test sink listens to it.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "base/allocators.h"
#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/change_detect.h"
#include "graph/nodes/converters/control_to_integer.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

using K = SignalKind;
namespace control_to_integer = nodes::converters::control_to_integer;
namespace change_detect = nodes::converters::change_detect;
using test_support::GraphFixture;
using test_support::runNodes;

// Samples are written straight into a source's pool buffer, the graph's nodes run for one block,
// and the converter's output buffer is read back. Rig does the cabling, and ChangeRig adds a
// sample rate and a scripted input block on top of it. Node state survives from one run to the
// next on the same rig, which the change detector tests depend on. The remaining tests starve node
// creation of memory and take node data through its saved JSON form.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();
constexpr float inf_value = std::numeric_limits<float>::infinity();

// source -> converter -> sink, with the converter's input and output cabled.
struct Rig {
    GraphFixture fx;
    uint16_t source = 0, converter = 0, sink = 0;

    // The kinds must be those of the converter's first input and first output, or the connections
    // below are refused. The sink matters even though nobody reads it: a converter may skip its
    // work when its output has no cable, as Change Detect does.
    Rig(NodeType type, K in_kind, K out_kind) {
        source = fx.add({}, {in_kind});
        converter = fx.addReal(type);
        sink = fx.add({out_kind}, {});
        EXPECT_NE(converter, 0);
        EXPECT_TRUE(fx.graph.connectPortsImpl(source, 0, converter, 0, false));
        EXPECT_TRUE(fx.graph.connectPortsImpl(converter, 0, sink, 0, false));
    }
    SignalDataPool& pool() { return fx.graph.pool(); }
    Node& node() { return fx.node(converter); }
    uint64_t in() { return fx.node(source).outputs[0].buffer_index; }
    // Only port 0 is cabled to the sink; a higher port reads an output that has no listener.
    uint64_t out(size_t port = 0) { return node().outputs[port].buffer_index; }
    uint64_t frames() { return pool().blockLength(); }
};

// The limit itself is low: 0.5 gives 0 and 0.5000001 gives 1. NaN is not greater than anything, so
// it gives 0 as well.
TEST(Converters, ControlToGateIsHighOnlyStrictlyAboveOneHalf) {
    const std::vector<std::pair<float, uint8_t>> cases = {
        {0.5f, 0},  {0.5000001f, 1}, {-0.7f, 0},     {-inf_value, 0}, {0.0f, 0},
        {1.0f, 1},  {0.51f, 1},      {inf_value, 1}, {nan_value, 0},
    };
    Rig rig(NodeType::ControlToGate, K::Control, K::Gate);
    float* in = rig.pool().control(rig.in());
    // One case per frame, so a single block covers the table; the table must not grow longer than
    // a block.
    for (size_t i = 0; i < cases.size(); ++i) in[i] = cases[i].first;
    runNodes(rig.fx.graph);
    const uint8_t* out = rig.pool().gate(rig.out());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i], cases[i].second) << "input " << cases[i].first;
}

// The 0 after 255 shows that each frame is converted by itself and a high value does not stick.
TEST(Converters, GateToControlMapsAnyNonZeroByteToOne) {
    const std::vector<std::pair<uint8_t, float>> cases = {{0, 0.0f}, {1, 1.0f}, {2, 1.0f}, {255, 1.0f}, {0, 0.0f}};
    Rig rig(NodeType::GateToControl, K::Gate, K::Control);
    uint8_t* in = rig.pool().gate(rig.in());
    for (size_t i = 0; i < cases.size(); ++i) in[i] = cases[i].first;
    runNodes(rig.fx.graph);
    const float* out = rig.pool().control(rig.out());
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(out[i], cases[i].second) << "byte " << int(cases[i].first);
}

TEST(Converters, ControlToAudioWritesTheSignalToBothChannels) {
    Rig rig(NodeType::ControlToAudio, K::Control, K::Audio);
    float* in = rig.pool().control(rig.in());
    for (uint64_t i = 0; i < rig.frames(); ++i) in[i] = std::sin(0.1f * float(i));
    runNodes(rig.fx.graph);
    const AudioBuffer out = rig.pool().audio(rig.out());
    for (uint64_t i = 0; i < rig.frames(); ++i) {
        // Exact equality on purpose: the samples are copied with no gain or rounding.
        ASSERT_EQ(out.left[i], in[i]) << i;
        ASSERT_EQ(out.right[i], in[i]) << i;
    }
}

TEST(Converters, AudioToControlPassesTheLeftChannelOnItsDefaultOutput) {
    Rig rig(NodeType::AudioToControl, K::Audio, K::Control);
    const AudioBuffer in = rig.pool().audio(rig.in());
    for (uint64_t i = 0; i < rig.frames(); ++i) {
        // The channels get unrelated signals so that a swap or a mix would show: at frame 5 left
        // is 0.75 and right is -10. The right one also runs far outside -1..1, so clamping would
        // show too.
        in.left[i] = 0.25f * float(i % 7) - 0.5f;
        in.right[i] = -2.0f * float(i);
    }
    runNodes(rig.fx.graph);
    const float* left = rig.pool().control(rig.out(0));
    const float* right = rig.pool().control(rig.out(1));
    for (uint64_t i = 0; i < rig.frames(); ++i) {
        ASSERT_EQ(left[i], in.left[i]) << i;
        ASSERT_EQ(right[i], in.right[i]) << i;  // the hidden "R" output
    }
}

// Change Detect is left out here because its own test below also checks the state it keeps without
// an input.
TEST(Converters, UncabledInputsGiveSilence) {
    const struct {
        NodeType type;
        K in, out;
    } cases[] = {
        {NodeType::AudioToControl, K::Audio, K::Control}, {NodeType::ControlToAudio, K::Control, K::Audio},
        {NodeType::GateToControl, K::Gate, K::Control},   {NodeType::ControlToGate, K::Control, K::Gate},
        {NodeType::ControlToInteger, K::Control, K::Integer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.type));
        Rig rig(c.type, c.in, c.out);
        // Rig always cables both sides, so the input cable is taken off again; the output keeps
        // its sink.
        ASSERT_TRUE(rig.fx.graph.disconnectPorts(rig.source, 0, rig.converter, 0));
        // Leave rubbish in the output so a converter that skips its write shows.
        const uint64_t out = rig.out();
        const uint64_t n = rig.frames();
        // Every filler is non-zero, so a frame left unwritten cannot pass for silence. For audio
        // only the left channel is filled and checked.
        switch (c.out) {
            case K::Control: std::fill_n(rig.pool().control(out), n, 9.0f); break;
            case K::Audio: std::fill_n(rig.pool().audio(out).left, n, 9.0f); break;
            case K::Gate: std::fill_n(rig.pool().gate(out), n, uint8_t(1)); break;
            default: std::fill_n(rig.pool().integer(out), n, int16_t(9)); break;
        }
        runNodes(rig.fx.graph);
        for (uint64_t i = 0; i < n; ++i) {
            switch (c.out) {
                case K::Control: ASSERT_EQ(rig.pool().control(out)[i], 0.0f); break;
                case K::Audio: ASSERT_EQ(rig.pool().audio(out).left[i], 0.0f); break;
                case K::Gate: ASSERT_EQ(rig.pool().gate(out)[i], 0); break;
                default: ASSERT_EQ(rig.pool().integer(out)[i], 0); break;
            }
        }
    }
}

TEST(Converters, AnExhaustedArenaFailsInitWithOutOfMemory) {
    const NodeType types[] = {NodeType::AudioToControl, NodeType::ControlToAudio, NodeType::GateToControl,
                              NodeType::ControlToGate, NodeType::ControlToInteger, NodeType::ChangeDetect};
    GraphFixture fx;
    for (NodeType type : types) {
        SCOPED_TRACE(nodeTypeTagName(type));
        // Inputs, outputs and, for two of them, the state: fail each allocation in turn.
        for (size_t succeed = 0; succeed < 3; ++succeed) {
            // A new arena for each attempt, so the count of allowed allocations starts afresh.
            allocators::ArenaMemorySource arena;
            arena.failAfter(succeed);
            auto made = nodeTables().init[toIndex(type)](1, arena, fx.graph.pool());
            // Nodes with state ask for a third allocation. With two allowed, theirs fails at the
            // state, while the other types never ask again and succeed.
            const bool has_state = type == NodeType::ControlToInteger || type == NodeType::ChangeDetect;
            if (succeed < 2 || has_state) {
                // Must stop here on an unexpected success, since error() on the next line needs a
                // failed result.
                ASSERT_FALSE(made) << succeed;
                EXPECT_EQ(made.error(), Error::OutOfMemory);
            } else {
                EXPECT_TRUE(made);
            }
        }
    }
}

TEST(ControlToInteger, ScalesTheClampedInputToTheRangeAndTruncates) {
    const struct {
        int32_t range;
        float input;
        int16_t expected;
    } cases[] = {
        {5, 0.0f, 0},   {5, 0.19f, 0},  {5, 0.2f, 1},     {5, 0.99f, 4},     {5, 1.0f, 5},     {5, 7.0f, 5},
        {5, -3.0f, 0},  {5, nan_value, 5}, {5, inf_value, 5}, {5, -inf_value, 0},
        {127, 0.5f, 63}, {127, 0.9999f, 126}, {127, 1.0f, 127},
        {1, 0.999f, 0}, {1, 1.0f, 1},
        {0, 0.7f, 0},   {0, 1.0f, 1},     // a stored range below 1 scales by 1
        {-4, 1.0f, 1},
    };
    Rig rig(NodeType::ControlToInteger, K::Control, K::Integer);
    auto& data = rig.node().data<control_to_integer::ControlToIntegerData>();
    float* in = rig.pool().control(rig.in());
    for (const auto& c : cases) {
        // Written directly into the node's data, which lets 0 and -4 in although the field's
        // minimum is 1.
        data.range.value = c.range;
        in[0] = c.input;
        runNodes(rig.fx.graph);
        EXPECT_EQ(rig.pool().integer(rig.out())[0], c.expected) << "range " << c.range << " input " << c.input;
        // Without a modulation cable display holds NaN rather than a range; NaN never equals
        // itself, hence isnan.
        EXPECT_TRUE(std::isnan(data.range.display));
    }
}

// The sum is held to 1..127: 5 + 200 = 205 gives 127, 5 - 10 = -5 gives 1, and 1 - 32768 gives 1.
TEST(ControlToInteger, RangeModulationIsAddedOnceABlockAndClamped) {
    const struct {
        int32_t range;
        int16_t mod_first;
        int32_t effective;
    } cases[] = {
        {5, 200, 127}, {5, 10, 15}, {5, -2, 3}, {5, -10, 1}, {127, 1, 127}, {1, -32768, 1},
    };
    Rig rig(NodeType::ControlToInteger, K::Control, K::Integer);
    const uint16_t mod = rig.fx.add({}, {K::Integer});
    ASSERT_TRUE(rig.fx.graph.connectPortsImpl(mod, 0, rig.converter, control_to_integer::input_range_mod, false));
    auto& data = rig.node().data<control_to_integer::ControlToIntegerData>();
    int16_t* mod_samples = rig.pool().integer(rig.fx.node(mod).outputs[0].buffer_index);
    float* in = rig.pool().control(rig.in());
    // A full-scale input makes the output equal to the effective range, so it can be read directly
    // from the samples.
    std::fill_n(in, rig.frames(), 1.0f);
    for (const auto& c : cases) {
        data.range.value = c.range;
        // The zeros after frame 0 tell the two readings apart: with range 5 and modulation 10, the
        // last frame would be 5 if modulation were read per frame, but 15 is expected.
        std::fill_n(mod_samples, rig.frames(), int16_t(0));
        mod_samples[0] = c.mod_first;  // only the first frame of the block counts
        runNodes(rig.fx.graph);
        const int16_t* out = rig.pool().integer(rig.out());
        EXPECT_EQ(out[0], c.effective) << "range " << c.range << " mod " << c.mod_first;
        EXPECT_EQ(out[rig.frames() - 1], c.effective);
        EXPECT_EQ(data.range.display, float(c.effective));
        EXPECT_EQ(data.range.value, c.range);  // modulation never changes the set value
    }
}

TEST(ControlToInteger, SavesOnlyTheRangeValue) {
    Rig rig(NodeType::ControlToInteger, K::Control, K::Integer);
    auto& data = rig.node().data<control_to_integer::ControlToIntegerData>();
    data.range.value = 12;
    json::Writer writer;
    ASSERT_TRUE(writeNodeData(writer, nodeDataToUnion(rig.node())));
    // The whole text is compared, so a limit or modulation setting added to the saved form would
    // fail here.
    EXPECT_EQ(writer.take(), R"({"ControlToInteger":{"range":12}})");

    const struct {
        std::string_view text;
        int32_t range;
    } cases[] = {
        {R"({"ControlToInteger":{"range":9}})", 9},
        {R"({"ControlToInteger":{}})", 5},  // a missing key gives the default
    };
    for (const auto& c : cases) {
        allocators::ArenaMemorySource memory;
        json::Reader reader(c.text);
        auto parsed = parseNodeData(reader, memory);
        ASSERT_TRUE(parsed) << c.text;
        // Neither the default nor a value in the table, so an apply that leaves the range alone
        // shows. With the key missing the result must be 5, not the 77 already in the node.
        data.range.value = 77;
        ASSERT_TRUE(applyNodeData(rig.node(), *parsed));
        const auto& range = data.range;
        EXPECT_EQ(range.value, c.range) << c.text;
        // Range and modulation wiring stay the node's own.
        EXPECT_EQ(range.min, 1);
        EXPECT_EQ(range.max, 127);
        EXPECT_EQ(range.mod_port, control_to_integer::input_range_mod);
        EXPECT_EQ(range.has_mod_port, 1);
    }
}

// Change Detect has state while running, but none of it is saved.
TEST(Converters, StatelessConvertersAndChangeDetectSaveAnEmptyObject) {
    const NodeType types[] = {NodeType::AudioToControl, NodeType::ControlToAudio, NodeType::GateToControl,
                              NodeType::ControlToGate, NodeType::ChangeDetect};
    for (NodeType type : types) {
        json::Writer writer;
        ASSERT_TRUE(writeNodeData(writer, defaultNodeData(type)));
        // The doubled braces are fmt's escapes for single ones; only the middle pair takes the
        // type's tag name.
        EXPECT_EQ(writer.take(), fmt::format(R"({{"{}":{{}}}})", nodeTypeTagName(type)));
    }
}

// Change Detect with both cables, at a chosen sample rate.
struct ChangeRig : Rig {
    // Initialised after the Rig base but before the constructor body, so it catches the old rate
    // before that is overwritten.
    float saved_rate = sampleRate();
    explicit ChangeRig(float rate = 44100.0f) : Rig(NodeType::ChangeDetect, K::Integer, K::Gate) {
        // The node already exists when the rate is stored, so the pulse length has to follow the
        // rate current when the block runs.
        engine_sample_rate.store(rate);
    }
    // The rate is global to the engine; without this the next test would inherit it.
    ~ChangeRig() { engine_sample_rate.store(saved_rate); }
    // Runs one block whose input holds `first` up to frame `at`, then the values of `steps`
    // (frame, value) from their frames on.
    std::vector<uint8_t> block(int16_t first, std::vector<std::pair<uint64_t, int16_t>> steps = {}) {
        int16_t* in = pool().integer(this->in());
        int16_t value = first;
        size_t next = 0;
        for (uint64_t i = 0; i < frames(); ++i) {
            // Only the next step is compared, and only for an equal frame. Steps must therefore be
            // in rising order with no frame used twice; one out of order would hold back all those
            // after it. With first 3 and step {2, 7} the input is 3, 3, 7, 7 and so on.
            if (next < steps.size() && steps[next].first == i) value = steps[next++].second;
            in[i] = value;
        }
        runNodes(fx.graph);
        const uint8_t* out = pool().gate(this->out());
        // Returns a copy, because the next block writes into the same pool buffer.
        return std::vector<uint8_t>(out, out + frames());
    }
};

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// The frames [from, to) that are high, as a list of runs.
Runs highRuns(const std::vector<uint8_t>& gate) {
    // For example 0, 1, 1, 0, 1 gives {1, 3} and {4, 5}.
    Runs runs;
    for (uint64_t i = 0; i < gate.size(); ++i) {
        // A byte other than 0 or 1 fails the test and is then treated as low.
        if (gate[i] != 1) {
            EXPECT_EQ(gate[i], 0) << i;
            continue;
        }
        // The last run grows only if it ended exactly at this frame; after a gap a new one starts.
        if (!runs.empty() && runs.back().second == i) runs.back().second = i + 1;
        else runs.push_back({i, i + 1});
    }
    return runs;
}

// One millisecond at 44100 Hz is 44.1 frames, cut to 44, so a change at frame 2 is high up to 46.
// A second change at 12 starts the count again and moves the end to 12 + 44 = 56, with no gap
// between. Going back to an earlier value counts as a change too.
TEST(ChangeDetect, AChangeGivesOneMillisecondPulseStartingAtTheChangingFrame) {
    const struct {
        float rate;
        int16_t first;
        std::vector<std::pair<uint64_t, int16_t>> steps;
        Runs expected;
    } cases[] = {
        {44100.0f, 3, {{2, 7}}, {{2, 46}}},            // 44 frames
        {44100.0f, 3, {{2, 7}, {12, 9}}, {{2, 56}}},   // a change during the pulse restarts it
        {48000.0f, 0, {{100, -1}}, {{100, 148}}},      // 48 frames
        {44100.0f, 3, {{2, 7}, {100, 3}}, {{2, 46}, {100, 144}}},
    };
    for (const auto& c : cases) {
        // A new rig for each case, so no value or running pulse carries over.
        ChangeRig rig(c.rate);
        EXPECT_EQ(highRuns(rig.block(c.first, c.steps)), c.expected) << "rate " << c.rate;
    }
}

TEST(ChangeDetect, TheFirstSampleOnlyArmsTheDetector) {
    ChangeRig rig;
    EXPECT_TRUE(highRuns(rig.block(7)).empty());  // 7 differs from the zeroed state, yet no pulse
    EXPECT_TRUE(highRuns(rig.block(7)).empty());
    // Once armed, the detector compares across the block border, so the very first frame can fire.
    EXPECT_EQ(highRuns(rig.block(8)), (Runs{{0, 44}}));
}

TEST(ChangeDetect, APulseRunsOnIntoTheNextBlock) {
    ChangeRig rig;
    const uint64_t n = rig.frames();
    // Only arms the detector with 1; its output is not needed.
    rig.block(1);
    // The pulse needs 44 frames and gets 4 here; the other 40 must open the next block although
    // its input is steady.
    EXPECT_EQ(highRuns(rig.block(1, {{n - 4, 2}})), (Runs{{n - 4, n}}));
    EXPECT_EQ(highRuns(rig.block(2)), (Runs{{0, 40}}));
}

TEST(ChangeDetect, UncabledInputClearsTheOutputAndKeepsTheState) {
    ChangeRig rig;
    rig.block(5, {{10, 6}});  // a pulse starts
    ASSERT_TRUE(rig.fx.graph.disconnectPorts(rig.source, 0, rig.converter, 0));
    // Ones in the buffer make sure the silence comes from the node clearing it, not from an
    // untouched buffer.
    std::fill_n(rig.pool().gate(rig.out()), rig.frames(), uint8_t(1));
    runNodes(rig.fx.graph);
    EXPECT_TRUE(highRuns(std::vector<uint8_t>(rig.pool().gate(rig.out()), rig.pool().gate(rig.out()) + rig.frames()))
                    .empty());
    const auto& state = rig.node().data<change_detect::ChangeDetectState>();
    // 6 is the last value seen before the cable went, so losing the input does not disarm the
    // detector.
    EXPECT_EQ(state.previous, 6);
    EXPECT_EQ(state.initialised, 1);
}

TEST(ChangeDetect, WithTheOutputUncabledTheInputIsNotFollowed) {
    ChangeRig rig;
    // Arms with 3, the value the last check is measured against.
    rig.block(3);
    ASSERT_TRUE(rig.fx.graph.disconnectPorts(rig.converter, 0, rig.sink, 0));
    rig.block(8);  // unseen
    ASSERT_TRUE(rig.fx.graph.connectPortsImpl(rig.converter, 0, rig.sink, 0, false));
    // Compared against the 3 seen before the cable went: fires at once.
    EXPECT_EQ(highRuns(rig.block(8)), (Runs{{0, 44}}));
}

// The negative first value only arms, like any other. The jumps to both ends of the 16-bit range
// each give a plain 44-frame pulse: 20 to 64 and 100 to 144.
TEST(ChangeDetect, ComparesTheValuesBitForBit) {
    ChangeRig rig;
    EXPECT_EQ(highRuns(rig.block(-1, {{20, 32767}, {100, -32768}})), (Runs{{20, 64}, {100, 144}}));
}

}  // namespace
}  // namespace graph
