// What every filter node shares: its magnitude response, its stability over the whole
// parameter range, silence and state while unplugged, recovery from a NaN, per-frame
// modulation, its saved record, and returning what it took.
#include "graph/nodes/filters/filter_common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/filters/bandreject_filter.h"
#include "graph/nodes/filters/filter_rig.h"

namespace graph::nodes::filters {
namespace {

using namespace test;
using test_support::AudioNodeHarness;
using test_support::blockIs;

// Drives filter nodes block by block and checks them against independent expectations: analytic
// gains, or a second copy of the filter given known input. The four types here take stereo audio
// and are handled through one pair of parameters, while PolyFilter works on a list of voices and
// appears only in the tests of saving and pool use. For each block a test writes the source
// buffers, calls process, then reads the outputs. The sample rate is an engine global, so a test
// that changes it holds a ScopedSampleRate while its rigs run. The last test has no nodes and
// steps the biquad and state-variable sections directly.
constexpr NodeType stereo_types[] = {NodeType::LowpassFilter, NodeType::HighpassFilter, NodeType::BandpassFilter,
                                     NodeType::BandrejectFilter};

// One source wired to one filter. Members initialise in the order declared, so h must stay first:
// src and filter are ids that it hands out, and the constructor body can connect them only once
// both exist.
struct Rig {
    AudioNodeHarness h;
    uint16_t src = h.source();
    uint16_t filter;
    explicit Rig(NodeType type) : filter(h.addReal(type)) { h.connect(src, 0, filter, filter_common::input_in); }
    Node& node() { return h.node(filter); }
    // The pair is cutoff and resonance for the lowpass and highpass, centre and bandwidth for the
    // two band filters, which filterParams reads through one shared data type. The values go in as
    // given, with no clamping here.
    void set(float first, float second) {
        auto [a, b] = filterParams(node());
        a->value = first;
        b->value = second;
    }
};

// Sends a steady sine through the real node and compares its peak with the gain of the analog
// prototype, so an error in the coefficients and one in the sample loop both show up.
TEST(FilterResponse, GainAtTheCutoffAndAnOctaveEitherSideMatchesTheAnalyticResponse) {
    struct Case {
        NodeType type;
        Shape shape;
        float first;   // cutoff or centre, Hz
        float second;  // Q or width in octaves before warping
    };
    const Case cases[] = {
        {NodeType::LowpassFilter, Shape::Lowpass, 1000, 0.707f},
        {NodeType::LowpassFilter, Shape::Lowpass, 200, 3.0f},
        {NodeType::LowpassFilter, Shape::Lowpass, 5000, 10.0f},
        {NodeType::LowpassFilter, Shape::Lowpass, 8000, 0.3f},
        {NodeType::HighpassFilter, Shape::Highpass, 1000, 0.707f},
        {NodeType::HighpassFilter, Shape::Highpass, 300, 5.0f},
        {NodeType::HighpassFilter, Shape::Highpass, 6000, 0.5f},
        {NodeType::BandpassFilter, Shape::Bandpass, 1000, 1.0f},
        {NodeType::BandpassFilter, Shape::Bandpass, 500, 0.3f},
        {NodeType::BandpassFilter, Shape::Bandpass, 4000, 2.5f},
        {NodeType::BandrejectFilter, Shape::Notch, 1000, 1.0f},
        {NodeType::BandrejectFilter, Shape::Notch, 2000, 0.5f},
    };
    const double fs = 44100;
    ScopedSampleRate rate{float(fs)};
    for (const Case& c : cases) {
        const bool band = c.shape == Shape::Bandpass || c.shape == Shape::Notch;
        // The bandwidth setting s stands for a width of 2^s - 1 octaves: 1 gives 1 octave, 0.5
        // gives about 0.41 and 2.5 gives about 4.66. bandQ turns that width into the prototype's
        // quality; lowpass and highpass settings are already a Q.
        const double q = band ? bandQ(std::exp2(c.second) - 1.0, c.first, fs) : c.second;
        for (double freq : {c.first / 2.0, double(c.first), c.first * 2.0}) {
            SCOPED_TRACE(testing::Message() << getNodeDisplayName(c.type) << " " << c.first << " / " << c.second
                                            << " at " << freq << " Hz");
            // A new rig for every frequency starts the filter from rest, so nothing rings over
            // from the sine measured before.
            Rig rig(c.type);
            rig.set(c.first, c.second);
            const double measured = sinePeak(rig.h, rig.src, rig.filter, freq);
            const double expected = analyticGain(c.shape, freq, c.first, q, fs);
            // At its centre the notch's prototype gain is 0, whose decibel value is minus
            // infinity, so a difference in dB means nothing there. The measured peak need only be
            // under 0.01, which is 40 dB down.
            if (expected < 1e-3) {
                EXPECT_LT(measured, 0.01);  // the notch's null
            } else {
                // At the cutoff a lowpass or highpass has a gain equal to its Q, so Q 3 expects
                // about 9.5 dB and Q 10 expects 20 dB. A bandpass expects 0 dB at its centre.
                EXPECT_NEAR(toDb(measured), toDb(expected), 0.5);
            }
        }
    }
}

// Some settings lie beyond half the rate, such as a 20000 Hz cutoff at 22050 Hz, where half the
// rate is 11025 Hz. The filter must remain stable there as well.
TEST(FilterResponse, EveryFilterStaysBoundedOnNoiseAcrossItsRangeAndEngineRates) {
    const float cutoffs[] = {20, 60, 200, 1000, 4000, 10000, 15000, 20000};
    const float qs[] = {0.1f, 0.707f, 3, 10};
    const float widths[] = {0.1f, 1, 4};
    for (float fs : {22050.0f, 44100.0f, 96000.0f}) {
        ScopedSampleRate rate(fs);
        // Both steps round down to whole blocks: with 256 frames at 44100 Hz, 172 blocks fit in a
        // second and 86 are run.
        const int blocks = int(fs / float(blockLength())) / 2;  // half a second per setting
        for (NodeType type : stereo_types) {
            const bool band = type == NodeType::BandpassFilter || type == NodeType::BandrejectFilter;
            // One rig serves all settings of a type, so each setting begins with the state the
            // previous one left, and abrupt parameter jumps are tested along with the settings
            // themselves.
            Rig rig(type);
            Noise noise;
            for (float cutoff : cutoffs) {
                // The two arrays differ in length and so in type; wrapping both in a span gives
                // the conditional a single type to loop over.
                for (float second : band ? std::span<const float>(widths) : std::span<const float>(qs)) {
                    rig.set(cutoff, second);
                    float peak = 0;
                    for (int b = 0; b < blocks; ++b) {
                        const AudioBuffer in = rig.h.audioOut(rig.src);
                        for (uint64_t f = 0; f < blockLength(); ++f) {
                            in.left[f] = noise.next();
                            in.right[f] = noise.next();
                        }
                        rig.h.process(rig.filter);
                        const AudioBuffer out = rig.h.audioOut(rig.filter);
                        for (uint64_t f = 0; f < blockLength(); ++f) {
                            // std::max(peak, NaN) would return peak and hide the failure, so a NaN
                            // is turned into infinity. Later samples cannot lower it again, and
                            // the bound below then fails.
                            for (float v : {out.left[f], out.right[f]})
                                peak = std::isnan(v) ? INFINITY : std::max(peak, std::abs(v));
                        }
                    }
                    EXPECT_LT(peak, 100.0f)
                        << getNodeDisplayName(type) << " at " << fs << " Hz, " << cutoff << " / " << second;
                }
            }
        }
    }
}

TEST(FilterNodes, UnpluggedInputGivesSilenceAndKeepsTheStateForWhenItReturns) {
    for (NodeType type : stereo_types) {
        SCOPED_TRACE(getNodeDisplayName(type));
        AudioNodeHarness h;
        const uint16_t src = h.source();
        const uint16_t gapped = h.addReal(type);
        // Since steady skips the block in which gapped is unplugged, both filters have processed
        // the same four blocks of sine by the end, and their last outputs can be compared exactly.
        const uint16_t steady = h.addReal(type);  // the same filter, never unplugged
        h.connect(src, 0, gapped, filter_common::input_in);
        h.connect(src, 0, steady, filter_common::input_in);
        SineSource sine{300};
        auto feed = [&] {
            const AudioBuffer in = h.audioOut(src);
            sine.fill(in.left, in.right);
        };
        // A few blocks of signal give the filter a state worth keeping; straight from rest, a
        // reset would look the same as a state left alone.
        for (int b = 0; b < 3; ++b) {
            feed();
            h.process(gapped);
            h.process(steady);
        }
        const size_t size = nodeDataDesc(type).size;
        // The snapshot covers the node's whole data record, parameters as well as filter state, so
        // any byte changed while unplugged is noticed.
        std::vector<std::byte> before(size);
        std::memcpy(before.data(), h.node(gapped).state, size);

        ASSERT_TRUE(h.graph.disconnectPorts(src, 0, gapped, filter_common::input_in).has_value());
        // Stale values in the output buffer make sure that the silence is really written by
        // process and was not simply there before.
        h.fill(h.audioOut(gapped), 9.0f, 9.0f);
        h.process(gapped);
        EXPECT_TRUE(blockIs(h.audioOut(gapped), 0.0f, 0.0f));
        EXPECT_EQ(std::memcmp(before.data(), h.node(gapped).state, size), 0);

        h.connect(src, 0, gapped, filter_common::input_in);
        // The sine advances only when feed is called, so it resumes at the very sample where it
        // stopped before the gap.
        feed();
        h.process(gapped);
        h.process(steady);
        const AudioBuffer a = h.audioOut(gapped);
        const AudioBuffer b = h.audioOut(steady);
        for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_EQ(a.left[f], b.left[f]) << "frame " << f;
    }
}

// Two reference filters say what must follow the bad sample. For the hit left channel, late shows
// a filter starting from rest on the next frame; for the right channel, clean shows one that never
// met a bad sample.
TEST(FilterNodes, NonFiniteSampleGivesZeroAndRestartsOnlyThatChannel) {
    constexpr uint64_t bad_frame = 10;
    for (float bad : {NAN, INFINITY}) {
        for (NodeType type : stereo_types) {
            SCOPED_TRACE(testing::Message() << getNodeDisplayName(type) << " fed " << bad);
            AudioNodeHarness h;
            const uint16_t src = h.source();
            const uint16_t clean_src = h.source();
            const uint16_t late_src = h.source();  // silent until the frame after the bad one
            const uint16_t hit = h.addReal(type);
            const uint16_t clean = h.addReal(type);
            const uint16_t late = h.addReal(type);
            h.connect(src, 0, hit, filter_common::input_in);
            h.connect(clean_src, 0, clean, filter_common::input_in);
            h.connect(late_src, 0, late, filter_common::input_in);
            Noise noise;
            const AudioBuffer in = h.audioOut(src);
            for (uint64_t f = 0; f < blockLength(); ++f) {
                in.left[f] = noise.next();
                in.right[f] = noise.next();
            }
            const AudioBuffer clean_in = h.audioOut(clean_src);
            const AudioBuffer late_in = h.audioOut(late_src);
            for (uint64_t f = 0; f < blockLength(); ++f) {
                clean_in.left[f] = in.left[f];
                clean_in.right[f] = in.right[f];
                // Zeros up to and including the bad frame keep this filter at rest, so its first
                // real input is frame 11, the first one after the bad sample. Its right channel is
                // not compared and stays silent.
                late_in.left[f] = f > bad_frame ? in.left[f] : 0.0f;
                late_in.right[f] = 0.0f;
            }
            // The bad sample goes in after the copies are made; put in earlier, it would reach
            // clean as well and spoil the reference for the right channel.
            in.left[bad_frame] = bad;
            for (uint16_t id : {hit, clean, late}) h.process(id);

            const AudioBuffer out = h.audioOut(hit);
            EXPECT_EQ(out.left[bad_frame], 0.0f);
            for (uint64_t f = bad_frame + 1; f < blockLength(); ++f) {
                // The left channel is allowed a tiny rounding difference, but the right must match
                // bit for bit in value: a reset of one channel may not disturb the other at all.
                ASSERT_NEAR(out.left[f], h.audioOut(late).left[f], 1e-6f) << "left restarts from rest, frame " << f;
                ASSERT_EQ(out.right[f], h.audioOut(clean).right[f]) << "right untouched, frame " << f;
            }
        }
    }
}

TEST(FilterNodes, ModulationMovesTheParameterPerFrameAndShowsFrameZero) {
    // Both Mod inputs hold m1, m2 until frame 128 and 0 afterwards; until then the
    // filter must equal one set to the modulated values.
    struct Case {
        NodeType type;
        float first, second;  // set values
        float m1, m2;
    };
    const Case cases[] = {
        {NodeType::LowpassFilter, 1000, 0.707f, 0.1f, 0.2f},
        {NodeType::HighpassFilter, 2000, 2.0f, -0.2f, -0.1f},
        {NodeType::BandpassFilter, 800, 1.0f, 0.15f, 0.1f},
        {NodeType::BandrejectFilter, 800, 1.0f, 0.15f, 0.1f},
    };
    // min + (max - min) x clamp(n^(1/skew) + m, 0, 1)^skew
    auto moved = [](const ModParam& p, float m) {
        const double n = (p.value - p.min) / double(p.max - p.min);
        // For a range of 20 to 20000 with skew 4, 1000 is about 0.471 on the knob; moved by 0.1 it
        // becomes 0.571, which is about 2138. With 0.1 to 10 and skew 1, 0.707 moved by 0.2 gives
        // 2.687.
        return float(p.min + (p.max - p.min) * std::pow(std::clamp(std::pow(n, 1.0 / p.skew) + m, 0.0, 1.0), p.skew));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(getNodeDisplayName(c.type));
        AudioNodeHarness h;
        const uint16_t src = h.source();
        const uint16_t mods[] = {h.source(SignalKind::Control), h.source(SignalKind::Control)};
        const uint16_t modulated = h.addReal(c.type);
        const uint16_t plain = h.addReal(c.type);
        h.connect(src, 0, modulated, filter_common::input_in);
        h.connect(src, 0, plain, filter_common::input_in);
        h.connect(mods[0], 0, modulated, filter_common::input_first_mod);
        h.connect(mods[1], 0, modulated, filter_common::input_second_mod);
        auto [a, b] = filterParams(h.node(modulated));
        a->value = c.first;
        b->value = c.second;
        auto [pa, pb] = filterParams(h.node(plain));
        // moved starts from the set value in a and b, so those must be assigned before this point.
        // The plain filter then holds the result as its own fixed setting.
        pa->value = moved(*a, c.m1);
        pb->value = moved(*b, c.m2);
        for (int k = 0; k < 2; ++k) {
            float* control = h.controlOut(mods[k]);
            // The step inside the block tells per-frame reading from reading once per block. It
            // needs a block longer than 128 frames, or the final check has no frames to compare.
            for (uint64_t f = 0; f < blockLength(); ++f) control[f] = f < 128 ? (k == 0 ? c.m1 : c.m2) : 0.0f;
        }
        Noise noise;
        const AudioBuffer in = h.audioOut(src);
        for (uint64_t f = 0; f < blockLength(); ++f) in.left[f] = in.right[f] = noise.next();
        h.process(modulated);
        h.process(plain);

        // The display holds the modulated value of frame 0, not that of the last frame, where the
        // modulation is back at 0. With no modulation cable it is NaN, as the plain filter shows.
        EXPECT_FLOAT_EQ(a->display, pa->value);
        EXPECT_FLOAT_EQ(b->display, pb->value);
        EXPECT_TRUE(std::isnan(pa->display));
        const AudioBuffer out = h.audioOut(modulated);
        const AudioBuffer ref = h.audioOut(plain);
        float later_difference = 0;
        for (uint64_t f = 0; f < blockLength(); ++f) {
            if (f < 128) {
                ASSERT_NEAR(out.left[f], ref.left[f], 1e-4f) << "frame " << f;
                ASSERT_NEAR(out.right[f], ref.right[f], 1e-4f) << "frame " << f;
            } else {
                // From here the modulated filter is back at its set values while the plain one
                // stays at the moved values, so the two outputs must part. If they did not, the
                // filter would have held on to frame 0's modulation.
                later_difference = std::max(later_difference, std::abs(out.left[f] - ref.left[f]));
            }
        }
        EXPECT_GT(later_difference, 1e-3f) << "the values after frame 128 must follow the new modulation";
    }
}

// Records are compared as text, so key names, key order and number format all count. The long
// resonance is the float 0.707 written out with double precision.
TEST(FilterNodes, SavedRecordIsTheTwoParametersAndMissingKeysKeepTheirDefaults) {
    struct Case {
        NodeType type;
        const char* fresh;
        const char* partial;  // restored
        const char* after;    // saved after restoring
    };
    const Case cases[] = {
        {NodeType::LowpassFilter, R"({"LowpassFilter":{"cutoff":1000,"resonance":0.7070000171661377}})",
         R"({"LowpassFilter":{"cutoff":250}})", R"({"LowpassFilter":{"cutoff":250,"resonance":0.7070000171661377}})"},
        {NodeType::HighpassFilter, R"({"HighpassFilter":{"cutoff":1000,"resonance":0.7070000171661377}})",
         R"({"HighpassFilter":{"resonance":4}})", R"({"HighpassFilter":{"cutoff":1000,"resonance":4}})"},
        {NodeType::PolyFilter, R"({"PolyFilter":{"cutoff":1000,"resonance":0.7070000171661377}})",
         R"({"PolyFilter":{"cutoff":5000,"resonance":2}})", R"({"PolyFilter":{"cutoff":5000,"resonance":2}})"},
        {NodeType::BandpassFilter, R"({"BandpassFilter":{"center_freq":1000,"bandwidth":1}})",
         R"({"BandpassFilter":{"bandwidth":0.5}})", R"({"BandpassFilter":{"center_freq":1000,"bandwidth":0.5}})"},
        {NodeType::BandrejectFilter, R"({"BandrejectFilter":{"center_freq":1000,"bandwidth":1}})",
         R"({"BandrejectFilter":{"center_freq":99999}})",  // kept as saved, beyond the knob
         R"({"BandrejectFilter":{"center_freq":99999,"bandwidth":1}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fresh);
        AudioNodeHarness h;
        Node& node = h.node(h.addReal(c.type));
        EXPECT_EQ(test_support::savedJson(node), c.fresh);
        // The node is still fresh here, so a key absent from the partial record leaves the default
        // in place, and the second save shows both the restored and the untouched value.
        ASSERT_TRUE(test_support::restoreJson(node, c.partial).has_value());
        EXPECT_EQ(test_support::savedJson(node), c.after);
    }
}

TEST(FilterNodes, AddingAndRemovingLeavesThePoolUnchanged) {
    // PolyFilter joins the four stereo types because it also takes a buffer for each voice from
    // the pool, and these must be returned too.
    for (NodeType type : {NodeType::LowpassFilter, NodeType::HighpassFilter, NodeType::BandpassFilter,
                          NodeType::BandrejectFilter, NodeType::PolyFilter}) {
        SCOPED_TRACE(getNodeDisplayName(type));
        test_support::expectAddRemoveLeavesPoolUnchanged(type, 200);
    }
}

}  // namespace
}  // namespace graph::nodes::filters

namespace graph::nodes::filters {
namespace {

// The state-variable form of a biquad: the same response for a fixed setting, and a
// direct-form history handed to it goes on as the direct form would.
TEST(SvfSection, ABiquadsFormHasItsResponseAndTakesOverItsHistory) {
    using filter_common::SectionShape;
    struct Case {
        SectionShape shape;
        double freq, q;
    };
    const Case cases[] = {
        {SectionShape::Lowpass, 20, 0.707},    {SectionShape::Lowpass, 1000, 10},  {SectionShape::Highpass, 20, 0.5},
        {SectionShape::Highpass, 2000, 4},     {SectionShape::Highpass, 20000, 1}, {SectionShape::Bandpass, 300, 0.05},
        {SectionShape::Bandpass, 5000, 8},     {SectionShape::Allpass, 800, 0.7},
    };
    const double fs = 44100;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.shape) << " at " << c.freq << " Hz, Q " << c.q);
        const effect_common::BiquadCoefficients b = filter_common::cookbookSection(c.shape, c.freq, c.q, fs);
        const filter_common::SvfSection s = filter_common::svfSectionOf(b);
        // The conversion reports whether the state-variable form can be used for this biquad; the
        // comparison below has meaning only if it can.
        ASSERT_TRUE(s.usable);
        // Both run on the same noise; halfway the section restarts from the biquad's history.
        Noise noise;
        effect_common::BiquadHistory h;
        filter_common::SvfSectionState st;
        float worst_alongside = 0, worst_after = 0, peak = 0;
        for (int n = 0; n < 4000; ++n) {
            const float x = noise.next();
            // The handover comes before either form steps sample 2000, so the history holds
            // samples up to 1999. Done after biquadStep, it would already include this sample, and
            // the section would then process it twice.
            if (n == 2000) st = filter_common::svfStateFromHistory(s, b, h);
            const float direct = effect_common::biquadStep(b, h, x);
            const float svf = filter_common::svfSectionStep(s, st, x);
            peak = std::max(peak, std::abs(direct));
            (n < 2000 ? worst_alongside : worst_after) = std::max(n < 2000 ? worst_alongside : worst_after,
                                                                  std::abs(direct - svf));
        }
        // The limit scales with the direct form's peak, as levels differ widely between a 20 Hz
        // lowpass and one with Q 10: a peak of 5 allows 0.01. Separate maxima show whether the
        // response or the handover is at fault.
        EXPECT_LT(worst_alongside, 2e-3f * peak);
        EXPECT_LT(worst_after, 2e-3f * peak);
    }
}

}  // namespace
}  // namespace graph::nodes::filters
