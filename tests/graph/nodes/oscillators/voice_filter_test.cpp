// The voice filter run in vector lanes, at every lane count the instruments use, against
// the state-variable filter in double precision: sixteen voices, each with its own
// cutoff (up to 0.49 of the rate) and Q swept over ten seconds of a full-scale input.
#include "graph/nodes/oscillators/voice_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "support/reference_render.h"

// Vectors of 8 and 16 lanes are passed between these tests' own functions.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace graph::nodes::oscillators::voice_filter {
namespace {

using test_support::Deviation;
using test_support::ReferenceSvf;

constexpr int voices = 16;
constexpr float rate = 48000.0f;

// One lane count's sections over sixteen voices.
template <int Width>
struct LaneRun {
    static constexpr int groups = voices / Width;
    StateLanes<Width> state[groups] = {};
    float y[voices];

    void frame(Shape shape, const float* g, const float* q, const float* x) {
        using V = typename lanes::LaneVector<Width>::type;
        for (int k = 0; k < groups; ++k) {
            const V damping = lanes::broadcast<Width>(1.0f) / lanes::loadLanes<Width>(q + k * Width);
            const SectionLanes<Width> s = designLanes<Width>(shape, lanes::loadLanes<Width>(g + k * Width), damping);
            lanes::storeLanes<Width>(y + k * Width,
                                     stepLanes<Width>(s, state[k], lanes::loadLanes<Width>(x + k * Width)));
        }
    }
};

TEST(VoiceFilter, LanesFollowTheDoublePrecisionFilterAtEveryLaneCount) {
    struct Case {
        const char* name;
        Shape shape;
        ReferenceSvf::Shape reference;
    } cases[] = {{"lowpass", Shape::lowpass, ReferenceSvf::Shape::lowpass},
                 {"highpass", Shape::highpass, ReferenceSvf::Shape::highpass},
                 {"bandpass", Shape::bandpass, ReferenceSvf::Shape::bandpass}};
    for (const Case& c : cases) {
        LaneRun<4> four;
        LaneRun<8> eight;
        LaneRun<16> sixteen;
        ReferenceSvf reference[voices];
        Deviation deviation[3];
        float cutoff[voices], q[voices], x[voices], g[voices];
        const uint64_t frames = uint64_t(10 * rate);
        for (uint64_t f = 0; f < frames; ++f) {
            const double t = double(f) / rate;
            for (int v = 0; v < voices; ++v) {
                // A different sweep in every lane, each reaching 20 Hz and 0.49 of the rate.
                cutoff[v] = float(test_support::sweep(t, 1.5 + 0.25 * v, 20.0, 0.49 * rate, 4.0, v / 16.0));
                q[v] = float(test_support::sweep(t, 2.3 + 0.1 * v, 0.1, 10.0, 1.0, v / 7.0));
                // A saw of its own pitch and a touch of 3.5 kHz: full scale, rich at the top.
                const double cycles = t * (55.0 * (v + 1));
                x[v] = float(0.9 * (2 * (cycles - std::floor(cycles)) - 1) + 0.1 * std::sin(2 * M_PI * 3520.0 * t));
            }
            prewarp(cutoff, rate, g, voices);
            four.frame(c.shape, g, q, x);
            eight.frame(c.shape, g, q, x);
            sixteen.frame(c.shape, g, q, x);
            for (int v = 0; v < voices; ++v) {
                const double want = reference[v].step(c.reference, cutoff[v], q[v], rate, x[v]);
                deviation[0].add(four.y[v], want);
                deviation[1].add(eight.y[v], want);
                deviation[2].add(sixteen.y[v], want);
            }
        }
        for (int w = 0; w < 3; ++w) {
            const std::string what =
                std::string(c.name) + " at " + std::to_string(4 << w) + " lanes: " + deviation[w].describe();
            EXPECT_LT(deviation[w].largest, test_support::reference_largest) << what;
            EXPECT_LT(deviation[w].rms(), test_support::reference_rms) << what;
            std::printf("%s\n", what.c_str());
        }
    }
}

// A non-finite input clears only its own lane; the others run on.
TEST(VoiceFilter, ANonFiniteLaneClearsOnlyItself) {
    StateLanes<8> st{};
    float g[8], x[8], y[8];
    for (int v = 0; v < 8; ++v) g[v] = std::tan(3.1415927f * 1000.0f / rate);
    const SectionLanes<8> s = designLanes<8>(Shape::lowpass, lanes::loadLanes<8>(g), lanes::broadcast<8>(1.0f));
    for (int v = 0; v < 8; ++v) x[v] = 0.5f;
    for (int f = 0; f < 10; ++f) stepLanes<8>(s, st, lanes::loadLanes<8>(x));
    x[3] = NAN;
    lanes::storeLanes<8>(y, stepLanes<8>(s, st, lanes::loadLanes<8>(x)));
    EXPECT_EQ(y[3], 0.0f);
    EXPECT_GT(y[2], 0.0f);
    float band[8];
    lanes::storeLanes<8>(band, st.band);
    EXPECT_EQ(band[3], 0.0f);
    EXPECT_NE(band[4], 0.0f);
}

}  // namespace
}  // namespace graph::nodes::oscillators::voice_filter
