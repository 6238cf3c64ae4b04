#include "graph/core/vector_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <cstring>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include "graph/core/sleef_avx.h"

#include "support/ulp.h"

namespace graph::vector_math {
namespace {

using test_support::ulpDistance;

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr double inf_d = std::numeric_limits<double>::infinity();

// The lengths blocks come in, and lengths that leave a few elements past the last whole
// vector of every width.
constexpr uint64_t lengths[] = {64, 256, 1024, 1, 5, 17, 1023};

// `specials` first, then `sweep(i)` for the rest of the length.
template <typename T, typename F>
std::vector<T> inputs(const std::vector<T>& specials, F sweep, uint64_t length) {
    std::vector<T> x(length);
    for (uint64_t i = 0; i < length; ++i) x[i] = i < specials.size() ? specials[i] : sweep(i);
    return x;
}

// Runs `fn` over every length and checks each element against `scalar` within `ulps`;
// an element placed last (in a vector's tail) must give what it gives in a whole vector.
template <typename T, typename Fn, typename Scalar>
void expectNearScalar(const std::string& name, const std::vector<T>& x, Fn fn, Scalar scalar, uint64_t ulps) {
    std::vector<T> out(x.size());
    fn(x.data(), out.data(), x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        const T expected = scalar(x[i]);
        EXPECT_LE(ulpDistance(out[i], expected), ulps)
            << name << " at " << x[i] << " (element " << i << " of " << x.size() << "): got " << out[i]
            << ", libm " << expected;
    }
    if (x.size() > 1) {
        const T last = x.back();
        T alone = 0;
        fn(&last, &alone, 1);
        EXPECT_TRUE(ulpDistance(alone, out.back()) == 0) << name << ": the tail differs from a whole vector";
    }
}

TEST(VectorMath, TheVariantInUseIsTheFirstListed) {
    const auto variants = availableVariants();
    ASSERT_FALSE(variants.empty());
    EXPECT_EQ(&variants.front(), &active_variant);
}

TEST(VectorMath, SineIsWithinTwoUlpOfLibmInEveryVariant) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    const std::vector<float> specials = {0.0f,    -0.0f,     inf,       -inf,  nan,        denormal, -denormal,
                                         1e-30f,  6.2831855f, 3.1415927f, 1e6f, -1e6f,     1e30f,    -3e38f,
                                         1.5707964f, 100.0f, 0.5f};
    for (const Variant& v : availableVariants()) {
        for (uint64_t length : lengths) {
            // Two turns of the phases an oscillator takes, then the specials' neighbours.
            const auto x = inputs<float>(specials, [&](uint64_t i) { return 6.2831855f * 2.0f * float(i) / float(length); },
                                         length);
            expectNearScalar<float>(std::string(v.name) + " sin", x, v.sin_f32, [](float a) { return std::sin(a); }, 2);
        }
    }
}

TEST(VectorMath, PowerIsWithinTwoUlpOfLibmInEveryVariant) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    const std::vector<float> bases = {0.0f, -0.0f, 1.0f, inf, nan, denormal, 1e-30f, -2.0f, -0.5f, 2.0f, 1e20f, 0.999f};
    const float exponents[] = {4.0f, 2.0f, 3.0f, 0.25f, 1.0f / 3.0f, 2.5f, 1.0f, 0.0f, -1.5f, nan, inf};
    for (const Variant& v : availableVariants()) {
        for (float y : exponents) {
            for (uint64_t length : lengths) {
                // The knob positions a modulated parameter raises, 0 to 1.
                const auto x = inputs<float>(bases, [&](uint64_t i) { return float(i) / float(length); }, length);
                auto fn = [&](const float* in, float* out, uint64_t n) { v.pow_f32(in, y, out, n); };
                expectNearScalar<float>(std::string(v.name) + " pow y=" + std::to_string(y), x, fn,
                                        [y](float a) { return std::pow(a, y); }, 2);
            }
        }
    }
}

TEST(VectorMath, TangentIsWithinTwoUlpOfLibmInEveryVariant) {
    const double half_pi = std::numbers::pi / 2;
    const std::vector<double> specials = {0.0,  -0.0, inf_d, -inf_d, std::numeric_limits<double>::quiet_NaN(),
                                          4.9e-324, half_pi, -half_pi, std::nextafter(half_pi, 0.0), 1e15, 1e300,
                                          -1e-300, 0.49 * std::numbers::pi, 3.0};
    for (const Variant& v : availableVariants()) {
        for (uint64_t length : lengths) {
            // pi x cutoff / rate over the whole range a filter allows: 5 Hz to 0.49 of the rate.
            const auto x = inputs<double>(
                specials, [&](uint64_t i) { return std::numbers::pi * (5.0 + 21604.0 * double(i) / double(length)) / 44100.0; },
                length);
            expectNearScalar<double>(std::string(v.name) + " tan", x, v.tan_f64, [](double a) { return std::tan(a); }, 2);
        }
    }
}

