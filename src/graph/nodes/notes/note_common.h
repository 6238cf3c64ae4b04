#pragma once
// What the note-stream nodes share: velocities between note and control signals, note
// events made inside the patch (channel 0), and the length of a trigger pulse.
#include <algorithm>
#include <cmath>
#include <cstdint>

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

// Pitch signals hold MIDI notes.
inline uint8_t pitchFromSignal(int32_t value) { return uint8_t(std::clamp(value, 0, 127)); }

// Frames of a trigger pulse made from a note event: 1 ms, at least one frame.
inline int32_t pulseFrames(float sample_rate) {
    const float frames = sample_rate / 1000.0f;
    return frames >= 1.0f ? int32_t(std::min(frames, 1e6f)) : 1;
}

}  // namespace graph::nodes::notes
