#include "graph/core/vector_math.h"

#include <array>
#include <cstring>

#include <sleef.h>

#if defined(__x86_64__)
#include <immintrin.h>
// The library's header declares the functions of an instruction set only where the whole
// file is built for it; here each variant asks for its own through a target attribute,
// so the wider ones are declared by hand, as the header would.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
extern "C" {
__m512 Sleef_sinf16_u10avx512f(__m512);
__m512 Sleef_powf16_u10avx512f(__m512, __m512);
__m512d Sleef_tand8_u10avx512f(__m512d);
__m512 Sleef_exp2f16_u10avx512f(__m512);
__m512 Sleef_log10f16_u10avx512f(__m512);
__m256 Sleef_sinf8_u10avx2(__m256);
__m256 Sleef_powf8_u10avx2(__m256, __m256);
__m256d Sleef_tand4_u10avx2(__m256d);
__m256 Sleef_exp2f8_u10avx2(__m256);
__m256 Sleef_log10f8_u10avx2(__m256);
}
#pragma GCC diagnostic pop
#endif

namespace graph::vector_math {

namespace {

#pragma GCC diagnostic ignored "-Wpsabi"  // vectors cross calls only into the library

// Applies `f` to whole vectors of `Lanes` elements; the last few go through the same
// function in a vector padded with `pad`, so their results do not depend on their place.
#define BRAIDWELL_ARRAY_LOOP(T, Lanes, load, store, f, pad)       \
    uint64_t i = 0;                                               \
    for (; i + (Lanes) <= count; i += (Lanes)) store(out + i, f(load(x + i))); \
    if (i < count) {                                              \
        alignas(64) T tail[Lanes];                                \
        for (uint64_t k = 0; k < (Lanes); ++k) tail[k] = i + k < count ? x[i + k] : (pad); \
        store(tail, f(load(tail)));                               \
        std::memcpy(out + i, tail, (count - i) * sizeof(T));      \
    }

#if defined(__x86_64__)

// --- AVX-512 --------------------------------------------------------------------------

__attribute__((target("avx512f"))) void sinAvx512(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 16, _mm512_loadu_ps, _mm512_storeu_ps, Sleef_sinf16_u10avx512f, 0.0f)
}

__attribute__((target("avx512f"))) void powAvx512(const float* x, float y, float* out, uint64_t count) {
    const __m512 e = _mm512_set1_ps(y);
#define BRAIDWELL_POW(v) Sleef_powf16_u10avx512f(v, e)
    BRAIDWELL_ARRAY_LOOP(float, 16, _mm512_loadu_ps, _mm512_storeu_ps, BRAIDWELL_POW, 1.0f)
#undef BRAIDWELL_POW
}

__attribute__((target("avx512f"))) void tanAvx512(const double* x, double* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(double, 8, _mm512_loadu_pd, _mm512_storeu_pd, Sleef_tand8_u10avx512f, 0.0)
}

__attribute__((target("avx512f"))) void exp2Avx512(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 16, _mm512_loadu_ps, _mm512_storeu_ps, Sleef_exp2f16_u10avx512f, 0.0f)
}

__attribute__((target("avx512f"))) void log10Avx512(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 16, _mm512_loadu_ps, _mm512_storeu_ps, Sleef_log10f16_u10avx512f, 1.0f)
}

// --- AVX2 -----------------------------------------------------------------------------

__attribute__((target("avx2,fma"))) void sinAvx2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, Sleef_sinf8_u10avx2, 0.0f)
}

__attribute__((target("avx2,fma"))) void powAvx2(const float* x, float y, float* out, uint64_t count) {
    const __m256 e = _mm256_set1_ps(y);
#define BRAIDWELL_POW(v) Sleef_powf8_u10avx2(v, e)
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, BRAIDWELL_POW, 1.0f)
#undef BRAIDWELL_POW
}

__attribute__((target("avx2,fma"))) void tanAvx2(const double* x, double* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(double, 4, _mm256_loadu_pd, _mm256_storeu_pd, Sleef_tand4_u10avx2, 0.0)
}

__attribute__((target("avx2,fma"))) void exp2Avx2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, Sleef_exp2f8_u10avx2, 0.0f)
}

__attribute__((target("avx2,fma"))) void log10Avx2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, Sleef_log10f8_u10avx2, 1.0f)
}

// --- SSE2 (every x86-64 processor) --------------------------------------------------------

void sinSse2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 4, _mm_loadu_ps, _mm_storeu_ps, Sleef_sinf4_u10sse2, 0.0f)
}

void powSse2(const float* x, float y, float* out, uint64_t count) {
    const __m128 e = _mm_set1_ps(y);
#define BRAIDWELL_POW(v) Sleef_powf4_u10sse2(v, e)
    BRAIDWELL_ARRAY_LOOP(float, 4, _mm_loadu_ps, _mm_storeu_ps, BRAIDWELL_POW, 1.0f)
#undef BRAIDWELL_POW
}

void tanSse2(const double* x, double* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(double, 2, _mm_loadu_pd, _mm_storeu_pd, Sleef_tand2_u10sse2, 0.0)
}

void exp2Sse2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 4, _mm_loadu_ps, _mm_storeu_ps, Sleef_exp2f4_u10sse2, 0.0f)
}

void log10Sse2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 4, _mm_loadu_ps, _mm_storeu_ps, Sleef_log10f4_u10sse2, 1.0f)
}

#else

// Elsewhere the library's portable one-lane functions.
void sinPlain(const float* x, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_sinf_u10(x[i]);
}
void powPlain(const float* x, float y, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_powf_u10(x[i], y);
}
void tanPlain(const double* x, double* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_tan_u10(x[i]);
}
void exp2Plain(const float* x, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_exp2f_u10(x[i]);
}
void log10Plain(const float* x, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_log10f_u10(x[i]);
}

#endif

#undef BRAIDWELL_ARRAY_LOOP

struct Variants {
    std::array<Variant, 3> list{};
    size_t count = 0;
};

Variants detectVariants() {
    Variants v;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) v.list[v.count++] = {"avx512f", sinAvx512, powAvx512, tanAvx512, exp2Avx512, log10Avx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        v.list[v.count++] = {"avx2", sinAvx2, powAvx2, tanAvx2, exp2Avx2, log10Avx2};
    }
    v.list[v.count++] = {"sse2", sinSse2, powSse2, tanSse2, exp2Sse2, log10Sse2};
#else
    v.list[v.count++] = {"portable", sinPlain, powPlain, tanPlain, exp2Plain, log10Plain};
#endif
    return v;
}

const Variants variants = detectVariants();

}  // namespace

const Variant& active_variant = variants.list[0];

std::span<const Variant> availableVariants() { return {variants.list.data(), variants.count}; }

}  // namespace graph::vector_math
