// The Compander driven block by block: settled gains for steady levels, the Gain output,
// the dry path, an unplugged input, the peak guard after a quiet passage, NaN input,
// stored values outside their ranges and bounds under noise.
#include "graph/nodes/lowercase/compander.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <tuple>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::compander {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;
constexpr double fs = 44100.0;

// bench has to come first, since node and in are built from it in declaration order. out and gain
// grow with every run() until a test clears them.
struct Rig {
    NodeBench bench;
    Node node = bench.make(NodeType::Compander);
    AudioBuffer in = bench.pool().audio(bench.cable(node, input_in));
    std::vector<float> out, gain;

    Data& data() { return node.data<State>().data; }
    // The signal is called once per frame, in order, with a frame number that continues from
    // out.size(), so a second run() carries on where the first stopped. Only whole blocks are run,
    // and only the left output is recorded.
    void run(double seconds, const std::function<float(uint64_t)>& signal) {
        const auto blocks = uint64_t(seconds * fs) / block;
        for (uint64_t b = 0; b < blocks; ++b) {
            const uint64_t start = out.size();
            for (uint64_t f = 0; f < block; ++f) in.left[f] = in.right[f] = signal(start + f);
            node.process(node);
            const AudioBuffer o = bench.pool().audio(node.outputs[output_out].buffer_index);
            const float* g = bench.pool().control(node.outputs[output_gain].buffer_index);
            out.insert(out.end(), o.left, o.left + block);
            gain.insert(gain.end(), g, g + block);
        }
    }
};

float dbToAmplitude(double db) { return float(std::pow(10.0, db / 20.0)); }

TEST(Compander, SteadyLevelsSettleOnTheStaticCurve) {
    // At -50 dB, 60 % of 10 dB gives 6. At -6 dB, the 6 dB above the ceiling shrink to 1.5, a
    // change of -4.5. At -72 dB, 19.2 is capped to 12 and faded by 8/15, leaving 6.4.
    struct Case {
        double level_db, change_db;
    };
    // Lift 12, Thresh -40, Ceiling -12: 60 % of the distance below the threshold up to the
    // lift, faded out from -65 to -80 dB; 4:1 above the ceiling.
    for (const Case c : {Case{-50, 6}, Case{-20, 0}, Case{-6, -4.5}, Case{-72, 6.4}, Case{-85, 0}}) {
        SCOPED_TRACE(c.level_db);
        Rig rig;
        const float x = dbToAmplitude(c.level_db);
        rig.run(8.0, [&](uint64_t) { return x; });
        EXPECT_NEAR(20.0 * std::log10(rig.out.back() / x), c.change_db, 0.01);
        // Gain carries the change in dB divided by 40, so 6 dB of lift reads 0.15.
        EXPECT_NEAR(rig.gain.back(), c.change_db / 40.0, 0.01 / 40.0);
    }
}

TEST(Compander, MixZeroWithOutputZeroPassesTheInputBitForBit) {
    Rig rig;
    rig.data().mix.value = 0;
    uint32_t state = 1;
    std::vector<float> in;
    rig.run(1.0, [&](uint64_t) {
        // Unsigned overflow wraps, giving repeatable noise over the full range. Storing each
        // sample as it is handed out lets the output be compared exactly.
        state = state * 1664525u + 1013904223u;
        in.push_back(float(int32_t(state)) / 2147483648.0f);
        return in.back();
    });
    ASSERT_EQ(rig.out.size(), in.size());
    for (size_t f = 0; f < in.size(); ++f) ASSERT_EQ(rig.out[f], in[f]) << f;
}

