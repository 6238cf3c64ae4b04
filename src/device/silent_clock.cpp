/*
 * Drives the engine's callback from its own thread, paced by a steady clock. start raises
 * keep_running and launches the loop, which owns its output buffer; stop clears the flag and
 * joins. The thread handle doubles as the running state and has no lock, so start, stop and
 * running belong on one thread.
 */
#include "device/silent_clock.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>
#include <vector>

#include "device/audio_engine.h"

namespace silent_clock {

namespace {

std::thread clock_thread;
std::atomic<bool> keep_running{false};

// The clock thread: one callback per period; a stall is not caught up with a burst.
void run(uint32_t sample_rate, uint32_t frames, uint32_t channels, std::vector<float> buffer) {
    using clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<clock::duration>(
        std::chrono::duration<double>(double(frames) / double(sample_rate)));
    auto next = clock::now();
    while (keep_running.load(std::memory_order_acquire)) {
        audio_engine::audioCallback(buffer.data(), frames * channels, nullptr, 0, frames);
        next += period;
        const auto now = clock::now();
        // Smaller lags are made up by sleeps that return at once; past 8 periods the schedule
        // restarts from now. With 480 frames at 48000 Hz the limit is 80 ms.
        if (next + 8 * period < now) next = now;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

bool start(uint32_t sample_rate, uint32_t frames, uint32_t channels) {
    if (clock_thread.joinable() || sample_rate == 0 || frames == 0 || channels == 0) return false;
    // Raised before the thread exists, or its first check could read false and end the loop.
    keep_running.store(true, std::memory_order_release);
    try {
        clock_thread = std::thread(run, sample_rate, frames, channels, std::vector<float>(size_t(frames) * channels));
    } catch (const std::system_error&) {
        keep_running.store(false, std::memory_order_release);
        return false;
    }
    return true;
}

void stop() {
    keep_running.store(false, std::memory_order_release);
    if (clock_thread.joinable()) clock_thread.join();
}

bool running() { return clock_thread.joinable(); }

}  // namespace silent_clock
