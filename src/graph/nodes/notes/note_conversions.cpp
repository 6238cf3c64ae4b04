/*
 * These four nodes turn note streams into pitch or gate lists and pitch lists or gates into note
 * streams, one block per process call. Each process takes its input and output buffers from the
 * node's pool and uses a small state to carry on from the block before: held notes, unfinished
 * pulses, the last pitches or the last gate levels. The two nodes with list outputs also own
 * sixteen pool buffers, taken in init after the state exists and returned by deinit. The onPause
 * hooks drop what was carried over, and registerNodes enters each type with its init.
 */
#include "graph/nodes/notes/note_conversions.h"

#include <algorithm>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::notes::note_conversions {

namespace {

// Takes the node's element buffers of `kind`; the node is not made without them all.
template <typename State>
Result<Node> withElementBuffers(Result<Node> node, SignalKind kind, NodeHookFn deinit) {
    // An error from makeNoteNode goes through unchanged, since there is no node whose pool could
    // be used.
    if (!node) return node;
    // The buffer indices are stored in the node's state, so makeNoteNode has to have allocated
    // that state first.
    if (auto taken = node->pool->allocateBuffers(kind, node->data<State>().element_buffers); !taken) {
        return std::unexpected(taken.error());
    }
    // Set only once the buffers are taken, so a node that failed to get them never carries a hook
    // that would free them.
    node->deinit = deinit;
    return node;
}

}  // namespace

// --- Notes to Pitches ------------------------------------------------------------------

namespace notes_to_pitches {

namespace {
constexpr PortDef ports[] = {
    inputPort("Notes", 1.0f, SignalKind::Note),
    outputPort("Pitches", 1.0f, SignalKind::IntegerList),
};
}  // namespace

constexpr NodeDef definition{
    .name = "Notes to Pitches",
    .description = "Extracts active pitches from a note stream into a pitch list",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .width = 4.5f,
    .height = 1,
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    // The State arguments of both templates must agree, because the wrapper reads element_buffers
    // through the type that makeNoteNode allocated.
    return withElementBuffers<State>(makeNoteNode<State>(id, arena, pool, NodeType::NotesToPitches, ports, {}, process, onPause),
                                     SignalKind::Integer, deinit);
}

void deinit(Node& node) { node.pool->freeBuffers(SignalKind::Integer, node.data<State>().element_buffers); }

// Clearing the flags is enough. Old stamps do no harm, as stamps are compared only when all
// sixteen slots are active, and by then each has been written anew.
void onPause(Node& node) {
    for (HeldNote& slot : node.data<State>().slots) slot.active = false;
}

// All events of the block are applied to the slots before the list is written, so event frames
// play no part: the pitches are constant over the block, and a note that starts and ends within
// one block does not show up.
void process(Node& node) {
    State& state = node.data<State>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const Port& in = node.inputs[input_notes];
    if (in.connection_count > 0) {
        const NoteBuffer& notes = pool.note(in.buffer_index);
        const uint16_t count = std::min(notes.count, NoteBuffer::capacity);
        for (uint16_t i = 0; i < count; ++i) {
            const NoteEvent& e = notes.events[i];
            if (e.kind == note_on) {
                // The first free slot is taken without looking for the same pitch, so a pitch
                // struck twice fills two slots. With 60 in slots 0 and 1, one note-off frees slot
                // 0 and 60 stays in the list through slot 1.
                HeldNote* slot = std::find_if(std::begin(state.slots), std::end(state.slots),
                                              [](const HeldNote& s) { return !s.active; });
                // With stamps 1 to 16 all held, a seventeenth note replaces the one stamped 1 and
                // gets stamp 17.
                if (slot == std::end(state.slots)) {
                    // All held: the oldest note gives way (ties to the lowest slot).
                    slot = std::min_element(std::begin(state.slots), std::end(state.slots),
                                            [](const HeldNote& a, const HeldNote& b) { return a.stamp < b.stamp; });
                }
                *slot = HeldNote{.stamp = ++state.note_on_count, .pitch = e.pitch, .channel = e.channel, .active = true};
            } else {
                // Pitch and channel must both match: a note-off of another channel (a
                // generated one, channel 0, included) leaves a device's note held.
                for (HeldNote& slot : state.slots) {
                    if (slot.active && slot.pitch == e.pitch && slot.channel == e.channel) {
                        slot.active = false;
                        // One note-off ends one note; without the break it would free every slot
                        // with this pitch and channel.
                        break;
                    }
                }
            }
        }
    }
    ListBuffer& out = pool.list(node.outputs[output_pitches].buffer_index);
    uint8_t n = 0;
    // Each slot has its own buffer, while the list is packed: with slots 0 and 2 active, element 0
    // refers to slot 0's buffer and element 1 to slot 2's. The whole block is filled so that a
    // reader finds the pitch at any frame.
    for (size_t s = 0; s < element_count; ++s) {
        if (!state.slots[s].active) continue;
        std::fill_n(pool.integer(state.element_buffers[s]), frames, int16_t(state.slots[s].pitch));
        out.setElement(n++, uint16_t(state.element_buffers[s]));
    }
    // Set on every block, so the list becomes empty as soon as no slot is active.
    out.element_count = n;
}

}  // namespace notes_to_pitches

