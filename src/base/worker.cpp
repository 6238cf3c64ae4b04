/*
 * Runs jobs on a background thread in the order they were queued. submit appends under lock_ and
 * wakes serve, which takes the front job and runs it with the lock released. pending_ counts
 * queued jobs plus the running one, and its fall to zero wakes waitIdle. start must have succeeded
 * before submit accepts a job; stop joins the thread and then releases what is still queued.
 */
#include "base/worker.h"

#include <cerrno>
#include <new>

namespace worker {

Worker global_worker;
Worker save_worker;
Worker file_index_worker;

namespace {

void releaseJob(const Job& job) {
    if (job.release != nullptr) job.release(job.argument);
}

}  // namespace

Status Worker::start() {
    if (started_) return {};
    {
        std::lock_guard guard(lock_);
        jobs_.clear();
        pending_ = 0;
        // Set before the thread exists: serve tests it first and would return at once if it read
        // false.
        running_.store(true, std::memory_order_release);
    }
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        running_.store(false, std::memory_order_release);
        return std::unexpected(Error::SystemResources);
    }
    Status status;
    if (pthread_attr_setstacksize(&attributes, stack_size) != 0 ||
        pthread_attr_setguardsize(&attributes, guard_size) != 0) {
        status = std::unexpected(Error::SystemResources);
    } else {
        const int result = pthread_create(&thread_, &attributes, &Worker::threadMain, this);
        if (result == EAGAIN) status = std::unexpected(Error::SystemResources);
        else if (result == ENOMEM) status = std::unexpected(Error::OutOfMemory);
        else if (result != 0) status = std::unexpected(Error::Unexpected);
    }
    pthread_attr_destroy(&attributes);
    if (!status) {
        running_.store(false, std::memory_order_release);
        return status;
    }
    started_.store(true, std::memory_order_release);
    return {};
}

void* Worker::threadMain(void* self) {
    static_cast<Worker*>(self)->serve();
    return nullptr;
}

void Worker::serve() {
    std::unique_lock guard(lock_);
    while (running_.load(std::memory_order_acquire)) {
        if (jobs_.empty()) {
            // Wake-ups can be spurious or come from stop, so the loop tests running_ and the queue
            // again.
            work_.wait(guard);
            continue;
        }
        const Job job = jobs_.front();
        jobs_.pop_front();
        // Unlocked while the job runs, so other threads, or the job itself, can submit. pending_
        // drops only afterwards, which keeps waitIdle waiting for a running job.
        guard.unlock();
        job.run(job.argument);
        guard.lock();
        if (--pending_ == 0) idle_.notify_all();
    }
}

Status Worker::submit(Job job) {
    {
        std::lock_guard guard(lock_);
        // stop clears running_ under the same lock, so nothing joins the queue after that and its
        // later swap collects every leftover job.
        if (started_ && running_.load(std::memory_order_relaxed)) {
            try {
                jobs_.push_back(job);
            } catch (const std::bad_alloc&) {
                releaseJob(job);
                return std::unexpected(Error::OutOfMemory);
            }
            ++pending_;
            work_.notify_one();
            return {};
        }
    }
    releaseJob(job);
    return std::unexpected(Error::NotInitialized);
}

void Worker::stop() {
    if (!started_) return;
    {
        std::lock_guard guard(lock_);
        // Changed under the lock so the wake-up cannot fall between serve's test and its wait.
        running_.store(false, std::memory_order_release);
        work_.notify_one();
    }
    // Waits for the running job, so a job must not stop its own worker.
    pthread_join(thread_, nullptr);
    started_.store(false, std::memory_order_release);
    std::deque<Job> abandoned;
    {
        std::lock_guard guard(lock_);
        abandoned.swap(jobs_);
        pending_ = 0;
        idle_.notify_all();
    }
    for (const Job& job : abandoned) releaseJob(job);
}

void Worker::waitIdle() {
    std::unique_lock guard(lock_);
    // A job must not wait on its own worker, because pending_ still counts that job.
    idle_.wait(guard, [this] { return pending_ == 0; });
}

size_t Worker::dropQueued(void (*run)(void* argument)) {
    std::deque<Job> dropped;
    {
        std::lock_guard guard(lock_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            if (it->run != run) {
                ++it;
                continue;
            }
            dropped.push_back(*it);
            it = jobs_.erase(it);
            --pending_;
        }
        if (pending_ == 0) idle_.notify_all();
    }
    // Released after unlocking, so a release function may call the worker.
    for (const Job& job : dropped) releaseJob(job);
    return dropped.size();
}

uint64_t Worker::pending() {
    std::lock_guard guard(lock_);
    return pending_;
}

void submitStartingIfNeeded(Worker& worker, Job job) {
    if (!worker.started() && !worker.start()) {
        job.run(job.argument);
        return;
    }
    (void)worker.submit(job);
}

}  // namespace worker
