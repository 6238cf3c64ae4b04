#pragma once
// Calls into the sound and MIDI servers (RtAudio, RtMidi and libjack beneath them) made
// while the program runs: opening, re-opening and closing the audio stream, listing audio
// and MIDI devices, opening and closing MIDI ports. A server that stops answering (libjack's
// client open and close have been seen to hang for good) must not take the window with it.
//
// On the thread that installed a KeepWindow (the program's main thread), each call runs on
// a thread of its own (bounded_call) while the caller keeps its window answering, for at
// most answer_limit; a close request ends the wait at once. A call that has not returned
// by then is given up: it is left to its thread, the status line and the session log say
// that the sound server does not answer, and from then on no call reaches the libraries
// (libjack keeps its locks while a call hangs, so any later call would hang too). On any
// other thread, and before anything is installed, a call runs where it is made: the
// start-up probe and the exit bound theirs as a whole.
//
// A call must hold by value all it works on (handles, copies of configurations) and hand
// its result back through `result`: when it is given up, nothing of the caller's may be
// written by it later, and what it works on is never touched again.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace device_calls {

inline constexpr std::chrono::seconds answer_limit{10};

// What the waiting thread does every 20 ms or so while a call runs, given the seconds
// waited: takes the window's events and shows its picture. False ends the wait at once
// (the window was asked to close).
using KeepWindow = bool (*)(double seconds_waited);

// Makes the calling thread the one whose calls are bounded, `keep` what it does while it
// waits; nullptr undoes it.
void install(KeepWindow keep);

// False once a call was given up, or the start-up probe found the device silent.
bool answering();
// The device did not answer the start-up probe: no call reaches the libraries any more.
void markUnanswered();

// Runs `call` (see above). False when the servers no longer answer (`call` is not run) or
// when it was given up. `what` names it on the console ("closing the audio stream").
bool run(std::string_view what, std::function<void()> call);

// `run` for a call with a result, which arrives only when the call returned in time.
template <typename Result, typename Call>
std::optional<Result> result(std::string_view what, Call call) {
    auto slot = std::make_shared<std::optional<Result>>();
    if (!run(what, [slot, call]() mutable { slot->emplace(call()); })) return std::nullopt;
    return std::move(*slot);
}

// Tests: a limit in place of answer_limit (zero restores it), and answering again.
void setLimitForTesting(std::chrono::milliseconds limit);
void resetForTesting();

}  // namespace device_calls
