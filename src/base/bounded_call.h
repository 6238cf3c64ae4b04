#pragma once
// A call into a device library that may never return, made so that its caller waits for
// it only so long: libjack's client close has been seen to hang for good on a loaded
// machine, and the program's exit must not hang with it.
#include <chrono>

namespace bounded_call {

// Runs `call` on a thread of its own and waits up to `limit` for it to return. True when
// it returned in time. False when it is still running: the thread is left to it, and the
// caller must no longer touch what the call works on, nor end the process in a way that
// waits for it (static destructors of the library it is stuck in).
bool runWithin(void (*call)(), std::chrono::milliseconds limit);

}  // namespace bounded_call
