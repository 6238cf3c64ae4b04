#include "graph/core/vector_math.h"

#include <array>
#include <cstring>

#include <sleef.h>

#include "graph/core/sleef_avx.h"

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

// The same for a function of two arrays (`y` padded with `pad_y`).
#define BRAIDWELL_PAIR_LOOP(T, Lanes, load, store, f, pad, pad_y)                            \
    uint64_t i = 0;                                                                      \
    for (; i + (Lanes) <= count; i += (Lanes)) store(out + i, f(load(x + i), load(y + i))); \
    if (i < count) {                                                                     \
        alignas(64) T tail[Lanes], tail_y[Lanes];                                        \
        for (uint64_t k = 0; k < (Lanes); ++k) {                                         \
            tail[k] = i + k < count ? x[i + k] : (pad);                                  \
            tail_y[k] = i + k < count ? y[i + k] : (pad_y);                              \
        }                                                                                \
        store(tail, f(load(tail), load(tail_y)));                                        \
        std::memcpy(out + i, tail, (count - i) * sizeof(T));                             \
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

__attribute__((target("avx512f"))) void powPairsAvx512(const float* x, const float* y, float* out, uint64_t count) {
    BRAIDWELL_PAIR_LOOP(float, 16, _mm512_loadu_ps, _mm512_storeu_ps, Sleef_powf16_u10avx512f, 1.0f, 1.0f)
}

__attribute__((target("avx512f"))) void tanfAvx512(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 16, _mm512_loadu_ps, _mm512_storeu_ps, Sleef_tanf16_u10avx512f, 0.0f)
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

__attribute__((target("avx512f"))) void cosAvx512(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 16, _mm512_loadu_ps, _mm512_storeu_ps, Sleef_cosf16_u10avx512f, 0.0f)
}

// --- AVX2 -----------------------------------------------------------------------------


__attribute__((target("avx2,fma"))) void powAvx2(const float* x, float y, float* out, uint64_t count) {
    const __m256 e = _mm256_set1_ps(y);
#define BRAIDWELL_POW(v) Sleef_powf8_u10avx2(v, e)
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, BRAIDWELL_POW, 1.0f)
#undef BRAIDWELL_POW
}

__attribute__((target("avx2,fma"))) void powPairsAvx2(const float* x, const float* y, float* out, uint64_t count) {
    BRAIDWELL_PAIR_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, Sleef_powf8_u10avx2, 1.0f, 1.0f)
}

