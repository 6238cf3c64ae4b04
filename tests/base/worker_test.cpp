/*
 * Exercises a worker that runs queued jobs one after another: order, stopping, refused
 * submissions, waiting for idle and starting on first use. A job carries a heap argument that is
 * freed exactly once, by the run function or, if the job never runs, by the release function.
 * Several tests hold the first job behind a gate, which keeps the queue in a known state until
 * they open it. Once jobs may have run, waitIdle() or stop() has to return before a test reads
 * log.ran, because the tests read it without the lock.
 */
#include "base/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A job argument that records its runs and releases into shared counters.
struct Log {
    // Guards ran only; the counters below are atomic.
    std::mutex lock;
    std::vector<int> ran;
    std::atomic<int> released{0};
    std::atomic<int> running{0};
    std::atomic<int> overlaps{0};
};

// One is allocated per job. The log and gate are borrowed and must outlive the job.
struct Task {
    Log* log;
    int id;
    std::atomic<bool>* gate = nullptr;  // when set, the job waits for it
};

void runTask(void* argument) {
    auto* task = static_cast<Task*>(argument);
    // fetch_add returns the count before this job entered, so anything but 0 means another job is
    // still inside.
    if (task->log->running.fetch_add(1) != 0) task->log->overlaps.fetch_add(1);
    if (task->gate != nullptr)
        while (!task->gate->load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
    {
        std::lock_guard guard(task->log->lock);
        task->log->ran.push_back(task->id);
    }
    // Comes after the record is made, so the whole body counts as running, and before the delete,
    // since it still reads task.
    task->log->running.fetch_sub(1);
    delete task;
}

// Stands in for runTask when a job is dropped, so it has to free the argument itself.
void releaseTask(void* argument) {
    auto* task = static_cast<Task*>(argument);
    task->log->released.fetch_add(1);
    delete task;
}

// The new Task belongs to the job from here on: the caller must not delete it, even when submit()
// fails.
worker::Job job(Log& log, int id, std::atomic<bool>* gate = nullptr) {
    return {runTask, new Task{&log, id, gate}, releaseTask};
}

TEST(Worker, RunsJobsOneAtATimeInSubmissionOrder) {
    Log log;
    worker::Worker w;
    ASSERT_TRUE(w.start());
    std::atomic<bool> gate{false};
    ASSERT_TRUE(w.submit(job(log, 0, &gate)));
    for (int i = 1; i < 50; ++i) ASSERT_TRUE(w.submit(job(log, i)));
    // The gated job counts as pending whether or not the worker has picked it up: 1 + 49 = 50.
    EXPECT_EQ(w.pending(), 50u);
    gate = true;
    w.waitIdle();
    EXPECT_EQ(w.pending(), 0u);
    std::vector<int> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = i;
    EXPECT_EQ(log.ran, expected);
    EXPECT_EQ(log.overlaps.load(), 0);
    w.stop();
}

TEST(Worker, StopFinishesTheRunningJobAndReleasesQueuedOnes) {
    Log log;
    worker::Worker w;
    ASSERT_TRUE(w.start());
    std::atomic<bool> gate{false};
    ASSERT_TRUE(w.submit(job(log, 1, &gate)));
    ASSERT_TRUE(w.submit(job(log, 2)));
    ASSERT_TRUE(w.submit(job(log, 3)));
    while (log.running.load() == 0) std::this_thread::yield();
    // stop() waits for the running job, so the gate has to be opened from another thread. The
    // delay lets stop() begin first; with the gate open earlier, jobs 2 and 3 could run instead of
    // being released.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        gate = true;
    });
    w.stop();
    opener.join();
    EXPECT_EQ(log.ran, std::vector<int>{1});
    EXPECT_EQ(log.released.load(), 2);
    EXPECT_FALSE(w.started());
    w.stop();  // a second stop does nothing
}

TEST(Worker, AJobThatCannotBeQueuedIsReportedAndReleased) {
    Log log;
    worker::Worker never_started;
    never_started.stop();
    auto status = never_started.submit(job(log, 1));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), Error::NotInitialized);
    EXPECT_EQ(log.released.load(), 1);

    worker::Worker stopped;
    ASSERT_TRUE(stopped.start());
    stopped.stop();
    EXPECT_FALSE(stopped.submit(job(log, 2)));
    EXPECT_EQ(log.released.load(), 2);
    EXPECT_TRUE(log.ran.empty());
}

TEST(Worker, IdleWaitReturnsAtOnceAndWakesEveryWaiter) {
    Log log;
    worker::Worker w;
    ASSERT_TRUE(w.start());
    w.waitIdle();  // nothing submitted

    std::atomic<bool> gate{false};
    ASSERT_TRUE(w.submit(job(log, 1, &gate)));
    ASSERT_TRUE(w.submit(job(log, 2)));
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            w.waitIdle();
            woken.fetch_add(1);
        });
    // Gives the waiters time to block; none may return while the gate is shut.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(woken.load(), 0);
    gate = true;
    for (auto& waiter : waiters) waiter.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_EQ(log.ran.size(), 2u);
    w.stop();
}

TEST(Worker, AJobMaySubmitToItsOwnWorker) {
    struct Chain {
        worker::Worker* w;
        std::atomic<int>* count;
    };
    std::atomic<int> count{0};
    worker::Worker w;
    ASSERT_TRUE(w.start());
    // Static, so the captureless lambda can name step and submit itself again.
    static void (*step)(void*) = [](void* argument) {
        auto* chain = static_cast<Chain*>(argument);
        // The earlier counts 0 to 3 each submit a copy and 4 does not, which makes five runs. The
        // copy is taken before chain is deleted.
        if (chain->count->fetch_add(1) < 4) (void)chain->w->submit({step, new Chain(*chain), [](void* a) { delete static_cast<Chain*>(a); }});
        delete chain;
    };
    ASSERT_TRUE(w.submit({step, new Chain{&w, &count}, [](void* a) { delete static_cast<Chain*>(a); }}));
    while (count.load() < 5) std::this_thread::yield();
    // The count reaches 5 before the last job has freed its argument, so the loop above is not
    // enough.
    w.waitIdle();
    EXPECT_EQ(count.load(), 5);
    w.stop();
}

TEST(Worker, SubmittingToAWorkerStartedOnFirstUse) {
    Log log;
    worker::Worker w;
    worker::submitStartingIfNeeded(w, job(log, 7));
    EXPECT_TRUE(w.started());
    w.waitIdle();
    EXPECT_EQ(log.ran, std::vector<int>{7});
    w.stop();
}

}  // namespace
