#include "graph/nodes/random/shared_rng.h"

#include <time.h>

namespace graph::nodes::random {

SharedRng shared_rng_state;

namespace {
uint32_t usable(uint32_t seed) { return seed != 0 ? seed : zero_seed_substitute; }
}  // namespace

uint32_t clockSeed() {
    timespec now{};
    uint64_t ns = 0;
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        const int64_t signed_ns = int64_t(now.tv_sec) * 1'000'000'000 + int64_t(now.tv_nsec);
        ns = uint64_t(signed_ns < 0 ? -signed_ns : signed_ns);
    }
    return uint32_t(ns) ^ uint32_t(ns >> 32) ^ 0x12345678u;
}

// Relaxed is enough: the word is the only thing shared, and every draw is one
// read-modify-write of it, so no two draws can return the same step.
uint32_t SharedRng::next() {
    uint64_t current = word.load(std::memory_order_relaxed);
    for (;;) {
        const uint32_t base = (current & seeded_bit) ? uint32_t(current) : usable(clockSeed());
        const uint32_t stepped = xorshift32(base);
        if (word.compare_exchange_weak(current, seeded_bit | stepped, std::memory_order_relaxed)) return stepped;
    }
}

void SharedRng::nextMany(std::span<uint32_t> out) {
    if (out.empty()) return;
    uint64_t current = word.load(std::memory_order_relaxed);
    for (;;) {
        uint32_t x = (current & seeded_bit) ? uint32_t(current) : usable(clockSeed());
        for (uint32_t& v : out) v = x = xorshift32(x);
        if (word.compare_exchange_weak(current, seeded_bit | x, std::memory_order_relaxed)) return;
    }
}

void SharedRng::seed(uint32_t state) { word.store(seeded_bit | usable(state), std::memory_order_relaxed); }

}  // namespace graph::nodes::random
