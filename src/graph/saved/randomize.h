#pragma once
// "Randomise" of a node's preset menu: every modulatable float and integer parameter of
// the node's data record gets a new value inside its own range (floats shaped by the
// parameter's skew); toggles and plain fields stay. Main thread only.
//
// The generator is its own, not the audio thread's: xoshiro256++ seeded once per
// process from the wall clock in milliseconds through SplitMix64, never reseeded or saved.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "graph/core/mod_param.h"
#include "graph/registry/node_type.h"

namespace json {
struct FieldDesc;
}

namespace graph {

struct Node;

struct RandomizePrng {
    std::array<uint64_t, 4> state{};
    bool seeded = false;

    // The four state words are the first four SplitMix64 outputs from `seed`.
    void seed(uint64_t seed);
    uint64_t next64();
    uint32_t next32() { return static_cast<uint32_t>(next64()); }  // the low half of one output
    // Consecutive outputs, 8 bytes each, least significant first; a partial tail takes
    // the low bytes of one whole output.
    void fill(std::span<std::byte> bytes);
    // A uniform integer below `n` (1 to 255) from random bytes, without bias: byte b gives
    // n x b, whose high byte is the result; a product whose low byte is below
    // (256 - n) mod n is refused and another byte drawn. Each byte is the low byte of one
    // output, as fill takes a single byte. 0 when `n` is 0.
    uint8_t drawBelow(uint8_t n);
};

// SplitMix64 step: advances `state` and returns its output.
uint64_t splitMix64(uint64_t& state);

extern RandomizePrng randomize_prng;

// Seeds `prng` from the wall clock (ms since the Unix epoch; 0 when unreadable) unless
// it is seeded already.
void seedFromClockOnce(RandomizePrng& prng);

// A uniform float in [0, 1) with full precision down to very small values: the first
// draw's low 23 bits are the mantissa, leading zero bits (over up to three draws) the
// exponent.
float drawUnitFloat(RandomizePrng& prng);

// A uniform integer in [0, n) for n above 0, from 32-bit draws (Lemire's
// multiply-and-reject): the high half of draw x n, drawing again while the low half is
// below (2^32 - n) mod n. Real-time safe.
uint32_t drawBelow(RandomizePrng& prng, uint32_t n);

// min + (max - min) * u^skew, kept inside [min, max]. Unless max > min (a NaN bound
// included) the value stays and nothing is drawn.
void randomizeParam(ModParam& param, RandomizePrng& prng);
// Uniform over min ... max (Lemire's multiply-and-reject on 32-bit draws). Unless
// max > min the value stays and nothing is drawn.
void randomizeIntParam(ModIntParam& param, RandomizePrng& prng);

// Every ModParam and ModIntParam of a record, in field order, arrays in index order.
void randomizeParameters(std::span<const json::FieldDesc> fields, void* record, RandomizePrng& prng);
// The data record of a live node (nothing for types without one).
void randomizeParameters(Node& node, RandomizePrng& prng);

// Whether "Randomise" acts on nodes of `type`: false for the 90 types whose controls
// are routing, structure or content rather than sound parameters (gates, lists,
// boundaries, tracks, plugins, ...), and for Empty and numbers past the last type.
bool hasRandomizer(NodeType type);

}  // namespace graph
