// The plate reverb driven block by block at 44,100 Hz with 256-frame blocks: the dry
// path and gain, the unplugged input, decay at the defaults and at the extremes, the
// tank's layout for a size and its restart, the pre-delay, recovery from NaN, stored
// values outside their ranges and the long buffer.
#include "graph/nodes/audio_effects_general/mverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "graph/nodes/audio_effects_general/reverb_rig.h"

namespace graph::nodes::audio_effects_general::mverb {
namespace {

using namespace test;

TEST(Plate, MixZeroGivesGainTimesTheInput) {
    for (float gain : {1.0f, 0.5f}) {
        ReverbRig rig(NodeType::MVerb);
        Data& d = rig.data<Data>();
        d.mix.value = 0;
        d.gain.value = gain;
        const Signal in = noise(7);
        rig.run(40, in);
        for (uint64_t n = 0; n < rig.frame; ++n) ASSERT_EQ(rig.left[n], gain * in(n)) << n;
    }
}

TEST(Plate, AnUnpluggedInputGivesSilenceAndChangesNothing) {
    ReverbRig steady(NodeType::MVerb), paused(NodeType::MVerb);
    const Signal burst = [](uint64_t n) { return n < 3000 ? noise(5)(n) : 0.0f; };
    steady.run(30, burst);
    paused.run(30, burst);
    ASSERT_TRUE(paused.h.graph.disconnectPorts(paused.src, 0, paused.node, input_in));
    paused.run(10, burst);
    for (uint64_t n = 30 * block; n < 40 * block; ++n) ASSERT_EQ(paused.right[n], 0.0f);
    paused.h.connect(paused.src, 0, paused.node, input_in);
    steady.run(20, silence());
    paused.run(20, silence());
    for (uint64_t k = 0; k < 20 * block; ++k) ASSERT_EQ(paused.right[40 * block + k], steady.right[30 * block + k]);
}

TEST(Plate, AnImpulseDecaysAtTheDefaultsAndAtTheExtremes) {
    // The lengths are tuned for 192,000 Hz, so at 44,100 Hz the tails are long. The
    // longest one beats between its modes, so its windows may rise by a few percent.
    struct Case {
        const char* name;
        float decay, density, damping, bandwidth, size;
        double seconds;
        double rise;        // the most one window may exceed the one before
        double last_ratio;  // the last window against the loudest, at most
    };
    const Case cases[] = {
        {"defaults", 0.5f, 0.5f, 0.9f, 0.9f, 1.0f, 8.0, 1.0, 1e-3},
        {"longest", 0.99f, 1.0f, 0.0f, 1.0f, 1.0f, 20.0, 1.05, 1e-2},
        {"shortest", 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 4.0, 1.0, 1e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReverbRig rig(NodeType::MVerb);
        Data& d = rig.data<Data>();
        d.decay.value = c.decay;
        d.density.value = c.density;
        d.damping.value = c.damping;
        d.bandwidth.value = c.bandwidth;
        d.size.value = c.size;
        rig.run(4, silence());  // let the smoothed settings reach their targets
        const uint64_t start = rig.frame;
        rig.runSeconds(c.seconds, [start](uint64_t n) { return n == start ? 1.0f : 0.0f; });
        for (size_t n = 0; n < rig.left.size(); ++n) ASSERT_TRUE(std::isfinite(rig.left[n] + rig.right[n])) << n;
        const std::vector<float> l(rig.left.begin() + long(start), rig.left.end());
        const std::vector<float> r(rig.right.begin() + long(start), rig.right.end());
        const auto energy = windowEnergies(l, r, 0.5);
        const size_t peak = size_t(std::max_element(energy.begin(), energy.end()) - energy.begin());
        ASSERT_GT(energy[peak], 0.0);
        for (size_t w = peak + 1; w < energy.size(); ++w) {
            if (c.rise == 1.0) {
                EXPECT_LT(energy[w], energy[w - 1]) << "window " << w;
            } else {
                EXPECT_LT(energy[w], c.rise * energy[w - 1]) << "window " << w;
            }
        }
        EXPECT_LT(energy.back(), c.last_ratio * energy[peak]);
        std::printf("%s: T60 %.2f s\n", c.name, decayTime(l, r));
    }
}

TEST(Plate, SizeSetsTheTankAndAChangeRestartsTheTail) {
    // Size 0 scales every tank length and tap by 0.05.
    ReverbRig small(NodeType::MVerb);
    small.data<Data>().size.value = 0;
    small.run(1, silence());
    const Data& d = small.data<Data>();
    const uint64_t allpass_lengths[4] = {192, 576, 288, 854};
    const uint64_t delay_lengths[4] = {1440, 1152, 1344, 1056};
    const uint64_t delay_taps[4][4] = {{0, 643, 105, 1161}, {0, 345, 854, 0}, {0, 85, 950, 0}, {0, 643, 39, 0}};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(d.tank_allpasses[k].length, allpass_lengths[k]) << k;
        EXPECT_EQ(d.tank_delays[k].length, delay_lengths[k]) << k;
    }
    // The taps have moved on by one block since the layout.
    for (int k = 0; k < 4; ++k) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(d.tank_delays[k].index[i], (delay_taps[k][i] + block) % delay_lengths[k]) << k << " " << i;
        }
    }

