#pragma once
// Converters between note streams and signals: Notes to Pitches (the held notes as an
// integer list), Notes to Gates (a 1 ms pulse per note-on, note-ons of a block spread
// over the elements of a gate list), Pitches to Notes (a note wherever a list element
// comes, goes or changes) and DR Gate Pack (16 gates into notes 60 to 75).
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::notes::note_conversions {

inline constexpr size_t element_count = 16;

namespace notes_to_pitches {
inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_pitches = 0;

struct HeldNote {
    uint32_t stamp = 0;  // the note-on count when it came
    uint8_t pitch = 0;
    uint8_t channel = 0;
    bool active = false;
};

struct State {
    uint64_t element_buffers[element_count] = {};  // integer pool, owned from init to deinit
    HeldNote slots[element_count] = {};
    uint32_t note_on_count = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
void deinit(Node& node);   // returns the element buffers
}  // namespace notes_to_pitches

namespace notes_to_gates {
inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_gates = 0;

struct State {
    uint64_t element_buffers[element_count] = {};  // gate pool, owned from init to deinit
    int32_t pulse_left[element_count] = {};        // frames of pulse still to come, per lane
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
void deinit(Node& node);   // returns the element buffers
}  // namespace notes_to_gates

namespace pitches_to_notes {
inline constexpr uint8_t input_pitches = 0;
inline constexpr uint8_t input_vel = 1;
inline constexpr uint8_t output_notes = 0;

struct State {
    uint8_t previous_count = 0;
    uint8_t previous_pitches[element_count] = {};
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
}  // namespace pitches_to_notes

namespace drum_rack_gate_pack {
inline constexpr uint8_t output_notes = 0;
inline constexpr uint8_t first_pitch = 60;

struct State {
    uint8_t previous_gates[element_count] = {};
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
}  // namespace drum_rack_gate_pack

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::notes::note_conversions
