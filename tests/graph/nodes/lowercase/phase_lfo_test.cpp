// The Phase LFO driven block by block: its sine at the defaults, the offsets Spread and
// Detune give, polarity, sample and hold, Reset, the slowest rate and bounds under noise.
#include "graph/nodes/lowercase/phase_lfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::phase_lfo {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

// Holds one node on its own bench. The bench is declared before the node because members are built
// in declaration order and the node is made from the bench. Kept output is appended run after run,
// so with every run kept, out[k][n] is frame n since the node was made.
struct Rig {
    NodeBench bench;
    Node node;
    uint8_t* reset = nullptr;
    std::vector<float> out[oscillator_count];

    explicit Rig(float rate = NodeBench::rate, bool with_reset = false)
        : bench(rate, 4242u), node(bench.make(NodeType::PhaseLFO)) {
        if (with_reset) reset = bench.gateInput(node, input_reset);
    }
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    uint64_t frames = 0;  // run so far

    // Runs whole blocks for `seconds`, keeping the outputs unless `keep` is false.
    void run(double seconds, uint8_t gate = 0, bool keep = true) {
        // The cast drops a part block, so a run may be slightly shorter than asked; tests that
        // need the exact time use frames.
        const auto blocks = uint64_t(seconds * sampleRate() / double(block));
        for (uint64_t b = 0; b < blocks; ++b) {
            // One value fills the whole block, so a reset edge can only fall on the first frame of
            // a run whose gate differs from the last.
            if (reset) std::fill(reset, reset + block, gate);
            node.process(node);
            frames += block;
            for (size_t k = 0; k < oscillator_count && keep; ++k) {
                const float* o = bench.pool().control(node.outputs[k].buffer_index);
                out[k].insert(out[k].end(), o, o + block);
            }
        }
    }
    // How far oscillator k's position leads oscillator 0's, in cycles, in [0, 1).
    double lead(size_t k) {
        // Taking away the floor folds a negative difference into the cycle: 0.1 - 0.9 = -0.8
        // becomes 0.2.
        const double d = state().previous_position[k] - state().previous_position[0];
        return d - std::floor(d);
    }
};

TEST(PhaseLFO, AtTheDefaultsOutputZeroIsAQuarterAmplitudeSineOfTwelveAndAHalfSeconds) {
    Rig rig;
    rig.run(25.0);
    double worst = 0;
    for (size_t n = 0; n < rig.out[0].size(); ++n) {
        // The phase steps before the output is read, so frame 0 already stands one step into the
        // cycle, hence n + 1.
        const double expected = 0.25 * std::sin(2.0 * std::numbers::pi * 0.08 * double(n + 1) / 44100.0);
        worst = std::max(worst, std::abs(rig.out[0][n] - expected));
    }
    EXPECT_LT(worst, 1e-5);
    // Two cycles of 12.5 s pass, and the first already meets its peak at 3.125 s and its trough at
    // 9.375 s.
    const auto [low, high] = std::minmax_element(rig.out[0].begin(), rig.out[0].end());
    EXPECT_NEAR(*low, -0.25f, 1e-5f);
    EXPECT_NEAR(*high, 0.25f, 1e-5f);
}

TEST(PhaseLFO, DetuneMovesTheOffsetsAndWithoutItTheyStayAtTheSpread) {
    Rig detuned;
    detuned.run(100.0, 0, false);
    // 72 degrees plus 0.15 x 0.0377 of the 8 cycles run: 16.3 degrees more.
    EXPECT_NEAR(detuned.lead(1) * 360.0, 72.0 + 360.0 * 0.15 * 0.0377 * 0.08 * 100.0, 0.01);

    Rig locked;
    locked.data().detune.value = 0;
    locked.run(100.0, 0, false);
    for (size_t k = 1; k < oscillator_count; ++k) {
        // 0.2f widened to double is about 0.200000003. Writing 0.2 here would miss by 3e-9 for
        // each k, more than the 1e-9 allowed.
        const double spread = double(0.2f) * double(k);
        EXPECT_NEAR(locked.lead(k), spread - std::floor(spread), 1e-9) << k;
    }

    Rig together;
    together.data().detune.value = 0;
    together.data().spread.value = 0;
    together.run(5.0);
    for (size_t k = 1; k < oscillator_count; ++k) EXPECT_EQ(together.out[k], together.out[0]) << k;
}

