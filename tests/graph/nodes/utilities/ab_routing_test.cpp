// The two switches and the two gates, for every kind they route.
#include "graph/nodes/utilities/ab_routing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "graph/nodes/utilities/1into2_ab_switch.h"
#include "graph/nodes/utilities/1into2_gate.h"
#include "graph/nodes/utilities/2into1_ab_switch.h"
#include "graph/nodes/utilities/2into1_gate.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::utilities::ab_routing {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;
using Span = std::pair<uint64_t, uint64_t>;  // [first, end) frames where the control is high

// Frames written, processed and read per run. Spans passed to control() must end at or before it.
constexpr uint64_t block = 256;

// Merging types have two signal inputs and one output, the others one input and two outputs. A
// switch reacts to rising edges of its control, a gate to the control's level.
struct TypeInfo {
    NodeType type;
    bool merging;
    bool is_switch;
};
// The order matters: later tests pick types by position, with 0 and 2 being the merging ones.
constexpr TypeInfo types[] = {
    {NodeType::TwoIntoOneABswitch, true, true},
    {NodeType::OneIntoTwoABswitch, false, true},
    {NodeType::TwoIntoOneGate, true, false},
    {NodeType::OneIntoTwoGate, false, false},
};

// A node of one of the four types with every port cabled: a gate source on input 0,
// sources of `kind` on the signal inputs, sinks on the outputs.
struct Bench {
    AudioNodeHarness h;
    TypeInfo info;
    K kind;
    uint16_t ctrl = 0, node = 0;
    // Shifted by one against the node's ports, since port 0 is the control: inputs[0] feeds node
    // input 1 and inputs[1] feeds node input 2.
    std::vector<uint16_t> inputs;  // sources, by node input 1, 2
    std::vector<uint16_t> sinks;   // by node output

    // The loops ask the node for its port counts, so one constructor serves both shapes. With
    // cable_ctrl false no gate source is added and ctrl stays 0, so control() must not be called
    // on such a bench.
    Bench(TypeInfo t, K k, bool cable_ctrl = true) : info(t), kind(k) {
        node = h.addReal(t.type);
        if (cable_ctrl) {
            ctrl = h.source(K::Gate);
            h.connect(ctrl, 0, node, 0);
        }
        for (uint8_t i = 1; i < h.node(node).inputs.size(); ++i) {
            inputs.push_back(h.source(k));
            h.connect(inputs.back(), 0, node, i);
        }
        for (uint8_t o = 0; o < h.node(node).outputs.size(); ++o) {
            sinks.push_back(h.add({k}, {}));
            h.connect(node, o, sinks.back(), 0);
        }
    }
    SignalDataPool& pool() { return h.graph.pool(); }
    // Both lookups go through the node on each call instead of caching an index, so they follow
    // the ports after cables change.
    uint64_t in(size_t i) { return h.node(inputs[i]).outputs[0].buffer_index; }
    uint64_t out(size_t o) { return h.node(node).outputs[o].buffer_index; }
    // Clears the whole block first, so frames outside the spans are low and an empty list means
    // low throughout. Ends are exclusive: {64, 128} raises frames 64 to 127. The level is the raw
    // byte stored, which lets a test use a high value other than 1.
    void control(std::initializer_list<Span> high, uint8_t level = 1) {
        uint8_t* g = pool().gate(h.node(ctrl).outputs[0].buffer_index);
        std::memset(g, 0, block);
        for (const Span& s : high) std::memset(g + s.first, level, s.second - s.first);
    }
    // Fills signal input i with `value` on every frame (audio: value left, -value right).
    void fill(uint64_t index, float value) {
        // The index is a pool buffer index as given by in() or out(), not a port number.
        for (uint64_t f = 0; f < block; ++f) write(index, f, value);
    }
    // Handles the single-signal kinds only; lists go through fillList(). Gate values must not be
    // negative, because converting a negative float to an unsigned byte is undefined.
    void write(uint64_t index, uint64_t f, float value) {
        switch (kind) {
            case K::Audio:
                pool().audio(index).left[f] = value;
                pool().audio(index).right[f] = -value;
                break;
            case K::Control: pool().control(index)[f] = value; break;
            case K::Gate: pool().gate(index)[f] = uint8_t(value); break;
            default: pool().integer(index)[f] = int16_t(value); break;
        }
    }
    // Each audio read also checks that the right channel is still the negated left one, so a test
    // that looks only at the returned value covers both channels. Silence passes too, as 0 equals
    // -0.
    float read(uint64_t index, uint64_t f) {
        switch (kind) {
            case K::Audio: {
                const AudioBuffer b = pool().audio(index);
                EXPECT_EQ(b.right[f], -b.left[f]) << "frame " << f;
                return b.left[f];
            }
            case K::Control: return pool().control(index)[f];
            case K::Gate: return pool().gate(index)[f];
            default: return pool().integer(index)[f];
        }
    }
    // Writes consecutive element numbers into the first row, so both content and count tell which
    // list arrived: (30, 3) gives 30, 31, 32.
    void fillList(uint64_t index, uint16_t first_element, uint8_t count) {
        ListBuffer& list = pool().list(index);
        list.reset();
        for (uint8_t e = 0; e < count; ++e) list.rows[0].elements[e] = uint16_t(first_element + e);
        list.element_count = count;
    }
    void run() { h.process(node); }
};

