#pragma once
// Note-offs held back, per pitch and channel: a sustain pedal or switch swallows a
// note-off while it is down and sends it when it comes up. Each held note-off keeps its
// own channel (0 for notes made in the patch, 1 to 16 for a device's), so a consumer
// that matches pitch and channel ends the note it started. Plain state in a node's
// arena; audio thread.
#include <bit>
#include <cstdint>

namespace graph::nodes::notes {

struct HeldNoteOffs {
    static constexpr uint8_t channel_count = 32;  // channels 0 to 31 can be held

    uint32_t channels[128] = {};  // per pitch: bit c set while a note-off on channel c is held

    // Holds the note-off of `pitch` on `channel`; false (nothing held) for a channel
    // above 31, whose note-off the caller then passes on at once.
    bool hold(uint8_t pitch, uint8_t channel) {
        if (channel >= channel_count) return false;
        channels[pitch & 127] |= 1u << channel;
        return true;
    }
    // Forgets the held note-off of `pitch` on `channel`; true when there was one.
    bool take(uint8_t pitch, uint8_t channel) {
        if (channel >= channel_count) return false;
        uint32_t& held = channels[pitch & 127];
        const uint32_t bit = 1u << channel;
        const bool was = (held & bit) != 0;
        held &= ~bit;
        return was;
    }
    void clear() {
        for (uint32_t& held : channels) held = 0;
    }
    // Calls release(pitch, channel) for every held note-off, pitches ascending and
    // channels ascending within a pitch, and empties the table.
    template <typename Release>
    void releaseAll(Release&& release) {
        for (uint8_t pitch = 0; pitch < 128; ++pitch) {
            for (uint32_t held = channels[pitch]; held != 0; held &= held - 1) {
                release(pitch, uint8_t(std::countr_zero(held)));
            }
            channels[pitch] = 0;
        }
    }
};

}  // namespace graph::nodes::notes