// The library's single-precision tangent for `N` vectors of eight lanes whose magnitudes
// are all below 125 (its own first branch): the same operations in the same order, each
// step made for the N vectors before the next, so that their long chains of dependent
// steps overlap instead of following one another. Built without contraction, as above.
// Constants and steps of SLEEF's tanf8_u10avx2 (Boost Software License 1.0).
__attribute__((target("avx2,fma"), always_inline)) inline __m256 cf(float v) { return _mm256_set1_ps(v); }
template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline void tanfBelow125(__m256* x) {
    __m256 sx[N], sy[N], tx[N], ty[N], mask[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        // x = q pi/2 + s, s as a pair of floats (pi/2 in three parts).
        const __m256 u = _mm256_round_ps(_mm256_mul_ps(x[k], cf(0.6366197466850281f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        const __m256i q = _mm256_cvtps_epi32(u);
        const __m256 v = _mm256_fmadd_ps(u, cf(-1.57073974609375f), x[k]);
        const __m256 w = _mm256_mul_ps(u, cf(-5.657970905303955e-05f));
        const __m256 s = _mm256_add_ps(v, w);
        const __m256 b = _mm256_sub_ps(s, v);
        const __m256 sl = _mm256_add_ps(_mm256_sub_ps(w, b), _mm256_sub_ps(v, _mm256_sub_ps(s, b)));
        const __m256 z = _mm256_mul_ps(u, cf(-9.92093629470503e-10f));
        const __m256 hi = _mm256_add_ps(z, s);
        const __m256 lo = _mm256_add_ps(_mm256_add_ps(z, _mm256_sub_ps(s, hi)), sl);
        // An odd q turns the tangent into minus the cotangent: s negated here, inverted below.
        const __m256i odd = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(q, _mm256_set1_epi32(1)));
        mask[k] = _mm256_castsi256_ps(odd);
        const __m256 sign = _mm256_and_ps(mask[k], cf(-0.0f));
        tx[k] = _mm256_xor_ps(hi, sign);
        ty[k] = _mm256_xor_ps(lo, sign);
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        // s^2 as a pair, normalised.
        const __m256 qx = _mm256_mul_ps(tx[k], tx[k]);
        const __m256 qy = _mm256_fmadd_ps(ty[k], _mm256_add_ps(tx[k], tx[k]), _mm256_fmsub_ps(tx[k], tx[k], qx));
        sx[k] = _mm256_add_ps(qx, qy);
        sy[k] = _mm256_add_ps(qy, _mm256_sub_ps(qx, sx[k]));
    }
    __m256 px[N], py[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        __m256 u = _mm256_fmadd_ps(sx[k], cf(0.004466364625841379f), cf(-8.392018207814544e-05f));
        u = _mm256_fmadd_ps(sx[k], u, cf(0.01096392422914505f));
        u = _mm256_fmadd_ps(sx[k], u, cf(0.021236030384898186f));
        u = _mm256_fmadd_ps(sx[k], u, cf(0.05406871438026428f));
        const __m256 m = _mm256_mul_ps(sx[k], u);
        px[k] = _mm256_add_ps(m, cf(0.13332566618919373f));
        py[k] = _mm256_add_ps(m, _mm256_sub_ps(cf(0.13332566618919373f), px[k]));
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        // 1/3 + s^2 x p, as pairs.
        const __m256 mx = _mm256_mul_ps(px[k], sx[k]);
        const __m256 my = _mm256_fmadd_ps(sx[k], py[k], _mm256_fmadd_ps(sy[k], px[k], _mm256_fmsub_ps(sx[k], px[k], mx)));
        const __m256 third = cf(0.3333336114883423f);
        px[k] = _mm256_add_ps(mx, third);
        py[k] = _mm256_add_ps(my, _mm256_add_ps(mx, _mm256_sub_ps(third, px[k])));
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        // 1 + s^2 x (...), as pairs.
        const __m256 bx = _mm256_mul_ps(px[k], sx[k]);
        const __m256 by = _mm256_fmadd_ps(px[k], sy[k], _mm256_fmadd_ps(sx[k], py[k], _mm256_fmsub_ps(px[k], sx[k], bx)));
        px[k] = _mm256_add_ps(bx, cf(1.0f));
        py[k] = _mm256_add_ps(by, _mm256_add_ps(bx, _mm256_sub_ps(cf(1.0f), px[k])));
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        // s x (...), and its reciprocal for the odd lanes.
        const __m256 rx = _mm256_mul_ps(px[k], tx[k]);
        const __m256 ry =
            _mm256_fmadd_ps(tx[k], py[k], _mm256_fmadd_ps(ty[k], px[k], _mm256_fmsub_ps(tx[k], px[k], rx)));
        const __m256 inv = _mm256_div_ps(cf(1.0f), rx);
        const __m256 left = _mm256_fnmadd_ps(ry, inv, _mm256_fnmadd_ps(rx, inv, cf(1.0f)));
        const __m256 inv_low = _mm256_mul_ps(inv, left);
        const __m256 result = _mm256_add_ps(_mm256_blendv_ps(rx, inv, mask[k]), _mm256_blendv_ps(ry, inv_low, mask[k]));
        const __m256 negative_zero = _mm256_castsi256_ps(
            _mm256_cmpeq_epi32(_mm256_castps_si256(x[k]), _mm256_set1_epi32(int32_t(0x80000000u))));
        x[k] = _mm256_blendv_ps(result, x[k], negative_zero);
    }
}

// Whether every lane of `x` lies below 125 in magnitude, where the inlined sine and
// tangent take the library's first branch.
__attribute__((target("avx2,fma"), always_inline)) inline bool inFirstBranch(__m256 x) {
    const __m256 magnitude = _mm256_andnot_ps(cf(-0.0f), x);
    return _mm256_movemask_ps(_mm256_cmp_ps(magnitude, cf(125.0f), _CMP_LT_OQ)) == 0xFF;
}

__attribute__((target("avx2,fma"))) __m256 tanfLanesAvx2(__m256 x) {
    if (!inFirstBranch(x)) return Sleef_tanf8_u10avx2(x);
    tanfBelow125<1>(&x);
    return x;
}

// `Group` over four vectors at a time where all their lanes are in range, the library's
// `Library` over any other four; the last few vectors one at a time through `One`.
template <void (*Group)(__m256*), __m256 (*One)(__m256), __m256 (*Library)(__m256)>
__attribute__((target("avx2,fma"), always_inline)) inline void firstBranchArrayAvx2(const float* x, float* out,
                                                                                   uint64_t count) {
    constexpr uint64_t group = 4;
    uint64_t start = 0;
    for (; start + group * 8 <= count; start += group * 8) {
        __m256 v[group];
        bool in_range = true;
        for (uint64_t k = 0; k < group; ++k) {
            v[k] = _mm256_loadu_ps(x + start + 8 * k);
            in_range &= inFirstBranch(v[k]);
        }
        if (in_range) {
            Group(v);
        } else {
            for (uint64_t k = 0; k < group; ++k) v[k] = Library(v[k]);
        }
        for (uint64_t k = 0; k < group; ++k) _mm256_storeu_ps(out + start + 8 * k, v[k]);
    }
    x += start;
    out += start;
    count -= start;
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, One, 0.0f)
}

__attribute__((target("avx2,fma"))) void tanfAvx2(const float* x, float* out, uint64_t count) {
    firstBranchArrayAvx2<tanfBelow125<4>, tanfLanesAvx2, Sleef_tanf8_u10avx2>(x, out, count);
}

// The library's single-precision sine for `N` vectors of eight lanes whose magnitudes
// are all below 125 (its own first branch), the same way as the tangent above.
// Constants and steps of SLEEF's sinf8_u10avx2 (Boost Software License 1.0).
template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline void sinfBelow125(__m256* x) {
    __m256 hi[N], lo[N], sx[N], sy[N];
    __m256i q[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        // x = q pi + t, t as a pair of floats (pi in three parts).
        const __m256 u = _mm256_round_ps(_mm256_mul_ps(x[k], cf(0.31830987334251404f)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        q[k] = _mm256_cvtps_epi32(u);
        const __m256 v = _mm256_fmadd_ps(u, cf(-3.1414794921875f), x[k]);
        const __m256 w = _mm256_mul_ps(u, cf(-0.0001131594181060791f));
        const __m256 s = _mm256_add_ps(v, w);
        const __m256 b = _mm256_sub_ps(s, v);
        const __m256 sl = _mm256_add_ps(_mm256_sub_ps(w, b), _mm256_sub_ps(v, _mm256_sub_ps(s, b)));
        const __m256 z = _mm256_mul_ps(u, cf(-1.984187258941006e-09f));
        hi[k] = _mm256_add_ps(z, s);
        lo[k] = _mm256_add_ps(_mm256_add_ps(z, _mm256_sub_ps(s, hi[k])), sl);
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        // t^2 as a pair.
        sx[k] = _mm256_mul_ps(hi[k], hi[k]);
        sy[k] = _mm256_fmadd_ps(lo[k], _mm256_add_ps(hi[k], hi[k]), _mm256_fmsub_ps(hi[k], hi[k], sx[k]));
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        __m256 u = _mm256_fmadd_ps(sx[k], cf(2.6083159809786594e-06f), cf(-0.00019810690719168633f));
        u = _mm256_fmadd_ps(sx[k], u, cf(0.00833307858556509f));
        const __m256 m = _mm256_mul_ps(sx[k], u);
        const __m256 px = _mm256_add_ps(m, cf(-0.16666659712791443f));
        const __m256 py = _mm256_add_ps(m, _mm256_sub_ps(cf(-0.16666659712791443f), px));
        // 1 + t^2 x p, as a pair, times t.
        const __m256 mx = _mm256_mul_ps(px, sx[k]);
        const __m256 my = _mm256_fmadd_ps(px, sy[k], _mm256_fmadd_ps(sx[k], py, _mm256_fmsub_ps(px, sx[k], mx)));
        const __m256 ax = _mm256_add_ps(mx, cf(1.0f));
        const __m256 ay = _mm256_add_ps(my, _mm256_add_ps(mx, _mm256_sub_ps(cf(1.0f), ax)));
        const __m256 r = _mm256_fmadd_ps(hi[k], ax, _mm256_fmadd_ps(ax, lo[k], _mm256_mul_ps(hi[k], ay)));
        // An odd q flips the sign.
        const __m256i odd = _mm256_sub_epi32(_mm256_setzero_si256(), _mm256_and_si256(q[k], _mm256_set1_epi32(1)));
        const __m256 signed_r = _mm256_xor_ps(r, _mm256_and_ps(_mm256_castsi256_ps(odd), cf(-0.0f)));
        const __m256 negative_zero = _mm256_castsi256_ps(
            _mm256_cmpeq_epi32(_mm256_castps_si256(x[k]), _mm256_set1_epi32(int32_t(0x80000000u))));
        x[k] = _mm256_blendv_ps(signed_r, x[k], negative_zero);
    }
}

__attribute__((target("avx2,fma"))) __m256 sinfLanesAvx2(__m256 x) {
    if (!inFirstBranch(x)) return Sleef_sinf8_u10avx2(x);
    sinfBelow125<1>(&x);
    return x;
}

__attribute__((target("avx2,fma"))) void sinAvx2(const float* x, float* out, uint64_t count) {
    firstBranchArrayAvx2<sinfBelow125<4>, sinfLanesAvx2, Sleef_sinf8_u10avx2>(x, out, count);
}

// The library's tangent for four lanes whose magnitudes are all below 15 (its own first
// branch): the same operations in the same order, inlined so that the calls of a loop
// overlap and the library's test and call are not paid for every vector. Any other
// vector (a larger, infinite or NaN lane) goes to the library. Built without contraction:
// every multiply and add here rounds where the library's do.
// Constants and steps of SLEEF's tand4_u10avx2 (Boost Software License 1.0).
__attribute__((target("avx2,fma"), always_inline)) inline __m256d c(double v) { return _mm256_set1_pd(v); }
__attribute__((target("avx2,fma"), always_inline)) inline __m256d tanBelow15(__m256d x) {
    // x = q pi/2 + r, r as a pair of doubles (hi, lo).
    const __m256d qd = _mm256_round_pd(_mm256_mul_pd(x, c(0.6366197723675814)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m128i q = _mm256_cvtpd_epi32(qd);
    const __m256d s0 = _mm256_fmadd_pd(qd, c(-1.5707963267948966), x);
    const __m256d u = _mm256_mul_pd(qd, c(-6.123233995736766e-17));
    const __m256d xh = _mm256_add_pd(s0, u);
    const __m256d xl = _mm256_add_pd(u, _mm256_sub_pd(s0, xh));
    // Half the angle, its square as a pair, the polynomial and tan(r / 2) as a pair.
    const __m256d sx = _mm256_mul_pd(xh, c(0.5));
    const __m256d sy = _mm256_mul_pd(xl, c(0.5));
    const __m256d tx = _mm256_mul_pd(sx, sx);
    const __m256d ty = _mm256_fmadd_pd(sy, _mm256_add_pd(sx, sx), _mm256_fmsub_pd(sx, sx, tx));
    const __m256d x2 = _mm256_mul_pd(tx, tx);
    const __m256d x4 = _mm256_mul_pd(x2, x2);
    const __m256d p01 = _mm256_fmadd_pd(tx, c(0.00032450988266392763), c(0.0005619219738114324));
    const __m256d p03 =
        _mm256_fmadd_pd(x2, p01, _mm256_fmadd_pd(tx, c(0.0014607815024027845), c(0.0035916115407924995)));
    const __m256d p45 = _mm256_fmadd_pd(tx, c(0.008863268409563113), c(0.021869487281855355));
    const __m256d p47 = _mm256_fmadd_pd(x2, p45, _mm256_fmadd_pd(tx, c(0.05396825399517273), c(0.13333333333305006)));
    const __m256d poly = _mm256_fmadd_pd(tx, _mm256_fmadd_pd(x4, p03, p47), c(0.33333333333333437));
    const __m256d mx = _mm256_mul_pd(sx, tx);
    const __m256d my = _mm256_fmadd_pd(sy, tx, _mm256_fmadd_pd(sx, ty, _mm256_fmsub_pd(tx, sx, mx)));
    const __m256d nx = _mm256_mul_pd(mx, poly);
    const __m256d ny = _mm256_fmadd_pd(poly, my, _mm256_fmsub_pd(poly, mx, nx));
    const __m256d rx = _mm256_add_pd(sx, nx);
    const __m256d ry = _mm256_add_pd(ny, _mm256_add_pd(sy, _mm256_add_pd(nx, _mm256_sub_pd(sx, rx))));
    // tan r = 2t / (1 - t^2), and for odd q -cot r = (t^2 - 1) / 2t, both as pairs.
    const __m256d qx = _mm256_mul_pd(rx, rx);
    const __m256d qy = _mm256_fmadd_pd(ry, _mm256_add_pd(rx, rx), _mm256_fmsub_pd(rx, rx, qx));
    const __m256d dx = _mm256_add_pd(qx, c(-1.0));
    const __m256d dy = _mm256_add_pd(_mm256_add_pd(qx, _mm256_sub_pd(c(-1.0), dx)), qy);
    const __m256d m2rx = _mm256_mul_pd(rx, c(-2.0));
    const __m256d m2ry = _mm256_mul_pd(ry, c(-2.0));
    const __m128i odd = _mm_sub_epi32(_mm_setzero_si128(), _mm_and_si128(q, _mm_set1_epi32(1)));
    const __m256d mask = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(odd));
    const __m256d sign = c(-0.0);
    const __m256d numx = _mm256_blendv_pd(m2rx, _mm256_xor_pd(dx, sign), mask);
    const __m256d numy = _mm256_blendv_pd(m2ry, _mm256_xor_pd(dy, sign), mask);
    const __m256d denx = _mm256_blendv_pd(dx, m2rx, mask);
    const __m256d deny = _mm256_blendv_pd(dy, m2ry, mask);
    const __m256d inv = _mm256_div_pd(c(1.0), denx);
    const __m256d quotient = _mm256_mul_pd(numx, inv);
    const __m256d error = _mm256_fnmadd_pd(inv, deny, _mm256_fnmadd_pd(inv, denx, c(1.0)));
    const __m256d low = _mm256_fmadd_pd(quotient, error, _mm256_fmadd_pd(inv, numy, _mm256_fmsub_pd(inv, numx, quotient)));
    const __m256d result = _mm256_add_pd(quotient, low);
    return _mm256_blendv_pd(result, x, _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_EQ_OQ));  // keeps -0
}

__attribute__((target("avx2,fma"))) __m256d tanLanesAvx2(__m256d x) {
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
    if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(15.0), _CMP_LT_OQ)) == 0xF) return tanBelow15(x);
    return Sleef_tand4_u10avx2(x);
}

