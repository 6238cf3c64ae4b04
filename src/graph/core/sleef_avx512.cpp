// The library's sixteen-lane functions through arrays (graph/core/sleef_avx.h). This file
// is built for AVX-512, so its calls pass the vectors as the library reads them; only
// clang's builds call it, and only on a processor that has it.
#include "graph/core/sleef_avx.h"

#include <sleef.h>

namespace graph::sleef_avx {

void sinf16(const float* x, float* out) { _mm512_storeu_ps(out, Sleef_sinf16_u10avx512f(_mm512_loadu_ps(x))); }
void cosf16(const float* x, float* out) { _mm512_storeu_ps(out, Sleef_cosf16_u10avx512f(_mm512_loadu_ps(x))); }
void tanf16(const float* x, float* out) { _mm512_storeu_ps(out, Sleef_tanf16_u10avx512f(_mm512_loadu_ps(x))); }
void exp2f16(const float* x, float* out) { _mm512_storeu_ps(out, Sleef_exp2f16_u10avx512f(_mm512_loadu_ps(x))); }
void log10f16(const float* x, float* out) { _mm512_storeu_ps(out, Sleef_log10f16_u10avx512f(_mm512_loadu_ps(x))); }
void powf16(const float* x, const float* y, float* out) {
    _mm512_storeu_ps(out, Sleef_powf16_u10avx512f(_mm512_loadu_ps(x), _mm512_loadu_ps(y)));
}
void tand8(const double* x, double* out) { _mm512_storeu_pd(out, Sleef_tand8_u10avx512f(_mm512_loadu_pd(x))); }

}  // namespace graph::sleef_avx
