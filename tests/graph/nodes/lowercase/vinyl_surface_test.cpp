// The Vinyl Surface driven block by block: silence with every layer at 0, the pops' rate,
// independent dust on the two channels, the platter's swell at each speed, and the level
// glide (a level change and a new node's fade-in).
#include "graph/nodes/lowercase/vinyl_surface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"
#include "support/spectrum.h"

namespace graph::nodes::lowercase::vinyl_surface {
namespace {

using test_support::NodeBench;
constexpr uint64_t block = NodeBench::block;

struct Rig {
    NodeBench bench;
    Node node;
    std::vector<float> left, right;

    // The node's own generator starts from `seed`, so two rigs draw alike whichever runs first.
    explicit Rig(uint32_t seed = 31u) : bench(NodeBench::rate, seed), node(bench.make(NodeType::VinylSurface)) {
        state().rng = seed;
    }
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    void step() {
        node.process(node);
        const AudioBuffer out = bench.pool().audio(node.outputs[output_out].buffer_index);
        left.insert(left.end(), out.left, out.left + block);
        right.insert(right.end(), out.right, out.right + block);
    }
    void run(double seconds) {
        for (uint64_t b = 0; b < uint64_t(seconds * NodeBench::rate) / block; ++b) step();
    }
    // Every layer at 0 but the one given.
    void only(ModParam Data::*layer) {
        for (ModParam Data::*p : {&Data::pops, &Data::dust, &Data::crackle, &Data::mid, &Data::hiss, &Data::rumble}) {
            (data().*p).value = p == layer ? 1.0f : 0.0f;
        }
    }
};

TEST(VinylSurface, WithEveryLayerAtZeroItFallsSilentOnceThePopsAndCrackleHaveRungOut) {
    Rig rig;
    rig.data().pops.value = 1;
    rig.data().crackle.value = 1;
    rig.run(2.0);
    rig.only(nullptr);
    const size_t from = rig.left.size() + size_t(0.5 * NodeBench::rate);
    rig.run(1.0);
    for (size_t n = from; n < rig.left.size(); ++n) {
        ASSERT_LT(std::fabs(rig.left[n]), 1e-6f) << n;
        ASSERT_LT(std::fabs(rig.right[n]), 1e-6f) << n;
    }
}

TEST(VinylSurface, PopsAtFullStartAbout25ASecond) {
    Rig rig;
    rig.only(&Data::pops);
    uint32_t started = 0;
    for (uint64_t b = 0; b < uint64_t(60 * NodeBench::rate) / block; ++b) {
        const uint32_t cursor = rig.state().pop_cursor;
        rig.node.process(rig.node);
        started += (rig.state().pop_cursor + pop_voices - cursor) % pop_voices;
    }
    EXPECT_NEAR(double(started), 1500.0, 160.0);
}

TEST(VinylSurface, TheDustOfTheTwoChannelsIsIndependent) {
    Rig rig;
    rig.only(&Data::dust);
    rig.run(10.0);
    double lr = 0, ll = 0, rr = 0;
    for (size_t n = 0; n < rig.left.size(); ++n) {
        lr += double(rig.left[n]) * rig.right[n];
        ll += double(rig.left[n]) * rig.left[n];
        rr += double(rig.right[n]) * rig.right[n];
    }
    EXPECT_GT(ll, 0.0);
    EXPECT_LT(std::fabs(lr / std::sqrt(ll * rr)), 0.05);
}

TEST(VinylSurface, TheRumbleSwellsOnceATurnOfThePlatter) {
    struct Case {
        int32_t rpm;
        double turns_per_second;
    };
    for (const Case c : {Case{rpm_33, 0.5555556}, Case{rpm_45, 0.75}, Case{rpm_78, 1.3}, Case{9, 0.5555556}}) {
        SCOPED_TRACE(c.rpm);
        Rig rig;
        rig.only(&Data::rumble);
        rig.data().rpm = c.rpm;
        rig.run(60.0);
        // The power of both channels in 50 ms windows: the pan drift leaves it alone.
        const size_t window = size_t(0.05 * NodeBench::rate);
        std::vector<float> envelope;
        for (size_t start = 0; start + window <= rig.left.size(); start += window) {
            double power = 0;
            for (size_t n = start; n < start + window; ++n) {
                power += double(rig.left[n]) * rig.left[n] + double(rig.right[n]) * rig.right[n];
            }
            envelope.push_back(float(std::sqrt(power / double(window))));
        }
        double mean = 0;
        for (const float e : envelope) mean += e;
        mean /= double(envelope.size());
        for (float& e : envelope) e -= float(mean);
        EXPECT_NEAR(test_support::strongestFrequency(envelope, 20.0, 0.3, 2.0, 0.005), c.turns_per_second, 0.02);
    }
}

// Checks the gain of `a` over that of `b` at frames [first, last) against `expected`. Both
// are rendered from one seed, so their draws are the same; where the output is small
// (the soft clip still straight) the ratio of the samples is the ratio of the gains.
void expectGainRatio(const std::vector<float>& a, const std::vector<float>& b, size_t first, size_t last,
                     const std::function<double(size_t)>& expected) {
    int checked = 0;
    for (size_t n = first; n < last; ++n) {
        if (std::fabs(b[n]) < 1e-3f || std::fabs(b[n]) > 0.05f) continue;
        ASSERT_NEAR(double(a[n]) / b[n], expected(n), 0.01 * expected(n)) << n;
        ++checked;
    }
    EXPECT_GT(checked, 100);
}

TEST(VinylSurface, TheLevelGlidesWithAFiftyMillisecondLag) {
    const double frames_per_tau = 0.05 * NodeBench::rate;
    // From 0.3 to 0: the gain 3 Ls^2 falls by e^-2 every 50 ms.
    Rig held, falling;
    for (Rig* rig : {&held, &falling}) {
        rig->data().level.value = 0.3f;
        rig->run(1.0);
    }
    const size_t change = held.left.size();
    falling.data().level.value = 0;
    held.run(0.2);
    falling.run(0.2);
    expectGainRatio(falling.left, held.left, change, change + size_t(2 * frames_per_tau),
                    [&](size_t n) { return std::exp(-2.0 * double(n - change + 1) / frames_per_tau); });
    // A new node fades in the same way: against one whose level starts where it ends.
    Rig fresh, settled;
    for (Rig* rig : {&fresh, &settled}) rig->data().level.value = 0.3f;
    settled.state().level = 0.3f;
    fresh.run(0.2);
    settled.run(0.2);
    expectGainRatio(fresh.left, settled.left, 10, size_t(3 * frames_per_tau), [&](size_t n) {
        const double rising = 1.0 - std::exp(-double(n + 1) / frames_per_tau);
        return rising * rising;
    });
}

}  // namespace
}  // namespace graph::nodes::lowercase::vinyl_surface
