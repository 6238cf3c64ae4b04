#pragma once
// Note Counterpoint: every incoming note-on is a new melody note; one to four voices are
// chosen for it by the counterpoint voice choice and sounded at the same frame, and the
// melody note's note-off ends them. The melody itself passes through while `thru` is on.
// Voices move at once (no clocks, no walks).
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/pitch_harmony/counterpoint.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::note_counterpoint {

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_scale = 1;
inline constexpr uint8_t input_range_mod = 2;    // integer
inline constexpr uint8_t input_variety_mod = 3;  // control
inline constexpr uint8_t output_notes = 0;

inline constexpr size_t sounding_slots = 32;

// A sounding melody note and the voices it started.
struct Slot {
    uint8_t in_use = 0;
    uint8_t melody = 0;
    uint8_t channel = 0;
    uint8_t voices[counterpoint::max_voices] = {};
    uint8_t voice_count = 0;
};

struct Data {
    ModIntParam range = ModIntParam::make(14, 7, 24);
    ModParam variety = ModParam::make(0.0f, 0.0f, 1.0f);
    ModToggle thru = ModToggle::make(true);  // the melody passes through
    counterpoint::Voicing voicing = counterpoint::Voicing::OneUp;
    RandomizePrng generator = counterpoint::startingGenerator();
    int16_t previous_melody = 0;
    counterpoint::StoredScale scale;
    counterpoint::VoicePlaces places;
    uint8_t has_previous = 0;
    Slot slots[sounding_slots];
};

// Output velocity of the voices: 85 percent of the melody's, truncated, 1 to 127.
constexpr uint8_t voiceVelocity(uint8_t velocity) {
    const uint32_t v = (uint32_t(velocity) * 445655u) >> 19;
    return uint8_t(v < 1 ? 1 : v > 127 ? 127 : v);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
// Forgets sounding notes and the voices' positions without sending note-offs. Audio thread.
void onPause(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::note_counterpoint