// --- Notes to Gates ----------------------------------------------------------------------

namespace notes_to_gates {

namespace {
constexpr PortDef ports[] = {
    inputPort("Notes", 1.0f, SignalKind::Note),
    outputPort("Gates", 1.0f, SignalKind::GateList),
};
}  // namespace

constexpr NodeDef definition{
    .name = "Notes to Gates",
    .description = "Outputs a gate pulse per note-on, one gate per voice in order",
    .flags = node_flags::Gate | node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .width = 4,
    .height = 1,
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return withElementBuffers<State>(makeNoteNode<State>(id, arena, pool, NodeType::NotesToGates, ports, {}, process, onPause),
                                     SignalKind::Gate, deinit);
}

void deinit(Node& node) { node.pool->freeBuffers(SignalKind::Gate, node.data<State>().element_buffers); }

// Cuts running pulses short; the next block starts with every lane idle.
void onPause(Node& node) { std::fill_n(node.data<State>().pulse_left, element_count, 0); }

// The j-th note-on of a block fires lane j, whatever its pitch. The numbering starts again at 0 in
// each block, so the first note-on of the next block restarts lane 0 even if its pulse is still
// running.
void process(Node& node) {
    State& state = node.data<State>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // At 48000 Hz this is 48 frames.
    const int32_t pulse = pulseFrames(sampleRate());

    // The frames of the block's first 16 note-ons, in buffer order.
    uint64_t onsets[element_count];
    size_t onset_count = 0;
    const Port& in = node.inputs[input_notes];
    if (in.connection_count > 0) {
        const NoteBuffer& notes = pool.note(in.buffer_index);
        const uint16_t count = std::min(notes.count, NoteBuffer::capacity);
        // Note-ons after the sixteenth are ignored, which also keeps onsets within its array.
        for (uint16_t i = 0; i < count && onset_count < element_count; ++i) {
            if (notes.events[i].kind == note_on) onsets[onset_count++] = notes.events[i].frame;
        }
    }
    // Every lane up to the last one with a pulse still running is carried on, so a pulse
    // always runs its full length in its own element, even when an earlier lane is idle.
    size_t running = 0;
    // Finds the highest busy lane, not the number of busy ones: with pulses left only in lane 2,
    // running is 3.
    for (size_t j = 0; j < element_count; ++j) {
        if (state.pulse_left[j] > 0) running = j + 1;
    }
    // One note-on while lane 2 still runs gives three lanes, with lane 1 written as zeros. Both
    // values are at most sixteen, so the buffers suffice.
    const size_t lanes = std::max(onset_count, running);
    ListBuffer& out = pool.list(node.outputs[output_gates].buffer_index);
    for (size_t j = 0; j < lanes; ++j) {
        uint8_t* gate = pool.gate(state.element_buffers[j]);
        int32_t left = state.pulse_left[j];
        // The onset is tested before the gate is written, so the pulse begins on the note's own
        // frame. With 48 pulse frames and a block of 128, an onset at frame 100 gives 28 high
        // frames and leaves 20 for the next block. An onset during a pulse restarts the count
        // without a low frame between.
        for (uint64_t k = 0; k < frames; ++k) {
            if (j < onset_count && k == onsets[j]) left = pulse;
            gate[k] = left > 0 ? 1 : 0;
            if (left > 0) --left;
        }
        // Lanes past the loop need no update, because running covers every lane with frames left.
        state.pulse_left[j] = left;
        out.setElement(uint8_t(j), uint16_t(state.element_buffers[j]));
    }
    out.element_count = uint8_t(lanes);
}

}  // namespace notes_to_gates

