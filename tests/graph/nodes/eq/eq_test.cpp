// The equalisers measured with sines at 44,100 Hz against their cookbook responses.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "graph/nodes/eq/eq3.h"
#include "graph/nodes/eq/eq8.h"
#include "graph/nodes/filters/cookbook.h"
#include "graph/nodes/filters/filter_rig.h"

namespace graph::nodes::eq {
namespace {

using namespace filters::test;
using test_support::AudioNodeHarness;

constexpr double fs = 44100;

// Feeds one equaliser from one source. Members are initialised in the order they are declared, so
// h has to stay first: src and node are both made by calls on it.
struct Rig {
    AudioNodeHarness h;
    uint16_t src = h.source();
    uint16_t node;
    explicit Rig(NodeType type) : node(h.addReal(type)) { h.connect(src, 0, node, 0); }
    double gainDb(double freq) { return toDb(sinePeak(h, src, node, freq)); }
};

TEST(EQ3, SineGainsMatchTheWeightedSumOfItsBands) {
    struct Case {
        float low, mid, high, f1, f2;
    };
    const Case cases[] = {
        {1, 1, 1, 250, 2500},     // not flat: mid and high cancel around the upper corner
        {2, 0.5f, 3, 250, 2500},
        {0, 1, 0, 500, 5000},
        {4, 0, 0, 80, 1000},
        {0.2f, 4, 1, 1000, 10000},
    };
    const double q = eq3::section_q;
    // Set before any Rig is built and held until the test ends, so that the node and the cookbook
    // formulas work at the same rate.
    ScopedSampleRate rate{float(fs)};
    for (const Case& c : cases) {
        Rig rig(NodeType::EQ3);
        eq3::Data& data = rig.h.node(rig.node).data<eq3::Data>();
        data.low_gain.value = c.low;
        data.mid_gain.value = c.mid;
        data.high_gain.value = c.high;
        data.low_mid_crossover.value = c.f1;
        data.mid_high_crossover.value = c.f2;
        // 50 Hz lies below every lower corner in the table and 15 kHz above every upper one. At
        // the corners the bands overlap most, so errors in phase show there.
        for (double freq : {50.0, double(c.f1), 700.0, double(c.f2), 6000.0, 15000.0}) {
            SCOPED_TRACE(testing::Message() << c.low << "/" << c.mid << "/" << c.high << " at " << c.f1 << "/"
                                            << c.f2 << " Hz, sine " << freq);
            const auto lp1 = cookbookResponse(Cookbook::Lowpass, c.f1, q, freq, fs);
            const auto hp1 = cookbookResponse(Cookbook::Highpass, c.f1, q, freq, fs);
            const auto lp2 = cookbookResponse(Cookbook::Lowpass, c.f2, q, freq, fs);
            const auto hp2 = cookbookResponse(Cookbook::Highpass, c.f2, q, freq, fs);
            // The responses are complex and are added before the magnitude is taken. At f2 a
            // second-order lowpass and highpass of the same Q are -jQ and +jQ, so equal mid and
            // high gains cancel and just the low band remains: about (250/2500)^2 = 0.01 in the
            // first case.
            const double expected = std::abs(double(c.low) * lp1 + double(c.mid) * lp2 * hp1 + double(c.high) * hp2 * hp1);
            // Decibels are too strict near silence. A low gain of 4 with its corner at 80 Hz
            // leaves about 4 * (80/6000)^2 = 0.0007 at 6 kHz, where 0.02 dB is less than two
            // millionths, so an upper bound is used instead.
            if (expected < 0.01) {
                EXPECT_LT(sinePeak(rig.h, rig.src, rig.node, freq), 0.012);
            } else {
                EXPECT_NEAR(rig.gainDb(freq), db(expected), 0.02);
            }
        }
    }
}

TEST(EQ3, AllGainsZeroIsSilence) {
    Rig rig(NodeType::EQ3);
    eq3::Data& data = rig.h.node(rig.node).data<eq3::Data>();
    data.low_gain.value = data.mid_gain.value = data.high_gain.value = 0;
    // No sample rate is fixed here because bands weighted by 0 add up to exactly 0 at any rate.
    EXPECT_EQ(sinePeak(rig.h, rig.src, rig.node, 440, 2, 4), 0.0f);
}

TEST(EQ8, SineGainsMatchTheGainWeightedSumOfTheEightBands) {
    using Gains = std::array<float, eq8::band_count>;
    const Gains cases[] = {
        {0, 0, 0, 2, 0, 0, 0, 0},  // band 3 alone: a bandpass at 640 Hz with a centre gain of 2
        {1, 1, 1, 1, 1, 1, 1, 1},  // the sum of the bands, not the input
        {2, 0.5f, 1, 0, 1.5f, 0.3f, 2, 0.7f},
    };
    ScopedSampleRate rate{float(fs)};
    for (const Gains& gains : cases) {
        Rig rig(NodeType::EQ8);
        eq8::Data& data = rig.h.node(rig.node).data<eq8::Data>();
        for (size_t k = 0; k < eq8::band_count; ++k) data.band_gains[k].value = gains[k];
        for (double freq : {40.0, 120.0, 640.0, 1000.0, 3000.0, 10240.0, 16000.0}) {
            SCOPED_TRACE(testing::Message() << "band 3 gain " << gains[3] << ", sine " << freq);
            std::complex<double> sum = 0;
            for (size_t k = 0; k < eq8::band_count; ++k) {
                const eq8::Band& band = eq8::bands[k];
                const Cookbook shape = band.shape == eq8::BandShape::Lowpass    ? Cookbook::Lowpass
                                       : band.shape == eq8::BandShape::Highpass ? Cookbook::Highpass
                                                                                : Cookbook::Bandpass;
                // Neighbouring bands overlap with different phases, so they are summed as complex
                // numbers; adding their magnitudes would predict too much gain.
                sum += double(gains[k]) * cookbookResponse(shape, band.frequency, band.q, freq, fs);
            }
            EXPECT_NEAR(rig.gainDb(freq), db(std::abs(sum)), 0.02);
        }
    }
    // A check that needs no cookbook response: a bandpass passes its centre at gain 1, so a band
    // gain of 2 gives 20 * log10(2) = 6.02 dB.
    Rig band3(NodeType::EQ8);
    for (size_t k = 0; k < eq8::band_count; ++k) band3.h.node(band3.node).data<eq8::Data>().band_gains[k].value = k == 3 ? 2 : 0;
    EXPECT_NEAR(band3.gainDb(640), 6.02, 0.02);
}

TEST(EQ8, AllGainsZeroIsSilenceAndASavedNegativeGainCountsAsZero) {
    for (float gain : {0.0f, -3.0f}) {
        Rig rig(NodeType::EQ8);
        // If -3 were used as it stands, the bands would come out inverted but audible, so an
        // output of exactly 0 shows the negative value is cut off at 0.
        for (ModParam& g : rig.h.node(rig.node).data<eq8::Data>().band_gains) g.value = gain;
        EXPECT_EQ(sinePeak(rig.h, rig.src, rig.node, 440, 2, 4), 0.0f);
    }
}

}  // namespace
}  // namespace graph::nodes::eq
