// The Chorus and the Flanger driven block by block: their fixed-delay forms against the
// formulas, the stereo offset of the modulation, and the limits of the flanger's sweep.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "graph/nodes/audio_effects_general/chorus.h"
#include "graph/nodes/audio_effects_general/flanger.h"
#include "graph/nodes/filters/filter_rig.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::audio_effects_general {
namespace {

using filters::test::Noise;
using filters::test::ScopedSampleRate;
using test_support::AudioNodeHarness;

struct Stereo {
    std::vector<float> left, right;
};

struct Rig {
    AudioNodeHarness h;
    uint16_t src = h.source();
    uint16_t node;
    explicit Rig(NodeType type) : node(h.addReal(type)) { h.connect(src, 0, node, 0); }
    template <typename S>
    S& state() { return h.node(node).data<S>(); }
    // Runs whole blocks of `input(n)` (both channels) until `frames`.
    template <typename F>
    Stereo run(uint64_t frames, F input) {
        Stereo out;
        for (uint64_t n0 = 0; n0 < frames; n0 += blockLength()) {
            const AudioBuffer in = h.audioOut(src);
            for (uint64_t f = 0; f < blockLength(); ++f) in.left[f] = in.right[f] = input(n0 + f);
            h.process(node);
            const AudioBuffer o = h.audioOut(node);
            out.left.insert(out.left.end(), o.left, o.left + blockLength());
            out.right.insert(out.right.end(), o.right, o.right + blockLength());
        }
        return out;
    }
};

std::vector<float> noiseSignal(size_t frames) {
    Noise noise;
    std::vector<float> x(frames);
    for (float& v : x) v = noise.next();
    return x;
}

// --- Chorus ---------------------------------------------------------------------------

TEST(Chorus, WithoutDepthOrFeedbackEachChannelIsTheDryPlusTwiceTheDelayedOverThree) {
    // A = delay x rate / 1000 frames, interpolated when fractional.
    for (float delay_ms : {8.0f, 1.0f, 30.0f, 7.3f}) {
        SCOPED_TRACE(delay_ms);
        ScopedSampleRate rate{44100};
        Rig rig(NodeType::Chorus);
        chorus::Data& d = rig.state<chorus::State>().data;
        d.mix.value = 1;
        d.depth.value = 0;
        d.feedback.value = 0;
        d.delay.value = delay_ms;
        const auto x = noiseSignal(20 * blockLength());
        const Stereo out = rig.run(x.size(), [&](uint64_t n) { return x[n]; });
        const double a = double(delay_ms) * 44100 / 1000;
        const auto k = uint64_t(std::floor(a));
        const double frac = a - double(k);
        for (size_t n = k + 1; n < x.size(); ++n) {
            const double delayed = x[n - k] + frac * (x[n - k - 1] - x[n - k]);
            ASSERT_NEAR(out.left[n], (x[n] + 2 * delayed) / 3, 1e-4) << "frame " << n;
            ASSERT_EQ(out.right[n], out.left[n]);
        }
    }
}

TEST(Chorus, TheWidthShiftsTheRightModulationByThatPartOfHalfACycle) {
    // Width 0: both channels alike. Width w: the right channel of one node equals the
    // left channel of another whose voices start w x pi later.
    const auto x = noiseSignal(40 * blockLength());
    for (float width : {0.0f, 1.0f, 0.4f}) {
        SCOPED_TRACE(width);
        Rig wide(NodeType::Chorus), shifted(NodeType::Chorus);
        for (Rig* rig : {&wide, &shifted}) {
            chorus::Data& d = rig->state<chorus::State>().data;
            d.depth.value = 1;
            d.rate.value = 5;
            d.stereo_width.value = rig == &wide ? width : 0;
        }
        for (chorus::Voice& v : shifted.state<chorus::State>().left.voices) v.phase = width * std::numbers::pi_v<float>;
        const Stereo a = wide.run(x.size(), [&](uint64_t n) { return x[n]; });
        const Stereo b = shifted.run(x.size(), [&](uint64_t n) { return x[n]; });
        float difference = 0;
        for (size_t n = 0; n < x.size(); ++n) difference = std::max(difference, std::abs(a.right[n] - b.left[n]));
        EXPECT_LT(difference, 1e-2f) << "phases rounded apart, not a different shift";
        if (width == 0) {
            EXPECT_EQ(a.right, a.left);
        }
    }
}

TEST(Chorus, TheLongestSettingsStayInsideTheLine) {
    ScopedSampleRate rate{96000};  // 1.5 x 30 ms = 4,320 frames
    Rig rig(NodeType::Chorus);
    chorus::Data& d = rig.state<chorus::State>().data;
    d.delay.value = 30;
    d.depth.value = 1;
    d.feedback.value = 0.8f;
    d.rate.value = 5;
    const auto x = noiseSignal(100 * blockLength());
    const Stereo out = rig.run(x.size(), [&](uint64_t n) { return x[n]; });
    for (float v : out.left) ASSERT_LT(std::abs(v), 10.0f);
}

// --- Flanger --------------------------------------------------------------------------

flanger::Data& flangerData(Rig& rig) { return rig.state<flanger::State>().data; }

TEST(Flanger, WithoutDepthItIsACombAtTheOffsetWhoseEchoesFollowTheTypesFeedbackSign) {
    // 1 ms at 48 kHz: 48 frames. The feedback is the previous frame's tap, so after the
    // first echo at 48 frames they come every 49, each c times the one before.
    using flanger::FlangerType;
    struct Case {
        FlangerType type;
        float feedback;
        float c;  // the feedback coefficient the type makes of it
    };
    const Case cases[] = {
        {FlangerType::Classic, 0.6f, 0.6f},
        {FlangerType::Negative, 0.6f, -0.6f},
        {FlangerType::Through_Zero, 0.6f, 0.6f},  // with no depth, the same as Classic
        {FlangerType::Negative, -0.9f, 0.9f},
        {FlangerType(7), 0.5f, 0.5f},  // a damaged saved type plays as Classic
        {FlangerType::Classic, 3.0f, 0.95f},  // a saved feedback beyond the range
    };
    ScopedSampleRate rate{48000};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.type) << ", feedback " << c.feedback);
        Rig rig(NodeType::Flanger);
        flanger::Data& d = flangerData(rig);
        d.flanger_type = c.type;
        d.depth.value = 0;
        d.mix.value = 1;
        d.feedback.value = c.feedback;
        const Stereo out = rig.run(1024, [](uint64_t n) { return n == 0 ? 1.0f : 0.0f; });
        float amplitude = 1;
        uint64_t next = 48;
        for (uint64_t n = 0; n < 1000; ++n) {
            float expected = 0;
            if (n == next) {
                expected = amplitude;
                amplitude *= c.c;
                next += 49;
            }
            ASSERT_NEAR(out.left[n], expected, 1e-4f) << "frame " << n;
            ASSERT_EQ(out.right[n], out.left[n]);
        }
    }
}