TEST(PhaseLFO, UnipolarSpansZeroToDepth) {
    for (const Shape shape : {shape_sin, shape_tri, shape_square}) {
        SCOPED_TRACE(shape);
        Rig rig;
        rig.data().polarity = polarity_unipolar;
        rig.data().shape = shape;
        rig.data().rate.value = 2.0f;
        // Two seconds at 2 Hz are about four cycles, so output 2 reaches both ends of its range
        // whatever its offset.
        rig.run(2.0);
        const auto [low, high] = std::minmax_element(rig.out[2].begin(), rig.out[2].end());
        EXPECT_NEAR(*low, 0.0f, 1e-3f);
        EXPECT_NEAR(*high, 0.25f, 1e-3f);
    }
}

TEST(PhaseLFO, SampleAndHoldHoldsZeroUntilTheFirstWrapThenNewValuesEachCycle) {
    Rig rig;
    rig.data().shape = shape_hold;
    rig.data().detune.value = 0;
    rig.run(26.0);
    const size_t wrap = size_t(12.5 * 44100.0);
    // Frame n shows phase n + 1, so the wrap can appear at index wrap - 1; the last two frames are
    // left out for that and for rounding.
    for (size_t n = 0; n + 2 < wrap; ++n) ASSERT_EQ(rig.out[0][n], 0.0f) << n;
    // Two cycles later: two held values, reached through the 1 ms lag.
    const float first = rig.out[0][wrap + 4410], second = rig.out[0][2 * wrap + 4410];
    EXPECT_NE(first, 0.0f);
    EXPECT_NE(first, second);
    EXPECT_LE(std::abs(first), 0.25f);
    EXPECT_NEAR(first, rig.out[0][2 * wrap - 10], 1e-7f);  // held through the cycle
}

TEST(PhaseLFO, AResetEdgeRestartsEveryCycleOnceHoweverLongItIsHeld) {
    Rig rig(NodeBench::rate, true);
    rig.run(1.0);
    rig.run(1.0, 1);  // held high for a second: one restart at its first frame
    const double step = double(0.08f) / 44100.0;
    // These are the frames of the second run alone. A step is about 1.8e-6 cycles, so the 1e-9
    // tolerance also demands that the frame with the edge advances the phase.
    const double frames_since_reset = double(uint64_t(1.0 * 44100 / block) * block);
    EXPECT_NEAR(rig.state().phase[0], frames_since_reset * step, 1e-9);
    // The lead is back at the spread plus only the detune gathered since the edge; drift kept from
    // the first second would add about 0.00045.
    EXPECT_NEAR(rig.lead(1), 0.2 + 0.15 * 0.0377 * rig.state().phase[0], 1e-6);
}

// At 96,000 Hz a step is about 1.04e-8 cycles. A single-precision phase would stall at 0.25, where
// half the spacing between floats is 1.49e-8, and never come to 0.6.
TEST(PhaseLFO, TheSlowestRateStillMovesItsPhaseAtEveryRate) {
    for (const float rate : {22050.0f, 44100.0f, 96000.0f}) {
        SCOPED_TRACE(rate);
        Rig rig(rate);
        rig.data().rate.value = 0.001f;
        rig.run(600.0, 0, false);
        const double seconds = double(rig.frames) / rate;
        EXPECT_NEAR(rig.state().phase[0], 0.6 * seconds / 600.0, 1e-6);
        EXPECT_NEAR(rig.state().phase[0], 0.6, 1e-4);
    }
}

TEST(PhaseLFO, StaysWithinDepthUnderFullScaleNoise) {
    std::vector<test_support::OutputBound> bounds;
    for (uint8_t k = 0; k < oscillator_count; ++k) bounds.push_back({k, -1, 1});
    test_support::expectBoundedUnderNoise(NodeType::PhaseLFO, bounds);
    // The call above keeps the default shape and polarity; these runs store other shapes, and 9
    // besides, with unipolar output.
    for (const uint32_t shape : {uint32_t(shape_tri), uint32_t(shape_up), uint32_t(shape_down), uint32_t(shape_square),
                                 uint32_t(shape_hold), 9u}) {
        SCOPED_TRACE(shape);
        test_support::expectBoundedUnderNoise(NodeType::PhaseLFO, bounds, {.seconds = 10, .prepare = [shape](Node& n) {
                                                                               n.data<State>().data.shape = shape;
                                                                               n.data<State>().data.polarity =
                                                                                   polarity_unipolar;
                                                                           }});
    }
}

}  // namespace
}  // namespace graph::nodes::lowercase::phase_lfo
