#pragma once
// A parameter's modulation rule worked in double, for the references of the paths that
// run in vector lanes (see reference_render.h for the measure they are held to).
#include <algorithm>
#include <cmath>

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

}  // namespace test_support
