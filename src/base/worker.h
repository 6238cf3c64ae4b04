#pragma once
// Background workers: one thread each, running jobs one at a time in the order they
// were submitted. Slow work (time-stretch renders, autosave snapshots, file-index
// scans) goes here so the GUI frame never waits for it.
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/error.h"

namespace worker {

// A job owns its argument: `run` frees it after its work. When a job is never run
// (it could not be queued, or it was still queued when the worker stopped), `release`
// frees the argument instead; it may be null when there is nothing to free.
struct Job {
    void (*run)(void* argument) = nullptr;
    void* argument = nullptr;
    void (*release)(void* argument) = nullptr;
};

inline constexpr size_t stack_size = 16u << 20;  // 16 MiB
inline constexpr size_t guard_size = 16u << 10;  // 16 KiB

class Worker {
public:
    Worker() = default;
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { stop(); }

    // Starts the thread. OutOfMemory, SystemResources (attributes or a thread refused
    // for lack of resources) or Unexpected. Starting a started worker does nothing.
    Status start();
    // Queues a job. A job that cannot be queued (the worker is not running, or no
    // memory) is released and reported: NotInitialized or OutOfMemory.
    Status submit(Job job);
    // Stops the thread after the running job (if any) returns; queued jobs are
    // released without running. Does nothing when the worker was never started.
    void stop();
    // Waits until every submitted job has finished (or been released by stop).
    void waitIdle();
    // Releases, without running them, the queued jobs whose `run` is `run`; a running
    // job is left alone. Returns how many were dropped.
    size_t dropQueued(void (*run)(void* argument));

    bool started() const { return started_.load(std::memory_order_acquire); }
    uint64_t pending();

private:
    static void* threadMain(void* self);
    void serve();

    std::deque<Job> jobs_;
    uint64_t pending_ = 0;
    pthread_t thread_{};
    std::atomic<bool> started_{false};  // written by start and stop, read by submitters
    std::mutex lock_;
    std::condition_variable work_;
    std::condition_variable idle_;
    std::atomic<bool> running_{false};
};

// Submits to a worker that starts on first use; when it cannot start, the job runs
// at once on the calling thread.
void submitStartingIfNeeded(Worker& worker, Job job);

// The three workers of the program: time-stretch renders; autosave snapshots and the
// session record (started on first use); file-index scans.
extern Worker global_worker;
extern Worker save_worker;
extern Worker file_index_worker;

}  // namespace worker