    // Two plates hear the same burst; then one has its size moved by 0.002 and the other
    // by 0.0005 (which changes nothing): the first tail starts again from silence.
    ReverbRig kept(NodeType::MVerb), nudged(NodeType::MVerb), moved(NodeType::MVerb);
    const Signal burst = [](uint64_t n) { return n < 2000 ? noise(8)(n) : 0.0f; };
    for (ReverbRig* rig : {&kept, &nudged, &moved}) rig->runSeconds(2.0, burst);
    nudged.data<Data>().size.value = 0.9995f;
    moved.data<Data>().size.value = 0.998f;
    for (ReverbRig* rig : {&kept, &nudged, &moved}) rig->runSeconds(0.5, silence());
    const uint64_t from = kept.frame - uint64_t(0.5 * fs);
    double e_kept = 0, e_moved = 0;
    for (uint64_t n = from; n < kept.frame; ++n) {
        ASSERT_EQ(nudged.left[n], kept.left[n]) << n;
        e_kept += double(kept.left[n]) * kept.left[n];
        e_moved += double(moved.left[n]) * moved.left[n];
    }
    // Only the feedback values (one sample each) cross into the cleared tank.
    ASSERT_GT(e_kept, 1e-6);
    std::printf("energy after the change: %.3g of the kept tail's\n", e_moved / e_kept);
    EXPECT_LT(e_moved, 1e-2 * e_kept);
}

TEST(Plate, PreDelayIsAtLeastOneFrameAndFollowsItsSetting) {
    struct Case {
        float predelay;
        uint64_t length;
    };
    for (const Case c : {Case{0, 1}, Case{0.5f, 19200}, Case{1, 38400}}) {
        ReverbRig rig(NodeType::MVerb);
        rig.data<Data>().predelay.value = c.predelay;
        rig.run(40, silence());
        EXPECT_NEAR(double(rig.data<Data>().predelay_line.length), double(c.length), 1.0) << c.predelay;
    }
}

TEST(Plate, TheFilterCoefficientsStartAtThoseOfTheDefaultFrequencies) {
    EXPECT_NEAR(filterCoefficient(0.9f * 18400 + 100), 0.13619383f, 1e-6f);
    EXPECT_NEAR(filterCoefficient(0.1f * 18400 + 100), 0.015871422f, 1e-7f);
    ReverbRig rig(NodeType::MVerb);
    const Data& d = rig.data<Data>();
    EXPECT_EQ(d.bandwidth_filters[0].f, 0.13619383f);
    EXPECT_EQ(d.damping_filters[1].f, 0.015871422f);
    // The first update comes on the 193rd frame, from the frequencies smoothed from 0
    // over 193 frames (a 1/256 step each).
    rig.run(1, silence());
    const double moved = 1.0 - std::pow(1.0 - 1.0 / 256.0, 193.0);
    const double pi = 3.14159265358979;
    EXPECT_NEAR(d.bandwidth_filters[0].f, 2 * std::sin(pi * 16660.0 * moved / 768000.0), 1e-4);
    EXPECT_NEAR(d.damping_filters[1].f, 2 * std::sin(pi * 1940.0 * moved / 768000.0), 1e-5);
    EXPECT_EQ(d.bandwidth_filters[1].f, d.bandwidth_filters[0].f);
    EXPECT_EQ(d.control_counter, 256u - 192u);
}

