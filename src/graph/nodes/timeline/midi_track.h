#pragma once
// MIDI Track: plays the piano-roll clips placed on its track as a note stream, clips
// looping inside their placements; passes armed input through and captures "Rec In" into
// a ring the timeline recorder drains.
#include <cstdint>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/nodes/timeline/track_nodes.h"

namespace graph::nodes::timeline::midi_track {

inline constexpr uint8_t input_rec = 0;
inline constexpr uint8_t output_notes = 0;
inline constexpr uint32_t record_ring_size = 256;
inline constexpr uint32_t audition_ring_size = 128;
// Room for the notes the per-block pick keeps; a placement whose notes do not fit is
// scanned whole.
inline constexpr size_t candidate_capacity = 8192;

struct RecordedNoteEvent {
    float beat = 0;  // since rec_start_beat
    uint8_t pitch = 0;
    uint8_t velocity = 0;  // 0: off
};

struct AuditionEntry {
    uint8_t pitch = 0;
    uint8_t velocity = 0;  // 0: off
};

struct State {
    TrackBinding data;
    TrackMenu menu;
    double note_off_beat[128] = {};  // release beat of each held pitch
    double rec_start_beat = 0;       // set by the recorder before `recording`
    double rec_beat = 0;
    uint32_t seen_jump_count = 0;
    uint32_t seen_stop_count = 0;
    uint32_t audition_write = 0;  // GUI: stored with release
    uint32_t audition_read = 0;
    float rec_length_beats = 0;   // relaxed; read by the recorder after record_write
    RecordedNoteEvent record_ring[record_ring_size] = {};
    uint32_t record_write = 0;    // counts up; stored with release
    uint8_t held[128] = {};
    uint32_t held_count = 0;
    AuditionEntry audition[audition_ring_size] = {};
    uint8_t recording = 0;  // GUI: atomic
    uint8_t was_recording = 0;
    // The per-block pick (live, not shared).
    uint16_t candidates[candidate_capacity] = {};
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);

// The plain per-frame scan over every note, starting placement notes also while paused
// (tests and the benchmark compare the node's events and speed with it).
void processLiteral(Node& node);

// The recorder's side (main thread).
inline bool isRecording(const State& s) {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(s.recording)).load(std::memory_order_acquire) != 0;
}
void setRecording(State& s, bool on);
uint32_t recordWriteIndex(const State& s);
// Queues an audition note (the piano-roll tab); false when the ring is full.
bool audition(State& s, uint8_t pitch, uint8_t velocity);

}  // namespace graph::nodes::timeline::midi_track
