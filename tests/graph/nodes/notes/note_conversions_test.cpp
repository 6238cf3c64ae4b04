// Notes to Pitches, Notes to Gates, Pitches to Notes and DR Gate Pack.
#include <gtest/gtest.h>

#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/nodes/notes/note_conversions.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::notes::note_conversions {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Frames in one processing block. The tests fill and check signal buffers over this length.
constexpr uint64_t block = 256;

// The channel defaults to 1 because 0 marks notes generated by a node instead of played on a
// channel.
NoteEvent on(uint8_t pitch, uint8_t channel = 1, uint16_t frame = 0) {
    return NoteEvent{.frame = frame, .kind = note_on, .pitch = pitch, .velocity = 100, .channel = channel};
}
NoteEvent off(uint8_t pitch, uint8_t channel = 1, uint16_t frame = 0) {
    return NoteEvent{.frame = frame, .kind = note_off, .pitch = pitch, .velocity = 0, .channel = channel};
}

// A node under test fed by one note source. Tests hand it a block's events and read its list
// output.
struct FromNotes {
    AudioNodeHarness h;
    uint16_t node = 0, notes = 0;
    explicit FromNotes(NodeType type) {
        node = h.addReal(type);
        notes = h.source(K::Note);
        h.connect(notes, 0, node, 0);
    }
    // The input is cleared first, so a call carries only its own events and an empty list means a
    // block without notes. The result refers to the node's output in the pool, not to a copy, so
    // read it before running again.
    const ListBuffer& run(std::vector<NoteEvent> events) {
        NoteBuffer& buffer = h.graph.pool().note(h.node(notes).outputs[0].buffer_index);
        buffer.clear();
        for (const NoteEvent& e : events) buffer.push(e);
        h.process(node);
        return h.graph.pool().list(h.node(node).outputs[0].buffer_index);
    }
    std::vector<int16_t> pitches(const ListBuffer& list) {
        std::vector<int16_t> out;
        for (uint8_t k = 0; k < list.element_count; ++k) {
            const int16_t* buffer = h.graph.pool().integer(list.elementAt(k, 0));
            // The first and last frames stand for the whole buffer: a held pitch should be
            // constant over the block.
            EXPECT_EQ(buffer[0], buffer[block - 1]);
            out.push_back(buffer[0]);
        }
        return out;
    }
};

TEST(NotesToPitches, HeldNotesInSlotOrderReleasedOnlyByTheirOwnChannel) {
    FromNotes rig(NodeType::NotesToPitches);
    // The list follows the order of arrival, not of pitch, so 67 stays ahead of 64.
    EXPECT_EQ(rig.pitches(rig.run({on(60, 1), on(67, 2), on(64, 1)})), (std::vector<int16_t>{60, 67, 64}));
    // A note-off on another channel, a generated one (channel 0) among them, keeps C.
    EXPECT_EQ(rig.pitches(rig.run({off(60, 2), off(60, 0)})), (std::vector<int16_t>{60, 67, 64}));
    EXPECT_EQ(rig.pitches(rig.run({off(60, 1)})), (std::vector<int16_t>{67, 64}));
    // The first new 60 takes the slot freed by the release, in front of 67, and the second takes
    // the next free one. The same pitch can therefore be held twice.
    EXPECT_EQ(rig.pitches(rig.run({on(60, 1), on(60, 1)})), (std::vector<int16_t>{60, 67, 64, 60}));
}

TEST(NotesToPitches, ASeventeenthNoteReplacesTheOldestAndPauseForgetsAll) {
    FromNotes rig(NodeType::NotesToPitches);
    std::vector<NoteEvent> sixteen;
    // Pitches 40 to 55 fill all sixteen slots, so the next note-on has to displace one.
    for (uint8_t p = 40; p < 56; ++p) sixteen.push_back(on(p));
    rig.run(sixteen);
    const std::vector<int16_t> after = rig.pitches(rig.run({on(90)}));
    ASSERT_EQ(after.size(), 16u);
    EXPECT_EQ(after[0], 90) << "took the first note's slot";
    EXPECT_EQ(after[1], 41);
    rig.h.node(rig.node).onPause(rig.h.node(rig.node));
    // A run without events would otherwise still list the sixteen held notes, so an empty list
    // shows that the pause dropped them.
    EXPECT_EQ(rig.run({}).element_count, 0);
}