__attribute__((target("avx2,fma"))) void tanAvx2(const double* x, double* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(double, 4, _mm256_loadu_pd, _mm256_storeu_pd, tanLanesAvx2, 0.0)
}

__attribute__((target("avx2,fma"))) void exp2Avx2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, Sleef_exp2f8_u10avx2, 0.0f)
}

__attribute__((target("avx2,fma"))) void log10Avx2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, Sleef_log10f8_u10avx2, 1.0f)
}

__attribute__((target("avx2,fma"))) void cosAvx2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 8, _mm256_loadu_ps, _mm256_storeu_ps, Sleef_cosf8_u10avx2, 0.0f)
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

void powPairsSse2(const float* x, const float* y, float* out, uint64_t count) {
    BRAIDWELL_PAIR_LOOP(float, 4, _mm_loadu_ps, _mm_storeu_ps, Sleef_powf4_u10sse2, 1.0f, 1.0f)
}

void tanfSse2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 4, _mm_loadu_ps, _mm_storeu_ps, Sleef_tanf4_u10sse2, 0.0f)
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

void cosSse2(const float* x, float* out, uint64_t count) {
    BRAIDWELL_ARRAY_LOOP(float, 4, _mm_loadu_ps, _mm_storeu_ps, Sleef_cosf4_u10sse2, 0.0f)
}

