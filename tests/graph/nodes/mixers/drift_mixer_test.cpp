/*
 * Drives one drift mixer node block by block over constant or noise inputs and checks both what it
 * plays and what it keeps in its state. A Rig seeds the process-wide generator, builds the graph
 * and hands out references into the node, so a test sets parameters, runs blocks and reads back
 * targets, fader levels, gains or samples. Random choices come from that one shared generator, so
 * a result can be repeated only if the seed is set before the node runs. Tests of the mix itself
 * pin the faders first, which takes the random movement out of the expected numbers. The rest
 * cover the saved record, extreme settings and the release of pool memory.
 */
#include "graph/nodes/mixers/drift_mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graph/nodes/random/shared_rng.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::mixers::drift_mixer {
namespace {

using random::shared_rng_state;
using random::xorshift32;
using test_support::AudioNodeHarness;

constexpr int blocks_per_second = 44100 / 256;  // 172
// The division above drops the fraction, so this is 10320 blocks, or about 59.9 seconds of audio
// rather than exactly 60.
constexpr int blocks_per_minute = 60 * blocks_per_second;

// A Drift Mixer with `connected` stereo sources (each a constant the test may refill),
// an optional gate source on "Trig" and the process-wide generator at a fixed seed.
struct Rig {
    // The tests write and read 256-frame blocks with literal indices such as 255, so they depend
    // on the harness using that block length.
    AudioNodeHarness h{64, 400};
    uint16_t mixer = 0;
    // An entry stays 0 for an input that was not connected, so use sources[k] only where bit k of
    // the mask was set.
    std::array<uint16_t, channel_count> sources{};
    uint16_t trig = 0;

    // The generator is seeded before the node is added, so any draw made from that point on
    // belongs to the fixed sequence. Bit k of the mask connects input k, so 0b101 connects inputs
    // 0 and 2.
    explicit Rig(uint32_t connected_mask, bool with_trig = false, uint32_t seed = 2024) {
        shared_rng_state.seed(seed);
        mixer = h.addReal(NodeType::DriftMixer);
        for (uint8_t k = 0; k < channel_count; ++k) {
            if (!(connected_mask & (1u << k))) continue;
            sources[k] = h.source();
            h.fill(h.audioOut(sources[k]), 1.0f, 1.0f);
            h.connect(sources[k], 0, mixer, k);
        }
        if (with_trig) {
            trig = h.source(SignalKind::Gate);
            // The gate buffer is cleared before the first block so that no trigger fires until a
            // test asks for one. The trig id must already be set here, because setTrig looks the
            // buffer up through it.
            setTrig(false);
            h.connect(trig, 0, mixer, input_trig);
        }
    }