// The single-precision tangent of the voice filters' design: pi x cutoff / rate up to
// 0.49 of the rate, and the specials.
TEST(VectorMath, SinglePrecisionTangentIsWithinTwoUlpOfLibmInEveryVariant) {
    const std::vector<float> specials = {0.0f, -0.0f, inf, -inf, nan, 1e-30f, 1.5707964f, -1.5707964f, 1e6f, 3.0f};
    for (const Variant& v : availableVariants()) {
        for (uint64_t length : lengths) {
            const auto x = inputs<float>(
                specials, [&](uint64_t i) { return 3.1415927f * (5.0f + 21604.0f * float(i) / float(length)) / 44100.0f; },
                length);
            expectNearScalar<float>(std::string(v.name) + " tanf", x, v.tan_f32, [](float a) { return std::tan(a); }, 2);
        }
    }
}

// Powers with an exponent per element: the envelope curves' 3^-c, 1/3 to 3.
TEST(VectorMath, ElementwisePowerIsWithinTwoUlpOfLibmInEveryVariant) {
    const std::vector<float> bases = {0.0f, 1.0f, 0.5f, inf, nan, 1e-30f, 0.999f, 2.0f};
    for (const Variant& v : availableVariants()) {
        for (uint64_t length : lengths) {
            const auto x = inputs<float>(bases, [&](uint64_t i) { return float(i) / float(length); }, length);
            std::vector<float> y(x.size());
            for (size_t i = 0; i < y.size(); ++i) y[i] = std::pow(3.0f, 1.0f - 2.0f * float(i % 17) / 16.0f);
            std::vector<float> ours(x.size());
            v.pow_pairs_f32(x.data(), y.data(), ours.data(), x.size());
            for (size_t i = 0; i < x.size(); ++i) {
                const float want = std::pow(x[i], y[i]);
                if (std::isnan(want)) {
                    EXPECT_TRUE(std::isnan(ours[i])) << v.name << " pow(" << x[i] << ", " << y[i] << ")";
                } else {
                    EXPECT_LE(ulpDistance(ours[i], want), 2u) << v.name << " pow(" << x[i] << ", " << y[i] << ")";
                }
            }
        }
    }
}

// The cosine of the spectral bins' phases, within half a turn either way, and the specials.
TEST(VectorMath, SinglePrecisionCosineIsWithinTwoUlpOfLibmInEveryVariant) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    const std::vector<float> specials = {0.0f, -0.0f, inf, -inf, nan, denormal, -1e-30f, 1.5707964f, 3.1415927f,
                                         -3.1415927f, 1e6f, 3e38f, 0.5f};
    for (const Variant& v : availableVariants()) {
        for (uint64_t length : lengths) {
            const auto x = inputs<float>(specials, [&](uint64_t i) { return 6.2831855f * (float(i) / float(length) - 0.5f); },
                                         length);
            expectNearScalar<float>(std::string(v.name) + " cos", x, v.cos_f32, [](float a) { return std::cos(a); }, 2);
        }
    }
}

#if defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
__attribute__((target("avx2,fma"))) void libraryTangent(const double* x, double* out) {
    _mm256_storeu_pd(out, Sleef_tand4_u10avx2(_mm256_loadu_pd(x)));
}
#pragma GCC diagnostic pop