TEST(Compander, WithoutInOutAndGainAreZero) {
    Rig rig;
    rig.run(0.5, [](uint64_t) { return 0.001f; });  // leaves a lift in the state
    // The buffer still receives 0.5 in the next run, so zeros can come only from the node heeding
    // the connection count.
    rig.node.inputs[input_in].connection_count = 0;
    rig.out.clear();
    rig.gain.clear();
    rig.run(0.1, [](uint64_t) { return 0.5f; });
    for (size_t f = 0; f < rig.out.size(); ++f) {
        ASSERT_EQ(rig.out[f], 0.0f);
        ASSERT_EQ(rig.gain[f], 0.0f);
    }
}

TEST(Compander, ALiftedPeakNeverPassesTheCeilingByMoreThanThreeDecibels) {
    Rig rig;
    const float quiet = dbToAmplitude(-60), step_at = float(2 * fs);
    rig.run(3.0, [&](uint64_t n) {
        const float s = float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(n) / fs));
        // The factor sqrt(2) puts the sine's RMS, not its peak, at -60 dB. That is 20 dB below the
        // threshold, for a full lift of 12 dB, or 0.3 on Gain.
        return float(n) < step_at ? quiet * s * std::numbers::sqrt2_v<float> : s;
    });
    EXPECT_GT(rig.gain[size_t(step_at) - 1], 0.2f);  // most of 12 dB of lift before the step
    const float limit = dbToAmplitude(-12 + 3) * 1.0001f;
    for (size_t f = size_t(step_at); f < rig.out.size(); ++f) {
        // The limit concerns lifted samples only; once the lift is gone, a full-scale peak may
        // pass above it.
        if (rig.gain[f] > 0.0f) {
            ASSERT_LE(std::abs(rig.out[f]), limit) << f;
        }
    }
}

TEST(Compander, ANonFiniteInputSampleCountsAsSilence) {
    Rig rig;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    rig.run(1.0, [&](uint64_t n) { return n % 100 == 0 ? bad[(n / 100) % 2] : 0.01f; });
    for (size_t f = 0; f < rig.out.size(); ++f) {
        ASSERT_TRUE(std::isfinite(rig.out[f])) << f;
        ASSERT_TRUE(std::isfinite(rig.gain[f])) << f;
        if (f % 100 == 0) {
            ASSERT_EQ(rig.out[f], 0.0f);
        }
    }
    // A NaN that entered the running detector would stay there, so its state is checked as well as
    // the outputs.
    EXPECT_TRUE(std::isfinite(rig.node.data<State>().detector));
    EXPECT_GT(rig.gain.back(), 0.0f);
}

TEST(Compander, StoredValuesOutsideTheirRangesActAsTheNearestEnd) {
    for (const auto& [param, stored, nearest] :
         {std::tuple{&Data::mix, 5.0f, 1.0f}, std::tuple{&Data::output, 50.0f, 18.0f},
          std::tuple{&Data::lift, -20.0f, 0.0f}, std::tuple{&Data::ceiling, 40.0f, 0.0f}}) {
        Rig outside, inside;
        (outside.data().*param).value = stored;
        (inside.data().*param).value = nearest;
        // The signal depends on the frame number alone, so both rigs hear identical input and
        // their outputs can be compared exactly.
        const auto signal = [](uint64_t n) { return 0.3f * float(std::sin(0.05 * double(n))); };
        outside.run(0.5, signal);
        inside.run(0.5, signal);
        EXPECT_EQ(outside.out, inside.out) << stored;
        // Limiting happens where the value is used; the stored one must survive processing.
        EXPECT_EQ((outside.data().*param).value, stored) << "kept as stored";
    }
}

TEST(Compander, StaysBoundedUnderFullScaleNoise) {
    // The guard allows ceiling + 3 dB of lifted peak, the make-up up to 18 dB more.
    const test_support::OutputBound bounds[] = {{output_out, -11.3f, 11.3f}};
    // With the ceiling at its top of 0 dB, 0 + 3 + 18 = 21 dB, an amplitude of about 11.22, which
    // the bound rounds up to 11.3.
    test_support::expectBoundedUnderNoise(NodeType::Compander, bounds);
}

}  // namespace
}  // namespace graph::nodes::lowercase::compander
