#include "graph/core/mod_param.h"

#include <algorithm>
#include <cmath>

#include "graph/core/vector_math.h"

namespace graph {

void ModParam::effectiveBlock(const float* control, float* out, uint64_t frames) const {
    const float range = max - min;
    const float n = position();
    if (skew == 1.0f) {
        for (uint64_t f = 0; f < frames; ++f) {
            const float c = control[f] == control[f] ? control[f] : 0.0f;  // NaN: no modulation
            out[f] = min + range * std::clamp(n + c, 0.0f, 1.0f);
        }
        return;
    }
    // The same call as the per-frame rule makes, once: the same bits.
    const float root = std::pow(n, 1.0f / skew);
    for (uint64_t f = 0; f < frames; ++f) {
        const float c = control[f] == control[f] ? control[f] : 0.0f;
        out[f] = std::clamp(root + c, 0.0f, 1.0f);
    }
    raiseBlock(out, skew, frames);
    for (uint64_t f = 0; f < frames; ++f) out[f] = min + range * out[f];
}

void ModParam::raiseBlock(float* t, float skew, uint64_t count) {
    // A float's square has at most 48 significant bits, so it is exact in double; the
    // cube and the fourth power are rounded once there and once more to single.
    if (skew == 2.0f) {
        for (uint64_t i = 0; i < count; ++i) t[i] = float(double(t[i]) * double(t[i]));
    } else if (skew == 3.0f) {
        for (uint64_t i = 0; i < count; ++i) t[i] = float(double(t[i]) * double(t[i]) * double(t[i]));
    } else if (skew == 4.0f) {
        for (uint64_t i = 0; i < count; ++i) {
            const double square = double(t[i]) * double(t[i]);
            t[i] = float(square * square);
        }
    } else {
        vector_math::pow(t, skew, t, count);
    }
}

void ModParam::values(float* out, uint64_t frames) const {
    if (modulated) {
        effectiveBlock(modulation(), out, frames);
    } else {
        std::fill(out, out + frames, setValue());
    }
}

}  // namespace graph