TEST(NotesToGates, EachNoteOnOfABlockGetsItsOwnOneMillisecondPulse) {
    for (float rate : {44100.0f, 48000.0f}) {
        SCOPED_TRACE(rate);
        // The rate is shared by the whole engine, so the old value is kept and put back at the end
        // of each pass.
        const float saved = sampleRate();
        engine_sample_rate.store(rate);
        // Truncated to whole frames: 44.1 becomes 44 at 44,100 Hz, and 48,000 Hz gives 48.
        const uint64_t pulse = uint64_t(rate / 1000.0f);
        FromNotes rig(NodeType::NotesToGates);
        EXPECT_EQ(rig.run({}).element_count, 0) << "no note-on, no pulse: an empty list";
        // The note-off one frame after the first note-on must not shorten its pulse, which runs
        // its full length from frame 10. The second starts late enough to cross the block's end.
        const ListBuffer& list = rig.run({on(60, 1, 10), off(60, 1, 11), on(62, 1, 230)});
        ASSERT_EQ(list.element_count, 2);
        for (uint8_t k = 0; k < 2; ++k) {
            const uint64_t start = k == 0 ? 10 : 230;
            const uint8_t* gate = rig.h.graph.pool().gate(list.elementAt(k, 0));
            for (uint64_t f = 0; f < block; ++f) {
                ASSERT_EQ(gate[f], f >= start && f < start + pulse ? 1 : 0) << int(k) << " frame " << f;
            }
        }
        // The second pulse runs its full length into the next block, in its own element,
        // although lane 0 is idle by then; then the list is empty again.
        const ListBuffer& next = rig.run({});
        ASSERT_EQ(next.element_count, 2);
        // What is left after the 26 frames from 230 to 255: 18 frames at 44,100 Hz and 22 at
        // 48,000 Hz.
        const uint64_t rest = 230 + pulse - block;
        for (uint64_t f = 0; f < block; ++f) {
            // The finished lane is still listed, so its buffer has to be written with zeros or it
            // would repeat the old pulse.
            ASSERT_EQ(rig.h.graph.pool().gate(next.elementAt(0, 0))[f], 0);
            ASSERT_EQ(rig.h.graph.pool().gate(next.elementAt(1, 0))[f], f < rest ? 1 : 0) << f;
        }
        EXPECT_EQ(rig.run({}).element_count, 0);
        engine_sample_rate.store(saved);
    }
}

TEST(NoteConversions, RemovalReturnsTheElementBuffers) {
    for (NodeType type : {NodeType::NotesToPitches, NodeType::NotesToGates}) {
        AudioNodeHarness h(40, 120);
        // Counted before the first node exists, so anything a removed node keeps shows up as a
        // difference.
        const auto before = h.freeCounts();
        for (int i = 0; i < 20; ++i) {
            const uint16_t id = h.addReal(type);
            // An id of 0 means that the node could not be added, as would happen if earlier rounds
            // had used up the pool.
            ASSERT_NE(id, 0) << i;
            // Processing once before removal also covers buffers that a node takes while running.
            h.process(id);
            h.graph.removeNode(id);
        }
        EXPECT_EQ(h.freeCounts(), before) << int(type);
    }
}

// The part of a note event that the tests below compare. Velocity and channel are left out and
// checked separately where they matter.
struct Event {
    uint16_t frame;
    uint8_t kind, pitch;
    bool operator==(const Event&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print events in failure
// messages instead of raw bytes.
void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.kind == note_on ? "on " : "off ") << int(e.pitch) << " @" << e.frame;
}
std::vector<Event> eventsOf(const NoteBuffer& buffer) {
    std::vector<Event> out;
    for (uint16_t i = 0; i < buffer.count; ++i) out.push_back({buffer.events[i].frame, buffer.events[i].kind, buffer.events[i].pitch});
    return out;
}

