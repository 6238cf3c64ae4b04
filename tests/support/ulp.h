#pragma once
// Distances in units in the last place, for tests that compare a vectorised result with
// the scalar formula it stands for.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace test_support {

// How many representable values lie between a and b (0 when equal); NaN is only as
// near as NaN (distance 0 from NaN, the largest distance from anything else), zeros
// of either sign count as equal.
inline uint64_t ulpDistance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    auto ordered = [](float x) {
        const int64_t bits = std::bit_cast<int32_t>(x);
        return bits < 0 ? int64_t(INT32_MIN) - bits : bits;
    };
    const int64_t d = ordered(a) - ordered(b);
    return uint64_t(d < 0 ? -d : d);
}

inline uint64_t ulpDistance(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) ? 0 : UINT64_MAX;
    auto ordered = [](double x) {
        const int64_t bits = std::bit_cast<int64_t>(x);
        // Negative values count down from zero; the subtraction cannot overflow for them.
        return bits < 0 ? std::numeric_limits<int64_t>::min() - bits : bits;
    };
    const int64_t oa = ordered(a), ob = ordered(b);
    return oa > ob ? uint64_t(oa) - uint64_t(ob) : uint64_t(ob) - uint64_t(oa);
}

}  // namespace test_support
