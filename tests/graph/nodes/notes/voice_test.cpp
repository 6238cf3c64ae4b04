// Mono Voice, Poly Voice, Note Pack and Poly Note Pack, fed by a note source the test
// fills, block by block.
#include <gtest/gtest.h>

#include <vector>

#include "graph/nodes/notes/mono_voice.h"
#include "graph/nodes/notes/note_maker.h"
#include "graph/nodes/notes/poly_voice.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::notes {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Expected stretches use 256 as an exclusive end, so a gate still high at the end of a block reads
// {.., 256}. The loops over raw buffers use this constant as their limit, so it must equal the
// frames one process call fills.
constexpr uint64_t block = 256;

// The frame comes second and the velocity third: on(60, 100) is pitch 60 at frame 100 with
// velocity 127, not velocity 100. The default 127 makes the velocity outputs read exactly 1.0.
NoteEvent on(uint8_t pitch, uint16_t frame = 0, uint8_t velocity = 127) {
    return NoteEvent{.frame = frame, .kind = note_on, .pitch = pitch, .velocity = velocity, .channel = 1};
}
NoteEvent off(uint8_t pitch, uint16_t frame = 0) {
    return NoteEvent{.frame = frame, .kind = note_off, .pitch = pitch, .velocity = 0, .channel = 1};
}

// A node with a note source on input 0 and every output listened to.
struct NoteRig {
    AudioNodeHarness h;
    uint16_t node = 0, notes = 0;
    // Each sink takes its signal kind from the output it is connected to, so the same loop serves
    // nodes with different sets of outputs.
    explicit NoteRig(NodeType type) {
        node = h.addReal(type);
        notes = h.source(K::Note);
        h.connect(notes, 0, node, 0);
        for (uint8_t o = 0; o < h.node(node).outputs.size(); ++o) {
            h.connect(node, o, h.add({h.node(node).outputs[o].signalKind()}, {}), 0);
        }
    }
    // Plays one block. The source's buffer keeps its events between blocks, so it is cleared
    // first; otherwise the last block's notes would be sent again. Events go in as listed, without
    // sorting by frame, and an empty list plays a block with no events.
    void run(std::initializer_list<NoteEvent> events) {
        NoteBuffer& buffer = h.graph.pool().note(h.node(notes).outputs[0].buffer_index);
        buffer.clear();
        for (const NoteEvent& e : events) buffer.push(e);
        h.process(node);
    }
    SignalDataPool& pool() { return h.graph.pool(); }
    uint64_t out(uint8_t port) { return h.node(node).outputs[port].buffer_index; }
};

// Writes the gate mode straight into the node's data before the first block, so no event is
// handled under another mode.
struct MonoRig : NoteRig {
    explicit MonoRig(mono_voice::GateMode mode) : NoteRig(NodeType::MonoVoice) {
        h.node(node).data<mono_voice::MonoVoiceData>().gate_mode = mode;
    }
    // Points into the pool and shows the block processed last, so read it before the next run.
    const uint8_t* gate() { return pool().gate(out(mono_voice::output_gate)); }
    const int16_t* pitch() { return pool().integer(out(mono_voice::output_pitch)); }
    // Frames of the block where the gate is high, as [first, end) stretches.
    std::vector<std::pair<uint64_t, uint64_t>> gateRuns() {
        std::vector<std::pair<uint64_t, uint64_t>> runs;
        // A high frame that touches the end of the last stretch extends it, and a high frame after
        // a gap opens a new one. With only frame 100 low, the first stretch closes as {0, 100} and
        // frame 101 starts {101, 256}. A block that is low throughout gives an empty list.
        for (uint64_t f = 0; f < block; ++f) {
            if (!gate()[f]) continue;
            if (runs.empty() || runs.back().second != f) runs.push_back({f, f + 1});
            else runs.back().second = f + 1;
        }
        return runs;
    }
};

using Runs = std::vector<std::pair<uint64_t, uint64_t>>;