TEST(Plate, ANaNOrInfClearsTheReverb) {
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        // Long enough for the tank to answer (its shortest output tap is about 7,900 frames
        // in), then a bad sample, then silence: nothing may come out but the filters' floor.
        ReverbRig rig(NodeType::MVerb);
        rig.run(80, noise(2));
        rig.run(1, [&](uint64_t n) { return n % 256 == 100 ? bad : 0.0f; });
        rig.runSeconds(2.0, silence());
        for (uint64_t n = 81 * block; n < rig.frame; ++n) {
            ASSERT_TRUE(std::isfinite(rig.left[n]) && std::isfinite(rig.right[n])) << n;
            ASSERT_LT(std::abs(rig.left[n]), 1e-12f) << "started again from silence, frame " << n;
        }
        rig.run(80, noise(4));
        double energy = 0;
        for (uint64_t n = rig.frame - 10 * block; n < rig.frame; ++n) energy += double(rig.left[n]) * rig.left[n];
        EXPECT_GT(energy, 1e-3) << "and it plays again";
    }
}

TEST(Plate, StoredValuesOutsideTheirRangesStayInsideEveryLine) {
    for (float v : {-1e30f, -3.0f, 7.0f, 1e30f}) {
        SCOPED_TRACE(v);
        ReverbRig rig(NodeType::MVerb);
        Data& d = rig.data<Data>();
        for (ModParam* p :
             {&d.damping, &d.bandwidth, &d.decay, &d.density, &d.size, &d.predelay, &d.early_mix, &d.gain, &d.mix}) {
            p->value = v;
        }
        rig.runSeconds(1.0, noise(6));
        for (size_t n = 0; n < rig.left.size(); ++n) ASSERT_TRUE(std::isfinite(rig.left[n] + rig.right[n])) << n;
        EXPECT_LE(d.predelay_line.length, slice_length - 1);
        for (const TapDelay& line : d.tank_delays) EXPECT_LE(line.length, slice_length);
    }
}

TEST(Plate, ALongSilenceLeavesNoSubnormalNumbers) {
    // The filters' tiny constant keeps the whole plate above the subnormal range.
    ReverbRig rig(NodeType::MVerb);
    rig.data<Data>().decay.value = 0.99f;
    rig.run(100, noise(9));
    rig.runSeconds(60.0, silence());
    const Data& d = rig.data<Data>();
    size_t subnormal = 0;
    for (uint64_t i = 0; i < d.long_buffer_length; ++i) subnormal += isSubnormal(d.long_buffer[i]);
    for (const Filter& f :
         {d.bandwidth_filters[0], d.bandwidth_filters[1], d.damping_filters[0], d.damping_filters[1]}) {
        subnormal += isSubnormal(f.low) + isSubnormal(f.band) + isSubnormal(f.high);
    }
    subnormal += isSubnormal(d.feedback_left) + isSubnormal(d.feedback_right);
    EXPECT_EQ(subnormal, 0u);
}

TEST(Plate, TheLongBufferIsTakenFromTheReservationAndHandedBack) {
    {
        test_support::AudioNodeHarness h;
        const size_t before = h.graph.pool().pendingLongBufferFrees();
        const uint16_t id = h.addReal(NodeType::MVerb);
        ASSERT_NE(id, 0);
        EXPECT_EQ(h.graph.pool().longBufferSlots(id).taken, 1);
        const Data& d = h.node(id).data<Data>();
        ASSERT_EQ(d.long_buffer_length, long_buffer_length);
        // Fifteen slices in order: input allpasses, T1-T4, pre-delay, D1-D4, early lines.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(d.input_allpasses[k].buffer, d.long_buffer + k * slice_length);
            EXPECT_EQ(d.tank_allpasses[k].buffer, d.long_buffer + (4 + k) * slice_length);
            EXPECT_EQ(d.tank_delays[k].buffer, d.long_buffer + (9 + k) * slice_length);
        }
        EXPECT_EQ(d.predelay_line.buffer, d.long_buffer + 8 * slice_length);
        EXPECT_EQ(d.early_lines[0].buffer, d.long_buffer + 13 * slice_length);
        EXPECT_EQ(d.early_lines[1].buffer, d.long_buffer + 14 * slice_length);
        h.graph.removeNode(id);
        EXPECT_EQ(h.graph.pool().pendingLongBufferFrees(), before + 1);
    }
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::MVerb, 10);
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general::mverb
