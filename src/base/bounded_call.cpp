/*
 * Runs a call on a detached thread and lets the starter wait for it with a time limit. The thread
 * sets a flag under the mutex once the call returns, and waitFor sleeps on the condition variable
 * until it sees that flag or the limit passes.
 */
#include "base/bounded_call.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace bounded_call {

struct Outcome {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
};

std::optional<Running> Running::start(std::function<void()> call) {
    auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([call = std::move(call), outcome] {
            call();
            const std::lock_guard lock(outcome->mutex);
            outcome->done = true;
            outcome->returned.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    return Running(std::move(outcome));
}

bool Running::waitFor(std::chrono::milliseconds limit) const {
    std::unique_lock lock(outcome_->mutex);
    // The predicate is tested before sleeping, so a call that finished earlier is noticed even
    // with a zero limit.
    return outcome_->returned.wait_for(lock, limit, [&] { return outcome_->done; });
}

bool runWithin(void (*call)(), std::chrono::milliseconds limit) {
    const auto running = Running::start(call);
    if (!running) {
        // No thread to be had: the call is made here, unbounded, rather than skipped.
        call();
        return true;
    }
    return running->waitFor(limit);
}

}  // namespace bounded_call
