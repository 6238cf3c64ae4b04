#include "base/bounded_call.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace bounded_call {

namespace {

// Shared by the caller and the thread, so either may be the last to let go of it.
struct Outcome {
    std::mutex mutex;
    std::condition_variable returned;
    bool done = false;
};

}  // namespace

bool runWithin(void (*call)(), std::chrono::milliseconds limit) {
    auto outcome = std::make_shared<Outcome>();
    try {
        std::thread([call, outcome] {
            call();
            const std::lock_guard lock(outcome->mutex);
            outcome->done = true;
            outcome->returned.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the call is made here, unbounded, rather than skipped.
        call();
        return true;
    }
    std::unique_lock lock(outcome->mutex);
    return outcome->returned.wait_for(lock, limit, [&] { return outcome->done; });
}

}  // namespace bounded_call