// The selection for each frame of a block: a switch flips on each rising edge (from A),
// a gate follows the level.
std::vector<bool> selection(bool is_switch, std::initializer_list<Span> high) {
    // For the spans 10-20, 64-128 and 192-256 a switch selects B on frames 10 to 63 and again from
    // 192, while a gate selects B just inside the spans. For the single span 64-128 a switch stays
    // on B to the end of the block and a gate is back on A from 128.
    std::vector<bool> level(block, false), sel(block, false);
    for (const Span& s : high) {
        for (uint64_t f = s.first; f < s.second; ++f) level[f] = true;
    }
    // Both start low, so a control that is high on frame 0 counts as an edge.
    bool state = false, was = false;
    for (uint64_t f = 0; f < block; ++f) {
        if (level[f] && !was) state = !state;
        was = level[f];
        sel[f] = is_switch ? state : level[f];
    }
    return sel;
}

// Three edges, ending high; and one edge, ending low.
const std::initializer_list<Span> patterns[] = {
    {{10, 20}, {64, 128}, {192, 256}},
    {{64, 128}},
};

// Runs each type with each single-signal kind and both patterns, and compares every frame with the
// independent model in selection().
TEST(Routing, SingleSignalsFollowTheSelectionPerFrameOrByBlock) {
    for (const TypeInfo& t : types) {
        for (K kind : {K::Audio, K::Control, K::Gate, K::Integer}) {
            for (const auto& pattern : patterns) {
                SCOPED_TRACE(testing::Message() << "type " << toIndex(t.type) << ", kind " << int(kind));
                // A switch remembers its side between blocks, so each combination needs a new node
                // that starts on A.
                Bench bench(t, kind);
                bench.control(pattern);
                // Gates carry 0 and 1 only: A 0 and B 1 when merging, In 1 when splitting.
                const float a = kind == K::Gate ? 0.0f : 3.0f;
                const float b = kind == K::Gate ? 1.0f : -7.0f;
                const float x = kind == K::Gate ? 1.0f : 5.0f;
                if (t.merging) {
                    bench.fill(bench.in(0), a);
                    bench.fill(bench.in(1), b);
                } else {
                    bench.fill(bench.in(0), x);
                }
                bench.run();

                const auto sel = selection(t.is_switch, pattern);
                // Integers go frame by frame only through the 2->1 Switch; otherwise the
                // whole block follows the last frame's selection.
                const bool per_frame = kind != K::Integer || (t.merging && t.is_switch);
                for (uint64_t f = 0; f < block; ++f) {
                    // Example: an integer through the 2->1 Gate with the span 64-128 gives A on
                    // all 256 frames, because frame 255 is low, even though the control was high
                    // in between.
                    const bool s = per_frame ? sel[f] : sel[block - 1];
                    if (t.merging) {
                        ASSERT_EQ(bench.read(bench.out(0), f), s ? b : a) << "frame " << f;
                    } else {
                        // The side that is not selected must be written as zero, not left with old
                        // samples.
                        ASSERT_EQ(bench.read(bench.out(0), f), s ? 0.0f : x) << "A, frame " << f;
                        ASSERT_EQ(bench.read(bench.out(1), f), s ? x : 0.0f) << "B, frame " << f;
                    }
                }
            }
        }
    }
}

