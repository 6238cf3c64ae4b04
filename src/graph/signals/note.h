#pragma once
// A block's note events.
#include <cstdint>

namespace graph {

struct NoteEvent {
    uint16_t frame = 0;   // offset within the block
    uint8_t kind = 0;     // 0 note-on, 1 note-off
    uint8_t pitch = 0;    // MIDI note number
    uint8_t velocity = 0;
    uint8_t channel = 0;
};
static_assert(sizeof(NoteEvent) == 6);

inline constexpr uint8_t note_on = 0;
inline constexpr uint8_t note_off = 1;

}  // namespace graph

namespace graph::signals::note {

struct NoteBuffer {
    static constexpr uint16_t capacity = 256;

    NoteEvent events[capacity];
    uint16_t count = 0;    // events written this block
    uint16_t dropped = 0;  // events refused this block because the buffer was full

    // Appends one event, or counts it as dropped when the buffer is full.
    void push(const NoteEvent& event) {
        if (count < capacity) {
            events[count++] = event;
        } else if (dropped < UINT16_MAX) {
            ++dropped;
        }
    }

    // Empties the buffer for a new block; events dropped since the last clear are
    // reported once. Audio thread: the report goes through the audio log ring.
    void clear();
};

}  // namespace graph::signals::note

namespace graph {
using signals::note::NoteBuffer;
}
