// The library's eight-lane functions through arrays (graph/core/sleef_avx.h). This file is
// built for AVX2 and FMA, so its calls pass the vectors as the library reads them; only
// clang's builds call it, and only on a processor that has both.
#include "graph/core/sleef_avx.h"

#include <sleef.h>

namespace graph::sleef_avx {

void sinf8(const float* x, float* out) { _mm256_storeu_ps(out, Sleef_sinf8_u10avx2(_mm256_loadu_ps(x))); }
void cosf8(const float* x, float* out) { _mm256_storeu_ps(out, Sleef_cosf8_u10avx2(_mm256_loadu_ps(x))); }
void tanf8(const float* x, float* out) { _mm256_storeu_ps(out, Sleef_tanf8_u10avx2(_mm256_loadu_ps(x))); }
void tanhf8(const float* x, float* out) { _mm256_storeu_ps(out, Sleef_tanhf8_u10avx2(_mm256_loadu_ps(x))); }
void exp2f8(const float* x, float* out) { _mm256_storeu_ps(out, Sleef_exp2f8_u10avx2(_mm256_loadu_ps(x))); }
void log10f8(const float* x, float* out) { _mm256_storeu_ps(out, Sleef_log10f8_u10avx2(_mm256_loadu_ps(x))); }
void powf8(const float* x, const float* y, float* out) {
    _mm256_storeu_ps(out, Sleef_powf8_u10avx2(_mm256_loadu_ps(x), _mm256_loadu_ps(y)));
}
void tand4(const double* x, double* out) { _mm256_storeu_pd(out, Sleef_tand4_u10avx2(_mm256_loadu_pd(x))); }
void sincosf8(const float* x, float* sines, float* cosines) {
    const Sleef___m256_2 r = Sleef_sincosf8_u10avx2(_mm256_loadu_ps(x));
    _mm256_storeu_ps(sines, r.x);
    _mm256_storeu_ps(cosines, r.y);
}

}  // namespace graph::sleef_avx