// A list has one value per block, so just the selection on the last frame counts. Both patterns
// leave a switch on B; a gate ends on B for the first and on A for the second.
TEST(Routing, ListsAreCopiedWholeByTheLastSelection) {
    for (const TypeInfo& t : types) {
        for (K kind : {K::AudioList, K::ControlList, K::GateList, K::IntegerList}) {
            for (const auto& pattern : patterns) {
                SCOPED_TRACE(testing::Message() << "type " << toIndex(t.type) << ", kind " << int(kind));
                Bench bench(t, kind);
                bench.control(pattern);
                // The two lists differ in length as well as content, so a copy that keeps the
                // wrong count is caught.
                bench.fillList(bench.in(0), 30, 3);
                if (t.merging) bench.fillList(bench.in(1), 40, 5);
                // This matters for the 1->2 Gate with the second pattern, the one case here that
                // leaves B unselected: its two old elements must be gone afterwards.
                if (!t.merging) bench.fillList(bench.out(1), 50, 2);  // stale content to be cleared
                bench.run();

                const bool b_selected = selection(t.is_switch, pattern)[block - 1];
                if (t.merging) {
                    const ListBuffer& out = bench.pool().list(bench.out(0));
                    const uint16_t first = b_selected ? 40 : 30;
                    ASSERT_EQ(out.element_count, b_selected ? 5 : 3);
                    for (uint8_t e = 0; e < out.element_count; ++e) EXPECT_EQ(out.rows[0].elements[e], first + e);
                } else {
                    const ListBuffer& chosen = bench.pool().list(bench.out(b_selected ? 1 : 0));
                    const ListBuffer& other = bench.pool().list(bench.out(b_selected ? 0 : 1));
                    ASSERT_EQ(chosen.element_count, 3);
                    for (uint8_t e = 0; e < 3; ++e) EXPECT_EQ(chosen.rows[0].elements[e], 30 + e);
                    EXPECT_EQ(other.element_count, 0);
                }
            }
        }
    }
}

// The control byte is 2, which is nonzero but has its lowest bit clear. Audio therefore stays on A
// and reads 0, while control and gate signals go to B and read 1.
TEST(Routing, AGateIsHighOnItsLowBitForAudioAndOnAnyByteForControlAndGate) {
    for (K kind : {K::Audio, K::Control, K::Gate}) {
        Bench bench(types[2], kind);  // 2->1 Gate
        bench.control({{0, block}}, 2);
        bench.fill(bench.in(0), 0.0f);
        bench.fill(bench.in(1), 1.0f);
        bench.run();
        EXPECT_EQ(bench.read(bench.out(0), 0), kind == K::Audio ? 0.0f : 1.0f) << int(kind);
    }
}