// The first block leaves 57 held, so the second starts with an open gate and 60 arrives over it at
// frame 100. Retrig makes that single frame low, which gives an envelope a fresh rising edge at
// 101; the pitch already changes at 100, inside the gap. Legato changes the pitch at the same
// frame and leaves the gate alone.
TEST(MonoVoice, RetrigDropsTheGateForTheFrameOfANewNoteAndLegatoKeepsIt) {
    MonoRig retrig(mono_voice::GateMode::Retrig);
    retrig.run({on(57)});
    retrig.run({on(60, 100)});
    EXPECT_EQ(retrig.gateRuns(), (Runs{{0, 100}, {101, 256}}));
    EXPECT_EQ(retrig.pitch()[99], 57);
    EXPECT_EQ(retrig.pitch()[100], 60);

    MonoRig legato(mono_voice::GateMode::Legato);
    legato.run({on(57)});
    legato.run({on(60, 100)});
    EXPECT_EQ(legato.gateRuns(), (Runs{{0, 256}}));
    EXPECT_EQ(legato.pitch()[100], 60);
}

// One rig runs through all three blocks, so each step starts from the state the last one left.
TEST(MonoVoice, TheNewestNoteRulesWithoutMemoryAndLateEventsAreNeverApplied) {
    MonoRig rig(mono_voice::GateMode::Legato);
    rig.run({on(57, 0), on(60, 10), off(57, 20)});
    EXPECT_EQ(rig.gateRuns(), (Runs{{0, 256}})) << "releasing an older key does nothing";
    EXPECT_EQ(rig.pitch()[255], 60);
    // The gate is high for frames 0 to 4 and low from the note-off's own frame, 5.
    rig.run({off(60, 5)});
    EXPECT_EQ(rig.gateRuns(), (Runs{{0, 5}})) << "no return to the older key";
    // Frame 300 lies past the block's last frame, 255. The event must neither open the gate nor
    // change the pitch, which stays at 60 from the earlier block.
    rig.run({on(70, 300)});
    EXPECT_TRUE(rig.gateRuns().empty());
    EXPECT_EQ(rig.pitch()[255], 60);
}

