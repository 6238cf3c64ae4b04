#pragma once
// What the note-stream nodes share: velocities between note and control signals, note
// events made inside the patch (channel 0), and the length of a trigger pulse.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>

#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/registry/node_def.h"
#include "graph/signals/note.h"

namespace graph::nodes::notes {

// A control value as a MIDI velocity: x 127, clamped to 0 .. 127, truncated; a value
// that is not a number counts as full velocity.
inline uint8_t velocityFromControl(float value) {
    const float v = value * 127.0f;
    if (std::isnan(v)) return 127;
    return uint8_t(std::clamp(v, 0.0f, 127.0f));
}

inline float controlFromVelocity(uint8_t velocity) { return float(velocity) / 127.0f; }

inline NoteEvent noteOn(uint64_t frame, uint8_t pitch, uint8_t velocity, uint8_t channel = 0) {
    return NoteEvent{.frame = uint16_t(frame), .kind = note_on, .pitch = pitch, .velocity = velocity, .channel = channel};
}
inline NoteEvent noteOff(uint64_t frame, uint8_t pitch, uint8_t channel = 0) {
    return NoteEvent{.frame = uint16_t(frame), .kind = note_off, .pitch = pitch, .velocity = 0, .channel = channel};
}

// The events a note input carries this block, in append order; none when unplugged.
inline std::span<const NoteEvent> inputEvents(const Node& node, uint8_t input) {
    const Port& port = node.inputs[input];
    if (port.connection_count == 0) return {};
    const NoteBuffer& notes = node.pool->note(port.buffer_index);
    return {notes.events, std::min(notes.count, NoteBuffer::capacity)};
}

// The note buffer of an output that has a cable, emptied for the block; null otherwise.
inline NoteBuffer* listenedOutput(const Node& node, uint8_t output) {
    const Port& port = node.outputs[output];
    if (port.connection_count == 0) return nullptr;
    NoteBuffer& notes = node.pool->note(port.buffer_index);
    notes.clear();
    return &notes;
}

// The init of a note node whose state is `State` (its initialisers): its ports from
// `ports`, then a modulation input per parameter of `params` that has one.
template <typename State>
Result<Node> makeNoteNode(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                          std::span<const PortDef> ports, std::span<const ParamDef> params, ProcessFn process,
                          NodeHookFn on_pause = nullptr) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.onPause = on_pause;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

// Pitch signals hold MIDI notes.
inline uint8_t pitchFromSignal(int32_t value) { return uint8_t(std::clamp(value, 0, 127)); }

// Frames of a trigger pulse made from a note event: 1 ms, at least one frame.
inline int32_t pulseFrames(float sample_rate) {
    const float frames = sample_rate / 1000.0f;
    return frames >= 1.0f ? int32_t(std::min(frames, 1e6f)) : 1;
}

}  // namespace graph::nodes::notes
