/*
 * Caches each thread's id in thread-local storage for cheap comparison with the recorded ids.
 */
#include "graph/services/thread_ids.h"

#include <unistd.h>

namespace graph::thread_ids {

std::atomic<uint64_t> main_thread_id{0};
std::atomic<uint64_t> audio_thread_id{0};

uint64_t current() {
    thread_local const uint64_t id = uint64_t(::gettid());
    return id;
}

void recordMainThread() { main_thread_id.store(current(), std::memory_order_relaxed); }

// False on any thread until recordMainThread has run, since no thread's id is 0.
bool onMainThread() { return current() == main_thread_id.load(std::memory_order_relaxed); }

}  // namespace graph::thread_ids
