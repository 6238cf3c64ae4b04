#pragma once
// Note Pack and Poly Note Pack: gate, pitch and velocity signals (single, or one list
// element per voice) into note events: a note-on at each rising gate, a note-off at each
// fall, and off-then-on where the pitch changes under a held gate.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/signals/note.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::notes::note_maker {

inline constexpr uint8_t input_gate = 0;   // Note Pack: Gate, Pitch, Vel
inline constexpr uint8_t input_pitch = 1;
inline constexpr uint8_t input_vel = 2;
inline constexpr uint8_t poly_input_pitch = 0;  // Poly Note Pack: Pitch, Gate, Vel
inline constexpr uint8_t poly_input_gate = 1;
inline constexpr uint8_t poly_input_vel = 2;
inline constexpr uint8_t output_notes = 0;
inline constexpr size_t lane_count = 16;

inline constexpr uint8_t default_pitch = 60;
inline constexpr uint8_t default_velocity = 100;

struct Lane {
    bool previous_gate = false;
    uint8_t last_pitch = 0;
};

struct NoteMakerData {
    Lane lane;
};

struct PolyNoteMakerData {
    Lane lanes[lane_count];
};

// One frame of a lane: appends what the gate and pitch call for at `frame`.
void stepLane(Lane& lane, NoteBuffer& out, uint64_t frame, bool gate, uint8_t pitch, uint8_t velocity);

namespace note_pack {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
}  // namespace note_pack

namespace poly_note_pack {
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
}  // namespace poly_note_pack

void registerNodes(NodeTables& tables);

}  // namespace graph::nodes::notes::note_maker
