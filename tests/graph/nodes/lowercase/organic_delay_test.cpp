// The Organic Delay driven block by block: where an impulse comes back at three rates,
// the glide of the read heads, the tone pair's darkening of each echo, cross-coupling,
// the bound on the lines, the longest read, and bounds under noise.
#include "graph/nodes/lowercase/organic_delay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::organic_delay {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;
    AudioBuffer in;
    std::vector<float> left, right;

    explicit Rig(float rate = NodeBench::rate)
        : bench(rate, 1234u),
          node(bench.make(NodeType::OrganicDelay)),
          in(bench.pool().audio(bench.cable(node, input_in))) {}
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // Runs `blocks` blocks of `signal(frame, channel)`.
    void run(uint64_t blocks, const std::function<float(uint64_t, int)>& signal) {
        for (uint64_t b = 0; b < blocks; ++b) {
            const uint64_t start = left.size();
            for (uint64_t f = 0; f < block; ++f) {
                in.left[f] = signal(start + f, 0);
                in.right[f] = signal(start + f, 1);
            }
            node.process(node);
            const AudioBuffer out = bench.pool().audio(node.outputs[output_out].buffer_index);
            left.insert(left.end(), out.left, out.left + block);
            right.insert(right.end(), out.right, out.right + block);
        }
    }
    void still() {  // no drift, no feedback, wet only
        data().drift.value = 0;
        data().feedback.value = 0;
        data().mix.value = 1;
    }
};

size_t firstNonZero(const std::vector<float>& v) {
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != 0.0f) return i;
    }
    return v.size();
}

TEST(OrganicDelay, AnImpulseComesBackAfterTheLeftAndTheLongerRightDelay) {
    struct Case {
        float rate;
        size_t left, right;
    };
    for (const Case c : {Case{44100, 39690, 42468}, Case{96000, 86400, 92448}, Case{22050, 19845, 21234}}) {
        SCOPED_TRACE(c.rate);
        Rig rig(c.rate);
        rig.still();
        rig.run(uint64_t(c.rate) / block + 1, [](uint64_t n, int) { return n == 0 ? 1.0f : 0.0f; });
        EXPECT_EQ(firstNonZero(rig.left), c.left);
        EXPECT_EQ(firstNonZero(rig.right), c.right);
        // The lines hold the impulse tone-filtered; the right read falls 0.3, 0 or 0.15 of
        // a sample past its first value.
        // (The read position is a float: at 96 kHz 92,448 and one step of 1/128.)
        const float right_delay = c.rate * 0.9f * 1.07f;
        const double fraction = right_delay - std::floor(right_delay);
        EXPECT_EQ(rig.left[c.left], rig.state().left.buffer[0]);
        const double first_value = rig.state().right.buffer[0];
        EXPECT_NEAR(rig.right[c.right], (1.0 - fraction) * first_value, 5e-3 * first_value);
    }
}

TEST(OrganicDelay, TheHeadsStartAtTheirTargetAndThenGlideWithAFourTenthsSecondLag) {
    Rig rig;
    rig.still();
    rig.data().time.value = 0.2f;
    rig.run(1, [](uint64_t, int) { return 0.0f; });
    EXPECT_EQ(rig.state().smoothed_left, double(44100.0f * 0.2f));
    rig.data().time.value = 2.0f;
    const uint64_t blocks = 69;  // 17,664 frames: 0.4 s
    rig.run(blocks, [](uint64_t, int) { return 0.0f; });
    const double start = 44100.0f * 0.2f, end = 44100.0 * 2.0;
    const double moved = (rig.state().smoothed_left - start) / (end - start);
    EXPECT_NEAR(moved, 1.0 - std::exp(-1.0), 0.01);
}

// The tone pair's response at `hz`: the trapezoidal state-variable filter is the
// bilinear image of the analog one with its cut-off prewarped, so at s = j tan(w / 2)
// a low-pass gives 1 / (u^2 + k u + 1) and a high-pass u^2 / (...), u = s / tan(pi fc / sr).
double toneResponse(double hz, double tone, double sr) {
    const double k = 1.0 / 0.6;
    const auto filter = [&](double fc, bool high) {
        fc = std::min(std::max(fc, 5.0), 0.49 * sr);
        const std::complex<double> u(0.0, std::tan(std::numbers::pi * hz / sr) / std::tan(std::numbers::pi * fc / sr));
        const std::complex<double> den = u * u + k * u + 1.0;
        return high ? u * u / den : 1.0 / den;
    };
    return std::abs(filter(40.0 + 160.0 * (1.0 - tone), true) * filter(600.0 * std::pow(2.0, 5.0 * tone), false));
}

