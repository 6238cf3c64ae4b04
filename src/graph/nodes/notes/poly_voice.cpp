/*
 * Spreads the notes of one stream over a set of voices and renders each voice into buffers that
 * the node owns. In each block, process first applies the note events to the voice slots, asking
 * chooseVoice for a slot at each note-on, then writes the slots to the buffers and names those
 * buffers as elements of the three output lists. The slots, the robin pointer and the note-on
 * count carry over between blocks. init takes the buffers before process can run, onPause resets
 * the voices but keeps the buffers, and deinit gives them back.
 */
#include "graph/nodes/notes/poly_voice.h"

#include <algorithm>
#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::notes::poly_voice {

namespace {

constexpr PortDef ports[] = {
    inputPort("Notes", 1.75f, SignalKind::Note),
    outputPort("Pitch", 0.7f, SignalKind::IntegerList),
    outputPort("Gate", 1.75f, SignalKind::GateList),
    outputPort("Vel", 2.8f, SignalKind::ControlList),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(PolyVoiceData, mode),
    NODE_PARAM(PolyVoiceData, voices),
};

constexpr NodeDef definition{
    .name = "Poly Voice",
    .description = "Polyphonic voice allocator \u2014 pitch, gate and velocity as list cables",
    .flags = node_flags::Note | node_flags::List | node_flags::MIDI | node_flags::Poly,
    .ports = ports,
    .width = 3,
    .height = 3.5f,
};

// The lowest-numbered voice with the smallest stamp among those `pick` accepts.
template <typename Pick>
std::optional<size_t> oldest(const PolyVoiceState& state, size_t voices, Pick pick) {
    // Stays empty when `pick` accepts no voice, which tells chooseVoice that nothing has been
    // released and it must steal.
    std::optional<size_t> best;
    for (size_t v = 0; v < voices; ++v) {
        if (!pick(state.slots[v])) continue;
        if (!best || state.slots[v].stamp < state.slots[*best].stamp) best = v;
    }
    return best;
}

void freeVoiceBuffers(PolyVoiceState& state, SignalDataPool& pool) {
    pool.freeBuffers(SignalKind::Integer, state.pitch_buffers);
    pool.freeBuffers(SignalKind::Gate, state.gate_buffers);
    pool.freeBuffers(SignalKind::Control, state.vel_buffers);
}

}  // namespace

// Changes only the robin pointer; the caller fills the slot. `voices` must be 1 to 16, as it is a
// divisor and bounds the slot index. A slot stays active after its release, so the free-voice
// search succeeds only while one of these voices has had no note since the last reset. After that,
// released voices are reused by stamp, without moving the pointer.
size_t chooseVoice(PolyVoiceState& state, int32_t mode, size_t voices) {
    // A free voice first.
    if (mode == mode_robin) {
        for (size_t k = 0; k < voices; ++k) {
            // With the pointer at 6 and 8 voices the order is 6, 7, 0, 1 and so on; if 6 is taken
            // and 7 is free, 7 is returned and the pointer wraps to 0. The modulo also brings in a
            // pointer left from a larger voice count, such as 12, which becomes 4.
            const size_t v = (state.robin + k) % voices;
            if (!state.slots[v].active) {
                state.robin = (v + 1) % voices;
                return v;
            }
        }
    } else {
        for (size_t v = 0; v < voices; ++v) {
            if (!state.slots[v].active) return v;
        }
    }
    // Then the released voice whose note began first.
    if (const auto v = oldest(state, voices, [](const VoiceSlot& s) { return s.released; })) return *v;
    // Every voice is held: steal one.
    switch (mode) {
        case mode_robin: {
            const size_t v = state.robin % voices;
            state.robin = (v + 1) % voices;
            return v;
        }
        // The dereference relies on `voices` being at least 1: the pick accepts every slot, so a
        // result then exists.
        case mode_oldest: return *oldest(state, voices, [](const VoiceSlot&) { return true; });
        // mode_lowest ends here and takes voice 0, whatever it is playing.
        default: return 0;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto made = allocateState<PolyVoiceState>(arena);
    if (!made) return std::unexpected(made.error());
    PolyVoiceState& state = **made;
    // The node is not created unless all 48 voice buffers could be had.
    Status taken = pool.allocateBuffers(SignalKind::Integer, state.pitch_buffers);
    // Each step runs only if the one before succeeded, so `taken` keeps the first error for the
    // return below.
    if (taken) taken = pool.allocateBuffers(SignalKind::Gate, state.gate_buffers);
    if (taken) taken = pool.allocateBuffers(SignalKind::Control, state.vel_buffers);
    if (!taken) {
        freeVoiceBuffers(state, pool);
        return std::unexpected(taken.error());
    }
    node.state = &state;
    node.process = process;
    node.onPause = onPause;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PolyVoice);
    return node;
}

void deinit(Node& node) { freeVoiceBuffers(node.data<PolyVoiceState>(), *node.pool); }

void onPause(Node& node) {
    PolyVoiceState& state = node.data<PolyVoiceState>();
    state.robin = 0;
    // The count and the stamps are reset together; an old stamp left beside a restarted count
    // would make an old note look newer than the next ones.
    state.note_on_count = 0;
    std::fill(std::begin(state.slots), std::end(state.slots), VoiceSlot{});
}

