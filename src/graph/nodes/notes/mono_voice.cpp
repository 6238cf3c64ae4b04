/*
 * Reduces a stream of note events to sample-by-sample pitch, gate and velocity. process() walks
 * the block with a cursor into the event list, applies the events due at each frame, writes the
 * connected outputs and then runs down two short counters. These live in the node's data, so a
 * delayed gate close can cross a block boundary. Events must come in frame order, since the cursor
 * never goes back.
 */
#include "graph/nodes/notes/mono_voice.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::notes::mono_voice {

namespace {

// The outputs follow the order of output_pitch, output_gate and output_vel, which index the node's
// outputs.
constexpr PortDef ports[] = {
    inputPort("Notes", 2.0f, SignalKind::Note),
    outputPort("Pitch", 1.0f, SignalKind::Integer),
    outputPort("Gate", 2.0f, SignalKind::Gate),
    outputPort("Vel", 3.0f, SignalKind::Control),
};

constexpr json::FieldDesc data_fields[] = {JSON_ENUM(MonoVoiceData, gate_mode, gate_mode_options)};

constexpr NodeDef definition{
    .name = "Mono Voice",
    .description = "Converts a note stream to gate, pitch and velocity CV signals",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = ports,
    .width = 3,
    .height = 4,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    // The arena supplies the state and the node only points to it; a failed allocation is returned
    // to the caller before the node is filled in.
    auto data = allocateState<MonoVoiceData>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.onPause = onPause;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::MonoVoice);
    return node;
}

// Closes the gate and drops pending counters, so a note held before the pause stays silent until a
// new note-on. The pitch is kept, leaving that output at its last value.
void onPause(Node& node) {
    MonoVoiceData& data = node.data<MonoVoiceData>();
    data.gate = false;
    data.retrigger_frames = 0;
    data.close_after = 0;
    data.velocity = 0;
}

void process(Node& node) {
    MonoVoiceData& data = node.data<MonoVoiceData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const Port& in = node.inputs[input_notes];
    const NoteBuffer* notes = in.connection_count > 0 ? &pool.note(in.buffer_index) : nullptr;
    const uint16_t count = notes ? std::min(notes->count, NoteBuffer::capacity) : 0;
    const bool retrig_mode = loadRelaxed(data.gate_mode) == GateMode::Retrig;
    if (!notes) {
        // Without a cable no note-off can come: a held note ends now, as its note-off
        // would, rather than sound for ever.
        data.gate = false;
        data.velocity = 0;
        data.close_after = 0;
        data.retrigger_frames = 0;
    }

    const Port& pitch_port = node.outputs[output_pitch];
    const Port& gate_port = node.outputs[output_gate];
    const Port& vel_port = node.outputs[output_vel];
    int16_t* pitch_out = pitch_port.connection_count > 0 ? pool.integer(pitch_port.buffer_index) : nullptr;
    uint8_t* gate_out = gate_port.connection_count > 0 ? pool.gate(gate_port.buffer_index) : nullptr;
    float* vel_out = vel_port.connection_count > 0 ? pool.control(vel_port.buffer_index) : nullptr;

    uint16_t cursor = 0;
    for (uint64_t j = 0; j < frames; ++j) {
        // Taken before this frame's events: a held note's note-off followed by a new note-on on
        // the same frame still counts as landing on a held note and gets its gap in Retrig mode.
        const bool was_on = data.gate;
        bool retrigger = false;
        bool began_here = false;  // a note-on was applied at this frame
        while (cursor < count && notes->events[cursor].frame <= j) {
            const NoteEvent& e = notes->events[cursor++];
            if (e.kind == note_on) {
                data.pitch = e.pitch;
                data.gate = true;
                data.velocity = controlFromVelocity(e.velocity);
                // Cancels a close still pending for the previous note, which would otherwise cut
                // this one short.
                data.close_after = 0;
                began_here = true;
                retrigger |= retrig_mode && was_on;
            } else if (e.pitch == data.pitch) {
                if (began_here && data.gate) {
                    // The note ends where it began: it still sounds for a frame, after the
                    // retrigger gap when there is one.
                    data.close_after = retrigger ? 2 : 1;
                } else {
                    data.gate = false;
                    data.velocity = 0;
                    data.close_after = 0;
                }
            }
        }
        if (retrigger) data.retrigger_frames = 1;
        if (gate_out) gate_out[j] = data.gate && data.retrigger_frames == 0 ? 1 : 0;
        if (pitch_out) pitch_out[j] = data.pitch;
        if (vel_out) vel_out[j] = data.velocity;
        // Both counters run down after the outputs are written, so a count of 1 covers the current
        // frame.
        if (data.retrigger_frames > 0) --data.retrigger_frames;
        if (data.close_after > 0 && --data.close_after == 0) {
            data.gate = false;
            data.velocity = 0;
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::MonoVoice, definition, init);
    registerNodeData<MonoVoiceData>(tables, NodeType::MonoVoice, data_fields);
}

}  // namespace graph::nodes::notes::mono_voice
