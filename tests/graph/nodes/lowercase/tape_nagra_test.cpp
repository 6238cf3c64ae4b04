// The Tape Nagra driven block by block: where the read head sits, the drive stage's
// bypass and its silence, the tone chain's response against its filters' formulas at
// three speeds, the Inv EQ dip, the speed's glide, the motor alone, and bounds under noise.
#include "graph/nodes/lowercase/tape_nagra.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::tape_nagra {
namespace {

using test_support::NodeBench;
using Complex = std::complex<double>;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;
    AudioBuffer in{};
    std::vector<float> left;

    explicit Rig(float rate = NodeBench::rate, bool with_in = true)
        : bench(rate, 99u), node(bench.make(NodeType::TapeNagra)) {
        if (with_in) in = bench.pool().audio(bench.cable(node, input_in));
    }
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // Only the tape path: no wow, flutter, drive, dip, motor or hiss; wet only.
    void plain() {
        for (ModParam* p : {&data().wow, &data().flutter, &data().drive, &data().eq, &data().motor, &data().hiss}) {
            p->value = 0;
        }
        data().mix.value = 1;
    }
    void run(uint64_t blocks, const std::function<float(uint64_t)>& signal) {
        for (uint64_t b = 0; b < blocks; ++b) {
            const uint64_t start = left.size();
            if (in.left) {
                for (uint64_t f = 0; f < block; ++f) in.left[f] = in.right[f] = signal(start + f);
            }
            node.process(node);
            const AudioBuffer out = bench.pool().audio(node.outputs[output_out].buffer_index);
            left.insert(left.end(), out.left, out.left + block);
        }
    }
};

std::function<float(uint64_t)> whiteNoise(uint32_t seed, std::vector<float>* kept = nullptr) {
    return [state = seed, kept](uint64_t) mutable {
        state = state * 1664525u + 1013904223u;
        const float v = float(int32_t(state)) / 2147483648.0f;
        if (kept) kept->push_back(v);
        return v;
    };
}

std::function<float(uint64_t)> sine(double hz, double rate, float amplitude = 0.1f) {
    return [=](uint64_t n) { return amplitude * float(std::sin(2.0 * std::numbers::pi * hz * double(n) / rate)); };
}

TEST(TapeNagra, WithoutWowAndFlutterTheReadSitsSixMillisecondsBehind) {
    for (const float rate : {22050.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        Rig rig(rate);
        rig.plain();
        std::vector<float> input;
        rig.run(uint64_t(rate) / block, whiteNoise(5, &input));
        // D = 1 is the sample just written, so the line delays by D - 1 frames.
        const double lag = 0.006 * rate - 1.0;
        int best = 0;
        double best_sum = -1;
        for (int l = int(lag) - 20; l <= int(lag) + 20; ++l) {
            double sum = 0;
            for (size_t n = size_t(l); n < input.size(); ++n) sum += double(rig.left[n]) * input[n - size_t(l)];
            if (sum > best_sum) {
                best_sum = sum;
                best = l;
            }
        }
        EXPECT_NEAR(best, lag, 3.0);
    }
}

TEST(TapeNagra, DriveAtMostAThousandthIsBypassedAndFullDriveOnSilenceSettlesToExactlyZero) {
    Rig bypass;
    bypass.plain();
    bypass.data().drive.value = 0.001f;
    bypass.run(100, whiteNoise(1));
    for (const Channel& ch : bypass.state().channels) {
        EXPECT_EQ(ch.pre, 0.0f);
        EXPECT_EQ(ch.de, 0.0f);
    }

    Rig full;
    full.plain();
    full.data().drive.value = 1;
    full.run(100, whiteNoise(2));
    EXPECT_NE(full.state().channels[0].de, 0.0f);
    full.run(3 * 44100 / block, [](uint64_t) { return 0.0f; });
    for (const Channel& ch : full.state().channels) {
        EXPECT_EQ(ch.pre, 0.0f);
        EXPECT_EQ(ch.de, 0.0f);
    }
    for (size_t n = full.left.size() - block; n < full.left.size(); ++n) ASSERT_EQ(full.left[n], 0.0f) << n;
}

// The state-variable filter at `hz` from its formula: the bilinear image of the analog
// filter with its cut-off prewarped, u = j tan(pi hz / sr) / tan(pi fc / sr).
struct Svf {
    Complex low, band, high;  // band normalised: k band peaks at 1
};
Svf svfAt(double hz, double fc, double q, double sr) {
    fc = std::min(std::max(fc, 5.0), 0.49 * sr);
    const double k = 1.0 / q;
    const Complex u(0.0, std::tan(std::numbers::pi * hz / sr) / std::tan(std::numbers::pi * fc / sr));
    const Complex den = u * u + k * u + 1.0;
    return {1.0 / den, k * u / den, u * u / den};
}

// The line's linear interpolation at its read delay of 0.006 sr (a fraction of a sample
// past the whole ones), then head bump, low cut, roll-off and the DC blocker, at `speed`.
Complex tapePath(double hz, double speed, double sr) {
    const float delay = float(sr) * 0.006f;
    const double fraction = delay - std::floor(delay);
    const Complex z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / sr);
    const Complex interpolation = (1.0 - fraction) + fraction * z1;
    const double bump_db = 7.5 * (speed * speed - 0.25) - 3.0;
    const double g = std::pow(10.0, bump_db / 20.0);
    const Complex bump = 1.0 + (g - 1.0) * svfAt(hz, 35.0 * speed, 1.4, sr).band;
    const Complex low_cut = svfAt(hz, 18.0 + 60.0 * std::max(1.0 - speed, 0.0), 0.6, sr).high;
    const Complex roll_off = svfAt(hz, std::min(5500.0 * std::pow(speed, 1.3), 19000.0), 0.6, sr).low;
    const Complex dc = (1.0 - z1) / (1.0 - 0.9975 * z1);
    return interpolation * bump * low_cut * roll_off * dc;
}