TEST(OrganicDelay, EachEchoIsTheLastOneTimesFeedbackThroughTheTonePair) {
    for (const float tone : {0.0f, 1.0f}) {
        for (const double hz : {100.0, 400.0, 3000.0}) {
            SCOPED_TRACE(testing::Message() << "tone " << tone << ", " << hz << " Hz");
            Rig rig;
            rig.still();
            rig.data().feedback.value = 0.5f;
            rig.data().cross.value = 0;
            rig.data().tone.value = tone;
            const double burst = 0.4 * 44100.0;
            rig.run(2 * 44100 / block + 100, [&](uint64_t n, int) {
                return double(n) < burst ? 0.01f * float(std::sin(2.0 * std::numbers::pi * hz * double(n) / 44100.0))
                                         : 0.0f;
            });
            // The middle of each echo: 0.95 to 1.25 s and 1.85 to 2.15 s.
            const auto echo = [&](double from) {
                return test_support::amplitudeAt({rig.left.data() + size_t(from * 44100.0), size_t(0.3 * 44100.0)}, hz,
                                                 44100.0);
            };
            const double ratio = echo(1.85) / echo(0.95);
            EXPECT_NEAR(20.0 * std::log10(ratio), 20.0 * std::log10(0.5 * toneResponse(hz, tone, 44100.0)), 0.2);
        }
    }
}

TEST(OrganicDelay, CrossOneSendsEachEchoToTheOtherLine) {
    Rig rig;
    rig.still();
    rig.data().feedback.value = 1;
    rig.data().cross.value = 1;
    rig.data().tone.value = 1;
    rig.run(3 * 44100 / block, [](uint64_t n, int channel) { return n == 0 && channel == 0 ? 1.0f : 0.0f; });
    // Left 0.9 s, then right 0.9 + 0.963 s, then left again.
    const auto energy = [](const std::vector<float>& v, size_t at) {
        double sum = 0;
        for (size_t i = at; i < at + 2000; ++i) sum += double(v[i]) * v[i];
        return sum;
    };
    const size_t first = 39690, second = 39690 + 42468, third = 2 * 39690 + 42468;
    EXPECT_GT(energy(rig.left, first), 1e-4);
    EXPECT_EQ(energy(rig.right, first), 0.0);
    EXPECT_GT(energy(rig.right, second), 1e-4);
    EXPECT_LT(energy(rig.left, second), 1e-12);
    EXPECT_GT(energy(rig.left, third), 1e-4);
}

TEST(OrganicDelay, FullFeedbackAndDriftNeverTakeTheLinesBeyondOne) {
    Rig rig;
    rig.data().feedback.value = 1;
    rig.data().drift.value = 1;
    uint32_t noise = 77;
    rig.run(60 * 44100 / block, [&](uint64_t, int) {
        noise = noise * 1664525u + 1013904223u;
        return float(int32_t(noise)) / 2147483648.0f;
    });
    for (const auto* line : {&rig.state().left, &rig.state().right}) {
        for (uint64_t i = 0; i < line->used_length; ++i) ASSERT_LE(std::abs(line->buffer[i]), 1.0f) << i;
    }
    for (const float v : rig.left) ASSERT_LE(std::abs(v), 1.0f);
}

TEST(OrganicDelay, AtTheLongestTimeTheReadStopsAtTheEndOfTheLine) {
    Rig rig(192000);
    rig.data().time.value = 4.2f;
    rig.data().drift.value = 1;
    // The right head's Drift held at its top, so its target passes the line's end.
    rig.state().drift_b = {.target = 1, .stage1 = 1, .value = 1, .countdown = 1e12f};
    rig.run(200, [](uint64_t, int) { return 0.0f; });
    EXPECT_GT(rig.state().smoothed_right, double(longest_read));
    EXPECT_EQ(rig.state().read_right, longest_read);
}

TEST(OrganicDelay, StaysWithinOneUnderNoiseWithEverySettingRedrawn) {
    const test_support::OutputBound bounds[] = {{output_out, -1, 1}};
    test_support::expectBoundedUnderNoise(NodeType::OrganicDelay, bounds, {.redraw_seconds = 5});
}

}  // namespace
}  // namespace graph::nodes::lowercase::organic_delay
