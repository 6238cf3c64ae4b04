#pragma once
// OSC input events: one process-wide ring of 256 events (value and address) that OSC In
// nodes read on the audio thread, each with its own read counter. The program has no
// OSC receiver, so nothing appends to the ring and every read comes back empty;
// appendEvent is the one entry a receiver would use.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace graph::osc_manager {

inline constexpr size_t ring_capacity = 256;
inline constexpr size_t address_capacity = 64;

struct OscEvent {
    float value = 0;
    char address[address_capacity] = {};
    uint8_t address_len = 0;

    std::string_view addressText() const { return {address, address_len < address_capacity ? address_len : address_capacity}; }
};

// Appends one event; an address longer than 64 bytes is cut. One writer thread at a time.
void appendEvent(std::string_view address, float value);
// The events written since `read_counter`, oldest first (at most 256: a reader further
// behind gets the newest), and advances the counter. The result lies in a per-thread
// buffer, valid until the same thread's next call. Audio thread.
std::span<const OscEvent> readEvents(uint64_t& read_counter);
// Events appended so far.
uint64_t writeCounter();

}  // namespace graph::osc_manager