// A note-off on its note-on's frame takes effect one frame later, so the gate is high for at least
// one frame: on and off at 40 give {40, 41}. In Retrig mode over a held note, frame 40 is the gap,
// so the sounding frame moves to 41 and the stretch is {41, 42}. At frame 255 the close has no
// frame left in its block and must carry over to the next. Another note-on at the same frame
// cancels the pending close.
TEST(MonoVoice, ANoteThatEndsOnTheFrameItBeginsStillSounds) {
    struct Case {
        const char* name;
        mono_voice::GateMode mode;
        // Empty means the node first runs a block without events, so the gate is low when the
        // case's own events arrive.
        std::vector<NoteEvent> held;  // the block before
        std::vector<NoteEvent> events;
        Runs expected;
    };
    const Case cases[] = {
        {"from silence", mono_voice::GateMode::Legato, {}, {on(60, 40), off(60, 40)}, {{40, 41}}},
        {"at the last frame, closing in the next block", mono_voice::GateMode::Legato, {}, {on(60, 255), off(60, 255)},
         {{255, 256}}},
        {"over a held note, legato", mono_voice::GateMode::Legato, {on(50)}, {on(60, 40), off(60, 40)}, {{0, 41}}},
        {"over a held note, after the retrigger gap", mono_voice::GateMode::Retrig, {on(50)},
         {on(60, 40), off(60, 40)}, {{0, 40}, {41, 42}}},
        {"a second note-on at the frame keeps it open", mono_voice::GateMode::Legato, {},
         {on(60, 40), off(60, 40), on(62, 40)}, {{40, 256}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MonoRig rig(c.mode);
        // The buffer is filled by hand because run takes an initializer list and the cases keep
        // their events in vectors.
        NoteBuffer& buffer = rig.pool().note(rig.h.node(rig.notes).outputs[0].buffer_index);
        buffer.clear();
        for (const NoteEvent& e : c.held) buffer.push(e);
        rig.h.process(rig.node);
        buffer.clear();
        for (const NoteEvent& e : c.events) buffer.push(e);
        rig.h.process(rig.node);
        EXPECT_EQ(rig.gateRuns(), c.expected);
        rig.run({});
        // Two cases end at 256. The one whose last event is a note-on is still held and is skipped
        // here; the one whose last event is a note-off at 255 must be closed in the next block.
        if (c.expected.back().second == 256 && c.events.back().kind == note_on) continue;
        EXPECT_TRUE(rig.gateRuns().empty()) << "closed in the next block";
    }
}

// The voice count is written as given, without a range check, so a test can hand the node values
// outside its range.
struct PolyRig : NoteRig {
    explicit PolyRig(int32_t voices, int32_t mode = poly_voice::mode_robin) : NoteRig(NodeType::PolyVoice) {
        auto& data = h.node(node).data<poly_voice::PolyVoiceState>().data;
        data.voices.value = voices;
        data.mode.value = mode;
    }
    const ListBuffer& list(uint8_t port) { return pool().list(out(port)); }
    // Reads the voice's pitch at frame 0 only, so a change later in the block would not show.
    // Tests that compare pitches send their notes at frame 0.
    int16_t pitch(uint8_t v) { return pool().integer(list(poly_voice::output_pitch).elementAt(v, 0))[0]; }
    const uint8_t* gate(uint8_t v) { return pool().gate(list(poly_voice::output_gate).elementAt(v, 0)); }
    const float* vel(uint8_t v) { return pool().control(list(poly_voice::output_vel).elementAt(v, 0)); }
    // Looks at the first and last frame only: a note that starts after frame 0 or ends before 255
    // does not count as held, and a gap in between would go unseen.
    bool held(uint8_t v) { return gate(v)[0] && gate(v)[255]; }
};

TEST(VoiceAllocation, RemovingTheNotesCableEndsEveryHeldNote) {
    // A held chord (a held note for Mono Voice), then the cable goes: every gate is low in
    // the next block, the pitches stay where they were, as after note-offs.
    PolyRig poly(8);
    poly.run({on(60), on(64), on(67)});
    // Makes sure the chord really sounds first; without this the low gates checked below would
    // prove nothing.
    for (uint8_t v = 0; v < 3; ++v) ASSERT_TRUE(poly.held(v)) << int(v);
    ASSERT_TRUE(poly.h.graph.disconnectPorts(poly.notes, 0, poly.node, 0));
    // Processed directly, not through run, because the source no longer feeds the node. No
    // note-off is sent either: losing the cable alone must end the notes.
    poly.h.process(poly.node);
    for (uint8_t v = 0; v < 8; ++v) {
        for (uint64_t f = 0; f < block; ++f) ASSERT_EQ(poly.gate(v)[f], 0) << int(v) << " at " << f;
        EXPECT_EQ(poly.vel(v)[0], 0.0f);
    }
    // The chord filled voices 0, 1 and 2 in the order it was sent, so 67 stays on voice 2.
    EXPECT_EQ(poly.pitch(2), 67);

    MonoRig mono(mono_voice::GateMode::Legato);
    mono.run({on(57)});
    ASSERT_EQ(mono.gateRuns(), (Runs{{0, 256}}));
    ASSERT_TRUE(mono.h.graph.disconnectPorts(mono.notes, 0, mono.node, 0));
    mono.h.process(mono.node);
    EXPECT_TRUE(mono.gateRuns().empty());
    EXPECT_EQ(mono.pitch()[255], 57);
    EXPECT_EQ(mono.pool().control(mono.out(mono_voice::output_vel))[0], 0.0f);
}

// 60 takes voice 0 and 64 takes voice 1, so the third note finds both held and comes back round to
// voice 0. Its velocity of 100, unlike the 127 of the others, shows that the stolen voice took
// over the new note's velocity as well as its pitch.
TEST(PolyVoice, RobinWithTwoVoicesStealsInTurnWithoutAGap) {
    PolyRig rig(2);
    rig.run({on(60)});
    rig.run({on(64)});
    rig.run({on(67, 0, 100)});
    EXPECT_EQ(rig.pitch(0), 67) << "G lands on voice 0: the pointer wrapped";
    EXPECT_EQ(rig.pitch(1), 64);
    EXPECT_TRUE(rig.held(0)) << "the stolen voice's gate stays high";
    EXPECT_TRUE(rig.held(1));
    EXPECT_FLOAT_EQ(rig.vel(0)[128], 100.0f / 127.0f);
}

TEST(PolyVoice, TheVoiceCountIsClampedToTwoAndSixteen) {
    struct Case {
        int32_t voices;
        uint8_t elements;
    };
    for (const Case c : {Case{1, 2}, Case{20, 16}, Case{8, 8}, Case{-5, 2}}) {
        PolyRig rig(c.voices);
        rig.run({});
        // The clamped count must show in the length of each of these three output lists, not just
        // in the setting: 1 and -5 give 2 elements, 20 gives 16, and 8 stays 8.
        for (uint8_t port = 0; port < 3; ++port) EXPECT_EQ(rig.list(port).element_count, c.elements) << c.voices;
    }
}

// Each case plays its blocks on a fresh four-voice node, with every event at frame 0, and checks
// the state after the last block. A released voice keeps its pitch, so pitch and held are compared
// separately; a voice that never played reads pitch 0.
TEST(PolyVoice, AllocationRules) {
    struct Case {
        const char* name;
        int32_t mode;
        std::vector<std::vector<NoteEvent>> blocks;
        std::vector<int16_t> pitches;  // voices 0 .. 3 after the last block
        std::vector<bool> held;
    };
    // In lowest mode 70 and then 71 both steal voice 0, leaving 71 there. In oldest mode 70
    // replaces 60 on voice 0, which makes 61 the oldest held note, so 71 goes to voice 1. In the
    // robin case voices 1 and 2 are free when 70 arrives; it lands on voice 1, and voice 2 stays
    // released at pitch 62.
    const Case cases[] = {
        {"the same pitch twice takes two voices; the first note-off releases the lower",
         poly_voice::mode_oldest,
         {{on(60), on(60)}, {off(60)}},
         {60, 60, 0, 0},
         {false, true, false, false}},
        {"lowest steals voice 0 when all are held",
         poly_voice::mode_lowest,
         {{on(60), on(61), on(62), on(63)}, {on(70)}, {on(71)}},
         {71, 61, 62, 63},
         {true, true, true, true}},
        {"oldest steals the first note played",
         poly_voice::mode_oldest,
         {{on(60), on(61), on(62), on(63)}, {on(70)}, {on(71)}},
         {70, 71, 62, 63},
         {true, true, true, true}},
        {"a released voice is reused before a held one is stolen, oldest release first",
         poly_voice::mode_robin,
         {{on(60), on(61), on(62), on(63)}, {off(62), off(61)}, {on(70)}},
         {60, 70, 62, 63},
         {true, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PolyRig rig(4, c.mode);
        for (const auto& events : c.blocks) {
            NoteBuffer& buffer = rig.pool().note(rig.h.node(rig.notes).outputs[0].buffer_index);
            buffer.clear();
            for (const NoteEvent& e : events) buffer.push(e);
            rig.h.process(rig.node);
        }
        for (uint8_t v = 0; v < 4; ++v) {
            EXPECT_EQ(rig.pitch(v), c.pitches[v]) << "voice " << int(v);
            EXPECT_EQ(rig.held(v), c.held[v]) << "voice " << int(v);
        }
    }
}

// The note-off closes the gate at its own frame, but never before one frame after the note-on. On
// at 10 and off at 30 open frames 10 to 29. On at 200 with an off stamped 100 behind it in the
// buffer still opens frame 200, so the end is 201. The velocity output follows the gate and is 0
// outside the note.
TEST(PolyVoice, ANoteOnAndItsNoteOffInOneBlockStillOpenTheGate) {
    struct Case {
        NoteEvent on, off;
        uint64_t first, end;
    };
    for (const Case c : {Case{on(38, 0), off(38, 0), 0, 1}, Case{on(38, 10), off(38, 30), 10, 30},
                         Case{on(38, 200), off(38, 100), 200, 201}}) {
        PolyRig rig(4);
        rig.run({c.on, c.off});
        for (uint64_t f = 0; f < block; ++f) {
            const bool open = f >= c.first && f < c.end;
            ASSERT_EQ(rig.gate(0)[f], open ? 1 : 0) << f;
            ASSERT_EQ(rig.vel(0)[f], open ? 1.0f : 0.0f) << f;
        }
        rig.run({});
        EXPECT_EQ(rig.gate(0)[0], 0) << "closed from the next block";
    }
}

TEST(PolyVoice, PauseForgetsEveryVoiceAndRemovalReturnsAllFortyEightBuffers) {
    PolyRig rig(4);
    rig.run({on(60), on(62)});
    // Called by hand between blocks. The next block is empty, so only the pause can have ended the
    // two held notes.
    rig.h.node(rig.node).onPause(rig.h.node(rig.node));
    rig.run({});
    for (uint8_t v = 0; v < 4; ++v) EXPECT_FALSE(rig.held(v));

    AudioNodeHarness h(40, 120);
    // The free counts are taken before any node exists and must match exactly after 20 rounds of
    // add, process and remove. Forty-eight is sixteen voices, the most the node allows, times
    // three list outputs. Each node runs a block before removal, so buffers in use are returned
    // too.
    const auto before = h.freeCounts();
    for (int i = 0; i < 20; ++i) {
        const uint16_t id = h.addReal(NodeType::PolyVoice);
        ASSERT_NE(id, 0) << i;
        h.process(id);
        h.graph.removeNode(id);
    }
    EXPECT_EQ(h.freeCounts(), before);
}

// The gate cable is always there; pitch and velocity are connected only on request, so the node's
// defaults can be tested. The ids of sources not asked for stay 0, so call pitches() only on a rig
// built with a pitch cable.
struct PackRig {
    AudioNodeHarness h;
    uint16_t node = 0, gate = 0, pitch = 0, vel = 0;
    explicit PackRig(bool with_pitch, bool with_vel = false) {
        node = h.addReal(NodeType::NoteMaker);
        h.connect(node, 0, h.add({K::Note}, {}), 0);
        gate = h.source(K::Gate);
        h.connect(gate, 0, node, note_maker::input_gate);
        if (with_pitch) {
            pitch = h.source(K::Integer);
            h.connect(pitch, 0, node, note_maker::input_pitch);
        }
        if (with_vel) {
            vel = h.source(K::Control);
            h.connect(vel, 0, node, note_maker::input_vel);
        }
    }
    uint8_t* gates() { return h.graph.pool().gate(h.node(gate).outputs[0].buffer_index); }
    int16_t* pitches() { return h.graph.pool().integer(h.node(pitch).outputs[0].buffer_index); }
    // Returns a reference into the pool, not a copy, so it describes this block only until the
    // next one is processed.
    const NoteBuffer& run() {
        h.process(node);
        return h.graph.pool().note(h.node(node).outputs[0].buffer_index);
    }
};

TEST(NotePack, APitchStepUnderAHeldGateEndsTheOldNoteBeforeTheNewOne) {
    PackRig rig(true);
    std::fill_n(rig.gates(), block, uint8_t(1));
    std::fill_n(rig.pitches(), block, int16_t(60));
    // Overwrites the tail of the block, so the pitch is 60 for frames 0 to 9 and 62 from frame 10
    // on.
    std::fill_n(rig.pitches() + 10, block - 10, int16_t(62));
    const NoteBuffer& notes = rig.run();
    // On 60, off 60, on 62. The gate is still high at the end of the block, so 62 gets no note-off
    // here.
    ASSERT_EQ(notes.count, 3);
    EXPECT_EQ(notes.events[0].kind, note_on);
    EXPECT_EQ(notes.events[0].pitch, 60);
    // Both events carry frame 10, so only their order in the buffer tells a receiver that 60 ends
    // before 62 begins.
    EXPECT_EQ(notes.events[1].kind, note_off);
    EXPECT_EQ(notes.events[1].pitch, 60);
    EXPECT_EQ(notes.events[1].frame, 10);
    EXPECT_EQ(notes.events[2].kind, note_on);
    EXPECT_EQ(notes.events[2].pitch, 62);
    EXPECT_EQ(notes.events[2].frame, 10);
}

TEST(NotePack, OnlyAGateCablePlaysSixtyAtAHundredAndANaNVelocityIsFull) {
    PackRig rig(false, false);
    std::fill_n(rig.gates(), block, uint8_t(0));
    // The gate is high for frames 5 to 14, so the note-off falls on 15, the first low frame.
    std::fill_n(rig.gates() + 5, 10, uint8_t(1));
    const NoteBuffer& notes = rig.run();
    ASSERT_EQ(notes.count, 2);
    EXPECT_EQ(notes.events[0].pitch, 60);
    EXPECT_EQ(notes.events[0].velocity, 100);
    EXPECT_EQ(notes.events[0].channel, 0);
    EXPECT_EQ(notes.events[1].frame, 15);

    PackRig with_vel(false, true);
    std::fill_n(with_vel.gates(), block, uint8_t(1));
    // Comparisons with NaN are false and converting it to an integer is undefined in C++, so the
    // node needs a defined result for it: full velocity, 127.
    with_vel.h.fill(with_vel.h.controlOut(with_vel.vel), std::nanf(""));
    EXPECT_EQ(with_vel.run().events[0].velocity, 127);
}

TEST(PolyNotePack, SingleCablesReachEveryLaneInLaneOrder) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::PolyNoteMaker);
    h.connect(node, 0, h.add({K::Note}, {}), 0);
    // Plain gate and pitch cables into list inputs read as one-element lists.
    const uint16_t gate = h.source(K::Gate);
    const uint16_t pitch = h.source(K::Integer);
    h.connect(gate, 0, node, note_maker::poly_input_gate);
    h.connect(pitch, 0, node, note_maker::poly_input_pitch);
    uint8_t* g = h.graph.pool().gate(h.node(gate).outputs[0].buffer_index);
    std::fill_n(g, block, uint8_t(0));
    std::fill_n(g + 20, 30, uint8_t(1));
    std::fill_n(h.graph.pool().integer(h.node(pitch).outputs[0].buffer_index), block, int16_t(72));
    h.process(node);
    const NoteBuffer& notes = h.graph.pool().note(h.node(node).outputs[0].buffer_index);
    // Sixteen lanes, each with one note-on and one note-off: the single gate and pitch reach them
    // all.
    ASSERT_EQ(notes.count, 32);
    // Each lane's pair stands together, so the buffer runs on at 20, off at 50, on at 20, and so
    // on: ordered by lane, not by frame. The gate is high for frames 20 to 49, which puts every
    // note-off at 50.
    for (uint16_t i = 0; i < 32; i += 2) {
        EXPECT_EQ(notes.events[i].kind, note_on);
        EXPECT_EQ(notes.events[i].frame, 20);
        EXPECT_EQ(notes.events[i].pitch, 72);
        EXPECT_EQ(notes.events[i].velocity, 100);
        EXPECT_EQ(notes.events[i + 1].kind, note_off);
        EXPECT_EQ(notes.events[i + 1].frame, 50);
    }
}

}  // namespace
}  // namespace graph::nodes::notes
