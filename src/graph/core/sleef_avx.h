#pragma once
// The vector math library's AVX2 and AVX-512 functions, for code built for the baseline
// that asks for a wider instruction set through a target attribute.
//
// The library's header declares a wider set's functions only where the whole file is
// built for it. GCC passes a function's vectors as the instruction set its declaration
// names, so the functions are declared here as the header would, each with its set.
// Clang decides how vectors cross a call from the set the whole file is built for, and
// would pass these in memory where the library reads registers (wrong arguments, no
// warning): under clang the same names are inline forwarders that hand the lanes through
// arrays to sleef_avx2.cpp and sleef_avx512.cpp, which are built for those sets.
#if defined(__x86_64__)
#include <immintrin.h>

namespace graph::sleef_avx {

// The library's pair of vectors from a sine-and-cosine call.
struct SinCos8 {
    __m256 sin, cos;
};

// Eight lanes (sixteen for AVX-512) from x (and y) into out, which may be x.
void sinf8(const float* x, float* out);
void cosf8(const float* x, float* out);
void tanf8(const float* x, float* out);
void tanhf8(const float* x, float* out);
void exp2f8(const float* x, float* out);
void log10f8(const float* x, float* out);
void powf8(const float* x, const float* y, float* out);
void tand4(const double* x, double* out);
void sincosf8(const float* x, float* sines, float* cosines);
void sinf16(const float* x, float* out);
void cosf16(const float* x, float* out);
void tanf16(const float* x, float* out);
void exp2f16(const float* x, float* out);
void log10f16(const float* x, float* out);
void powf16(const float* x, const float* y, float* out);
void tand8(const double* x, double* out);

}  // namespace graph::sleef_avx

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

#if !defined(__AVX2__)
#if defined(__clang__)
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 sleefAvx2Unary(void (*f)(const float*, float*),
                                                                                        __m256 x) {
    alignas(32) float v[8];
    _mm256_store_ps(v, x);
    f(v, v);
    return _mm256_load_ps(v);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 Sleef_sinf8_u10avx2(__m256 x) {
    return sleefAvx2Unary(graph::sleef_avx::sinf8, x);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 Sleef_cosf8_u10avx2(__m256 x) {
    return sleefAvx2Unary(graph::sleef_avx::cosf8, x);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 Sleef_tanf8_u10avx2(__m256 x) {
    return sleefAvx2Unary(graph::sleef_avx::tanf8, x);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 Sleef_tanhf8_u10avx2(__m256 x) {
    return sleefAvx2Unary(graph::sleef_avx::tanhf8, x);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 Sleef_exp2f8_u10avx2(__m256 x) {
    return sleefAvx2Unary(graph::sleef_avx::exp2f8, x);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 Sleef_log10f8_u10avx2(__m256 x) {
    return sleefAvx2Unary(graph::sleef_avx::log10f8, x);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256 Sleef_powf8_u10avx2(__m256 x, __m256 y) {
    alignas(32) float a[8], b[8];
    _mm256_store_ps(a, x);
    _mm256_store_ps(b, y);
    graph::sleef_avx::powf8(a, b, a);
    return _mm256_load_ps(a);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline __m256d Sleef_tand4_u10avx2(__m256d x) {
    alignas(32) double v[4];
    _mm256_store_pd(v, x);
    graph::sleef_avx::tand4(v, v);
    return _mm256_load_pd(v);
}
[[gnu::always_inline]] __attribute__((target("avx2,fma"))) inline graph::sleef_avx::SinCos8
Sleef_sincosf8_u10avx2(__m256 x) {
    alignas(32) float v[8], s[8], c[8];
    _mm256_store_ps(v, x);
    graph::sleef_avx::sincosf8(v, s, c);
    return {_mm256_load_ps(s), _mm256_load_ps(c)};
}
#else
extern "C" {
__attribute__((target("avx2,fma"))) __m256 Sleef_sinf8_u10avx2(__m256);
__attribute__((target("avx2,fma"))) __m256 Sleef_cosf8_u10avx2(__m256);
__attribute__((target("avx2,fma"))) __m256 Sleef_tanf8_u10avx2(__m256);
__attribute__((target("avx2,fma"))) __m256 Sleef_tanhf8_u10avx2(__m256);
__attribute__((target("avx2,fma"))) __m256 Sleef_exp2f8_u10avx2(__m256);
__attribute__((target("avx2,fma"))) __m256 Sleef_log10f8_u10avx2(__m256);
__attribute__((target("avx2,fma"))) __m256 Sleef_powf8_u10avx2(__m256, __m256);
__attribute__((target("avx2,fma"))) __m256d Sleef_tand4_u10avx2(__m256d);
__attribute__((target("avx2,fma"))) graph::sleef_avx::SinCos8 Sleef_sincosf8_u10avx2(__m256);
}
#endif
#endif  // !__AVX2__

#if !defined(__AVX512F__)
#if defined(__clang__)
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 sleefAvx512Unary(void (*f)(const float*, float*),
                                                                                        __m512 x) {
    alignas(64) float v[16];
    _mm512_store_ps(v, x);
    f(v, v);
    return _mm512_load_ps(v);
}
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 Sleef_sinf16_u10avx512f(__m512 x) {
    return sleefAvx512Unary(graph::sleef_avx::sinf16, x);
}
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 Sleef_cosf16_u10avx512f(__m512 x) {
    return sleefAvx512Unary(graph::sleef_avx::cosf16, x);
}
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 Sleef_tanf16_u10avx512f(__m512 x) {
    return sleefAvx512Unary(graph::sleef_avx::tanf16, x);
}
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 Sleef_exp2f16_u10avx512f(__m512 x) {
    return sleefAvx512Unary(graph::sleef_avx::exp2f16, x);
}
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 Sleef_log10f16_u10avx512f(__m512 x) {
    return sleefAvx512Unary(graph::sleef_avx::log10f16, x);
}
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512 Sleef_powf16_u10avx512f(__m512 x, __m512 y) {
    alignas(64) float a[16], b[16];
    _mm512_store_ps(a, x);
    _mm512_store_ps(b, y);
    graph::sleef_avx::powf16(a, b, a);
    return _mm512_load_ps(a);
}
[[gnu::always_inline]] __attribute__((target("avx512f"))) inline __m512d Sleef_tand8_u10avx512f(__m512d x) {
    alignas(64) double v[8];
    _mm512_store_pd(v, x);
    graph::sleef_avx::tand8(v, v);
    return _mm512_load_pd(v);
}
#else
extern "C" {
__attribute__((target("avx512f"))) __m512 Sleef_sinf16_u10avx512f(__m512);
__attribute__((target("avx512f"))) __m512 Sleef_cosf16_u10avx512f(__m512);
__attribute__((target("avx512f"))) __m512 Sleef_tanf16_u10avx512f(__m512);
__attribute__((target("avx512f"))) __m512 Sleef_exp2f16_u10avx512f(__m512);
__attribute__((target("avx512f"))) __m512 Sleef_log10f16_u10avx512f(__m512);
__attribute__((target("avx512f"))) __m512 Sleef_powf16_u10avx512f(__m512, __m512);
__attribute__((target("avx512f"))) __m512d Sleef_tand8_u10avx512f(__m512d);
}
#endif
#endif  // !__AVX512F__

#pragma GCC diagnostic pop
#endif  // __x86_64__
