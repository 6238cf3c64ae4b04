#pragma once
// System thread ids (gettid) for the checks plugins make: "is this the main thread", "is
// this the audio thread". The audio callback keeps `audio_thread_id` current.
#include <atomic>
#include <cstdint>

namespace graph::thread_ids {

// The calling thread's system id. Any thread; no system call after the first on a thread.
uint64_t current();
// The main thread's id, recorded once at start-up (and by tests).
extern std::atomic<uint64_t> main_thread_id;
void recordMainThread();
// The audio callback's thread id, kept current by the callback (0 before the first block).
extern std::atomic<uint64_t> audio_thread_id;
bool onMainThread();

}  // namespace graph::thread_ids