#else

// Elsewhere the library's portable one-lane functions.
void sinPlain(const float* x, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_sinf_u10(x[i]);
}
void powPlain(const float* x, float y, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_powf_u10(x[i], y);
}
void powPairsPlain(const float* x, const float* y, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_powf_u10(x[i], y[i]);
}
void tanfPlain(const float* x, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_tanf_u10(x[i]);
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
void cosPlain(const float* x, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = Sleef_cosf_u10(x[i]);
}

#endif

#undef BRAIDWELL_ARRAY_LOOP
#undef BRAIDWELL_PAIR_LOOP

struct Variants {
    std::array<Variant, 3> list{};
    size_t count = 0;
};

Variants detectVariants() {
    Variants v;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) v.list[v.count++] = {"avx512f", sinAvx512, powAvx512, tanAvx512, exp2Avx512, log10Avx512, tanfAvx512, powPairsAvx512, cosAvx512};
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        v.list[v.count++] = {"avx2", sinAvx2, powAvx2, tanAvx2, exp2Avx2, log10Avx2, tanfAvx2, powPairsAvx2, cosAvx2};
    }
    v.list[v.count++] = {"sse2", sinSse2, powSse2, tanSse2, exp2Sse2, log10Sse2, tanfSse2, powPairsSse2, cosSse2};
#else
    v.list[v.count++] = {"portable", sinPlain, powPlain, tanPlain, exp2Plain, log10Plain, tanfPlain, powPairsPlain, cosPlain};
#endif
    return v;
}

const Variants variants = detectVariants();

}  // namespace

const Variant& active_variant = variants.list[0];

std::span<const Variant> availableVariants() { return {variants.list.data(), variants.count}; }

}  // namespace graph::vector_math
