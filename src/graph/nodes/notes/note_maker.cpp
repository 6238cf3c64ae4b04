/*
 * Turns gate, pitch and velocity signals into note events, one frame at a time. Both process
 * functions clear the output stream, resolve each input to a sample or a default, and pass the
 * values to stepLane, which compares them with the gate and pitch remembered in a Lane and appends
 * the events. The Lane is kept in the node's data, so a gate held across a block boundary does not
 * start its note again. onPause puts the lanes back to a low gate.
 */
#include "graph/nodes/notes/note_maker.h"

#include <algorithm>

#include "graph/registry/node_tables.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::notes::note_maker {

namespace {

constexpr PortDef single_ports[] = {
    inputPort("Gate", 1.0f, SignalKind::Gate, 6, true, true),
    inputPort("Pitch", 2.0f, SignalKind::Integer),
    inputPort("Vel", 3.0f, SignalKind::Control),
    outputPort("Notes", 2.0f, SignalKind::Note),
};

// Pitch comes before Gate here, unlike in single_ports. process indexes node.inputs by position,
// so this order has to agree with the poly_input constants, and that of single_ports with
// input_gate, input_pitch and input_vel.
constexpr PortDef poly_ports[] = {
    inputPort("Pitch", 0.7f, SignalKind::IntegerList),
    inputPort("Gate", 1.5f, SignalKind::GateList),
    inputPort("Vel", 2.3f, SignalKind::ControlList),
    outputPort("Notes", 1.5f, SignalKind::Note),
};

constexpr NodeDef single_definition{
    .name = "Note Pack",
    .description = "Creates a note stream from gate, pitch and velocity signals",
    .flags = node_flags::Note | node_flags::MIDI,
    .ports = single_ports,
    .width = 2.5f,
    .height = 3,
};

constexpr NodeDef poly_definition{
    .name = "Poly Note Pack",
    .description = "Folds per-voice pitch/gate/velocity list cables into a note stream",
    .flags = node_flags::Note | node_flags::List | node_flags::MIDI | node_flags::Poly,
    .ports = poly_ports,
    .width = 4,
    .height = 3,
};

// The buffer lane `lane` of a list input reads at `frame`: a one-element list gives its
// element to every lane; a lane beyond the list, or an input without a cable, reads none
// (-1) and takes the lane's default.
int32_t laneBuffer(const Node& node, uint8_t input, size_t lane, uint64_t frame) {
    const Port& port = node.inputs[input];
    if (port.connection_count == 0) return -1;
    const ListBuffer& list = node.pool->list(port.buffer_index);
    const uint8_t count = list.elementCount();
    // With a single element, lane 9 reads element 0. With three elements, lane 1 reads element 1
    // and lane 3 fails the test below. An empty list has a count of 0, so even lane 0 gets -1.
    const uint8_t element = count == 1 ? 0 : uint8_t(lane);
    if (element >= count) return -1;
    return list.elementAt(element, uint32_t(frame));
}

}  // namespace

// Takes at most one branch per frame. Gates 0, 1, 1, 0 with pitches 60, 60, 62, 62 give a note-on
// for 60 at frame 1, a note-off for 60 and a note-on for 62 at frame 2, and a note-off for 62 at
// frame 3. A change of velocity alone under a held gate sends nothing.
void stepLane(Lane& lane, NoteBuffer& out, uint64_t frame, bool gate, uint8_t pitch, uint8_t velocity) {
    if (gate && !lane.previous_gate) {
        out.push(noteOn(frame, pitch, velocity));
        lane.last_pitch = pitch;
    } else if (gate && pitch != lane.last_pitch) {
        // The old note ends before the new one begins at the same frame.
        out.push(noteOff(frame, lane.last_pitch));
        out.push(noteOn(frame, pitch, velocity));
        lane.last_pitch = pitch;
    } else if (!gate && lane.previous_gate) {
        // The note-off names the pitch that was started, since the pitch input may have moved in
        // the same frame as the gate fell.
        out.push(noteOff(frame, lane.last_pitch));
    }
    lane.previous_gate = gate;
}

