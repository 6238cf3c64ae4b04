// Band filter specifics: the width in octaves and the clearing of runaway history.
#include "graph/nodes/filters/bandpass_filter.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graph/nodes/filters/bandreject_filter.h"
#include "graph/nodes/filters/filter_rig.h"

namespace graph::nodes::filters::bandpass_filter {
namespace {

using namespace test;
using test_support::AudioNodeHarness;

// Half an octave is a factor of the square root of two, so the outer points lie at about 707 and
// 1414 Hz, a ratio of 2 or one full octave. Half power is 10 log10(0.5) = -3.01 dB.
TEST(Bandpass, WidthOneHasUnityAtTheCentreAndHalfPowerHalfAnOctaveEitherSide) {
    ScopedSampleRate rate{44100.0f};
    AudioNodeHarness h;
    const uint16_t src = h.source();
    const uint16_t band = h.addReal(NodeType::BandpassFilter);
    h.connect(src, 0, band, filter_common::input_in);
    // The defaults: 1000 Hz, width 1.0 (one octave between the -3 dB points).
    EXPECT_NEAR(toDb(sinePeak(h, src, band, 1000)), 0.0, 0.1);
    EXPECT_NEAR(toDb(sinePeak(h, src, band, 1000 / std::sqrt(2.0))), -3.01, 0.2);
    EXPECT_NEAR(toDb(sinePeak(h, src, band, 1000 * std::sqrt(2.0))), -3.01, 0.2);
}

// The left input of 2e6 is over the limit and the right input of 0.5 is far below it. After one
// block the left history must read zero while the right still holds its last input, so clearing
// one channel must not touch the other.
TEST(Bandpass, HistoryBeyondAMillionIsClearedAtTheEndOfTheBlock) {
    for (NodeType type : {NodeType::BandpassFilter, NodeType::BandrejectFilter}) {
        AudioNodeHarness h;
        const uint16_t src = h.source();
        const uint16_t band = h.addReal(type);
        h.connect(src, 0, band, filter_common::input_in);
        h.fill(h.audioOut(src), 2e6f, 0.5f);
        h.process(band);
        const Data& data = h.node(band).data<Data>();
        EXPECT_EQ(data.left.x1, 0.0f);
        EXPECT_EQ(data.left.x2, 0.0f);
        EXPECT_EQ(data.right.x1, 0.5f) << "each value is judged on its own";
    }
}

// With b0 at 1 and the other terms at 0 the section reduces to y[n] = x[n], so no infinity or NaN
// from the design reaches the filter's history.
TEST(Bandpass, DegenerateDesignPassesTheSignalThrough) {
    // A width whose warp overflows leaves no usable bandwidth term.
    for (auto design : {designCoefficients, bandreject_filter::designCoefficients}) {
        const effect_common::BiquadCoefficients c = design(1000.0f, 1e4f, 44100.0f);
        EXPECT_EQ(c.b0, 1.0f);
        EXPECT_EQ(c.b1, 0.0f);
        EXPECT_EQ(c.b2, 0.0f);
        EXPECT_EQ(c.a1, 0.0f);
        EXPECT_EQ(c.a2, 0.0f);
    }
}

}  // namespace
}  // namespace graph::nodes::filters::bandpass_filter