// Processes one block fully cabled, then removes one cable and processes again, so a node that
// merely skipped its work would leave the first block's signal behind and fail.
TEST(Routing, MissingRequiredCablesClearTheOutputs) {
    struct Case {
        TypeInfo type;
        K kind;
        uint8_t unplug;  // node input to unplug
    };
    const Case cases[] = {
        {types[0], K::Audio, 2},        // 2->1 Switch needs B
        {types[0], K::ControlList, 1},  // ... and A
        {types[1], K::Integer, 0},      // 1->2 Switch needs Ctrl
        {types[1], K::GateList, 1},     // ... and In
        {types[2], K::Gate, 2},
        {types[3], K::Control, 0},      // 1->2 Gate needs Gate
        {types[3], K::AudioList, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << toIndex(c.type.type) << ", input " << int(c.unplug));
        Bench bench(c.type, c.kind);
        bench.control({{0, block}});
        const bool list = isListKind(c.kind);
        for (size_t i = 0; i < bench.inputs.size(); ++i) {
            if (list) bench.fillList(bench.in(i), 30, 3);
            else bench.fill(bench.in(i), 1.0f);
        }
        bench.run();  // outputs now hold a signal
        // Maps the node input back to its source: 0 is the gate source, and input 2 is inputs[1].
        const uint16_t from = c.unplug == 0 ? bench.ctrl : bench.inputs[c.unplug - 1];
        // If the disconnect failed, the second run would still be fully cabled and the checks
        // below would say nothing about a missing cable.
        ASSERT_TRUE(bench.h.graph.disconnectPorts(from, 0, bench.node, c.unplug));
        bench.run();
        // Cleared means an element count of zero for lists and zero on each frame for single
        // signals.
        for (size_t o = 0; o < bench.sinks.size(); ++o) {
            if (list) {
                EXPECT_EQ(bench.pool().list(bench.out(o)).element_count, 0) << "output " << o;
            } else {
                for (uint64_t f = 0; f < block; ++f) ASSERT_EQ(bench.read(bench.out(o), f), 0.0f) << o << " " << f;
            }
        }
    }
}

// Without a control cable the merging types keep passing A, here 3, at both ends of the block. The
// splitting types instead clear their outputs when input 0 is unplugged.
TEST(Routing, AnUnpluggedCtrlOnTheMergingTypesReadsLow) {
    for (int t : {0, 2}) {
        Bench bench(types[t], K::Control, false);
        bench.fill(bench.in(0), 3.0f);
        bench.fill(bench.in(1), 4.0f);
        bench.run();
        EXPECT_EQ(bench.read(bench.out(0), 0), 3.0f);
        EXPECT_EQ(bench.read(bench.out(0), block - 1), 3.0f);
    }
}

// The edge on frame 0 of the first block moves the switch to B. The second block begins high as
// well, and must not flip back to A: the control's last level has to carry over between blocks.
TEST(Routing, ASwitchFlipsOnceForAHeldCtrlAndKeepsItsSavedState) {
    Bench bench(types[0], K::Control);
    bench.fill(bench.in(0), 3.0f);
    bench.fill(bench.in(1), 4.0f);
    bench.control({{0, block}});
    bench.run();
    bench.run();
    EXPECT_EQ(bench.read(bench.out(0), block - 1), 4.0f);
    EXPECT_EQ(test_support::savedJson(bench.h.node(bench.node)), R"({"TwoIntoOneABswitch":{"state":true}})");

    // A loaded state starts the switch on its path, and a Ctrl high in the first block
    // after loading flips it at once.
    Node& node = bench.h.node(bench.node);
    ASSERT_TRUE(test_support::restoreJson(node, R"({"TwoIntoOneABswitch":{"state":false}})"));
    // The remembered control level is separate from the saved state, so it is set low by hand
    // here, as the control was held high until now.
    node.data<SwitchData>().ctrl_was_high = 0;
    // A block with no edge shows the restored side alone: it reads A from frame 0, although the
    // switch stood on B before.
    bench.control({});
    bench.run();
    EXPECT_EQ(bench.read(bench.out(0), 0), 3.0f);
    // The edge on frame 5 takes effect on that same frame, so frame 4 is still A and frame 5 is
    // already B.
    bench.control({{5, block}});
    bench.run();
    EXPECT_EQ(bench.read(bench.out(0), 4), 3.0f);
    EXPECT_EQ(bench.read(bench.out(0), 5), 4.0f);
}

}  // namespace
}  // namespace graph::nodes::utilities::ab_routing