// The AVX2 variant works the library's tangent out in place for lanes below 15: it must
// give the library's own bits, there and around the edge where it hands over.
TEST(VectorMath, TheAvx2TangentGivesTheLibrarysBits) {
    const Variant* avx2 = nullptr;
    for (const Variant& v : availableVariants()) {
        if (std::string(v.name) == "avx2") avx2 = &v;
    }
    if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 here";
    std::vector<double> x = {0.0, -0.0, 4.9e-324, -1e-300, 14.999999999999998, 15.0, -15.0, 1e15, inf_d, -inf_d,
                             std::numeric_limits<double>::quiet_NaN(), std::numbers::pi / 2, -std::numbers::pi / 4,
                             std::numbers::pi / 4, 3 * std::numbers::pi / 4, 0.49 * std::numbers::pi};
    std::mt19937_64 draw(7);
    std::uniform_real_distribution<double> filter(3.5e-4, 1.5394), wide(-15.5, 15.5);
    while (x.size() < 400000) x.push_back(x.size() % 2 ? filter(draw) : wide(draw));
    std::vector<double> ours(x.size()), theirs(x.size());
    avx2->tan_f64(x.data(), ours.data(), x.size());
    int differing = 0;
    for (size_t i = 0; i + 4 <= x.size(); i += 4) {
        libraryTangent(&x[i], &theirs[i]);
        for (size_t k = i; k < i + 4; ++k) {
            if (std::memcmp(&ours[k], &theirs[k], sizeof(double)) != 0 && ++differing <= 5) {
                ADD_FAILURE() << "tan(" << x[k] << "): " << ours[k] << ", the library " << theirs[k];
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

__attribute__((target("avx2,fma"))) void librarySingleTangent(const float* x, float* out) {
    _mm256_storeu_ps(out, Sleef_tanf8_u10avx2(_mm256_loadu_ps(x)));
}
__attribute__((target("avx2,fma"))) void librarySine(const float* x, float* out) {
    _mm256_storeu_ps(out, Sleef_sinf8_u10avx2(_mm256_loadu_ps(x)));
}

// The same for the single-precision sine and tangent, worked out in place for lanes below
// 125: the filters' and oscillators' range (0 to 1.6, and beyond) densely, every quadrant
// up to the edge, and vectors that mix in-range lanes with ones the library must take.
TEST(VectorMath, TheAvx2SinglePrecisionSineAndTangentGiveTheLibrarysBits) {
    const Variant* avx2 = nullptr;
    for (const Variant& v : availableVariants()) {
        if (std::string(v.name) == "avx2") avx2 = &v;
    }
    if (avx2 == nullptr) GTEST_SKIP() << "no AVX2 here";
    std::vector<float> x = {0.0f, -0.0f, 1e-45f, -1e-38f, 124.99999f, 125.0f, -125.0f, 1e6f, inf, -inf, nan,
                            1.5707964f, -0.7853982f, 0.7853982f, 2.3561945f, 1.5393804f, 3.1415927f, 6.2831855f};
    // Every 997th float from 0 to 1.6, both signs.
    uint32_t bits = 0;
    for (float f = 0; f < 1.6f; bits += 997) {
        std::memcpy(&f, &bits, sizeof f);
        x.push_back(f);
        x.push_back(-f);
    }
    std::mt19937_64 draw(11);
    std::uniform_real_distribution<float> wide(-126.0f, 126.0f);
    for (int k = 0; k < 400000; ++k) x.push_back(wide(draw));
    while (x.size() % 8) x.push_back(0.5f);
    struct Case {
        const char* name;
        void (*ours)(const float*, float*, uint64_t);
        void (*library)(const float*, float*);
    };
    for (const Case& c : {Case{"tanf", avx2->tan_f32, librarySingleTangent}, Case{"sinf", avx2->sin_f32, librarySine}}) {
        std::vector<float> ours(x.size()), theirs(x.size());
        c.ours(x.data(), ours.data(), x.size());
        int differing = 0;
        for (size_t i = 0; i + 8 <= x.size(); i += 8) {
            c.library(&x[i], &theirs[i]);
            for (size_t k = i; k < i + 8; ++k) {
                if (std::memcmp(&ours[k], &theirs[k], sizeof(float)) != 0 && ++differing <= 5) {
                    ADD_FAILURE() << c.name << "(" << x[k] << "): " << ours[k] << ", the library " << theirs[k];
                }
            }
        }
        EXPECT_EQ(differing, 0) << c.name;
    }
}
#endif

TEST(VectorMath, PowersOfTwoAndDecimalLogarithmsAreWithinTwoUlpOfLibmInEveryVariant) {
    const float denormal = std::numeric_limits<float>::denorm_min();
    const std::vector<float> exponents = {0.0f, -0.0f, inf, -inf, nan, 1.0f, -1.0f, 127.0f, 128.0f, -149.0f, -150.0f,
                                          1e-30f, 0.5f, 9.6f};
    const std::vector<float> arguments = {1.0f, 0.0f, -0.0f, inf, -inf, nan, -1.0f, denormal, 1e-12f, 10.0f, 1e30f,
                                          3.4e38f, 0.1f};
    for (const Variant& v : availableVariants()) {
        for (uint64_t length : lengths) {
            // Gains in dB x 0.1660964 (-200 dB to +60 dB), and levels from -240 dB to 0 dB.
            const auto e = inputs<float>(exponents, [&](uint64_t i) { return (-200.0f + 260.0f * float(i) / float(length)) * 0.1660964f; },
                                         length);
            expectNearScalar<float>(std::string(v.name) + " exp2", e, v.exp2_f32, [](float a) { return std::exp2(a); }, 2);
            const auto l = inputs<float>(arguments, [&](uint64_t i) { return std::pow(10.0f, -24.0f * float(i) / float(length)); },
                                         length);
            expectNearScalar<float>(std::string(v.name) + " log10", l, v.log10_f32, [](float a) { return std::log10(a); },
                                    2);
        }
    }
}

}  // namespace
}  // namespace graph::vector_math
