// The Comb and the Allpass driven block by block: echo spacing and decay, the pure
// delay and the dry/delayed blend of the Allpass, values beyond their ranges, and
// recovery from a non-finite sample.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graph/nodes/filters/allpass_filter.h"
#include "graph/nodes/filters/comb_filter.h"
#include "graph/nodes/filters/filter_rig.h"

namespace graph::nodes::filters::short_delay {
namespace {

using test::ScopedSampleRate;
using test_support::AudioNodeHarness;

struct Rig {
    AudioNodeHarness h;
    uint16_t src = h.source();
    uint16_t node;
    explicit Rig(NodeType type) : node(h.addReal(type)) { h.connect(src, 0, node, input_in); }
    Data& data() { return h.node(node).data<Data>(); }

    // Runs `frames` frames (whole blocks) of `input(n)` on both channels; returns the left output.
    template <typename F>
    std::vector<float> run(uint64_t frames, F input) {
        std::vector<float> out;
        for (uint64_t n0 = 0; n0 < frames; n0 += blockLength()) {
            const AudioBuffer in = h.audioOut(src);
            for (uint64_t f = 0; f < blockLength(); ++f) in.left[f] = in.right[f] = input(n0 + f);
            h.process(node);
            const AudioBuffer o = h.audioOut(node);
            for (uint64_t f = 0; f < blockLength(); ++f) {
                EXPECT_EQ(o.left[f], o.right[f]) << "both channels alike";
                out.push_back(o.left[f]);
            }
        }
        return out;
    }
    // Lets the smoothing settle on silence (the rings stay empty).
    void settle() { run(40 * blockLength(), [](uint64_t) { return 0.0f; }); }
};

auto impulse = [](uint64_t n) { return n == 0 ? 1.0f : 0.0f; };

TEST(Comb, AnImpulseEchoesEveryDelayDecayingByTheFeedback) {
    struct Case {
        float rate, delay_ms, feedback;
        uint64_t period;
    };
    const Case cases[] = {
        {48000, 10, 0.7f, 480},   // the defaults of a new node
        {48000, 12, 0.7f, 511},   // longer than the ring: held at 511
        {44100, 1, 0.5f, 44},     // 44.1 frames, truncated
        {44100, 50, 5.0f, 511},   // a saved record beyond both ranges: 12 ms, 0.99
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.delay_ms << " ms, feedback " << c.feedback);
        ScopedSampleRate rate{c.rate};
        Rig rig(NodeType::CombFilter);
        rig.data().delay_ms.value = c.delay_ms;
        rig.data().amount.value = c.feedback;
        rig.settle();
        const float g = std::min(c.feedback, 0.99f);
        const auto out = rig.run(6 * c.period, impulse);
        for (uint64_t n = 0; n < 5 * c.period; ++n) {
            const float expected = n % c.period == 0 ? std::pow(g, float(n / c.period)) : 0.0f;
            ASSERT_NEAR(out[n], expected, 1e-5f) << "frame " << n;
        }
    }
}

TEST(Allpass, BlendsTheDelayedAndTheDryInputByTheGain) {
    // y = (1 + g) x[n - D] - g x[n]; D = 4 ms at 44.1 kHz = 176 frames.
    constexpr uint64_t d = 176;
    for (float gain : {0.0f, -0.99f, 0.5f, -7.0f}) {
        SCOPED_TRACE(gain);
        ScopedSampleRate rate{44100};
        Rig rig(NodeType::AllpassFilter);
        rig.data().amount.value = gain;
        rig.settle();
        const float g = std::max(gain, -0.99f);  // a saved value below the range is held at its end
        const auto out = rig.run(4 * d, impulse);
        for (uint64_t n = 0; n < 3 * d; ++n) {
            const float expected = n == 0 ? -g : n == d ? 1.0f + g : 0.0f;
            ASSERT_NEAR(out[n], expected, 1e-5f) << "frame " << n;
        }
    }
}

TEST(CombAndAllpass, ANonFiniteSampleClearsTheRingAndGivesZero) {
    for (float bad : {NAN, INFINITY}) {
        for (NodeType type : {NodeType::CombFilter, NodeType::AllpassFilter}) {
            SCOPED_TRACE(testing::Message() << int(type) << " fed " << bad);
            Rig rig(type);
            rig.data().amount.value = 0.5f;
            rig.settle();
            // An impulse at 0, the bad sample at 100: nothing of the impulse may come
            // back after it, and every output is finite.
            const auto out = rig.run(20 * blockLength(), [bad](uint64_t n) {
                return n == 0 ? 1.0f : n == 100 ? bad : 0.0f;
            });
            EXPECT_EQ(out[100], 0.0f);
            for (uint64_t n = 101; n < out.size(); ++n) ASSERT_EQ(out[n], 0.0f) << "frame " << n;
            const auto later = rig.run(blockLength(), impulse);
            EXPECT_NEAR(later[0], type == NodeType::CombFilter ? 1.0f : -0.5f, 1e-6f) << "runs on afterwards";
        }
    }
}

}  // namespace
}  // namespace graph::nodes::filters::short_delay
