#pragma once
// The one process-wide xorshift32 generator that noise sources draw from. Used on the
// audio thread without a lock; seeded from the real-time clock on first use.
#include <atomic>
#include <cstdint>
#include <ctime>

namespace graph {

inline std::atomic<uint32_t> shared_rng_state{0};
inline std::atomic<bool> shared_rng_seeded{false};

// Advances the generator one step and returns the new state. Audio thread.
inline uint32_t sharedRngNext() {
    uint32_t x;
    if (!shared_rng_seeded.load(std::memory_order_relaxed)) {
        timespec now{};
        uint64_t n = 0;
        if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
            const int64_t v = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
            n = uint64_t(v < 0 ? -v : v);
        }
        x = uint32_t(n) ^ uint32_t(n >> 32) ^ 0x12345678u;
        shared_rng_seeded.store(true, std::memory_order_relaxed);
    } else {
        x = shared_rng_state.load(std::memory_order_relaxed);
    }
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    shared_rng_state.store(x, std::memory_order_relaxed);
    return x;
}

}  // namespace graph