TEST(TapeNagra, TheToneChainFollowsItsFiltersAtEverySpeed) {
    struct Bump {
        float speed;
        double db;
    };
    for (const Bump b : {Bump{0.5f, -3}, Bump{1, 2.625}, Bump{2, 25.125}}) {
        EXPECT_NEAR(20.0 * std::log10(toneFilters(b.speed, 44100).bump_gain), b.db, 1e-4) << b.speed;
    }
    for (const float speed : {0.5f, 1.0f, 2.0f}) {
        for (const double hz : {20.0, 35.0, 70.0, 150.0, 400.0, 1000.0, 3000.0, 6000.0, 10000.0, 16000.0}) {
            SCOPED_TRACE(testing::Message() << "speed " << speed << ", " << hz << " Hz");
            Rig rig;
            rig.plain();
            rig.data().speed.value = speed;
            rig.state().speed = speed;  // no glide: this is about the filters
            const float amplitude = speed == 2.0f ? 0.005f : 0.1f;
            rig.run(2 * 44100 / block, sine(hz, 44100, amplitude));
            const std::span<const float> settled(rig.left.data() + rig.left.size() - 44100, 44100);
            const double measured = test_support::amplitudeAt(settled, hz, 44100) / amplitude;
            EXPECT_NEAR(20.0 * std::log10(measured), 20.0 * std::log10(std::abs(tapePath(hz, speed, 44100))), 0.1);
        }
    }
}

TEST(TapeNagra, InvEqDipsTwentyDecibelsAtItsCentre) {
    for (const float speed : {0.5f, 1.0f, 2.0f}) {
        SCOPED_TRACE(speed);
        const double hz = 900.0 * std::sqrt(double(speed));
        double level[2];
        for (int eq = 0; eq < 2; ++eq) {
            Rig rig;
            rig.plain();
            rig.data().speed.value = speed;
            rig.state().speed = speed;
            rig.data().eq.value = float(eq);
            rig.run(44100 / block, sine(hz, 44100));
            level[eq] = test_support::amplitudeAt({rig.left.data() + rig.left.size() - 22050, 22050}, hz, 44100);
        }
        EXPECT_NEAR(20.0 * std::log10(level[1] / level[0]), -20.0, 0.1);
    }
}

TEST(TapeNagra, ASpeedChangeMovesEightPercentOfTheWayEachBlock) {
    Rig rig;
    rig.data().speed.value = 2.0f;
    float expected = 1.0f;
    for (int b = 0; b < 10; ++b) {
        rig.run(1, [](uint64_t) { return 0.0f; });
        expected += 0.08f * (2.0f - expected);
        EXPECT_FLOAT_EQ(rig.state().speed, expected) << b;
    }
}

