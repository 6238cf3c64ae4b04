/*
 * Numbers events with a counter that only grows and stores each at that number modulo 256, so the
 * counter alone shows a reader what is new.
 */
#include "graph/services/osc_manager.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace graph::osc_manager {

namespace {

std::array<OscEvent, ring_capacity> ring;
std::atomic<uint64_t> write_counter{0};

}  // namespace

void appendEvent(std::string_view address, float value) {
    const uint64_t w = write_counter.load(std::memory_order_relaxed);
    OscEvent& event = ring[w % ring_capacity];
    event.value = value;
    const size_t n = std::min(address.size(), address_capacity);
    std::memcpy(event.address, address.data(), n);
    event.address_len = uint8_t(n);
    // Release: a reader that sees the new counter sees the whole event.
    write_counter.store(w + 1, std::memory_order_release);
}

std::span<const OscEvent> readEvents(uint64_t& read_counter) {
    thread_local std::array<OscEvent, ring_capacity> copies;
    const uint64_t w = write_counter.load(std::memory_order_acquire);
    // A reader's counter ahead of the writer's is pulled back, so w - r can't wrap.
    uint64_t r = std::min(read_counter, w);
    // With w = 300 and a reader at 10, r becomes 44: events 44 to 299 are returned and 34 are
    // skipped.
    if (w - r > ring_capacity) r = w - ring_capacity;
    const size_t count = size_t(w - r);
    for (size_t k = 0; k < count; ++k) copies[k] = ring[(r + k) % ring_capacity];
    read_counter = w;
    return {copies.data(), count};
}

uint64_t writeCounter() { return write_counter.load(std::memory_order_acquire); }

}  // namespace graph::osc_manager
