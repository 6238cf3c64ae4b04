/*
 * Plays a stored sequence of indexes against whichever keys are held. process() updates the held
 * list for the whole block, then walks the frames: a reset edge returns to the first step, while a
 * clock edge ends the sounding note, turns the current step's index into a pitch and advances. The
 * step advances even with no keys held, so the sequence keeps its place in time. A transport stop
 * only ends the note and leaves the step where it is.
 */
#include "graph/nodes/notes/arpeggiator_pp.h"

#include <algorithm>

#include "graph/core/pools.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/global_context.h"

namespace graph::nodes::notes::arpeggiator_pp {

namespace {

namespace gc = graph::global_context;

constexpr PortDef ports[] = {
    inputPort("Notes", 1, SignalKind::Note),
    inputPort("Clock", 2, SignalKind::Gate),
    inputPort("Reset", 3, SignalKind::Gate),
    outputPort("Notes", 1, SignalKind::Note),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, indices),
    NODE_PARAM(Data, length),
    NODE_PARAM(Data, octave_range),
};

constexpr NodeDef definition{
    .name = "Arpeggiator++",
    .description = "Step sequencer whose steps are indexes into a live note pool",
    .flags = node_flags::Note | node_flags::MIDI | node_flags::Sequencer,
    .ports = ports,
    .width = 27.5f,
    .height = 3,
};

// x mod m in [0, m), for m > 0.
int64_t floorMod(int64_t x, int64_t m) {
    // The % operator takes the sign of x: -1 % 6 is -1, and adding 6 gives 5.
    const int64_t r = x % m;
    return r < 0 ? r + m : r;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<Data>(id, arena, pool, NodeType::ArpeggiatorPP, ports, {}, process);
}

void process(Node& node) {
    Data& d = node.data<Data>();
    // The held notes follow the input even while nothing listens; an unplugged input
    // holds no keys, so the sounding note ends and the steps run on silently.
    if (node.inputs[input_notes].connection_count == 0) d.held.count = 0;
    for (const NoteEvent& e : inputEvents(node, input_notes)) {
        if ((e.kind & 1) == 0) d.held.press(e.pitch, e.velocity);
        else d.held.release(e.pitch);
    }
    NoteBuffer* out = listenedOutput(node, output_notes);
    if (!out) return;
    const auto end_note = [&](uint64_t frame) {
        if (d.note_is_on) out->push(noteOff(frame, d.last_pitch));
        d.note_is_on = false;
    };
    if (const uint32_t stops = gc::transport_stop_count.load(std::memory_order_relaxed); stops != d.seen_stop_count) {
        d.seen_stop_count = stops;
        end_note(0);
    }
    // Read after the block's events and fixed for the frames below, so a key pressed late in the
    // block already counts at its first frame.
    const uint8_t n = d.held.count;
    if (n == 0) end_note(0);  // the clocks run on silently and the sequence resumes in place

    const uint8_t* clock_gate = clock::clockInput(node, input_clock);
    const uint8_t* reset_gate = clock::resetInput(node, input_reset);
    // The Length field reaches 100, which acts as 16 here; the lower bound keeps the modulo below
    // from dividing by 0.
    const uint64_t length = uint64_t(std::clamp(loadRelaxed(d.length.value), 1, int32_t(step_count)));
    // Only a lower bound is needed to keep the modulus positive; a large range merely reaches
    // pitches above 127, which stay silent.
    const int64_t octaves = std::max(loadRelaxed(d.octave_range.value), 1);
    const uint64_t frames = node.pool->blockLength();
    for (uint64_t i = 0; i < frames; ++i) {
        if (clock::isRising(reset_gate[i], d.last_reset)) {
            end_note(i);
            d.step = 0;  // a clock edge on the same frame is not counted
        } else if (clock::isRising(clock_gate[i], d.last_clock)) {
            // The old note ends on every clock edge, even when the new step turns out silent.
            end_note(i);
            if (n > 0) {
                // With 60, 64 and 67 held over 2 octaves the pool has 6 entries. Index 4 gives
                // position 1, one octave up: 12 + 64 = 76. Index 7 wraps to 1 and plays 64.
                const int64_t k = floorMod(loadRelaxed(d.indices[d.step % step_count].value), int64_t(n) * octaves);
                const uint8_t pos = uint8_t(k % n);
                const int64_t pitch = 12 * (k / n) + d.held.pitches[pos];
                if (pitch <= 127) {  // higher: a silent step
                    out->push(noteOn(i, uint8_t(pitch), d.held.velocities[pos]));
                    d.last_pitch = uint8_t(pitch);
                    d.note_is_on = true;
                }
            }
            // A length shortened below the current step folds back after that step plays: from
            // step 12 with length 8, 13 % 8 leads to step 5.
            d.step = (d.step + 1) % length;
        }
        // Both levels are stored whichever branch ran, so a clock edge swallowed by a reset does
        // not count as new on the next frame.
        d.last_clock = clock_gate[i];
        d.last_reset = reset_gate[i];
    }
    // Updated once per block, and only while the output is listened to; otherwise the lights keep
    // their last state.
    for (size_t k = 0; k < step_count; ++k) storeRelaxed(d.step_lights[k], d.step == k);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ArpeggiatorPP, definition, init);
    registerNodeData<Data>(tables, NodeType::ArpeggiatorPP, data_fields);
}

}  // namespace graph::nodes::notes::arpeggiator_pp