    State& state() { return h.node(mixer).data<State>(); }
    Data& data() { return state().data; }
    AudioBuffer out() { return h.audioOut(mixer, output_out); }
    float* activity() { return h.controlOut(mixer, output_activity); }
    void run(int blocks = 1) {
        for (int i = 0; i < blocks; ++i) h.process(mixer);
    }
    // A gate that rises in the middle of every block (high: held high throughout).
    void setTrig(bool edge_every_block) {
        // This writes straight into the source's pool buffer. Only the mixer is processed
        // afterwards, so the pattern stays in place and is read again in each later block. With
        // 256 frames, the edge pattern is low for frames 0 to 127 and high for 128 to 255, which
        // gives one rise per block because the next block starts low again.
        uint8_t* gate = h.graph.pool().gate(h.node(trig).outputs[0].buffer_index);
        for (uint64_t f = 0; f < blockLength(); ++f) gate[f] = edge_every_block && f >= blockLength() / 2;
    }
    // Hold every fader at `level` with matching targets.
    void pinFaders(float level, uint32_t mask) {
        // Hold stops new targets from being chosen, and equal targets and levels leave the glide
        // nothing to do. Without both, the faders would move away from the level the test computes
        // with. Inputs outside the mask are set to 0.
        data().hold.value = 1;
        for (size_t k = 0; k < channel_count; ++k) {
            const bool on = mask & (1u << k);
            state().targets[k] = on ? level : 0.0f;
            state().fader_levels[k] = on ? level : 0.0f;
        }
    }
};

uint32_t countOn(const State& s) {
    uint32_t n = 0;
    // The flags are 0 or 1, so their sum is the number of inputs switched on.
    for (uint8_t on : s.sparse_on) n += on;
    return n;
}

TEST(DriftMixer, PickTakesTheNthEligibleInputForOneDraw) {
    struct Case {
        const char* name;
        // An input is eligible when both its connected flag and its rule flag are 1. In the last
        // case inputs 0 and 6 are connected but ruled out, and 3 and 5 are allowed but not
        // connected, which leaves 1, 2, 4 and 7.
        std::array<uint8_t, channel_count> connected, rule;
        std::vector<uint8_t> eligible;  // ascending
    };
    const Case cases[] = {
        {"none eligible", {0, 0, 0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {}},
        {"connected but ruled out", {1, 1, 0, 0, 0, 0, 0, 0}, {0, 0, 1, 1, 1, 1, 1, 1}, {}},
        {"one", {0, 0, 0, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1, 1, 1}, {3}},
        {"both flags needed", {1, 1, 1, 0, 1, 0, 1, 1}, {0, 1, 1, 1, 1, 1, 0, 1}, {1, 2, 4, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t connected[channel_count], rule[channel_count];
        std::copy(c.connected.begin(), c.connected.end(), connected);
        std::copy(c.rule.begin(), c.rule.end(), rule);
        for (uint32_t seed : {1u, 99u, 0xDEADBEEFu}) {
            uint32_t rng = seed;
            // pick advances rng in place, so the starting seed is kept apart for the comparison
            // below.
            const std::optional<uint8_t> got = pick(rng, connected, rule);
            if (c.eligible.empty()) {
                EXPECT_FALSE(got.has_value());
                EXPECT_EQ(rng, seed);  // nothing drawn
            } else {
                // The expected draw is made separately from the same seed, which ties pick to
                // exactly one step of the generator.
                const uint32_t r = xorshift32(seed);
                ASSERT_TRUE(got.has_value());
                // The remainder is an index into the ascending list of eligible inputs, not an
                // input number. With {1, 2, 4, 7} and a draw whose remainder by 4 is 2, the result
                // is input 4.
                EXPECT_EQ(*got, c.eligible[r % c.eligible.size()]);
                // A second draw inside pick would leave a different state here and shift all later
                // random choices.
                EXPECT_EQ(rng, r);
            }
        }
    }
}

// What a rig did, block by block: every target and the last output frame. Rigs are
// run one after another (the test graphs share one memory source).
std::vector<float> trace(uint32_t mode, int blocks, uint32_t seed) {
    // Inputs 3 and 6 are left open, so the replay also covers gaps between connected inputs.
    Rig rig(0b10110111, false, seed);
    rig.data().mode = mode;
    rig.data().rate.value = 2.0f;
    rig.data().chaos.value = 0.7f;
    std::vector<float> out;
    for (int i = 0; i < blocks; ++i) {
        rig.run();
        // A block adds all the targets and then one left and one right sample, so a difference in
        // either the decisions or the sound makes the traces unequal.
        out.insert(out.end(), std::begin(rig.state().targets), std::end(rig.state().targets));
        out.push_back(rig.out().left[255]);
        out.push_back(rig.out().right[255]);
    }
    return out;
}

TEST(DriftMixer, AFixedSeedReplaysTheSameTargetsAndSoundInEveryMode) {
    for (uint32_t mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode_names[mode]);
        const std::vector<float> first = trace(mode, 2000, 5);
        // Exact float equality is right here, because both runs perform the same operations in the
        // same order from the same seed.
        EXPECT_EQ(trace(mode, 2000, 5), first);
        EXPECT_NE(trace(mode, 2000, 6), first);  // the seed matters
    }
}

TEST(DriftMixer, DriftModeWandersEveryConnectedFaderAcrossItsRange) {
    Rig rig(0b00111111);
    rig.data().rate.value = 0.5f;
    rig.data().fade.value = 0.5f;
    std::array<float, channel_count> low, high;
    // The extremes start at the opposite ends of the range, so the first level read replaces both
    // of them unless it already lies at an end.
    low.fill(1.0f);
    high.fill(0.0f);
    for (int i = 0; i < blocks_per_minute; ++i) {
        rig.run();
        for (size_t k = 0; k < channel_count; ++k) {
            low[k] = std::min(low[k], rig.state().fader_levels[k]);
            high[k] = std::max(high[k], rig.state().fader_levels[k]);
        }
    }
    for (size_t k = 0; k < 6; ++k) {
        SCOPED_TRACE(k);
        EXPECT_GT(high[k] - low[k], 0.5f);
    }
    // The maximum started at 0, so this holds only if the fader never rose during the whole run.
    EXPECT_EQ(high[6], 0.0f);  // unconnected
    EXPECT_EQ(high[7], 0.0f);
}

TEST(DriftMixer, FocusMovesTheOneFullInputOnEachEventAndKeepsItLoudest) {
    Rig rig(0b00010101);  // inputs 0, 2, 4
    rig.data().mode = uint32_t(Mode::Focus);
    rig.data().rate.value = 1.0f;
    // At density 0 the inputs out of focus get a target of exactly 0, which is what the check of
    // the targets after an event expects.
    rig.data().density.value = 0.0f;
    // A fade of 0.05 s lasts about 9 blocks, short against the time between events, so the new
    // focus soon overtakes the old one.
    rig.data().fade.value = 0.05f;
    int events = 0, loudest_is_focus = 0, counted = 0;
    // 99 is not an input number, so the first event passes the check that the focus has moved.
    uint64_t focus = 99;
    for (int i = 0; i < blocks_per_minute; ++i) {
        // The timer must be read before the block runs. It counts down between events, so a higher
        // value afterwards shows that an event reset it.
        const float timer_before = rig.state().event_timer;
        rig.run();
        const State& s = rig.state();
        if (s.event_timer > timer_before) {  // an event reset the timer
            ++events;
            EXPECT_NE(s.focus_index, focus) << "block " << i;
            focus = s.focus_index;
            for (size_t k = 0; k < channel_count; ++k) {
                EXPECT_EQ(s.targets[k], k == focus ? 1.0f : 0.0f) << "input " << k << ", block " << i;
            }
        } else if (i > 0) {
            ++counted;
            const float* levels = s.fader_levels;
            // max_element returns the first of equal levels, and the comparison adds 1 when that
            // input is the focus.
            loudest_is_focus += size_t(std::max_element(levels, levels + channel_count) - levels) == focus;
        }
    }
    EXPECT_GT(events, 20);
    // The tenth that is allowed to fail covers the crossfades, during which the old focus can
    // still be the louder one.
    EXPECT_GT(loudest_is_focus, counted * 9 / 10);
}

TEST(DriftMixer, SparseLeavesMostInputsNearSilence) {
    Rig rig(0xFF);
    rig.data().mode = uint32_t(Mode::Sparse);
    rig.data().rate.value = 1.0f;
    rig.data().density.value = 0.2f;
    rig.data().fade.value = 0.5f;
    double quiet_sum = 0;
    uint32_t most_on = 0;
    for (int i = 0; i < blocks_per_minute; ++i) {
        rig.run();
        int quiet = 0;
        // The comparison counts as 1 or 0, so quiet becomes the number of inputs below 0.1 in this
        // block.
        for (float level : rig.state().fader_levels) quiet += level < 0.1f;
        quiet_sum += quiet;
        most_on = std::max(most_on, countOn(rig.state()));
    }
    // W = round(clamp(0.2 + 0.26 g, 0, 1) x 8) is at most 4.
    EXPECT_LE(most_on, 4u);
    // At g = 1 the width is 0.46 x 8 = 3.68, which rounds to 4. The mean over the run must then
    // show more than 4.5 of the 8 inputs quiet, even with some of them still fading.
    EXPECT_GT(quiet_sum / blocks_per_minute, 4.5);
}

TEST(DriftMixer, SparseSwitchesOnOneAtATimeThenSwaps) {
    Rig rig(0b1111, true);
    rig.data().mode = uint32_t(Mode::Sparse);
    rig.data().density.value = 0.5f;
    rig.data().chaos.value = 0.0f;
    rig.data().rate.value = 0.005f;  // events only from the gate
    rig.run();                       // first block: a mode change, one input on
    EXPECT_EQ(countOn(rig.state()), 1u);
    // From here on the gate rises once per block, so one block means one event.
    rig.setTrig(true);
    rig.run();
    EXPECT_EQ(countOn(rig.state()), 2u);
    std::array<uint8_t, channel_count> before;
    int swaps = 0;
    for (int i = 0; i < 20; ++i) {
        // The flags are copied before the block runs, because the block changes them in place.
        std::copy(std::begin(rig.state().sparse_on), std::end(rig.state().sparse_on), before.begin());
        rig.run();
        // For g between -1 and 1 the product lies between 1.6 and 2.4 and rounds to 2 either way.
        // With the width already reached, an event must switch one input off for the one it
        // switches on.
        ASSERT_EQ(countOn(rig.state()), 2u);  // W = round((0.5 + 0.1 g) x 4) = 2
        // This counts a block only if the set of inputs changed. An event that put the same input
        // back would keep the count at 2 but fail the total of 20.
        swaps += !std::equal(before.begin(), before.end(), rig.state().sparse_on);
        for (size_t k = 0; k < channel_count; ++k) EXPECT_EQ(rig.state().targets[k] > 0, rig.state().sparse_on[k] != 0);
    }
    EXPECT_EQ(swaps, 20);
}

TEST(DriftMixer, SparseWithDensityAtOrBelow0_02NeverSwitchesAnInputOn) {
    Rig rig(0b1111, true);
    rig.data().mode = uint32_t(Mode::Sparse);
    rig.data().density.value = 0.01f;
    rig.data().chaos.value = 0.0f;
    // The gate is active from the first block, so all 200 blocks bring an event that could switch
    // an input on. The first block counts too, although the mode change there does switch one on
    // at a higher density.
    rig.setTrig(true);
    for (int i = 0; i < 200; ++i) {
        rig.run();
        ASSERT_EQ(countOn(rig.state()), 0u) << "block " << i;
    }
}

TEST(DriftMixer, CycleCarriesTheAudibleWindowRoundTheConnectedInputsInOrder) {
    Rig rig(0b01011010);  // inputs 1, 3, 4, 6 at positions 0 to 3
    rig.data().mode = uint32_t(Mode::Cycle);
    rig.data().rate.value = 2.0f;
    rig.data().chaos.value = 0.0f;
    rig.data().density.value = 0.0f;  // window width 1
    const std::array<size_t, 4> order{1, 3, 4, 6};
    // channel_count is not a valid input, so it marks that no earlier position is known and the
    // first block is not taken for a move.
    size_t last = channel_count;
    int moves = 0;
    for (int i = 0; i < blocks_per_minute; ++i) {
        rig.run();
        const float* t = rig.state().targets;
        const size_t top = size_t(std::max_element(t, t + channel_count) - t);
        if (top != last && last != channel_count) {
            const size_t pos = size_t(std::find(order.begin(), order.end(), last) - order.begin());
            // The order wraps through the remainder: after input 6 at position 3 comes (3 + 1) % 4
            // = 0, which is input 1. Skipped or reversed steps fail here.
            EXPECT_EQ(top, order[(pos + 1) % 4]) << "block " << i;
            ++moves;
        }
        last = top;
        // Inputs 0, 2, 5 and 7 are open. Targets lie between 0 and 1, so a sum of 0 means that
        // none of them was raised.
        EXPECT_EQ(t[0] + t[2] + t[5] + t[7], 0.0f);
    }
    EXPECT_NEAR(moves, 120, 3);  // two positions per second at rate 2 and no chaos
}

TEST(DriftMixer, CycleWithOneInputHoldsItFullyUp) {
    Rig rig(0b100);
    rig.data().mode = uint32_t(Mode::Cycle);
    // Full chaos must make no difference, since with a single connected input the window has
    // nowhere else to go.
    rig.data().chaos.value = 1.0f;
    for (int i = 0; i < 500; ++i) {
        rig.run();
        ASSERT_EQ(rig.state().targets[2], 1.0f);
    }
}

TEST(DriftMixer, HoldFreezesTargetsAcrossTriggersAndModeChanges) {
    Rig rig(0xFF, true);
    rig.data().rate.value = 2.0f;
    // These blocks move the targets away from their starting values, so that freezing them
    // afterwards is a real test.
    rig.run(50);
    rig.data().hold.value = 1;
    std::array<float, channel_count> frozen;
    std::copy(std::begin(rig.state().targets), std::end(rig.state().targets), frozen.begin());
    rig.setTrig(true);
    // The list starts at 1 because a fresh node is in mode 0, so the first entry is already a
    // change. The 7 lies beyond the four modes and must not break the hold either.
    for (uint32_t mode : {1u, 2u, 3u, 0u, 7u}) {
        rig.data().mode = mode;
        rig.run(10);
        EXPECT_TRUE(std::equal(frozen.begin(), frozen.end(), rig.state().targets)) << "mode " << mode;
    }
    // Faders still finish their glides (a single-precision glide of 4 s stalls within
    // about 0.2 % of its target).
    rig.run(blocks_per_second * 30);
    for (size_t k = 0; k < channel_count; ++k) EXPECT_NEAR(rig.state().fader_levels[k], frozen[k], 3e-3f);
}

// Total output power L^2 + R^2 for a constant input of 1 on both sides: the pan law
// keeps it at 2 x g^2 x loudness^2 wherever the drift puts the input.
TEST(DriftMixer, EqualPowerPanKeepsTheSummedPowerWhereverTheInputSits) {
    for (float spread : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(spread);
        Rig rig(0b1);
        // Hold stops the fader targets but not the pan, which must keep moving for the last check
        // of this test to pass.
        rig.pinFaders(1.0f, 0b1);
        rig.data().spread.value = spread;
        // With Norm at 0 the loudness gain stays 1, so with the fader fully up the expected power
        // is simply 2.
        rig.data().norm.value = 0.0f;
        rig.data().rate.value = 2.0f;
        rig.run(blocks_per_second);  // output level smoothing settles
        float widest = 0;
        for (int i = 0; i < 10 * blocks_per_second; ++i) {
            rig.run();
            const float l = rig.out().left[100], r = rig.out().right[100];
            ASSERT_NEAR(l * l + r * r, 2.0f, 1e-3f) << "block " << i;
            // At spread 0 the pan stays in the centre, where both sides pass at a gain of 1.
            if (spread == 0.0f) {
                ASSERT_NEAR(l, 1.0f, 1e-4f);
            }
            widest = std::max(widest, std::abs(l - r));
        }
        if (spread == 1.0f) {
            // This proves that the pan really moved, since a fixed pan would pass the power check
            // as well. Left 1.32 and right 0.51, for example, give a power of about 2 and a
            // difference of 0.81.
            EXPECT_GT(widest, 0.8f);
        }
    }
}

TEST(DriftMixer, LoudnessCompensationSettlesOnTheInverseRootOfTheFaderPower) {
    struct Case {
        const char* name;
        uint32_t mask;
        float level, floor, norm, gain;
    };
    // The gain blends linearly between 1 and 1 / sqrt(sum of g^2). Four full inputs sum to 4, so
    // full Norm gives 0.5 and half Norm gives 0.5 x 1 + 0.5 x 0.5 = 0.75.
    const Case cases[] = {
        {"one input fully up", 0b1, 1.0f, 0.0f, 1.0f, 1.0f},
        {"four inputs fully up", 0b1111, 1.0f, 0.0f, 1.0f, 0.5f},
        {"four inputs, half normalised", 0b1111, 1.0f, 0.0f, 0.5f, 0.75f},
        {"eight inputs at a quarter power, clamped to 4", 0xFF, std::sqrt(0.05f), 0.0f, 1.0f, 1.0f / std::sqrt(8 * 0.0025f)},
        {"silent faders lift at most 4x", 0b11, 0.0f, 0.0f, 1.0f, 4.0f},
        {"floor 0.2 keeps a closed fader sounding", 0b1, 0.0f, 0.2f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.mask);
        rig.pinFaders(c.level, c.mask);
        rig.data().floor.value = c.floor;
        rig.data().norm.value = c.norm;
        rig.data().spread.value = 0.0f;
        rig.run(10 * blocks_per_second);  // 25 time constants
        // The fader acts as level squared, scaled into the range from the floor to 1. Level
        // sqrt(0.05) with no floor gives g = 0.05, and level 0 with floor 0.2 gives g = 0.2.
        const float g = c.floor + (1 - c.floor) * c.level * c.level;
        // The table holds the unclamped value. For eight inputs that is about 7.07, which is
        // limited to 4 here.
        const float expected_gain = std::min(c.gain, 4.0f);
        EXPECT_NEAR(rig.state().loudness_gain, expected_gain, 1e-3f);
        const float inputs = float(std::popcount(c.mask));
        // The sources are all 1 and panned to the centre, so they add as plain amplitudes: four
        // full inputs give 4 x 1 x 0.5 = 2, and the clamped case gives 8 x 0.05 x 4 = 1.6.
        EXPECT_NEAR(rig.out().left[200], inputs * g * expected_gain, 1e-3f);
    }
}

// Uncorrelated inputs of equal strength, all fully up: with Norm at 1 the mix is as
// loud as one input, wherever the pans drift.
TEST(DriftMixer, NormalisedMixOfEqualNoiseInputsKeepsTheRmsOfOne) {
    for (uint32_t n : {1u, 2u, 4u, 8u}) {
        SCOPED_TRACE(n);
        const uint32_t mask = (1u << n) - 1;
        Rig rig(mask);
        rig.pinFaders(1.0f, mask);
        rig.data().norm.value = 1.0f;
        rig.data().spread.value = 1.0f;
        rig.data().rate.value = 1.0f;
        uint32_t noise = 12345;
        // The shift leaves 24 bits, which a float holds exactly. Dividing by 2^23 and subtracting
        // 1 spreads them over -1 up to just below 1.
        auto white = [&] { return float((noise = xorshift32(noise)) >> 8) / 8388608.0f - 1.0f; };  // RMS 1/sqrt(3)
        double power = 0;
        uint64_t samples = 0;
        for (int i = 0; i < 20 * blocks_per_second; ++i) {
            // Fresh noise goes into all inputs before each block. Constants would add by
            // amplitude, while independent noise adds by power: four inputs at gain 0.5 give 4 x
            // 0.25 = 1 times the power of one.
            for (uint32_t k = 0; k < n; ++k) {
                const AudioBuffer in = rig.h.audioOut(rig.sources[k]);
                for (uint64_t f = 0; f < 256; ++f) {
                    in.left[f] = white();
                    in.right[f] = white();
                }
            }
            rig.run();
            if (i < 5 * blocks_per_second) continue;  // loudness gain settles
            for (uint64_t f = 0; f < 256; ++f) power += rig.out().left[f] * rig.out().left[f] + rig.out().right[f] * rig.out().right[f];
            samples += 2 * 256;
        }
        const double rms = std::sqrt(power / double(samples));
        // The factor sqrt(3) cancels the RMS of the noise itself, so 0 dB means as loud as a
        // single input.
        EXPECT_NEAR(20 * std::log10(rms * std::sqrt(3.0)), 0.0, 0.5);  // within half a decibel
    }
}

TEST(DriftMixer, ANewNodeStartsSilentAndActivityIsTheMeanFaderLevel) {
    Rig rig(0b11);
    rig.run();
    // The first sample is checked because a node that began at full gain would start with a click.
    EXPECT_LT(std::abs(rig.out().left[0]), 1e-4f);
    // Pinning sets input 1 to 0 as well, so its target and level are raised by hand afterwards,
    // both to the same value so that it does not glide.
    rig.pinFaders(0.6f, 0b01);
    rig.state().targets[1] = 0.2f;
    rig.state().fader_levels[1] = 0.2f;
    rig.run();
    // The mean is taken over the two connected inputs: (0.6 + 0.2) / 2 = 0.4. Dividing by all
    // eight would give 0.1. Checking the first and last frame shows that the whole block is
    // filled.
    for (uint64_t f : {0u, 255u}) EXPECT_NEAR(rig.activity()[f], 0.4f, 1e-5f);
}

TEST(DriftMixer, NoNaNUnderRandomExtremeSettingsAndModulation) {
    uint32_t dice = 4242;
    // The result is at least 0 and strictly below 1, so roll() * 8 is a valid index into the
    // extremes and roll() * 256 fits an eight-bit mask. The dice are separate from the generator
    // that the node uses.
    auto roll = [&] { return float((dice = xorshift32(dice)) >> 8) / 16777216.0f; };
    const float extremes[] = {0.0f, 1.0f, -1e30f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -0.5f, 0.5f};
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        Rig rig(uint32_t(roll() * 256), true, uint32_t(trial + 1));
        Data& d = rig.data();
        for (ModParam* p : {&d.rate, &d.fade, &d.density, &d.floor, &d.chaos, &d.level, &d.norm, &d.spread}) {
            // About a quarter of the values land on the minimum, a quarter on the maximum and the
            // rest in between.
            p->value = roll() < 0.5f ? (roll() < 0.5f ? p->min : p->max) : p->min + roll() * (p->max - p->min);
        }
        // This gives 0 to 5, so modes past the four real ones are played too.
        d.mode = uint32_t(roll() * 6);
        d.hold.value = roll() < 0.2f;
        // Modulation cables carrying extreme values on about half the parameters.
        std::vector<uint16_t> mods;
        // The loop relies on the modulation inputs being numbered without gaps from rate to
        // spread. Hold lies among them and takes a gate, so its source is of another kind.
        for (uint8_t input = input_rate_mod; input <= input_spread_mod; ++input) {
            if (roll() < 0.5f) continue;
            const SignalKind kind = input == input_hold_mod ? SignalKind::Gate : SignalKind::Control;
            const uint16_t src = rig.h.source(kind);
            if (kind == SignalKind::Control) rig.h.fill(rig.h.controlOut(src), extremes[size_t(roll() * 8)]);
            rig.h.connect(src, 0, rig.mixer, input);
        }
        rig.setTrig(roll() < 0.5f);
        for (int i = 0; i < 300; ++i) {
            rig.run();
            for (uint64_t f = 0; f < 256; ++f) {
                ASSERT_TRUE(std::isfinite(rig.out().left[f]) && std::isfinite(rig.out().right[f])) << "block " << i;
                ASSERT_TRUE(std::isfinite(rig.activity()[f]));
            }
        }
        for (size_t k = 0; k < channel_count; ++k) {
            // Comparisons with NaN are false, so this check rejects NaN as well as values out of
            // range. The state is tested besides the output because a bad value kept there would
            // carry over into later blocks.
            EXPECT_TRUE(rig.state().targets[k] >= 0.0f && rig.state().targets[k] <= 1.0f);
            EXPECT_TRUE(std::isfinite(rig.state().channel_drifts[k].value));
        }
        EXPECT_TRUE(std::isfinite(rig.state().loudness_gain) && std::isfinite(rig.state().smoothed_level));
    }
}

TEST(DriftMixer, PeaksHoldTheLargestContributionOfEachStrip) {
    Rig rig(0b101);
    rig.pinFaders(1.0f, 0b101);
    rig.data().spread.value = 0.0f;
    rig.data().norm.value = 0.0f;
    // The left value is negative to show that the peak is a magnitude, and the sides differ to
    // show that they are kept apart.
    rig.h.fill(rig.h.audioOut(rig.sources[2]), -0.5f, 0.25f);
    rig.run(blocks_per_second);
    const State& s = rig.state();
    // The peaks are stored as the bit patterns of floats in unsigned integers, so they have to be
    // cast back before comparing.
    EXPECT_NEAR(std::bit_cast<float>(s.peaks[0][0]), 1.0f, 1e-5f);
    EXPECT_NEAR(std::bit_cast<float>(s.peaks[2][0]), 0.5f, 1e-5f);
    EXPECT_NEAR(std::bit_cast<float>(s.peaks[2][1]), 0.25f, 1e-5f);
    EXPECT_EQ(s.peaks[1][0], 0u);
    // The row after the inputs belongs to the mix. Its right side is 1 from input 0 plus 0.25 from
    // input 2.
    EXPECT_NEAR(std::bit_cast<float>(s.peaks[channel_count][1]), 1.25f, 1e-4f);
    EXPECT_NEAR(s.channel_gains[2], 1.0f, 1e-6f);
    EXPECT_EQ(s.channel_gains[1], 0.0f);
}

TEST(DriftMixer, SavedRecordListsTheParametersModeAndHoldAsABoolean) {
    AudioNodeHarness h;
    Node& node = h.node(h.addReal(NodeType::DriftMixer));
    const std::string saved = test_support::savedJson(node);
    size_t at = 0;
    for (const char* key : {"{\"DriftMixer\":{\"rate\":", "\"fade\":4,", "\"density\":0.5,", "\"floor\":0,",
                            "\"chaos\":", "\"level\":1,", "\"mode\":0,", "\"hold\":false,", "\"norm\":0.5,",
                            "\"spread\":"}) {
        // Each search starts where the previous key was found, so the keys must appear in this
        // order and not merely be present.
        const size_t found = saved.find(key, at);
        ASSERT_NE(found, std::string::npos) << key << " in order in " << saved;
        at = found;
    }
    ASSERT_TRUE(test_support::restoreJson(node, R"({"DriftMixer":{"rate":9,"mode":2,"hold":true,"spread":0.7}})"));
    const Data& d = node.data<State>().data;
    EXPECT_EQ(d.rate.value, 9.0f);  // kept as saved, beyond its knob
    EXPECT_EQ(d.mode, 2u);
    EXPECT_EQ(d.hold.value, 1);
    EXPECT_EQ(d.spread.value, 0.7f);
    // The record has no fade, so the node keeps the value it already had.
    EXPECT_EQ(d.fade.value, 4.0f);
}

TEST(DriftMixer, AStoredModeOf4OrMorePlaysAsDrift) {
    // Traces must match exactly, so a stored 9 has to take the same random draws as mode 0 and not
    // just sound similar.
    EXPECT_EQ(trace(9, 500, 3), trace(0, 500, 3));
}

TEST(DriftMixer, AddingAndRemovingLeavesThePoolUnchanged) {
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::DriftMixer, 200);
}

}  // namespace
}  // namespace graph::nodes::mixers::drift_mixer
