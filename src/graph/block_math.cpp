/*
 * Scales sample blocks with loops compiled for several instruction sets, and picks among them by
 * what the processor supports. Each loop body is inlined into one wrapper per set; detectVariants
 * lists the usable wrappers during static initialization, widest first. active_variant refers to
 * the first entry, so the order of that list decides which code runs.
 */
#include "graph/block_math.h"

#include <algorithm>
#include <array>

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
        // The clamp acts on the knob position, before it is mapped to a level: base 0.5, control
        // 0.75, low 0 and range 2 give 1.25, held to 1, so level 2.
        const float level = low + range * std::clamp(base + control[i], 0.0f, 1.0f);
        dst[i] = level * src[i];
    }
}

// The target attribute sits on the wrapper, and the always_inline body is compiled with the
// wrapper's instruction set.
#define BLOCK_MATH_VARIANT(suffix, attributes)                                                                 \
    attributes void scale##suffix(const float* src, float* dst, float gain, uint64_t frames) {                 \
        scaleBody(src, dst, gain, frames);                                                                     \
    }                                                                                                          \
    attributes void scaleByOffsetLevel##suffix(const float* src, const float* control, float* dst, float base, \
                                               float low, float range, uint64_t frames) {                      \
        scaleByOffsetLevelBody(src, control, dst, base, low, range, frames);                                   \
    }

BLOCK_MATH_VARIANT(Plain, )
#if defined(__x86_64__) && defined(__GNUC__)
BLOCK_MATH_VARIANT(Avx2, __attribute__((target("avx2"))))
BLOCK_MATH_VARIANT(Avx512, __attribute__((target("avx512f"))))
#endif

struct Variants {
    std::array<Variant, 3> list{};
    size_t count = 0;
};

Variants detectVariants() {
    Variants v;
#if defined(__x86_64__) && defined(__GNUC__)
    // Needed before __builtin_cpu_supports here, since this runs in a static initializer, possibly
    // ahead of the runtime's own setup.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) v.list[v.count++] = {"avx512f", scaleAvx512, scaleByOffsetLevelAvx512};
    if (__builtin_cpu_supports("avx2")) v.list[v.count++] = {"avx2", scaleAvx2, scaleByOffsetLevelAvx2};
#endif
    // Added unconditionally and last, so entry 0 always exists and is the baseline only when
    // nothing wider was found.
    v.list[v.count++] = {"baseline", scalePlain, scaleByOffsetLevelPlain};
    return v;
}

const Variants variants = detectVariants();

}  // namespace

const Variant& active_variant = variants.list[0];

// Spans the filled entries only: with AVX2 but no AVX-512 that is avx2 and baseline, and the empty
// third entry stays hidden.
std::span<const Variant> availableVariants() { return {variants.list.data(), variants.count}; }

}  // namespace graph::block_math
