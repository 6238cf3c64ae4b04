// The Crossover: each band against its Linkwitz-Riley response, a flat sum, and the
// corners held below the top of the band at any engine rate.
#include "graph/nodes/filters/crossover.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graph/nodes/filters/cookbook.h"
#include "graph/nodes/filters/filter_rig.h"

namespace graph::nodes::filters::crossover {
namespace {

using namespace test;
using test_support::AudioNodeHarness;

// The impulse responses of the three bands (left channel), long enough to have died away.
struct Bands {
    std::vector<float> low, mid, high;
};

Bands impulseResponses(float low_mid, float mid_high, uint64_t blocks = 64) {
    AudioNodeHarness h;
    const uint16_t src = h.source();
    const uint16_t x = h.addReal(NodeType::Crossover3);
    h.connect(src, 0, x, input_in);
    Data& data = h.node(x).data<Data>();
    data.low_mid_crossover.value = low_mid;
    data.mid_high_crossover.value = mid_high;
    Bands bands;
    for (uint64_t b = 0; b < blocks; ++b) {
        h.fill(h.audioOut(src), 0, 0);
        if (b == 0) h.audioOut(src).left[0] = h.audioOut(src).right[0] = 1.0f;
        h.process(x);
        for (auto [port, samples] : {std::pair{output_low, &bands.low}, {output_mid, &bands.mid}, {output_high, &bands.high}}) {
            const AudioBuffer out = h.audioOut(x, port);
            for (uint64_t f = 0; f < blockLength(); ++f) {
                EXPECT_EQ(out.left[f], out.right[f]);
                samples->push_back(out.left[f]);
            }
        }
    }
    return bands;
}

TEST(Crossover, EachBandIsItsLinkwitzRileyResponseAndTheSumIsFlat) {
    constexpr double fs = 44100;
    constexpr double q = std::numbers::sqrt2 / 2;
    ScopedSampleRate rate{float(fs)};
    const std::pair<float, float> corners[] = {{250, 2500}, {80, 10000}, {1000, 1000}, {500, 4000}};
    for (auto [f1, f2] : corners) {
        SCOPED_TRACE(testing::Message() << f1 << " / " << f2 << " Hz");
        const Bands bands = impulseResponses(f1, f2);
        std::vector<float> sum(bands.low.size());
        for (size_t n = 0; n < sum.size(); ++n) sum[n] = bands.low[n] + bands.mid[n] + bands.high[n];
        for (double freq = 20; freq <= 20000; freq *= std::pow(2.0, 1.0 / 3)) {
            SCOPED_TRACE(freq);
            EXPECT_NEAR(db(std::abs(responseAt(sum, freq, fs))), 0.0, 0.001);
            const auto lp1 = cookbookResponse(Cookbook::Lowpass, f1, q, freq, fs);
            const auto hp1 = cookbookResponse(Cookbook::Highpass, f1, q, freq, fs);
            const auto lp2 = cookbookResponse(Cookbook::Lowpass, f2, q, freq, fs);
            const auto hp2 = cookbookResponse(Cookbook::Highpass, f2, q, freq, fs);
            const auto ap2 = cookbookResponse(Cookbook::Allpass, f2, q, freq, fs);
            const std::pair<const std::vector<float>*, std::complex<double>> expected[] = {
                {&bands.low, lp1 * lp1 * ap2}, {&bands.mid, hp1 * hp1 * lp2 * lp2}, {&bands.high, hp1 * hp1 * hp2 * hp2}};
            for (auto [band, h] : expected) {
                if (std::abs(h) < 1e-2) continue;  // far down a slope, where rounding dominates
                EXPECT_NEAR(db(std::abs(responseAt(*band, freq, fs))), db(std::abs(h)), 0.01);
            }
        }
    }
    // Both corners at 1 kHz: four Butterworth sections at their corner, -3.01 dB each.
    const Bands bands = impulseResponses(1000, 1000);
    EXPECT_NEAR(db(std::abs(responseAt(bands.mid, 1000, fs))), -12.04, 0.01);
}

TEST(Crossover, TheUpperCornerStaysBelowTheTopOfTheBandAtLowRates) {
    // 10 kHz at 16 kHz is beyond half the rate; the sections are made at 0.49 of it and
    // the bands still sum flat.
    ScopedSampleRate rate{16000};
    const Bands bands = impulseResponses(1000, 10000);
    std::vector<float> sum(bands.low.size());
    for (size_t n = 0; n < sum.size(); ++n) sum[n] = bands.low[n] + bands.mid[n] + bands.high[n];
    for (float v : sum) ASSERT_TRUE(std::isfinite(v));
    for (double freq : {50.0, 1000.0, 5000.0, 7800.0}) EXPECT_NEAR(db(std::abs(responseAt(sum, freq, 16000))), 0.0, 0.001);
}

}  // namespace
}  // namespace graph::nodes::filters::crossover
