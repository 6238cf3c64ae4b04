#include "graph/core/block_math.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace graph::block_math {

namespace {

// The loops, written once and compiled into each variant. The file is built without
// floating-point contraction (see CMakeLists.txt): with FMA available the compiler would
// fuse `low + range * e` and round once where the plain loop rounds twice.
#define BLOCK_MATH_BODY inline __attribute__((always_inline))

BLOCK_MATH_BODY void scaleBody(const float* src, float* dst, float gain, uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) dst[i] = gain * src[i];
}

BLOCK_MATH_BODY void scaleByOffsetLevelBody(const float* src, const float* control, float* dst, float base, float low,
                                            float range, uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) {
        const float c = control[i] == control[i] ? control[i] : 0.0f;  // NaN: no modulation
        const float level = low + range * std::clamp(base + c, 0.0f, 1.0f);
        dst[i] = level * src[i];
    }
}

// `Width` lanes in GCC's generic vector type, as wide as the variant's registers:
// elementwise, so each lane rounds exactly as the plain loop does.
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are always inlined: no vector crosses a call
template <int Width>
struct Lanes {
    typedef float type __attribute__((vector_size(Width * sizeof(float))));
};

template <int Width>
BLOCK_MATH_BODY typename Lanes<Width>::type load(const float* p) {
    typename Lanes<Width>::type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The sources are summed 64 frames at a time in a few vectors, each source's gain in
// every lane of another: no frame's sum leaves the registers until it is done.
template <int Width>
BLOCK_MATH_BODY void mixBody(const float* const* srcs, const float* gains, uint32_t count, float master, float* dst,
                             uint64_t frames) {
    using V = typename Lanes<Width>::type;
    constexpr int vectors = 64 / Width;
    if (count > max_mix_sources) count = max_mix_sources;
    // A scalar minus a zero vector is the scalar in every lane: x - 0 is x for every x,
    // -0 and NaN included. (Written here: a helper returning the vector compiles worse.)
    const V master_lanes = master - V{};
    uint64_t start = 0;
    for (; start + 64 <= frames; start += 64) {
        V sum[vectors];
        for (int k = 0; k < vectors; ++k) sum[k] = V{};
        for (uint32_t c = 0; c < count; ++c) {
            const V gain = gains[c] - V{};
            const float* src = srcs[c] + start;
            for (int k = 0; k < vectors; ++k) sum[k] += gain * load<Width>(src + Width * k);
        }
        for (int k = 0; k < vectors; ++k) {
            const V out = sum[k] * master_lanes;
            std::memcpy(dst + start + Width * k, &out, sizeof out);
        }
    }
    for (uint64_t i = start; i < frames; ++i) {
        float sum = 0.0f;
        for (uint32_t c = 0; c < count; ++c) sum += gains[c] * srcs[c][i];
        dst[i] = sum * master;
    }
}

BLOCK_MATH_BODY bool holdsOneValueBody(const float* samples, uint64_t frames) {
    if (frames < 2) return true;
    const uint32_t first = std::bit_cast<uint32_t>(samples[0]);
    uint32_t differing = 0;
    for (uint64_t i = 1; i < frames; ++i) differing |= std::bit_cast<uint32_t>(samples[i]) ^ first;
    return differing == 0;
}

#define BLOCK_MATH_VARIANT(suffix, attributes, width)                                                          \
    attributes void scale##suffix(const float* src, float* dst, float gain, uint64_t frames) {                 \
        scaleBody(src, dst, gain, frames);                                                                     \
    }                                                                                                          \
    attributes void scaleByOffsetLevel##suffix(const float* src, const float* control, float* dst, float base, \
                                               float low, float range, uint64_t frames) {                      \
        scaleByOffsetLevelBody(src, control, dst, base, low, range, frames);                                   \
    }                                                                                                          \
    attributes void mix##suffix(const float* const* srcs, const float* gains, uint32_t count, float master,    \
                                float* dst, uint64_t frames) {                                                 \
        mixBody<width>(srcs, gains, count, master, dst, frames);                                               \
    }                                                                                                          \
    attributes bool holdsOneValue##suffix(const float* samples, uint64_t frames) {                             \
        return holdsOneValueBody(samples, frames);                                                             \
    }

BLOCK_MATH_VARIANT(Plain, , 4)
#if defined(__x86_64__) && defined(__GNUC__)
BLOCK_MATH_VARIANT(Avx2, __attribute__((target("avx2"))), 8)
BLOCK_MATH_VARIANT(Avx512, __attribute__((target("avx512f"))), 16)
#endif

struct Variants {
    std::array<Variant, 3> list{};
    size_t count = 0;
};

Variants detectVariants() {
    Variants v;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        v.list[v.count++] = {"avx512f", scaleAvx512, scaleByOffsetLevelAvx512, mixAvx512, holdsOneValueAvx512};
    if (__builtin_cpu_supports("avx2"))
        v.list[v.count++] = {"avx2", scaleAvx2, scaleByOffsetLevelAvx2, mixAvx2, holdsOneValueAvx2};
#endif
    v.list[v.count++] = {"baseline", scalePlain, scaleByOffsetLevelPlain, mixPlain, holdsOneValuePlain};
    return v;
}

const Variants variants = detectVariants();

}  // namespace

const Variant& active_variant = variants.list[0];

std::span<const Variant> availableVariants() { return {variants.list.data(), variants.count}; }

}  // namespace graph::block_math