TEST(Flanger, TheSweepStaysBelowTwentyMillisecondsAndTheRightLfoFollowsByHalfTheWidth) {
    // With the left LFO at its peak the delay is offset + sweep x depth; the right LFO,
    // half a cycle later at width 1, is at its trough: the offset alone.
    struct Case {
        float offset_ms;
        double peak_ms;
    };
    const Case cases[] = {{10, 19.5}, {1, 1.95}, {5, 9.75}};
    constexpr double fs = 44100;
    ScopedSampleRate rate{float(fs)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.offset_ms);
        Rig rig(NodeType::Flanger);
        flanger::Data& d = flangerData(rig);
        d.delay_offset.value = c.offset_ms;
        d.depth.value = 1;
        d.feedback.value = 0;
        d.mix.value = 1;
        d.stereo_width.value = 1;
        d.rate.value = 0.05f;  // slowest, so the delay hardly moves around the peak
        const double peak = c.peak_ms * fs / 1000;
        rig.state<flanger::State>().lfo_phase = float(0.25 - peak * 0.05 / fs);
        const Stereo out = rig.run(2048, [](uint64_t n) { return n == 0 ? 1.0f : 0.0f; });
        auto centre = [](const std::vector<float>& y) {
            double sum = 0, weighted = 0;
            for (size_t n = 0; n < y.size(); ++n) {
                sum += y[n];
                weighted += double(n) * y[n];
            }
            return weighted / sum;
        };
        EXPECT_NEAR(centre(out.left), peak, 0.05);
        EXPECT_NEAR(centre(out.right), c.offset_ms * fs / 1000, 0.05);
    }
}

TEST(Flanger, DelaysUnderOneFrameBlendThisFramesInputWithThePreviousOne) {
    // 0.1 ms at 8 kHz is 0.8 frames: y = x[n] + 0.8 (x[n-1] - x[n]).
    ScopedSampleRate rate{8000};
    Rig rig(NodeType::Flanger);
    flanger::Data& d = flangerData(rig);
    d.flanger_type = flanger::FlangerType::Through_Zero;
    d.delay_offset.value = 0.1f;
    d.depth.value = 0;
    d.feedback.value = 0;
    d.mix.value = 1;
    const auto x = noiseSignal(8 * blockLength());
    const Stereo out = rig.run(x.size(), [&](uint64_t n) { return x[n]; });
    for (size_t n = 1; n < x.size(); ++n) ASSERT_NEAR(out.left[n], x[n] + 0.8f * (x[n - 1] - x[n]), 1e-5f) << n;
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general
