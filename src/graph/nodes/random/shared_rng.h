#pragma once
// The process-wide random generator: one 32-bit xorshift state (shifts 13 left, 17
// right, 5 left) that random, humanising and ambient nodes draw from on the audio
// thread. It seeds itself from the real-time clock on its first use.
#include <atomic>
#include <cstdint>
#include <span>

namespace graph::nodes::random {

// One xorshift step; the new state is the number drawn.
constexpr uint32_t xorshift32(uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

// The state in the low 32 bits, the seeded flag in bit 32, so that seeding and
// stepping are one atomic exchange and threads that draw at once never tear it.
struct SharedRng {
    static constexpr uint64_t seeded_bit = 1ull << 32;
    std::atomic<uint64_t> word{0};

    // Seeds from the clock when not yet seeded, advances one step and returns the new
    // state. Lock-free; any thread (the audio thread in practice).
    uint32_t next();
    // Advances the state out.size() steps in one go, writing each new state into out in
    // order: the same numbers as that many next() calls, for a node that draws every frame.
    void nextMany(std::span<uint32_t> out);
    // Sets the state and marks it seeded (tests, and anything that must replay a sequence).
    void seed(uint32_t state);
    // Forgets the seed, so the next draw seeds from the clock again.
    void reset() { word.store(0, std::memory_order_relaxed); }
    bool isSeeded() const { return (word.load(std::memory_order_relaxed) & seeded_bit) != 0; }
    uint32_t state() const { return uint32_t(word.load(std::memory_order_relaxed)); }
};

extern SharedRng shared_rng_state;

// The clock seed: with ns the real-time clock in nanoseconds (0 when it cannot be
// read), (low 32 bits) XOR (high 32 bits) XOR 0x12345678.
uint32_t clockSeed();

// A draw as a value in [0, 1) with 16-bit resolution: (x AND 0xFFFF) / 65536.
constexpr float unitFromDraw(uint32_t x) { return float(x & 0xFFFFu) / 65536.0f; }
// One draw of the shared generator in [0, 1). Audio thread (or the main thread while the
// engine is paused).
inline float drawUnit() { return unitFromDraw(shared_rng_state.next()); }

// A zero xorshift state never leaves zero; such a seed is replaced by this constant.
inline constexpr uint32_t zero_seed_substitute = 0x12345678u;

}  // namespace graph::nodes::random
