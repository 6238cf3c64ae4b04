/*
 * Adds one shift per block to whatever kind of signal the generic input carries. process sums the
 * two knobs into semitones and then branches on the kind: integers and list elements are shifted
 * frame by frame, while notes are handled event by event. Notes alone need memory across blocks.
 * State keeps for each key the pitches its note-ons went out with, so that a note-off ends the
 * right note after the shift has changed.
 */
#include "graph/nodes/pitch_harmony/pitch_shift.h"

#include <algorithm>

#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::pitch_harmony::pitch_shift {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Generic),
    outputPort("Out", 1.5f, SignalKind::Generic),
};

constexpr ParamDef params[] = {
    {.key = "octave_shift",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Octave",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
    {.key = "semitone_shift",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Semi",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, octave_shift), NODE_PARAM(Data, semitone_shift)};

constexpr NodeDef definition{
    .name = "Pitch Shift",
    .description = "Shifts pitch by octaves and semitones",
    .flags = node_flags::Pitch | node_flags::Integer | node_flags::Note,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};

// A pitch moved by `shift`, clamped to MIDI pitches.
int16_t shifted(int32_t pitch, int64_t shift) { return int16_t(std::clamp<int64_t>(pitch + shift, 0, 127)); }

// The shift is constant over the block, and each frame is clamped by itself: 120 shifted by 12
// gives 127.
void shiftFrames(const int16_t* in, int16_t* out, int64_t shift, uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) out[f] = shifted(in[f], shift);
}

}  // namespace

// The node stores a State, yet the calls below ask for Data; that works because Data is State's
// first member. A failure to take the element buffers is passed on instead of a half-made node.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<State>(id, arena, pool, NodeType::PitchShift, ports, params, process);
    if (!node) return node;
    if (auto taken = takeElementBuffers<Data>(*node); !taken) return std::unexpected(taken.error());
    bindModInput(node->data<Data>().octave_shift, input_octave_mod);
    bindModInput(node->data<Data>().semitone_shift, input_semi_mod);
    return node;
}

void process(Node& node) {
    State& state = node.data<State>();
    Data& data = state.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Both parameters are checked before their block values are read. Octave 1 with semitone -5
    // makes a shift of 7.
    data.octave_shift.check(node);
    data.semitone_shift.check(node);
    // In 64 bits: set values from a file are not bounded by the knobs' ranges.
    const int64_t shift = int64_t(data.semitone_shift.block()) + 12 * int64_t(data.octave_shift.block());

    const Port& in = node.inputs[input_in];
    const Port& out = node.outputs[output_out];
    const bool plugged = in.connection_count > 0;
    const SignalKind kind = in.signalKind();
    // The buffers below are fetched by kind, so input and output must agree on it before either is
    // touched.
    if (out.buffer_index == 0 || out.signalKind() != kind) return;  // no kind taken yet
    switch (kind) {
        case SignalKind::Integer: {
            int16_t* dst = pool.integer(out.buffer_index);
            if (plugged) {
                shiftFrames(pool.integer(in.buffer_index), dst, shift, frames);
            } else {
                // An unplugged input gives plain 0, without the shift.
                std::fill_n(dst, frames, int16_t(0));
            }
            return;
        }
        case SignalKind::Note: {
            NoteBuffer& dst = pool.note(out.buffer_index);
            // Cleared before the plug is tested, so that an unplugged input leaves no events from
            // the block before.
            dst.clear();
            if (!plugged) return;
            const NoteBuffer& src = pool.note(in.buffer_index);
            const uint16_t count = std::min(src.count, NoteBuffer::capacity);
            for (uint16_t i = 0; i < count; ++i) {
                // A copy, so the frame, channel and other fields carry over while the source
                // buffer stays unchanged.
                NoteEvent e = src.events[i];
                const uint8_t out_pitch = uint8_t(shifted(e.pitch, shift));
                // Presses are tracked for channels 0 to 31 only. Beyond them every event,
                // note-offs included, takes the shift in force.
                if (e.channel >= tracked_channels) {
                    e.pitch = out_pitch;
                    dst.push(e);
                    continue;
                }
                // Looked up by the incoming pitch, which is the same for press and release; the
                // outgoing one may differ. The mask keeps the index inside the 128 rows.
                Presses& key = state.presses[e.pitch & 127][e.channel];
                // Removes the first entry and moves the rest down, keeping the order of the
                // presses. It needs count above 0, which both callers ensure.
                const auto takeOldest = [&key] {
                    const uint8_t oldest = key.sent[0];
                    std::copy(key.sent + 1, key.sent + key.count, key.sent);
                    --key.count;
                    return oldest;
                };
                if (e.kind == note_on) {
                    // On a fifth press of a held key the oldest note is ended in the same frame,
                    // ahead of the new note-on, and ended becomes 1. Of the five note-offs that
                    // follow, the first is dropped and the other four end the notes still in sent.
                    if (key.count == press_depth) {
                        dst.push(NoteEvent{.frame = e.frame, .kind = note_off, .pitch = takeOldest(), .channel = e.channel});
                        // Stops at 255, as wrapping to 0 would forget all the note-offs still to
                        // be dropped.
                        if (key.ended < UINT8_MAX) ++key.ended;
                    }
                    key.sent[key.count++] = out_pitch;
                    e.pitch = out_pitch;
                } else if (key.ended > 0) {
                    --key.ended;  // its note has ended already
                    continue;
                } else {
                    // A note-off with no press before it takes the shift in force.
                    e.pitch = key.count > 0 ? takeOldest() : out_pitch;
                }
                dst.push(e);
            }
            return;
        }
        case SignalKind::IntegerList: {
            ListBuffer& dst = pool.list(out.buffer_index);
            dst.element_count = 0;
            if (!plugged) return;
            const ListBuffer& src = pool.list(in.buffer_index);
            const uint8_t n = src.elementCount();
            const ListBuffer::Row& row = src.rowAt(0);
            for (uint8_t e = 0; e < n; ++e) {
                // Shifted into the node's own buffers, so the source list's elements stay as they
                // are for other readers. There are 16 of these, so n must not exceed 16.
                shiftFrames(pool.integer(row.elements[e]), pool.integer(data.element_buffers[e]), shift, frames);
                dst.setElement(e, uint16_t(data.element_buffers[e]));
            }
            dst.element_count = n;
            return;
        }
        default: return;  // other kinds are refused when the cable is made
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PitchShift, definition, init);
    registerNodeData<Data>(tables, NodeType::PitchShift, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::pitch_shift
