#pragma once
// Transcendental functions over whole arrays, for block loops that would otherwise call
// libm once per frame. Each comes from a vector math library of libm accuracy (every
// result within 1 ulp of the exact value, special values as C's functions give them), in
// variants for several instruction sets; the widest the processor runs is chosen when the
// program starts. Every element of an array goes through the same vector code, the last
// few included, so equal inputs give equal outputs wherever they sit. Audio thread;
// never allocates.
#include <cstdint>
#include <span>

namespace graph::vector_math {

struct Variant {
    const char* name;
    void (*sin_f32)(const float* x, float* out, uint64_t count);
    void (*pow_f32)(const float* x, float y, float* out, uint64_t count);
    void (*tan_f64)(const double* x, double* out, uint64_t count);
    void (*exp2_f32)(const float* x, float* out, uint64_t count);
    void (*log10_f32)(const float* x, float* out, uint64_t count);
    void (*tan_f32)(const float* x, float* out, uint64_t count);
    void (*pow_pairs_f32)(const float* x, const float* y, float* out, uint64_t count);
};

// Every variant this processor can run, the one in use first (tests compare them).
std::span<const Variant> availableVariants();

// The variant in use, set before main() runs.
extern const Variant& active_variant;

// out[i] = sin(x[i]). `out` may be `x`.
inline void sin(const float* x, float* out, uint64_t count) { active_variant.sin_f32(x, out, count); }

// out[i] = pow(x[i], y). `out` may be `x`.
inline void pow(const float* x, float y, float* out, uint64_t count) { active_variant.pow_f32(x, y, out, count); }

// out[i] = tan(x[i]), in double precision. `out` may be `x`.
inline void tan(const double* x, double* out, uint64_t count) { active_variant.tan_f64(x, out, count); }

// out[i] = 2^x[i]. `out` may be `x`.
inline void exp2(const float* x, float* out, uint64_t count) { active_variant.exp2_f32(x, out, count); }

// out[i] = log10(x[i]). `out` may be `x`.
inline void log10(const float* x, float* out, uint64_t count) { active_variant.log10_f32(x, out, count); }

// out[i] = tan(x[i]), in single precision. `out` may be `x`.
inline void tan(const float* x, float* out, uint64_t count) { active_variant.tan_f32(x, out, count); }

// out[i] = pow(x[i], y[i]), each element with its own exponent. `out` may be `x` or `y`.
inline void powPairs(const float* x, const float* y, float* out, uint64_t count) {
    active_variant.pow_pairs_f32(x, y, out, count);
}

}  // namespace graph::vector_math
