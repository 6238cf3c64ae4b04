/*
 * Copies the stored events of one patch and channel into a note buffer each block, and fills a
 * control buffer with one value. The process function bounds the three parameters, ends the notes
 * of a selection that has just changed, then filters the patch's events through send, which
 * records sounding pitches in State. That record carries over between blocks and is what makes the
 * later note-offs possible, so new events must go through send. The constant tables describe the
 * node to the registry.
 */
#include "graph/nodes/sequencing/orca.h"

#include <algorithm>
#include <bit>
#include <cstddef>

#include "graph/core/pools.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::sequencing::orca {

namespace {

// The outputs must stay in this order: process finds their buffers through output_notes (0) and
// output_cv (1), and the canvas side reads the same two entries.
constexpr PortDef ports[] = {
    outputPort("Notes", 1.0f, SignalKind::Note, 6, true, true),
    outputPort("CV", 2.0f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    {.key = "patch", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Patch", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "channel", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Note Ch",
     .rect = ParamRect{2, 0, 2, 2.5f}},
    {.key = "control", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Ctrl", .rect = ParamRect{4, 0, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(OrcaData, patch),
    NODE_PARAM(OrcaData, channel),
    NODE_PARAM(OrcaData, control),
};

constexpr NodeDef definition{
    .name = "Orca",
    .description = "Notes and a control value from an ORCA livecoding patch (edit in the Orca panel)",
    .flags = node_flags::Note | node_flags::Sequencer,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 2.5f,
};

// Passes an event on, and keeps track of the pitches it leaves sounding when it is stored.
void send(State& s, NoteBuffer& out, const NoteEvent& event) {
    // Read before the push, which may change the count. A dropped note-on must not be marked as
    // sounding, and a dropped note-off leaves its pitch marked so that it can still be ended
    // later.
    const bool stored = out.count < NoteBuffer::capacity;
    out.push(event);  // counted as dropped when full
    if (!stored) return;
    // Pitch 72 gives bit 72 & 63 = 8 of word 72 >> 6 = 1.
    const uint64_t bit = uint64_t(1) << (event.pitch & 63);
    uint64_t& word = s.sounding[(event.pitch >> 6) & 1];
    word = event.kind == note_on ? word | bit : word & ~bit;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Orca);
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Saved values are not range-checked: each is brought into its range here.
    const int32_t p = clock::boundedValue(s.data.patch, s.data.patch.block());
    const int32_t channel = clock::boundedValue(s.data.channel, s.data.channel.block());
    const int32_t c = clock::boundedValue(s.data.control, s.data.control.block());
    const orca_store::Patch& patch = orca_store::patches[size_t(p)];

    NoteBuffer& out = pool.note(node.outputs[output_notes].buffer_index);
    out.clear();
    // True in the first block too, since both fields start at -1, but no bits are set then.
    // Running this before the event loop puts the old note-offs ahead of the new notes.
    if (p != s.sent_patch || channel != s.sent_channel) {
        // The old selection's notes would otherwise never end: their note-offs now go to
        // whichever node reads that patch and channel.
        for (size_t w = 0; w < 2; ++w) {
            // Each pass clears the lowest set bit, so only sounding pitches are visited; bit 8 of
            // word 1 gives back 64 + 8 = 72.
            for (uint64_t bits = s.sounding[w]; bits != 0; bits &= bits - 1) {
                out.push(notes::noteOff(0, uint8_t(64 * w + std::countr_zero(bits))));
            }
            s.sounding[w] = 0;
        }
        s.sent_patch = p;
        s.sent_channel = channel;
    }
    const size_t count = std::min<size_t>(patch.event_count, orca_store::max_events);
    for (size_t i = 0; i < count; ++i) {
        const orca_store::OrcaEvent& event = patch.events[i];
        if (event.channel != channel) continue;
        send(s, out, event.on ? notes::noteOn(event.frame_offset, event.pitch, event.velocity)
                              : notes::noteOff(event.frame_offset, event.pitch));
    }

    float* cv = pool.control(node.outputs[output_cv].buffer_index);
    // One value is held over the whole block: an entry of 127 gives 1.0, and 0 gives 0.
    std::fill_n(cv, frames, float(patch.cc[c]) / 127.0f);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Orca, definition, init);
    // The field table is relative to OrcaData, so the offset locates it inside State; the sounding
    // bits and last selection are not among the saved fields.
    registerNodeData<OrcaData>(tables, NodeType::Orca, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::sequencing::orca
