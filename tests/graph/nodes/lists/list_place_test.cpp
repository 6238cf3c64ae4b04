// The nodes that move one signal between a list and a single cable: Select, Repeat,
// Insert and Distribute; and the gate-driven Shift Register and Seq Switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "graph/registry/node_registry.h"
#include "graph/nodes/lists/distribute.h"
#include "graph/nodes/lists/insert.h"
#include "graph/nodes/lists/seq_switch.h"
#include "graph/nodes/lists/shift_reg.h"
#include "graph/nodes/random/shared_rng.h"
#include "support/audio_node_harness.h"
#include "support/list_source.h"

namespace graph {
namespace {

using test_support::AudioNodeHarness;
using test_support::ListSource;
using K = SignalKind;

// Integer and gate sources a test writes, cabled into a node's inputs.
uint16_t integerInto(AudioNodeHarness& h, uint16_t node, uint8_t port, int16_t value) {
    const uint16_t src = h.source(K::Integer);
    std::fill_n(h.graph.pool().integer(h.node(src).outputs[0].buffer_index), blockLength(), value);
    h.connect(src, 0, node, port);
    return src;
}
uint8_t* gateInto(AudioNodeHarness& h, uint16_t node, uint8_t port) {
    const uint16_t src = h.source(K::Gate);
    h.connect(src, 0, node, port);
    return h.graph.pool().gate(h.node(src).outputs[0].buffer_index);
}

// Fills element k of a list source with a value that names it, per base kind: k + 1.
void markElements(AudioNodeHarness& h, const ListSource& src, K base) {
    for (size_t k = 0; k < src.elements.size(); ++k) {
        const uint64_t b = src.elements[k];
        switch (base) {
            case K::Audio: h.fill(h.graph.pool().audio(b), float(k + 1), -float(k + 1)); break;
            case K::Control: h.fill(h.graph.pool().control(b), float(k + 1)); break;
            case K::Gate: std::fill_n(h.graph.pool().gate(b), blockLength(), uint8_t(k == 2 ? 1 : 0)); break;
            case K::Integer: std::fill_n(h.graph.pool().integer(b), blockLength(), int16_t(k + 1)); break;
            default: break;
        }
    }
}

// What a single output holds at `frame`, as a number: audio left, control, gate byte, integer.
float sampleAt(AudioNodeHarness& h, uint16_t node, K base, uint32_t frame) {
    const uint64_t out = h.node(node).outputs[0].buffer_index;
    switch (base) {
        case K::Audio: return h.graph.pool().audio(out).left[frame];
        case K::Control: return h.graph.pool().control(out)[frame];
        case K::Gate: return h.graph.pool().gate(out)[frame];
        case K::Integer: return h.graph.pool().integer(out)[frame];
        default: return -1;
    }
}

TEST(ListSelect, PicksTheWrappedIndexFrameByFrameForEveryKind) {
    const struct {
        K base;
        float element_0, element_2;  // what the output carries for elements 0 and 2
    } kinds[] = {{K::Audio, 1, 3}, {K::Control, 1, 3}, {K::Gate, 0, 1}, {K::Integer, 1, 3}};
    for (const auto& c : kinds) {
        SCOPED_TRACE(signalKindName(c.base));
        AudioNodeHarness h;
        ListSource src(h, *listForm(c.base), 4);
        markElements(h, src, c.base);
        const uint16_t select = h.addReal(NodeType::ListSelect);
        h.connect(src.id, 0, select, 0);
        h.connect(select, 0, h.add({c.base}, {}), 0);
        const uint16_t index = integerInto(h, select, 1, 0);
        int16_t* i = h.graph.pool().integer(h.node(index).outputs[0].buffer_index);
        std::fill_n(i + 37, blockLength() - 37, int16_t(2));  // 0 up to frame 36, then 2
        h.process(select);
        EXPECT_EQ(sampleAt(h, select, c.base, 36), c.element_0);
        EXPECT_EQ(sampleAt(h, select, c.base, 37), c.element_2);
        EXPECT_EQ(sampleAt(h, select, c.base, 255), c.element_2);
    }

    AudioNodeHarness h;
    ListSource src(h, K::ControlList, 4);
    markElements(h, src, K::Control);
    const uint16_t select = h.addReal(NodeType::ListSelect);
    h.connect(src.id, 0, select, 0);
    h.connect(select, 0, h.add({K::Control}, {}), 0);
    h.process(select);  // "i" without a cable: element 0
    EXPECT_EQ(h.controlOut(select)[0], 1.0f);
    const uint16_t index = integerInto(h, select, 1, -1);
    const struct {
        int16_t i;
        float element;
    } indices[] = {{-1, 4}, {9, 2}, {4, 1}, {-32768, 1}};
    for (const auto& c : indices) {
        std::fill_n(h.graph.pool().integer(h.node(index).outputs[0].buffer_index), blockLength(), c.i);
        h.process(select);
        EXPECT_EQ(h.controlOut(select)[100], c.element) << "i = " << c.i;
    }
    // A row change of the list is followed too: element 3 names another buffer from 200.
    const uint64_t other = *h.graph.pool().allocateBuffer(K::Control);
    h.fill(h.graph.pool().control(other), 9.0f);
    src.switchAt(200, 3, other);
    std::fill_n(h.graph.pool().integer(h.node(index).outputs[0].buffer_index), blockLength(), int16_t(3));
    h.process(select);
    EXPECT_EQ(h.controlOut(select)[199], 4.0f);
    EXPECT_EQ(h.controlOut(select)[200], 9.0f);
    // An empty list: silence, not the last block.
    src.list().element_count = 0;
    h.process(select);
    EXPECT_EQ(h.controlOut(select)[0], 0.0f);
}

// The elements of a built list at `frame`: "S" for the source's buffer, "-" for silence.
std::string placed(const ListBuffer& list, uint32_t frame, uint64_t source) {
    std::string s;
    for (uint8_t k = 0; k < list.elementCount(); ++k) {
        const uint16_t ref = list.elementAt(k, frame);
        s += ref == source ? 'S' : ref == 0 ? '-' : '?';
    }
    return s;
}

struct Builder {
    AudioNodeHarness h;
    uint16_t source, node;
    explicit Builder(NodeType type) : source(h.source(K::Control)), node(h.addReal(type)) {
        h.connect(source, 0, node, 0);
        h.connect(node, 0, h.add({K::ControlList}, {}), 0);
    }
    uint64_t sourceBuffer() { return h.node(source).outputs[0].buffer_index; }
    const ListBuffer& out() { return h.graph.pool().list(h.node(node).outputs[0].buffer_index); }
    std::string at(uint32_t frame) { return placed(out(), frame, sourceBuffer()); }
};

TEST(ListBuild, RepeatAndInsertPlaceTheSourceBufferItself) {
    const struct {
        NodeType type;
        int32_t num_channels;  // Insert's knob
        int16_t amount;        // "n" or "i"; INT16_MIN: no cable
        int16_t channels_mod;  // Insert's " Mod"; INT16_MIN: no cable
        std::string expected;
    } cases[] = {
        {NodeType::ListRepeat, 0, INT16_MIN, INT16_MIN, "S"},
        {NodeType::ListRepeat, 0, 3, INT16_MIN, "SSS"},
        {NodeType::ListRepeat, 0, 40, INT16_MIN, "SSSSSSSSSSSSSSSS"},
        {NodeType::ListRepeat, 0, -2, INT16_MIN, "S"},
        {NodeType::ListInsert, 4, 5, INT16_MIN, "-S--"},
        {NodeType::ListInsert, 4, -1, INT16_MIN, "---S"},
        {NodeType::ListInsert, 4, INT16_MIN, INT16_MIN, "S---"},
        {NodeType::ListInsert, 4, 0, -16, "S"},          // modulated down to its minimum
        {NodeType::ListInsert, 4, 2, 5, "--S------"},    // 4 + 5
        {NodeType::ListInsert, 70000, 1, INT16_MIN, "-S--------------"},  // a stored count beyond 16
        {NodeType::ListInsert, -8, 1, INT16_MIN, "S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nodeTypeTagName(c.type)) + " " + c.expected);
        Builder b(c.type);
        if (c.type == NodeType::ListInsert) b.h.node(b.node).data<nodes::lists::insert::InsertData>().num_channels.value = c.num_channels;
        if (c.amount != INT16_MIN) integerInto(b.h, b.node, 1, c.amount);
        if (c.channels_mod != INT16_MIN) integerInto(b.h, b.node, 2, c.channels_mod);
        b.h.process(b.node);
        EXPECT_EQ(b.at(0), c.expected);
        EXPECT_EQ(b.out().rows_in_use, 1);
    }
}

TEST(ListBuild, InsertFollowsItsIndexWithARowAtEachChange) {
    Builder b(NodeType::ListInsert);
    const uint16_t index = integerInto(b.h, b.node, 1, 0);
    int16_t* i = b.h.graph.pool().integer(b.h.node(index).outputs[0].buffer_index);
    std::fill_n(i + 50, 50, int16_t(6));  // wraps to 2
    std::fill_n(i + 100, blockLength() - 100, int16_t(-1));
    b.h.process(b.node);
    ASSERT_EQ(b.out().rows_in_use, 3);
    EXPECT_EQ(b.out().rows[1].start_frame, 50);
    EXPECT_EQ(b.out().rows[2].start_frame, 100);
    EXPECT_EQ(b.at(49), "S---");
    EXPECT_EQ(b.at(50), "--S-");
    EXPECT_EQ(b.at(100), "---S");

    // A change at every frame stops at 16 rows; the next block starts afresh.
    for (uint32_t f = 0; f < blockLength(); ++f) i[f] = int16_t(f % 2);
    b.h.process(b.node);
    EXPECT_EQ(b.out().rows_in_use, 16);
    EXPECT_EQ(b.out().rows[15].start_frame, 15);
}

TEST(ListBuild, DistributeStepsOnEachRisingClockEdgeWithinItsCount) {
    Builder b(NodeType::ListDistribute);
    auto& data = b.h.node(b.node).data<nodes::lists::distribute::DistributeData>();
    data.num_channels.value = 3;
    uint8_t* clk = gateInto(b.h, b.node, 1);
    for (uint32_t edge : {40u, 80u, 120u, 160u}) std::fill_n(clk + edge, 10, uint8_t(1));
    b.h.process(b.node);
    ASSERT_EQ(b.out().rows_in_use, 5);
    const struct {
        uint32_t frame;
        std::string list;
    } steps[] = {{0, "S--"}, {39, "S--"}, {40, "-S-"}, {80, "--S"}, {120, "S--"}, {160, "-S-"}, {255, "-S-"}};
    for (const auto& s : steps) EXPECT_EQ(b.at(s.frame), s.list) << "frame " << s.frame;

    // A clock held high across the block boundary advances once.
    std::fill_n(clk, blockLength(), uint8_t(0));
    clk[blockLength() - 1] = 1;
    b.h.process(b.node);
    EXPECT_EQ(b.at(255), "--S");
    clk[blockLength() - 1] = 0;
    clk[0] = 1;
    b.h.process(b.node);
    EXPECT_EQ(b.at(0), "--S");
    EXPECT_EQ(b.out().rows_in_use, 1);

    // Lowering the count below the position sends it back to 0; a count of 1 still gives two.
    std::fill_n(clk, blockLength(), uint8_t(0));
    data.num_channels.value = 1;
    b.h.process(b.node);
    EXPECT_EQ(b.at(0), "S-");
    data.num_channels.value = 500;  // as a file may hold it
    b.h.process(b.node);
    EXPECT_EQ(b.out().element_count, 16);
}

TEST(ListNodes, OnlyTheCountKnobsAreSavedAndRestoredValuesAreKeptAsSaved) {
    AudioNodeHarness h;
    const struct {
        NodeType type;
        const char* saved;  // the record of a new node
    } records[] = {
        {NodeType::ListInsert, "{\"num_channels\":4}"},  {NodeType::ListDistribute, "{\"num_channels\":4}"},
        {NodeType::ShiftReg, "{\"num_steps\":2}"},        {NodeType::ListReverse, "{}"},
        {NodeType::ListRotate, "{}"},                       {NodeType::ListSwap, "{}"},
        {NodeType::ListShuffle, "{}"},                      {NodeType::ListSwap2, "{}"},
        {NodeType::ListMerge, "{}"},                        {NodeType::ListZip, "{}"},
        {NodeType::ListSplit, "{}"},                        {NodeType::ListNth, "{}"},
        {NodeType::ListSelect, "{}"},                       {NodeType::ListRepeat, "{}"},
        {NodeType::ListSeqSwitch, "{}"},
    };
    for (const auto& r : records) {
        const std::string tag(nodeTypeTagName(r.type));
        EXPECT_EQ(test_support::savedJson(h.node(h.addReal(r.type))), "{\"" + tag + "\":" + r.saved + "}");
    }

    // The Shift Register's knob resets to 1 though it starts at 2; a missing key keeps 2,
    // and a value beyond the knob stays as saved (it is bounded where it is used).
    Node& shift = h.node(h.addReal(NodeType::ShiftReg));
    auto& steps = shift.data<nodes::lists::shift_reg::ShiftRegData>().num_steps;
    EXPECT_EQ(steps.default_value, 1);
    ASSERT_TRUE(test_support::restoreJson(shift, "{\"ShiftReg\":{}}").has_value());
    EXPECT_EQ(steps.value, 2);
    ASSERT_TRUE(test_support::restoreJson(shift, "{\"ShiftReg\":{\"num_steps\":70000}}").has_value());
    EXPECT_EQ(steps.value, 70000);
    Node& insert = h.node(h.addReal(NodeType::ListInsert));
    ASSERT_TRUE(test_support::restoreJson(insert, "{\"ListInsert\":{\"num_channels\":7}}").has_value());
    EXPECT_EQ(insert.data<nodes::lists::insert::InsertData>().num_channels.value, 7);
}

// --- Shift Register -------------------------------------------------------------------

namespace shift = nodes::lists::shift_reg;

struct ShiftRig {
    AudioNodeHarness h;
    ListSource input;
    uint16_t node;
    uint8_t* gates[5];
    std::vector<uint64_t> snapshots;  // the buffers a test samples, spelled A, B, C ...

    ShiftRig() : input(h, K::ControlList, 1), node(h.addReal(NodeType::ShiftReg)) {
        for (uint8_t g = 0; g < 5; ++g) gates[g] = gateInto(h, node, g);
        h.connect(input.id, 0, node, shift::input_list);
        for (uint8_t o = 0; o < 8; ++o) h.connect(node, o, h.add({K::ControlList}, {}), 0);
        for (int k = 0; k < 4; ++k) snapshots.push_back(*h.graph.pool().allocateBuffer(K::Control));
    }
    shift::ShiftRegData& data() { return h.node(node).data<shift::ShiftRegData>(); }
    // One block with a one-frame pulse at `frame` on each named gate, the input list
    // holding snapshot `letter` (or what it holds when 0).
    void block(std::initializer_list<uint8_t> pulses, char letter = 0, uint32_t frame = 10) {
        for (uint8_t* g : gates) std::fill_n(g, blockLength(), uint8_t(0));
        for (uint8_t g : pulses) gates[g][frame] = 1;
        if (letter) input.list().rows[0].elements[0] = uint16_t(snapshots[size_t(letter - 'A')]);
        h.process(node);
    }
    // Outputs 0 to 7: the letter of each output's first element, "." for an empty list.
    std::string outputs() {
        std::string s;
        for (uint8_t o = 0; o < 8; ++o) {
            const ListBuffer& l = h.graph.pool().list(h.node(node).outputs[o].buffer_index);
            if (l.element_count == 0) {
                s += '.';
                continue;
            }
            const auto it = std::find(snapshots.begin(), snapshots.end(), l.elementAt(0, 0));
            s += it == snapshots.end() ? '?' : char('A' + (it - snapshots.begin()));
        }
        return s;
    }
};

TEST(ShiftRegister, StoredSnapshotsMoveTowardsOutputZeroAsThePositionSteps) {
    ShiftRig r;
    r.data().num_steps.value = 4;
    r.block({shift::input_sample}, 'A');
    r.block({shift::input_up});
    r.block({shift::input_sample}, 'B');
    r.block({shift::input_up});
    r.block({shift::input_sample}, 'C');
    EXPECT_EQ(r.data().position, 2u);
    EXPECT_EQ(r.outputs(), "C.AB....");  // outputs 4 to 7 are not in use: empty

    r.block({shift::input_up});
    EXPECT_EQ(r.outputs(), ".ABC....");
    r.block({shift::input_reset});
    EXPECT_EQ(r.outputs(), "ABC.....");
    r.block({shift::input_down});  // from 0 to the last step
    EXPECT_EQ(r.data().position, 3u);
    EXPECT_EQ(r.outputs(), ".ABC....");

    // Gates on one frame act in order: Reset then Smpl samples into slot 0; Up then Smpl
    // into the new position.
    r.block({shift::input_reset, shift::input_sample}, 'D');
    EXPECT_EQ(r.outputs(), "DBC.....");
    r.block({shift::input_up, shift::input_sample}, 'A');
    EXPECT_EQ(r.outputs(), "AC.D....");
}

TEST(ShiftRegister, ThePositionNeverLeadsPastTheEightSlots) {
    ShiftRig r;
    r.data().num_steps.value = 8;
    r.block({shift::input_sample}, 'A');
    r.block({shift::input_down});  // 0 -> 7
    r.block({shift::input_sample}, 'B');
    ASSERT_EQ(r.data().position, 7u);
    EXPECT_EQ(r.outputs(), "BA......");

    // Steps lowered below the position by the knob, by a stored value, or by the Mod
    // input in the same block: the walk starts at slot 7 and wraps to slot 0.
    const struct {
        const char* how;
        int32_t value;
        int16_t mod;  // INT16_MIN: no cable
        std::string outputs;
    } cases[] = {
        {"knob", 3, INT16_MIN, "BA......"},
        {"stored -20", -20, INT16_MIN, "B......."},
        {"Mod input", 8, -5, "BA......"},
        {"stored 70000", 70000, INT16_MIN, "BA......"},
    };
    uint16_t mod = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        if (mod) {
            ASSERT_TRUE(r.h.graph.disconnectPorts(mod, 0, r.node, shift::input_steps_mod));
        }
        mod = c.mod == INT16_MIN ? 0 : integerInto(r.h, r.node, shift::input_steps_mod, c.mod);
        r.data().num_steps.value = c.value;
        r.block({});
        EXPECT_EQ(r.outputs(), c.outputs);
        EXPECT_EQ(r.data().position, 7u);
    }
    // "Down" from 7 with three steps stays among the slots; "Up" brings it back into range.
    r.data().num_steps.value = 3;
    r.block({shift::input_down});
    EXPECT_EQ(r.data().position, 6u);
    r.block({shift::input_up});
    EXPECT_EQ(r.data().position, 0u);
    EXPECT_EQ(r.outputs(), "A.......");
}

TEST(ShiftRegister, SamplesTheListAsItStoodAtTheStartOfTheBlockAndEdgesSpanBlocks) {
    ShiftRig r;
    r.input.list().rows[0].elements[0] = uint16_t(r.snapshots[0]);
    r.input.switchAt(50, 0, r.snapshots[1]);
    r.block({shift::input_sample}, 0, 100);
    EXPECT_EQ(r.outputs(), "A.......");

    // A gate high on the last frame and still high on the first frame of the next block
    // is one edge.
    for (uint8_t* g : r.gates) std::fill_n(g, blockLength(), uint8_t(0));
    r.gates[shift::input_up][blockLength() - 1] = 1;
    r.h.process(r.node);
    EXPECT_EQ(r.data().position, 1u);
    r.gates[shift::input_up][blockLength() - 1] = 0;
    r.gates[shift::input_up][0] = 1;
    r.h.process(r.node);
    EXPECT_EQ(r.data().position, 1u);

    // "Rand" lands within the steps, drawn from the shared generator's low 16 bits.
    nodes::random::shared_rng_state.seed(777);
    const uint32_t expected = ((nodes::random::xorshift32(777) & 0xFFFF) * 2) >> 16;
    r.block({shift::input_rand});
    EXPECT_EQ(r.data().position, expected);
}

TEST(ShiftRegister, SlotsTakenUnderOneListKindAreDroppedWhenTheKindChanges) {
    // A slot names buffers of its kind's pool; read under another kind it could point
    // past that pool's end.
    AudioNodeHarness h;
    ListSource audio(h, K::AudioList, 2);
    const uint16_t node = h.addReal(NodeType::ShiftReg);
    const uint16_t gate = h.source(K::Gate);
    h.connect(gate, 0, node, shift::input_sample);
    h.connect(audio.id, 0, node, shift::input_list);
    h.graph.pool().gate(h.node(gate).outputs[0].buffer_index)[0] = 1;
    h.process(node);
    EXPECT_EQ(h.node(node).data<shift::ShiftRegData>().slots[0].count, 2);
    h.process(node);  // the same kind keeps its slots
    EXPECT_EQ(h.node(node).data<shift::ShiftRegData>().slots[0].count, 2);

    // Every cable gone, the ports let go of their kind; a note list comes instead.
    ASSERT_TRUE(h.graph.disconnectPorts(audio.id, 0, node, shift::input_list));
    ASSERT_TRUE(h.graph.disconnectPorts(gate, 0, node, shift::input_sample));
    ASSERT_EQ(h.node(node).outputs[0].signalKind(), K::Generic);
    h.process(node);
    ListSource notes(h, K::NoteList, 1);
    h.connect(notes.id, 0, node, shift::input_list);
    h.connect(node, 0, h.add({K::NoteList}, {}), 0);
    h.process(node);
    const ListBuffer& out = h.graph.pool().list(h.node(node).outputs[0].buffer_index);
    EXPECT_EQ(out.element_count, 0);
    EXPECT_EQ(h.node(node).data<shift::ShiftRegData>().slots[0].count, 0);
}

// --- Seq Switch -----------------------------------------------------------------------

namespace seq = nodes::lists::seq_switch;

struct SeqRig {
    AudioNodeHarness h;
    ListSource list;
    uint16_t node;
    uint8_t* gates[5] = {};  // by input index; 0 is the list