namespace note_pack {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<NoteMakerData>(id, arena, pool, NodeType::NoteMaker, single_ports, {}, process, onPause);
}

// The previous gate counts as low after this, so a gate that is still high at the next process
// call gives a fresh note-on.
void onPause(Node& node) { node.data<NoteMakerData>().lane = Lane{}; }

void process(Node& node) {
    SignalDataPool& pool = *node.pool;
    const Port& out_port = node.outputs[output_notes];
    if (out_port.connection_count == 0) return;
    NoteBuffer& out = pool.note(out_port.buffer_index);
    // Cleared before the gate cable is tested, so that without one the stream is empty and does
    // not repeat the events of an earlier block.
    out.clear();
    const Port& gate_port = node.inputs[input_gate];
    if (gate_port.connection_count == 0) return;
    const uint64_t frames = pool.blockLength();
    const uint8_t* gate = pool.gate(gate_port.buffer_index);
    const Port& pitch_port = node.inputs[input_pitch];
    const Port& vel_port = node.inputs[input_vel];
    const int16_t* pitch = pitch_port.connection_count > 0 ? pool.integer(pitch_port.buffer_index) : nullptr;
    const float* vel = vel_port.connection_count > 0 ? pool.control(vel_port.buffer_index) : nullptr;
    Lane& lane = node.data<NoteMakerData>().lane;
    for (uint64_t f = 0; f < frames; ++f) {
        // Only bit 0 of a gate byte is the gate level.
        stepLane(lane, out, f, gate[f] & 1, pitch ? pitchFromSignal(pitch[f]) : default_pitch,
                 vel ? velocityFromControl(vel[f]) : default_velocity);
    }
}

}  // namespace note_pack

namespace poly_note_pack {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<PolyNoteMakerData>(id, arena, pool, NodeType::PolyNoteMaker, poly_ports, {}, process, onPause);
}

void onPause(Node& node) { std::fill_n(node.data<PolyNoteMakerData>().lanes, lane_count, Lane{}); }

void process(Node& node) {
    SignalDataPool& pool = *node.pool;
    const Port& out_port = node.outputs[output_notes];
    if (out_port.connection_count == 0) return;
    NoteBuffer& out = pool.note(out_port.buffer_index);
    out.clear();
    const uint64_t frames = pool.blockLength();
    PolyNoteMakerData& data = node.data<PolyNoteMakerData>();
    // Lane by lane: the stream is ordered by lane, and by frame within a lane.
    for (size_t lane = 0; lane < lane_count; ++lane) {
        for (uint64_t f = 0; f < frames; ++f) {
            // The three lookups are made again at each frame because elementAt takes the frame as
            // well as the element.
            const int32_t gate = laneBuffer(node, poly_input_gate, lane, f);
            const int32_t pitch = laneBuffer(node, poly_input_pitch, lane, f);
            const int32_t vel = laneBuffer(node, poly_input_vel, lane, f);
            // A gate of -1 counts as low, and the && keeps the negative number from reaching
            // pool.gate. A lane whose gate element goes away therefore ends its held note through
            // the falling-gate branch of stepLane.
            stepLane(data.lanes[lane], out, f, gate >= 0 && (pool.gate(uint64_t(gate))[f] & 1),
                     pitch >= 0 ? pitchFromSignal(pool.integer(uint64_t(pitch))[f]) : default_pitch,
                     vel >= 0 ? velocityFromControl(pool.control(uint64_t(vel))[f]) : default_velocity);
        }
    }
}

}  // namespace poly_note_pack

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::NoteMaker, single_definition, note_pack::init);
    tables.add(NodeType::PolyNoteMaker, poly_definition, poly_note_pack::init);
}

}  // namespace graph::nodes::notes::note_maker