TEST(PitchesToNotes, ListChangesBecomeNotesAtFrameZero) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::PitchesToNotes);
    h.connect(node, 0, h.add({K::Note}, {}), 0);
    const uint16_t src = h.source(K::IntegerList);
    h.connect(src, 0, node, pitches_to_notes::input_pitches);
    SignalDataPool& pool = h.graph.pool();
    std::vector<uint64_t> elements;
    // The test owns these two element buffers and reuses them for each list, so set takes at most
    // two pitches.
    for (int k = 0; k < 2; ++k) elements.push_back(*pool.allocateBuffer(K::Integer));
    // Rebuilds the list from nothing, processes one block and returns its events. The node
    // compares the list with the pitches it already holds, so each call's result depends on the
    // calls before it.
    auto set = [&](std::vector<int16_t> pitches) {
        ListBuffer& list = pool.list(h.node(src).outputs[0].buffer_index);
        list.reset();
        for (size_t k = 0; k < pitches.size(); ++k) {
            std::fill_n(pool.integer(elements[k]), block, pitches[k]);
            list.setElement(uint8_t(k), uint16_t(elements[k]));
        }
        list.element_count = uint8_t(pitches.size());
        h.process(node);
        return eventsOf(pool.note(h.node(node).outputs[0].buffer_index));
    };
    EXPECT_EQ(set({60, 64}), (std::vector<Event>{{0, note_on, 60}, {0, note_on, 64}}));
    // 60 is in both lists and gives no event. 64 has gone and 65 is new, and the note-off comes
    // before the note-on.
    EXPECT_EQ(set({60, 65}), (std::vector<Event>{{0, note_off, 64}, {0, note_on, 65}}));
    EXPECT_EQ(set({60, 65}), std::vector<Event>{});
    EXPECT_EQ(set({60}), (std::vector<Event>{{0, note_off, 65}}));
    EXPECT_EQ(pool.note(h.node(node).outputs[0].buffer_index).events[0].channel, 0);
    set({60, 300});  // clamped to 127
    // Losing the input counts as an empty list, so both held pitches end. The note-off for 127
    // shows that the clamped pitch is the one remembered, matching the note-on that was sent.
    ASSERT_TRUE(h.graph.disconnectPorts(src, 0, node, pitches_to_notes::input_pitches));
    h.process(node);
    EXPECT_EQ(eventsOf(pool.note(h.node(node).outputs[0].buffer_index)),
              (std::vector<Event>{{0, note_off, 60}, {0, note_off, 127}}));
}

TEST(DrumRackGatePack, EachGateInputPlaysItsOwnPitchInInputOrder) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::DrumRackGatePack);
    h.connect(node, 0, h.add({K::Note}, {}), 0);
    std::vector<uint16_t> gates;
    // Connected in reverse so that the order of connection differs from the order of inputs. The
    // pitch is 60 plus the input's index.
    for (uint8_t input : {1, 0}) {  // "C#4" and "C4"
        gates.push_back(h.source(K::Gate));
        h.connect(gates.back(), 0, node, input);
    }
    uint8_t* c_sharp = h.graph.pool().gate(h.node(gates[0]).outputs[0].buffer_index);
    uint8_t* c = h.graph.pool().gate(h.node(gates[1]).outputs[0].buffer_index);
    std::fill_n(c_sharp, block, uint8_t(0));
    std::fill_n(c_sharp + 10, 11, uint8_t(1));  // high 10 .. 20
    std::fill_n(c, block, uint8_t(0));
    // Frames 200 to 255 are high, so no falling edge occurs in this block and the note stays on.
    std::fill_n(c + 200, 56, uint8_t(1));  // still high at the block's end
    h.process(node);
    const NoteBuffer& notes = h.graph.pool().note(h.node(node).outputs[0].buffer_index);
    // The events are grouped by input and not sorted by time: the C at frame 200 stands before the
    // C# at 10. A reader of this buffer cannot rely on rising frames. The note-off falls on 21,
    // the first low frame.
    EXPECT_EQ(eventsOf(notes), (std::vector<Event>{{200, note_on, 60}, {10, note_on, 61}, {21, note_off, 61}}));
    EXPECT_EQ(notes.events[0].velocity, 100);
    std::fill_n(c, block, uint8_t(0));
    std::fill_n(c_sharp, block, uint8_t(0));
    h.process(node);
    // The gate was high at the end of the last block and is low at frame 0 of this one, so the
    // node has to remember its level between blocks. The C# ended earlier and gives nothing more.
    EXPECT_EQ(eventsOf(notes), (std::vector<Event>{{0, note_off, 60}}));
}

}  // namespace
}  // namespace graph::nodes::notes::note_conversions
