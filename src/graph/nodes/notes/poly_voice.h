#pragma once
// Poly Voice: allocates the notes of a stream to 2 to 16 voices and outputs each voice's
// pitch, gate and velocity as list signals, one element per voice, from 48 buffers of
// its own.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::notes::poly_voice {

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_pitch = 0;
inline constexpr uint8_t output_gate = 1;
inline constexpr uint8_t output_vel = 2;
inline constexpr size_t voice_count = 16;

enum Mode : int32_t { mode_robin = 0, mode_oldest = 1, mode_lowest = 2 };
inline constexpr std::string_view mode_options[] = {"Robin", "Oldest", "Lowest"};

struct VoiceSlot {
    float velocity = 0;  // MIDI velocity / 127
    uint32_t stamp = 0;  // the note-on count when the voice was given its note
    uint8_t pitch = 0;
    uint8_t channel = 0;
    bool active = false;    // given a note since the last reset
    bool released = false;  // its note-off has come
};

// The saved part.
struct PolyVoiceData {
    ModIntParam mode = ModIntParam::make(mode_robin, mode_robin, mode_lowest);
    ModIntParam voices = ModIntParam::make(8, 2, 16);
};

struct PolyVoiceState {
    PolyVoiceData data;
    uint64_t robin = 0;
    uint64_t pitch_buffers[voice_count] = {};  // integer pool, owned from init to deinit
    uint64_t gate_buffers[voice_count] = {};   // gate pool
    uint64_t vel_buffers[voice_count] = {};    // control pool
    VoiceSlot slots[voice_count] = {};
    uint32_t note_on_count = 0;
};

// The voice a note-on goes to among the first `voices`, moving the robin pointer as the
// mode says.
size_t chooseVoice(PolyVoiceState& state, int32_t mode, size_t voices);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
// Returns the 48 voice buffers to the pool.
void deinit(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::notes::poly_voice
