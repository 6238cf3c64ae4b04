// Birdy driven block by block (frame by frame for the gate): no chirps without density
// or Trig while the dust sounds, the chirp rate against density, Trig's edges, the
// seventh chirp taking the first voice, and the chirp lengths.
#include "graph/nodes/lowercase/birdy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "graph/core/pools.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase::birdy {
namespace {

using test_support::NodeBench;

struct Rig {
    NodeBench bench;
    Node node;
    uint64_t frames_per_block;
    uint8_t* trig = nullptr;
    uint64_t started = 0;  // chirps, counted from the voice index
    float loudest = 0;

    explicit Rig(uint64_t block_length = NodeBench::block, bool with_trig = false)
        : bench(NodeBench::rate, 202u), frames_per_block(block_length) {
        if (block_length != NodeBench::block) {
            EXPECT_TRUE(bench.pool().resizeBlockLength(block_length).has_value());
        }
        node = bench.make(NodeType::Birdy);
        if (with_trig) trig = bench.gateInput(node, input_trig);
    }
    State& state() { return node.data<State>(); }
    Data& data() { return state().data; }
    // One block; a block never starts six chirps at these rates, so the index counts them.
    void step() {
        const uint64_t before = state().next_voice;
        node.process(node);
        started += (state().next_voice + voice_count - before) % voice_count;
        const float* out = bench.pool().audio(node.outputs[output_out].buffer_index).left;
        for (uint64_t f = 0; f < frames_per_block; ++f) loudest = std::max(loudest, std::fabs(out[f]));
    }
    void run(double seconds) {
        for (uint64_t b = 0; b < uint64_t(seconds * NodeBench::rate) / frames_per_block; ++b) step();
    }
};

TEST(Birdy, WithoutDensityOrTrigNoChirpStartsButTheDustSounds) {
    Rig rig;
    rig.data().density.value = 0;
    rig.run(60.0);
    EXPECT_EQ(rig.started, 0u);
    for (const Voice& v : rig.state().voices) EXPECT_EQ(v.envelope, 0.0f);
    EXPECT_GT(rig.loudest, 1e-3f);
}

TEST(Birdy, ChirpsComeFortyTimesTheSquareOfDensityASecond) {
    struct Case {
        float density;
        double expected, tolerance;  // in 60 s
    };
    for (const Case c : {Case{1.0f, 2400, 200}, Case{0.35f, 294, 60}}) {
        SCOPED_TRACE(c.density);
        Rig rig;
        rig.data().density.value = c.density;
        rig.run(60.0);
        EXPECT_NEAR(double(rig.started), c.expected, c.tolerance);
    }
}

TEST(Birdy, TrigStartsAChirpOnEachRisingEdge) {
    struct Case {
        bool alternate;
        uint64_t expected;  // in 100 frames
    };
    for (const Case c : {Case{false, 1}, Case{true, 50}}) {
        SCOPED_TRACE(c.alternate);
        Rig rig(1, true);
        rig.data().density.value = 0;
        for (uint64_t frame = 0; frame < 100; ++frame) {
            rig.trig[0] = c.alternate ? uint8_t(frame % 2 == 0) : 1;
            rig.step();
        }
        EXPECT_EQ(rig.started, c.expected);
    }
}

TEST(Birdy, TheSeventhChirpRestartsTheFirstVoice) {
    Rig rig(1, true);
    rig.data().density.value = 0;
    for (uint64_t frame = 0; frame < 13; ++frame) {  // rising edges at frames 0, 2, ... 12
        rig.trig[0] = uint8_t(frame % 2 == 0);
        rig.step();
    }
    EXPECT_EQ(rig.state().next_voice, 1u);
    // Started this frame: its envelope has decayed once from 1.
    EXPECT_EQ(rig.state().voices[0].envelope, rig.state().voices[0].decay);
    EXPECT_LT(rig.state().voices[1].envelope, rig.state().voices[1].decay);
}

TEST(Birdy, ChirpsLastFiveTo485Milliseconds) {
    const float sr = NodeBench::rate;
    NodeBench bench(sr, 5u);
    State s;
    double shortest = 1, longest = 0;
    for (int k = 0; k < 20000; ++k) {
        spawn(s, 0.6f, 1.0f, sr);
        const Voice& v = s.voices[(s.next_voice + voice_count - 1) % voice_count];
        const double seconds = -6.9 / (std::log(double(v.decay)) * sr);
        shortest = std::min(shortest, seconds);
        longest = std::max(longest, seconds);
    }
    EXPECT_GE(shortest, 0.005 * (1 - 1e-3));
    EXPECT_LE(longest, 0.485 * (1 + 1e-3));
    EXPECT_LT(shortest, 0.006);
    EXPECT_GT(longest, 0.3);
}

}  // namespace
}  // namespace graph::nodes::lowercase::birdy
