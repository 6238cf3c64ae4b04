/*
 * Passes heap releases from the audio thread to the main thread through a fixed circular queue,
 * which release() fills and drain() empties.
 */
#include "graph/core/deferred_release.h"

#include <atomic>

#include "graph/services/message_log.h"

namespace graph::deferred_release {

namespace {

struct Entry {
    ReleaseFn fn = nullptr;
    void* object = nullptr;
};

// One producer (the audio thread) and one consumer (the main thread).
Entry entries[capacity];
// Equal indices mean empty, so one slot stays unused: at most 8191 releases wait.
std::atomic<size_t> write_at{0};
std::atomic<size_t> read_at{0};

}  // namespace

bool release(ReleaseFn fn, void* object, bool on_audio_thread) {
    if (!fn || !object) return true;
    if (!on_audio_thread) {
        fn(object);
        return true;
    }
    const size_t write = write_at.load(std::memory_order_relaxed);
    const size_t next = (write + 1) % capacity;
    if (next == read_at.load(std::memory_order_acquire)) {
        message_log::ringWrite("warning: node memory not released: the release queue is full");
        return false;
    }
    entries[write] = {fn, object};
    // Publishes the filled slot; the acquire load in drain() then sees its contents.
    write_at.store(next, std::memory_order_release);
    return true;
}

void drain() {
    size_t read = read_at.load(std::memory_order_relaxed);
    while (read != write_at.load(std::memory_order_acquire)) {
        // Copied before read_at advances, since release() may then overwrite the slot.
        const Entry entry = entries[read];
        read = (read + 1) % capacity;
        read_at.store(read, std::memory_order_release);
        entry.fn(entry.object);
    }
}

size_t pending() {
    const size_t write = write_at.load(std::memory_order_acquire);
    const size_t read = read_at.load(std::memory_order_acquire);
    // Adding capacity avoids unsigned underflow after a wrap: write 2, read 8190 gives 4.
    return (write + capacity - read) % capacity;
}

}  // namespace graph::deferred_release