// --- Pitches to Notes ----------------------------------------------------------------------

namespace pitches_to_notes {

namespace {
// The order must match the index constants in the header: Pitches is input 0 and Vel is input 1.
constexpr PortDef ports[] = {
    inputPort("Pitches", 1.0f, SignalKind::IntegerList, 6, true, true),
    inputPort("Vel", 2.0f, SignalKind::Control),
    outputPort("Notes", 1.5f, SignalKind::Note),
};
}  // namespace

constexpr NodeDef definition{
    .name = "Pitches to Notes",
    .description = "Emits a note whenever a pitch in the input list changes",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .width = 4.5f,
    .height = 2,
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<State>(id, arena, pool, NodeType::PitchesToNotes, ports, {}, process, onPause);
}

// Ends the notes sent last with note-offs at frame 0, replacing whatever the output buffer held.
// The state is then reset even without a cable, so the next process sees every input pitch as new
// and sends note-ons again.
void onPause(Node& node) {
    State& state = node.data<State>();
    const Port& out = node.outputs[output_notes];
    if (out.connection_count > 0) {
        NoteBuffer& notes = node.pool->note(out.buffer_index);
        notes.clear();
        for (uint8_t i = 0; i < std::min<uint8_t>(state.previous_count, element_count); ++i) {
            notes.push(noteOff(0, state.previous_pitches[i]));
        }
    }
    state = State{};
}

void process(Node& node) {
    State& state = node.data<State>();
    SignalDataPool& pool = *node.pool;
    const Port& out_port = node.outputs[output_notes];
    if (out_port.connection_count == 0) return;
    NoteBuffer& out = pool.note(out_port.buffer_index);
    out.clear();

    // The zeros only fill the tail for the copy into the state; the counts decide which entries
    // are pitches, so a real pitch 0 is not confused with an empty place.
    uint8_t pitches[element_count] = {};
    uint8_t count = 0;
    if (const Port& in = node.inputs[input_pitches]; in.connection_count > 0) {
        const ListBuffer& list = pool.list(in.buffer_index);
        count = list.elementCount();
        // Only the first frame of each element is read, so a change later in the block is noticed
        // at the next block at the earliest.
        for (uint8_t i = 0; i < count; ++i) pitches[i] = pitchFromSignal(pool.integer(list.elementAt(i, 0))[0]);
    }
    const Port& vel_port = node.inputs[input_vel];
    // Velocity is also sampled at the first frame: a control value of 0.5 gives 63. An unplugged
    // input gives 100.
    const uint8_t velocity = vel_port.connection_count > 0 ? velocityFromControl(pool.control(vel_port.buffer_index)[0]) : 100;

    const uint8_t previous = std::min<uint8_t>(state.previous_count, element_count);
    // Lists are compared place by place, and a changed place sends its note-off before its
    // note-on. Going from 60, 64, 67 to 60, 65 sends nothing for 60, then off 64, on 65 and off
    // 67. A change of velocity alone sends nothing.
    for (uint8_t i = 0; i < std::max(previous, count); ++i) {
        const bool before = i < previous, now = i < count;
        if (before && now && state.previous_pitches[i] == pitches[i]) continue;
        if (before) out.push(noteOff(0, state.previous_pitches[i]));
        if (now) out.push(noteOn(0, pitches[i], velocity));
    }
    state.previous_count = count;
    std::memcpy(state.previous_pitches, pitches, element_count);
}

}  // namespace pitches_to_notes