    explicit SeqRig(size_t count, std::initializer_list<uint8_t> gate_inputs = {seq::input_up, seq::input_down,
                                                                                 seq::input_reset, seq::input_random})
        : list(h, K::ControlList, count), node(h.addReal(NodeType::ListSeqSwitch)) {
        markElements(h, list, K::Control);
        h.connect(list.id, 0, node, 0);
        h.connect(node, 0, h.add({K::Control}, {}), 0);
        for (uint8_t g : gate_inputs) gates[g] = gateInto(h, node, g);
    }
    // The element (0 based) the output carries at `frame`.
    int at(uint32_t frame) { return int(h.controlOut(node)[frame]) - 1; }
    void clear() {
        for (uint8_t* g : gates) {
            if (g) std::fill_n(g, blockLength(), uint8_t(0));
        }
    }
};

TEST(SeqSwitch, GateEdgesMoveThePickAtTheirFrame) {
    SeqRig r(3);
    for (uint32_t f : {50u, 100u, 150u}) r.gates[seq::input_up][f] = 1;
    r.h.process(r.node);
    const struct {
        uint32_t frame;
        int element;
    } picks[] = {{0, 0}, {49, 0}, {50, 1}, {100, 2}, {150, 0}, {255, 0}};
    for (const auto& p : picks) EXPECT_EQ(r.at(p.frame), p.element) << "frame " << p.frame;

    r.clear();
    r.gates[seq::input_down][10] = 1;  // "-" at 0 goes to the last element
    r.gates[seq::input_reset][20] = 1;
    r.gates[seq::input_up][20] = 1;    // "rst" and "+" on one frame: 0, then 1
    r.h.process(r.node);
    EXPECT_EQ(r.at(10), 2);
    EXPECT_EQ(r.at(20), 1);

    // Out of range after the list shrank: element 0 until a gate brings it back.
    r.clear();
    r.h.node(r.node).data<seq::SeqSwitchState>().position = 5;
    r.gates[seq::input_up][30] = 1;
    r.h.process(r.node);
    EXPECT_EQ(r.at(29), 0);
    EXPECT_EQ(r.at(30), 0);
    EXPECT_EQ(r.h.node(r.node).data<seq::SeqSwitchState>().position, 0);
    r.clear();
    r.h.node(r.node).data<seq::SeqSwitchState>().position = 5;
    r.gates[seq::input_down][30] = 1;
    r.h.process(r.node);
    EXPECT_EQ(r.h.node(r.node).data<seq::SeqSwitchState>().position, 4);
}

TEST(SeqSwitch, AnEmptyListIsSilentAndLeavesTheGateHistoryAlone) {
    SeqRig r(3);
    r.gates[seq::input_up][0] = 1;
    r.list.list().element_count = 0;
    r.h.fill(r.h.controlOut(r.node), 5.0f);  // an old block
    r.h.process(r.node);
    EXPECT_EQ(r.h.controlOut(r.node)[0], 0.0f);
    EXPECT_EQ(r.h.node(r.node).data<seq::SeqSwitchState>().prev_up, 0);
    r.list.list().element_count = 3;
    r.h.process(r.node);  // the same edge counts now
    EXPECT_EQ(r.at(0), 1);

    // "rnd" draws from the low 16 bits of the shared generator.
    r.clear();
    nodes::random::shared_rng_state.seed(99);
    r.gates[seq::input_random][5] = 1;
    r.h.process(r.node);
    EXPECT_EQ(r.at(5), int(((nodes::random::xorshift32(99) & 0xFFFF) * 3) >> 16));
}

}  // namespace
}  // namespace graph
