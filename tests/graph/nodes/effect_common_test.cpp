// What the effect nodes share: level floors, cached smoothing coefficients and the
// note values of tempo-synced effects.
#include "graph/nodes/effect_common.h"

#include <gtest/gtest.h>

#include <cmath>

namespace graph::nodes::effect_common {
namespace {

TEST(EffectLevels, DecibelsOfPeaksAndMeanSquaresWithTheirFloors) {
    EXPECT_FLOAT_EQ(peakToDb(1.0f), 0.0f);
    EXPECT_NEAR(peakToDb(0.1f), -20.0f, 1e-5f);
    EXPECT_NEAR(peakToDb(1e-10f), -200.0f, 1e-3f);
    EXPECT_EQ(peakToDb(9e-11f), -200.0f);
    EXPECT_EQ(peakToDb(0.0f), -200.0f);
    EXPECT_NEAR(meanSquareToDb(0.01f), -20.0f, 1e-5f);
    EXPECT_EQ(meanSquareToDb(1e-21f), -200.0f);
}

TEST(EffectSmoothing, CoefficientIsRecomputedOnlyWhenTheTimeOrRateChanges) {
    SmoothingCoefficient cache;
    EXPECT_FLOAT_EQ(cache.get(0.01f, 44100.0f), std::exp(-1.0f / 441.0f));
    cache.coefficient = 0.5f;  // a stale value shows whether it was recomputed
    EXPECT_EQ(cache.get(0.01f, 44100.0f), 0.5f);
    EXPECT_FLOAT_EQ(cache.get(0.02f, 44100.0f), std::exp(-1.0f / 882.0f));
    EXPECT_FLOAT_EQ(cache.get(0.02f, 48000.0f), std::exp(-1.0f / 960.0f));
    // After one time constant a step has covered 1 - 1/e of the way.
    float s = 0;
    const float c = onePoleCoefficient(0.01f, 44100.0f);
    for (int i = 0; i < 441; ++i) s = smoothToward(s, 1.0f, c);
    EXPECT_NEAR(s, 1.0f - std::exp(-1.0f), 1e-3f);
}

TEST(EffectNoteValues, LabelsAreLongestFirstAndLastTheirLengthInBeats) {
    struct Case {
        std::string_view label;
        float seconds_at_120;
    };
    const Case expected[] = {
        {"1/1", 2.0f},    {"1/2", 1.0f},         {"1/2.", 1.5f},          {"1/2T", 2.0f / 3.0f}, {"1/4", 0.5f},
        {"1/4.", 0.75f},  {"1/4T", 1.0f / 3.0f}, {"1/8", 0.25f},          {"1/8.", 0.375f},      {"1/8T", 1.0f / 6.0f},
        {"1/16", 0.125f}, {"1/16.", 0.1875f},    {"1/16T", 1.0f / 12.0f},
    };
    ASSERT_EQ(note_value_count, std::size(expected));
    for (size_t i = 0; i < note_value_count; ++i) {
        EXPECT_EQ(note_values[i].label, expected[i].label);
        EXPECT_FLOAT_EQ(beatsToSeconds(note_values[i].beats, 120.0f), expected[i].seconds_at_120) << expected[i].label;
    }
}

}  // namespace
}  // namespace graph::nodes::effect_common