// --- DR Gate Pack ----------------------------------------------------------------------

namespace drum_rack_gate_pack {

namespace {
// An input's position sets its pitch: input 0 is note 60 and input 15 is note 75. Reordering the
// entries would part the labels from the notes sent.
constexpr PortDef ports[] = {
    inputPort("C4", 0.5f, SignalKind::Gate),   inputPort("C#4", 1.5f, SignalKind::Gate),
    inputPort("D4", 2.5f, SignalKind::Gate),   inputPort("D#4", 3.5f, SignalKind::Gate),
    inputPort("E4", 4.5f, SignalKind::Gate),   inputPort("F4", 5.5f, SignalKind::Gate),
    inputPort("F#4", 6.5f, SignalKind::Gate),  inputPort("G4", 7.5f, SignalKind::Gate),
    inputPort("G#4", 8.5f, SignalKind::Gate),  inputPort("A4", 9.5f, SignalKind::Gate),
    inputPort("A#4", 10.5f, SignalKind::Gate), inputPort("B4", 11.5f, SignalKind::Gate),
    inputPort("C5", 12.5f, SignalKind::Gate),  inputPort("C#5", 13.5f, SignalKind::Gate),
    inputPort("D5", 14.5f, SignalKind::Gate),  inputPort("D#5", 15.5f, SignalKind::Gate),
    outputPort("Notes", 8.5f, SignalKind::Note),
};
}  // namespace

constexpr NodeDef definition{
    .name = "DR Gate Pack",
    .description = "Convert 16 gate inputs into a note stream for Drum Rack",
    .flags = node_flags::Note,
    .ports = ports,
    .width = 3.5f,
    .height = 16,
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<State>(id, arena, pool, NodeType::DrumRackGatePack, ports, {}, process, onPause);
}

// With the levels forgotten, a gate that is still high when processing resumes counts as a new
// rise and sends a note-on.
void onPause(Node& node) { node.data<State>() = State{}; }

void process(Node& node) {
    State& state = node.data<State>();
    SignalDataPool& pool = *node.pool;
    const Port& out_port = node.outputs[output_notes];
    if (out_port.connection_count == 0) return;
    NoteBuffer& out = pool.note(out_port.buffer_index);
    out.clear();
    const uint64_t frames = pool.blockLength();
    // Input by input: the stream is ordered by input, and by frame within an input.
    for (size_t i = 0; i < element_count; ++i) {
        const Port& in = node.inputs[i];
        if (in.connection_count == 0) {
            // An unplugged input counts as low, so plugging in a gate that is already high sends a
            // note-on at the first frame.
            state.previous_gates[i] = 0;
            continue;
        }
        const uint8_t* gate = pool.gate(in.buffer_index);
        const uint8_t pitch = uint8_t(first_pitch + i);
        // Just the lowest bit of a gate sample counts, here and for each frame below.
        uint8_t previous = state.previous_gates[i] & 1;
        // Notes come from edges: after a low gate, the samples 0, 1, 1, 0 send a note-on at frame
        // 1 and a note-off at frame 3.
        for (uint64_t f = 0; f < frames; ++f) {
            const uint8_t g = gate[f] & 1;
            if (g && !previous) out.push(noteOn(f, pitch, 100));
            if (!g && previous) out.push(noteOff(f, pitch));
            previous = g;
        }
        // Kept for the next block, so a gate held across the boundary does not strike its note
        // again.
        state.previous_gates[i] = previous;
    }
}

}  // namespace drum_rack_gate_pack

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::NotesToPitches, notes_to_pitches::definition, notes_to_pitches::init);
    tables.add(NodeType::NotesToGates, notes_to_gates::definition, notes_to_gates::init);
    tables.add(NodeType::PitchesToNotes, pitches_to_notes::definition, pitches_to_notes::init);
    tables.add(NodeType::DrumRackGatePack, drum_rack_gate_pack::definition, drum_rack_gate_pack::init);
}

}  // namespace graph::nodes::notes::note_conversions