// A stored speed beyond the knob plays as the knob's end: the glide, the six filters and
// the head bump follow 2.0 (or 0.25), never a value the knob cannot reach. A speed of 40
// once gave a 62.6 dB head bump.
TEST(TapeNagra, AStoredSpeedBeyondTheKnobPlaysAsTheKnobsEnd) {
    struct Case {
        float stored, played;
    };
    for (const Case c : {Case{40.0f, 2.0f}, Case{2.6f, 2.0f}, Case{0.1f, 0.25f}, Case{-3.0f, 0.25f}}) {
        SCOPED_TRACE(c.stored);
        std::vector<float> renders[2];
        for (int run = 0; run < 2; ++run) {
            Rig rig;
            rig.plain();
            rig.data().speed.value = run == 0 ? c.stored : c.played;
            rig.run(2 * 44100 / block, sine(35.0 * c.played, 44100, 0.5f));  // at the head bump
            renders[run] = std::move(rig.left);
            EXPECT_NEAR(rig.state().speed, c.played, 1e-4f);
        }
        const auto differ = std::mismatch(renders[0].begin(), renders[0].end(), renders[1].begin());
        EXPECT_EQ(differ.first - renders[0].begin(), std::ptrdiff_t(renders[0].size())) << "the first sample apart";
    }
}

TEST(TapeNagra, WithoutInTheMotorHumsAtFiftyHertzWithTwoHarmonics) {
    // The rumble runs beside the hum and is as loud near 50 Hz. Two runs from the same
    // seed draw the same rumble; the second starts its motor a quarter turn on, so their
    // difference is the hum alone, harmonic n scaled by |1 - e^(j n pi / 2)|.
    std::vector<float> runs[2];
    for (int run = 0; run < 2; ++run) {
        Rig rig(NodeBench::rate, false);
        rig.data().motor.value = 1;
        rig.data().hiss.value = 0;
        rig.state().motor_phase = 0.25 * run;
        rig.run(5 * 44100 / block, nullptr);
        runs[run] = std::move(rig.left);
    }
    std::vector<float> hum_only(runs[0].size() - 44100);
    for (size_t i = 0; i < hum_only.size(); ++i) hum_only[i] = runs[0][i + 44100] - runs[1][i + 44100];
    double hum[3];
    for (int n = 1; n <= 3; ++n) {
        const double hz = 50.0 * n;
        const Complex z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / 44100.0);
        const double dc = std::abs((1.0 - z1) / (1.0 - 0.9975 * z1));  // the DC blocker, from its formula
        const double shift = 2.0 * std::abs(std::sin(std::numbers::pi * n * 0.25));
        hum[n - 1] = test_support::amplitudeAt(hum_only, hz, 44100) / dc / shift;
    }
    EXPECT_NEAR(hum[0], 0.006, 0.00003);
    EXPECT_NEAR(hum[1] / hum[0], 0.4, 0.002);
    EXPECT_NEAR(hum[2] / hum[0], 0.25, 0.00125);

    // With hiss too, and silent when neither runs.
    Rig quiet(NodeBench::rate, false);
    quiet.data().motor.value = 0;
    quiet.data().hiss.value = 0;
    quiet.run(100, nullptr);
    for (const float v : quiet.left) ASSERT_EQ(v, 0.0f);
}

TEST(TapeNagra, StaysWithinWhatItsFiltersAllowUnderNoiseWithEverySettingRedrawn) {
    // The dry path gives at most 1; the wet path at most 1.05 (the drive stage's own
    // bound) times the tone chain's largest gain at the fastest speed, plus the motor
    // and hiss.
    double largest = 0;
    for (double hz = 10; hz < 11000; hz *= 1.01) largest = std::max(largest, std::abs(tapePath(hz, 2.0, 22050)));
    const float bound = float(1.05 * largest + 1.0);
    std::printf("the bound: %.2f\n", bound);
    EXPECT_NEAR(bound, 20.0f, 2.0f);
    const test_support::OutputBound bounds[] = {{output_out, -bound, bound}};
    test_support::expectBoundedUnderNoise(NodeType::TapeNagra, bounds, {.redraw_seconds = 5});
}

}  // namespace
}  // namespace graph::nodes::lowercase::tape_nagra
