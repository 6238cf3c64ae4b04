#include "graph/core/mod_param.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "support/ulp.h"

namespace graph {
namespace {

bool sameSample(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

TEST(ModParam, ApplyLevelOverAStretchEqualsTheEffectiveValueFrameByFrame) {
    // The block form must give the bits of effective(c) x in on every frame of
    // [first, end) and leave the other frames alone.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        ModParam param;
        bool modulated;
    };
    auto with = [](float value, float min, float max, float skew) { return ModParam::make(value, min, max, skew); };
    const Case cases[] = {
        {"set value, no cable", with(0.8f, 0.0f, 1.5f, 1.0f), false},
        {"linear knob", with(0.8f, 0.0f, 1.5f, 1.0f), true},
        {"bipolar range", with(-0.2f, -1.0f, 1.0f, 1.0f), true},
        {"stored value above the range", with(9.0f, 0.0f, 1.5f, 1.0f), true},
        {"stored NaN", with(nan, 0.0f, 1.5f, 1.0f), true},
        {"empty range", with(0.5f, 0.5f, 0.5f, 1.0f), true},
        {"skewed knob", with(0.3f, 0.0f, 1.0f, 0.25f), true},
    };
    constexpr uint64_t n = 37;
    std::vector<float> control(n), in(n);
    for (uint64_t f = 0; f < n; ++f) {
        control[f] = -1.2f + 2.4f * float(f) / float(n - 1);
        in[f] = f % 5 == 0 ? -0.5f : 0.25f + float(f);
    }
    control[4] = nan;
    control[9] = std::numeric_limits<float>::infinity();
    in[11] = std::numeric_limits<float>::denorm_min();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t first = 3, end = 30;
        std::vector<float> out(n, 7.0f);
        c.param.applyLevel(c.modulated ? control.data() : nullptr, in.data(), out.data(), first, end);
        for (uint64_t f = 0; f < n; ++f) {
            const float expected =
                f < first || f >= end ? 7.0f : (c.modulated ? c.param.effective(control[f]) : c.param.value) * in[f];
            EXPECT_TRUE(sameSample(out[f], expected)) << "frame " << f << ": " << out[f] << " vs " << expected;
        }
    }
}

TEST(ModParam, BlockRuleEqualsTheFrameRuleWithinTwoUlp) {
    // The block form takes the powers of a whole block from the vector math library (or
    // as exact products for whole skews): within 2 ulp of the per-frame rule, and bit for
    // bit on a linear knob, over the controls a cable can carry.
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        ModParam param;
        uint64_t ulps;
    };
    const Case cases[] = {
        {"linear knob", ModParam::make(0.8f, 0.0f, 1.5f, 1.0f), 0},
        {"cutoff, skew 4", ModParam::make(1200.0f, 20.0f, 20000.0f, 4.0f), 2},
        {"rate, skew 2", ModParam::make(1.0f, 0.0001f, 10.0f, 2.0f), 2},
        {"time, skew 3", ModParam::make(0.3f, 0.001f, 10.0f, 3.0f), 2},
        {"skew between whole numbers", ModParam::make(0.3f, 0.0f, 1.0f, 2.5f), 2},
        {"skew below 1", ModParam::make(0.3f, 0.0f, 1.0f, 0.25f), 2},
        {"set value at the bottom", ModParam::make(20.0f, 20.0f, 20000.0f, 4.0f), 2},
        {"stored value above the range", ModParam::make(9.0f, 0.0f, 1.5f, 3.0f), 2},
        {"stored NaN", ModParam::make(nan, 20.0f, 20000.0f, 4.0f), 2},
    };
    const float specials[] = {nan, inf, -inf, 0.0f, -0.0f, 1.0f, -1.0f, 3e38f, -3e38f,
                              std::numeric_limits<float>::denorm_min(), 1e-7f, -1e-7f};
    for (uint64_t frames : {64u, 256u, 1024u}) {
        std::vector<float> control(frames), out(frames);
        for (uint64_t f = 0; f < frames; ++f) {
            control[f] = f < std::size(specials) ? specials[f] : -1.1f + 2.2f * float(f) / float(frames);
        }
        for (const Case& c : cases) {
            c.param.effectiveBlock(control.data(), out.data(), frames);
            for (uint64_t f = 0; f < frames; ++f) {
                const float expected = c.param.effective(control[f]);
                EXPECT_LE(test_support::ulpDistance(out[f], expected), c.ulps)
                    << c.name << ", " << frames << " frames, control " << control[f] << ": " << out[f] << " vs "
                    << expected;
            }
        }
    }
}

TEST(ModParam, WholeSkewsRaiseWithinOneUlpOfPow) {
    // The products in double for skews 2, 3 and 4 are exact before one or two roundings,
    // so they stay within 1 ulp of libm's pow over every position, the ends included.
    std::vector<float> t;
    for (uint32_t i = 0; i <= 100000; ++i) t.push_back(float(i) / 100000.0f);
    t.push_back(std::numeric_limits<float>::denorm_min());
    t.push_back(std::nextafter(1.0f, 0.0f));
    for (float skew : {2.0f, 3.0f, 4.0f}) {
        std::vector<float> raised = t;
        ModParam::raiseBlock(raised.data(), skew, raised.size());
        uint64_t worst = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            worst = std::max(worst, test_support::ulpDistance(raised[i], std::pow(t[i], skew)));
        }
        EXPECT_LE(worst, 1u) << "skew " << skew;
    }
}

}  // namespace
}  // namespace graph
