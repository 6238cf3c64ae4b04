/*
 * Keeps the block form of a level control in step with its per-frame form. For seven settings, the
 * one test runs applyLevel over part of a 37-frame block and compares every output frame with a
 * product worked out from effective, or from the stored value when no control signal is given.
 * sameSample does the comparing, so the match has to be exact.
 */
#include "graph/mod_param.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace graph {
namespace {

// Comparing bits tells 0 from -0, which == would not, while two NaNs match whatever their payload.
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
        // The ramp runs from -1.2 at frame 0 to 1.2 at frame 36, so frames 3 to 29, the ones
        // processed, see about -1.0 to 0.73.
        control[f] = -1.2f + 2.4f * float(f) / float(n - 1);
        in[f] = f % 5 == 0 ? -0.5f : 0.25f + float(f);
    }
    // The NaN, the infinity and the denormal must sit inside [3, 30), or applyLevel would never
    // meet them.
    control[4] = nan;
    control[9] = std::numeric_limits<float>::infinity();
    in[11] = std::numeric_limits<float>::denorm_min();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t first = 3, end = 30;
        // 7 marks untouched frames: it has to survive below first and from end on.
        std::vector<float> out(n, 7.0f);
        c.param.applyLevel(c.modulated ? control.data() : nullptr, in.data(), out.data(), first, end);
        for (uint64_t f = 0; f < n; ++f) {
            const float expected =
                f < first || f >= end ? 7.0f : (c.modulated ? c.param.effective(control[f]) : c.param.value) * in[f];
            EXPECT_TRUE(sameSample(out[f], expected)) << "frame " << f << ": " << out[f] << " vs " << expected;
        }
    }
}

}  // namespace
}  // namespace graph