void process(Node& node) {
    PolyVoiceState& state = node.data<PolyVoiceState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Mode and voice count are read once per block, so every note in the block is placed by the
    // same settings.
    const int32_t mode = std::clamp(loadRelaxed(state.data.mode.value), int32_t(mode_robin), int32_t(mode_lowest));
    // Held to 2..16 in plain comparisons: the compiler then knows every voice index below
    // is inside the 16-slot arrays (through std::clamp's reference it did not).
    const int32_t voices_set = loadRelaxed(state.data.voices.value);
    const size_t voices = voices_set < 2 ? 2 : voices_set > int32_t(voice_count) ? voice_count : size_t(voices_set);

    // A voice given its note and released again within this block keeps its gate open
    // from the note-on's frame up to the note-off's, at least one frame, so a short hit
    // is heard; other voices open and close for the whole block.
    int32_t began[voice_count];
    int32_t short_end[voice_count];
    // -1 in `began` means no note-on in this block, and 0 in `short_end` means no release of such
    // a note. Both are local, so a note from an earlier block starts with these values.
    std::fill(std::begin(began), std::end(began), -1);
    std::fill(std::begin(short_end), std::end(short_end), 0);
    const int32_t last_frame = int32_t(frames) - 1;

    const Port& in = node.inputs[input_notes];
    if (in.connection_count == 0) {
        // Without a cable no note-off can come: every held voice is released now, as its
        // note-off would, rather than sound for ever.
        for (VoiceSlot& slot : state.slots) slot.released = true;
    } else {
        const NoteBuffer& notes = pool.note(in.buffer_index);
        const uint16_t count = std::min(notes.count, NoteBuffer::capacity);
        for (uint16_t i = 0; i < count; ++i) {
            const NoteEvent& e = notes.events[i];
            // An event stamped past the block counts as on its last frame: in a block of 512,
            // frame 600 becomes 511.
            const int32_t at = std::min<int32_t>(e.frame, last_frame);
            if (e.kind == note_on) {
                const size_t v = chooseVoice(state, mode, voices);
                VoiceSlot& slot = state.slots[v];
                // The whole slot is replaced, so a stolen voice forgets its old pitch and a late
                // note-off for that pitch no longer matches it, unless the new note has the same
                // pitch.
                slot = VoiceSlot{.velocity = controlFromVelocity(e.velocity),
                                 .stamp = ++state.note_on_count,
                                 .pitch = e.pitch,
                                 .channel = e.channel,
                                 .active = true,
                                 .released = false};
                began[v] = at;
                short_end[v] = 0;
            } else {
                for (size_t v = 0; v < voices; ++v) {
                    VoiceSlot& slot = state.slots[v];
                    // Only the pitch is compared, not the channel. The break below ends the search
                    // at the lowest-numbered match, so a pitch held by two voices needs two
                    // note-offs.
                    if (!slot.active || slot.released || slot.pitch != e.pitch) continue;
                    slot.released = true;
                    // On at 10 and off at 40 opens the gate for frames 10 to 39. On and off both
                    // at 10 gives an end of 11, one open frame. A note begun in an earlier block
                    // leaves the end at 0, so its gate is closed for this whole block.
                    if (began[v] >= 0) short_end[v] = std::max(at, began[v] + 1);
                    break;
                }
            }
        }
    }

    ListBuffer& pitch_list = pool.list(node.outputs[output_pitch].buffer_index);
    ListBuffer& gate_list = pool.list(node.outputs[output_gate].buffer_index);
    ListBuffer& vel_list = pool.list(node.outputs[output_vel].buffer_index);
    for (size_t v = 0; v < voices; ++v) {
        const VoiceSlot& slot = state.slots[v];
        int16_t* pitch = pool.integer(state.pitch_buffers[v]);
        uint8_t* gate = pool.gate(state.gate_buffers[v]);
        float* vel = pool.control(state.vel_buffers[v]);
        // Pitch is written whether or not the gate is open, so a released voice keeps its pitch
        // for whatever still sounds after the gate.
        std::fill_n(pitch, frames, int16_t(slot.pitch));
        // Equal bounds mean a closed gate: the fills below then write nothing over the zeros.
        uint64_t open_from = 0, open_to = 0;
        if (slot.active && !slot.released) {
            open_to = frames;
        } else if (short_end[v] > 0) {
            open_from = uint64_t(began[v]);
            open_to = std::min<uint64_t>(uint64_t(short_end[v]), frames);
        }
        std::memset(gate, 0, frames);
        std::memset(gate + open_from, 1, open_to - open_from);
        std::fill_n(vel, frames, 0.0f);
        std::fill(vel + open_from, vel + open_to, slot.velocity);
        // The lists carry buffer numbers, not samples, so the rendered data stays in the node's
        // own buffers.
        pitch_list.setElement(uint8_t(v), uint16_t(state.pitch_buffers[v]));
        gate_list.setElement(uint8_t(v), uint16_t(state.gate_buffers[v]));
        vel_list.setElement(uint8_t(v), uint16_t(state.vel_buffers[v]));
    }
    pitch_list.element_count = gate_list.element_count = vel_list.element_count = uint8_t(voices);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PolyVoice, definition, init);
    // The offset leads from the node's state to the saved part inside it, since data_fields is
    // described against PolyVoiceData alone. Slots and buffer numbers are not in that table.
    registerNodeData<PolyVoiceData>(tables, NodeType::PolyVoice, data_fields, offsetof(PolyVoiceState, data));
}

}  // namespace graph::nodes::notes::poly_voice
