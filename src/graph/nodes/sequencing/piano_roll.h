#pragma once
// Piano Roll: plays one clip of the piano-roll clip table as notes.
//
// Transport mode (Play unconnected): the clip loops between its loop start and its end
// in step with the transport, restarting at the loop start at every transport jump; it
// stands still while the transport does not play. Gate mode (Play connected): each
// rising edge on Play plays the clip once from beat 0 at the engine tempo.
//
// The clip is chosen by name (the clip menu), or, while Clip Mod has a cable, by number
// among the clips in use (Clip + the first frame of Clip Mod, 0 to 1,023, modulo the
// clips in use). Whenever the clip played changes, everything sounding is ended first.
// The inspector's piano-roll tab auditions single notes through `audition`.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"
#include "graph/stores/piano_roll_clips.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::sequencing::piano_roll {

inline constexpr uint8_t input_play = 0;      // gate
inline constexpr uint8_t input_clip_mod = 1;  // integer: moves clip_index
inline constexpr uint8_t output_notes = 0;
inline constexpr size_t name_capacity = 40;
inline constexpr size_t note_slots = piano_roll_clips::max_notes;
inline constexpr double shortest_loop = 0.0625;  // beats

// The saved part: the clip's name (at most 32 bytes are used) and its number.
struct Data {
    uint64_t clip_name_len = 6;
    ModIntParam clip_index = ModIntParam::make(0, 0, int32_t(piano_roll_clips::clip_count - 1));
    char clip_name[name_capacity] = "Clip 1";

    std::string_view name() const;
};

struct State {
    Data data;
    double note_end[note_slots] = {};  // per note of the clip: the beat its note-off is due
    double origin = 0;                 // beat position at the last transport jump
    double gate_position = 0;          // gate mode: beats since the last Play edge
    uint32_t seen_jump_count = 0;
    uint32_t seen_stop_count = 0;
    float play_position = 0;            // clip beat at the end of the last block (the tab reads it)
    uint32_t audition_serial = 0;       // raised by the tab (release) after the two fields below
    uint32_t seen_audition_serial = 0;
    int16_t audition_pitch = -1;        // requested by the tab; -1 none
    int16_t audition_sounding = -1;     // sounding for the audition; -1 none
    bool active[note_slots] = {};       // per note of the clip: sounding
    uint8_t active_pitch[note_slots] = {};  // the pitch sent for it
    uint8_t prev_play = 0;
    bool playing = false;               // gate mode: a pass is under way
    uint8_t audition_velocity = 100;
    int32_t clip_slot = -1;             // the slot played last block; -1 none
    uint16_t sounding_per_pitch[128] = {};  // active slots by their pitch
    uint16_t sounding_total = 0;            // active slots
    NameBufferBinding name_binding;     // the clip menu's view of the name; set by the face
};

// The audition request of the piano-roll tab (main thread): `pitch` 0 to 127 sounds it
// at `velocity` from the next block on, -1 ends it.
void audition(State& state, int16_t pitch, uint8_t velocity);
// The clip position the last block ended at (main thread).
float playPosition(const State& state);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::sequencing::piano_roll
