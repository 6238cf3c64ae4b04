#pragma once
// Scalar double-precision references for the paths that run in vector lanes: a
// parameter's modulation rule worked in double, and the largest and RMS differences of
// a render from its reference.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "graph/core/mod_param.h"

namespace test_support {

// The effective value of `p` for control sample `c`, every step in double: the set
// value's position, its root, the clamp, the power and the range.
inline double effectiveReference(const graph::ModParam& p, double c) {
    if (c != c) c = 0;
    const double low = p.min, range = double(p.max) - double(p.min);
    double n = range != 0 ? (double(p.value) - low) / range : 0.0;
    n = n == n ? std::clamp(n, 0.0, 1.0) : 0.0;
    const double skew = p.skew;
    const double e = skew == 1 ? std::clamp(n + c, 0.0, 1.0)
                               : std::pow(std::clamp(std::pow(n, 1.0 / skew) + c, 0.0, 1.0), skew);
    return low + range * e;
}

// A render's distance from its reference, sample by sample.
struct Difference {
    double worst = 0, sum_squares = 0;
    uint64_t count = 0, worst_at = 0;

    void add(double got, double expected) {
        const double d = std::abs(got - expected);
        if (!(d <= worst)) {  // a NaN counts as the worst
            worst = d;
            worst_at = count;
        }
        sum_squares += d * d;
        ++count;
    }
    double rms() const { return count ? std::sqrt(sum_squares / double(count)) : 0.0; }
};

}  // namespace test_support
