#pragma once
// A call into a device library that may never return, made so that its caller waits for
// it only so long: libjack's client open and close have been seen to hang for good on a
// loaded machine, and neither the window nor the program's exit may hang with them.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace bounded_call {

struct Outcome;

// A call running on a thread of its own. Its starter waits for it as long as it chooses
// and may then leave it to itself: the record is shared with the thread, so either side
// may let go of it last.
class Running {
public:
    // Starts `call` on a new thread; nothing when no thread can be had.
    static std::optional<Running> start(std::function<void()> call);
    // Waits up to `limit` (zero: only looks). True once the call has returned; what it
    // wrote before it returned is then seen by the waiter.
    bool waitFor(std::chrono::milliseconds limit) const;

private:
    explicit Running(std::shared_ptr<Outcome> outcome) : outcome_(std::move(outcome)) {}
    std::shared_ptr<Outcome> outcome_;
};

// Runs `call` on a thread of its own and waits up to `limit` for it to return. True when
// it returned in time. False when it is still running: the thread is left to it, and the
// caller must no longer touch what the call works on, nor end the process in a way that
// waits for it (static destructors of the library it is stuck in).
bool runWithin(void (*call)(), std::chrono::milliseconds limit);

}  // namespace bounded_call
