/*
 * Passes each device call through run, which refuses it, makes it in place or hands it to a
 * bounded_call thread and polls. While polling, the installed KeepWindow function is called
 * between ticks and can end the wait. Giving up sets one flag that makes later calls return false
 * straight away; only resetForTesting clears it.
 */
#include "base/device_calls.h"

#include <atomic>
#include <thread>

#include "base/bounded_call.h"
#include "graph/services/message_log.h"

namespace device_calls {

namespace log = graph::message_log;

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds tick = 20ms;

std::atomic<bool> unanswered{false};
// Written by install; read by every caller (the start-up probe's thread among them).
std::atomic<KeepWindow> keeper{nullptr};
std::atomic<std::thread::id> keeper_thread{};
std::chrono::milliseconds limit_override{0};

std::chrono::milliseconds limit() {
    return limit_override > 0ms ? limit_override : std::chrono::milliseconds(answer_limit);
}

void giveUp(std::string_view what, bool closed) {
    markUnanswered();
    if (closed) {
        log::warning("the window was closed while the sound server did not answer ({})", what);
    } else {
        log::warning("the sound server did not answer within {:g} s ({}); it is not asked again until the "
                     "program is started again",
                     std::chrono::duration<double>(limit()).count(), what);
    }
    log::log("The sound server does not answer: audio and MIDI devices stay as they are until the program is "
             "started again");
}

}  // namespace

void install(KeepWindow keep) {
    // Stored before keeper, so a thread that loads a non-null keeper also sees which thread it
    // belongs to.
    keeper_thread.store(keep ? std::this_thread::get_id() : std::thread::id(), std::memory_order_release);
    keeper.store(keep, std::memory_order_release);
}

bool answering() { return !unanswered.load(std::memory_order_acquire); }

void markUnanswered() { unanswered.store(true, std::memory_order_release); }

bool run(std::string_view what, std::function<void()> call) {
    if (!answering()) return false;
    const KeepWindow keep = keeper.load(std::memory_order_acquire);
    if (keep == nullptr || std::this_thread::get_id() != keeper_thread.load(std::memory_order_acquire)) {
        call();
        return true;
    }
    // Copied first because start takes the call by move, and it would be gone if the thread could
    // not be created.
    std::function<void()> spare = call;  // for when no thread can be had
    const auto running = bounded_call::Running::start(std::move(call));
    if (!running) {
        spare();
        return true;
    }
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        if (running->waitFor(tick)) return true;
        const auto waited = std::chrono::steady_clock::now() - started;
        const bool go_on = keep(std::chrono::duration<double>(waited).count());
        if (go_on && waited < limit()) continue;
        // keep may itself have taken a while, so the call gets a last look before it is given up
        // for good.
        if (running->waitFor(0ms)) return true;  // it came back meanwhile
        giveUp(what, !go_on);
        return false;
    }
}

void setLimitForTesting(std::chrono::milliseconds limit) { limit_override = limit; }

void resetForTesting() {
    unanswered.store(false, std::memory_order_release);
    limit_override = 0ms;
}

}  // namespace device_calls
