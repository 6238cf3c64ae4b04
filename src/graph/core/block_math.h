#pragma once
// Whole-block arithmetic on sample arrays, for nodes whose inner loop is one of these.
// Each loop is built for several instruction sets from the same scalar source, with one
// rounding per operation and no fused multiply-add, so every variant gives the bits of
// the plain per-sample loop. The widest variant the processor runs is chosen when the
// program starts. Audio thread; never allocates.
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace graph::block_math {

// One instruction-set variant of every loop below.
struct Variant {
    const char* name;
    void (*scale)(const float* src, float* dst, float gain, uint64_t frames);
    void (*scale_by_offset_level)(const float* src, const float* control, float* dst, float base, float low,
                                  float range, uint64_t frames);
    void (*mix)(const float* const* srcs, const float* gains, uint32_t count, float master, float* dst,
                uint64_t frames);
    bool (*holds_one_value)(const float* samples, uint64_t frames);
};

// Every variant this processor can run, the one in use first (tests compare them).
std::span<const Variant> availableVariants();

// The variant in use, set before main() runs.
extern const Variant& active_variant;

// dst[i] = gain * src[i]. `dst` may be `src`; other overlaps are not allowed.
inline void scale(const float* src, float* dst, float gain, uint64_t frames) {
    active_variant.scale(src, dst, gain, frames);
}

// dst[i] = (low + range * clamp(base + control[i], 0, 1)) * src[i]: a level whose linear
// 0..1 knob position `base` is moved by a control signal, applied to a signal. A NaN
// control reads as 0 (no modulation), an infinite one as either end of the range, so the
// level is finite whatever the control holds. `dst` may be `src`.
inline void scaleByOffsetLevel(const float* src, const float* control, float* dst, float base, float low,
                               float range, uint64_t frames) {
    active_variant.scale_by_offset_level(src, control, dst, base, low, range, frames);
}

// dst[i] = (((0 + gains[0] * srcs[0][i]) + gains[1] * srcs[1][i]) + ...) * master: the
// sum in the order of the sources, as clearing `dst` and adding each scaled source in
// turn would give. `dst` must not be one of the sources. At most max_mix_sources.
inline constexpr uint32_t max_mix_sources = 16;
inline void mix(const float* const* srcs, const float* gains, uint32_t count, float master, float* dst,
                uint64_t frames) {
    active_variant.mix(srcs, gains, count, master, dst, frames);
}

// Whether every sample has the bits of the first (true for fewer than two samples). A
// signal that holds one value over the block lets a node do its per-value work once.
inline bool holdsOneValue(const float* samples, uint64_t frames) {
    return active_variant.holds_one_value(samples, frames);
}

// Whether two states hold the same bits (a state of plain numbers, no padding): a
// two-channel filter whose channel states are the same and whose channels read the same
// samples computes the same samples on both, so it may compute one.
template <typename T>
bool sameBits(const T& a, const T& b) {
    static_assert(std::is_trivially_copyable_v<T>);
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

}  // namespace graph::block_math
