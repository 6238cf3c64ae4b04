// Noise (white, pink, brown from the shared generator) and Perlin Noise.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "graph/core/engine_globals.h"
#include "graph/nodes/random/noise.h"
#include "graph/nodes/random/perlin_noise.h"
#include "graph/nodes/random/shared_rng.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::random {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Runs single Noise and Perlin Noise nodes in a test harness, block by block, and compares their
// output buffers with values or limits worked out separately. The Noise cases that process audio
// seed the shared generator after adding the node and before the first block, so the draws are
// repeatable. The Perlin cases first call the field function directly, then run whole nodes
// through a small rig to check time, display and extreme settings. Node data is set before
// processing and read back afterwards.
constexpr uint64_t block = 256;

TEST(Noise, WhiteIsOneSixteenBitDrawPerFrameOnAllThreeOutputs) {
    AudioNodeHarness h;
    const uint16_t id = h.addReal(NodeType::Noise);
    shared_rng_state.seed(31337);
    // Local copy of the generator state, advanced once per frame and carried over all four blocks.
    // A node that drew separately for each output would drift from it within the first frames.
    uint32_t x = 31337;
    for (int b = 0; b < 4; ++b) {
        h.process(id);
        const AudioBuffer audio = h.audioOut(id, noise::output_audio);
        const float* ctrl = h.controlOut(id, noise::output_ctrl);
        for (uint64_t f = 0; f < block; ++f) {
            x = xorshift32(x);
            // The low 16 bits map to steps of 2^-15: 0 gives -1, 0x8000 gives 0 and 0xFFFF gives 1
            // - 2^-15. Each of these fits a float exactly, so the asserts can demand equality.
            const float expected = float(x & 0xFFFF) / 65536.0f * 2.0f - 1.0f;
            ASSERT_EQ(audio.left[f], expected) << f;
            ASSERT_EQ(audio.right[f], expected);
            ASSERT_EQ(ctrl[f], expected);
        }
    }
    EXPECT_EQ(shared_rng_state.state(), x) << "the generator moved on one step per frame";
}

TEST(Noise, ColoursStayInRangeAndAnUnknownTypePlaysWhite) {
    struct Case {
        uint32_t type;
        bool white;
        float bound;
    };
    for (const Case c : {Case{noise::noise_white, true, 1.0f}, Case{noise::noise_pink, false, 1.0f},
                         Case{noise::noise_brown, false, 1.0f}, Case{7, true, 1.0f}}) {
        SCOPED_TRACE(c.type);
        AudioNodeHarness h;
        const uint16_t id = h.addReal(NodeType::Noise);
        // Written straight into the node data, so the value 7 reaches processing without passing
        // through any control that might limit it.
        h.node(id).data<noise::NoiseData>().noise_type = c.type;
        shared_rng_state.seed(17);
        float lo = 0, hi = 0;
        bool steps = true;
        for (int b = 0; b < 2000; ++b) {  // about 11.6 s
            h.process(id);
            for (uint64_t f = 0; f < block; ++f) {
                const float v = h.controlOut(id, noise::output_ctrl)[f];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                // Scaling by 32768 is exact in a float, so the comparison holds only for whole
                // multiples of 2^-15. The flag is gathered for every type but asserted only for
                // those expected to be white.
                steps &= v * 32768.0f == std::floor(v * 32768.0f);
            }
        }
        EXPECT_GE(lo, -c.bound);
        EXPECT_LE(hi, c.bound);
        if (c.white) {
            EXPECT_LT(hi, 1.0f);
            EXPECT_TRUE(steps) << "white noise moves in steps of 2^-15";
        }
        EXPECT_GT(hi - lo, 0.5f) << "it moves";
    }
}

// An unknown type must survive loading and saving unchanged; falling back to white happens during
// processing and does not rewrite the stored number.
TEST(Noise, TheSavedTypeIsAPlainInteger) {
    AudioNodeHarness h;
    const uint16_t id = h.addReal(NodeType::Noise);
    ASSERT_TRUE(test_support::restoreJson(h.node(id), R"({"Noise":{"noise_type":7}})"));
    EXPECT_EQ(h.node(id).data<noise::NoiseData>().noise_type, 7u);
    EXPECT_EQ(test_support::savedJson(h.node(id)), R"({"Noise":{"noise_type":7}})");
}

namespace perlin = perlin_noise;

TEST(PerlinNoise, ThePermutationIsTheReferenceOneCopiedTwice) {
    AudioNodeHarness h;
    const auto& data = h.node(h.addReal(NodeType::PerlinNoise)).data<perlin::PerlinNoiseData>();
    // 256 bytes that are all different must cover 0 to 255 once each, so the set size alone proves
    // that the table is a permutation.
    const std::set<uint8_t> distinct(perlin::reference_permutation, perlin::reference_permutation + 256);
    EXPECT_EQ(distinct.size(), 256u);
    EXPECT_EQ((std::vector<int>(data.permutation, data.permutation + 6)), (std::vector<int>{151, 160, 137, 91, 90, 15}));
    EXPECT_TRUE(std::equal(data.permutation, data.permutation + 256, data.permutation + 256));
}

TEST(PerlinNoise, TheFieldIsZeroOnTheLatticeAndBoundedElsewhere) {
    AudioNodeHarness h;
    const auto& data = h.node(h.addReal(NodeType::PerlinNoise)).data<perlin::PerlinNoiseData>();
    for (int32_t octaves : {1, 3, 8, 0, 99}) {
        // The positions include both sides of the 256-entry table length, a negative cell and
        // 1e20, which is too large for a 64-bit integer. The octave counts 0 and 99 lie outside
        // the usual 1 to 8.
        for (double x : {0.0, 1.0, 7.0, 255.0, 256.0, -3.0, 1e6, 1e20}) {
            ASSERT_EQ(perlin::fractalNoise2D(data, octaves, x, 0.0, 0.5f), 0.0f) << x << " " << octaves;
        }
    }
    float lo = 0, hi = 0;
    for (int i = 0; i < 20000; ++i) {
        // The fractional steps walk x from 0 to about 346 and y from -100 to about 522, so the
        // samples fall between lattice points, on negative cells and past cell 256.
        const double x = i * 0.0173, y = i * 0.0311 - 100;
        const float one = perlin::fractalNoise2D(data, 1, x, y, 0.5f);
        lo = std::min(lo, one);
        hi = std::max(hi, one);
        // With persistence 0.9, eight octave weights add up to about 5.7, so a plain sum could
        // leave the range; the result still has to stay within 1.
        ASSERT_LE(std::fabs(perlin::fractalNoise2D(data, 8, x, y, 0.9f)), 1.0f);
    }
    EXPECT_EQ(hi, 1.0f) << "one octave at 1.5 x reaches the clamp at strong gradients";
    EXPECT_EQ(lo, -1.0f);
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(perlin::fractalNoise2D(data, 3, inf, 0.0, 0.5f), 0.0f);
    EXPECT_EQ(perlin::fractalNoise2D(data, 3, std::nan(""), 0.0, 0.5f), 0.0f);
}

// Owns a harness holding one Perlin Noise node. The accessors look the node and its buffers up
// again on each call, so a test need not keep pointers between blocks.
struct PerlinRig {
    AudioNodeHarness h;
    uint16_t id = 0;
    PerlinRig() { id = h.addReal(NodeType::PerlinNoise); }
    perlin::PerlinNoiseData& data() { return h.node(id).data<perlin::PerlinNoiseData>(); }
    const float* x() { return h.controlOut(id, perlin::output_x); }
    const float* y() { return h.controlOut(id, perlin::output_y); }
};

TEST(PerlinNoise, TimeAdvancesBySpeedPerSecondAndXIsZeroAtWholeCells) {
    PerlinRig rig;
    rig.data().speed.value = 0.2f;
    rig.data().scale.value = 1.0f;
    // 5 s at 0.2 per second: one lattice cell.
    const int blocks = int(std::ceil(5.0 * 44100.0 / block));
    int zero_crossings_at_cells = 0;
    for (int b = 0; b < blocks; ++b) {
        // Read before processing, because the call moves the stored time on to the start of the
        // next block.
        const double start = rig.data().time;
        rig.h.process(rig.id);
        for (uint64_t f = 0; f < block; ++f) {
            // The per-frame step is multiplied in float and only then widened, to follow the
            // node's own rounding. Doing it all in double could make a different frame look like a
            // whole cell.
            const double t = start + double(f) * double(0.2f * (1.0f / 44100.0f));
            // Only exactly whole times are checked. Frame 0 of the first block has t = 0 and
            // qualifies; later steps of about 4.5e-6 may pass over 1 without hitting it.
            if (std::floor(t) != t) continue;
            ASSERT_EQ(rig.x()[f], 0.0f) << t;
            ++zero_crossings_at_cells;
        }
    }
    // 862 blocks are 220672 frames, so the time should end near 1.0008. The tolerance absorbs the
    // float rounding of the step.
    EXPECT_NEAR(rig.data().time, blocks * 256 * 0.2 / 44100.0, 1e-6);
    EXPECT_GE(zero_crossings_at_cells, 1) << "time 0 at least";
}

TEST(PerlinNoise, EqualNodesTraceTheSamePathAndAmountZeroSilencesOnlyTheOutputs) {
    PerlinRig a, b, quiet;
    // The three nodes live in separate harnesses and get the same settings, with no seeding, so
    // equal paths show that the output depends on the settings and time alone.
    for (PerlinRig* rig : {&a, &b, &quiet}) {
        rig->data().speed.value = 3.0f;
        rig->data().octaves.value = 5;
    }
    quiet.data().amplitude.value = 0;
    for (int n = 0; n < 40; ++n) {
        a.h.process(a.id);
        b.h.process(b.id);
        quiet.h.process(quiet.id);
        for (uint64_t f = 0; f < block; ++f) {
            ASSERT_EQ(a.x()[f], b.x()[f]);
            ASSERT_EQ(a.y()[f], b.y()[f]);
            ASSERT_EQ(quiet.x()[f], 0.0f);
            ASSERT_EQ(quiet.y()[f], 0.0f);
        }
    }
    // The picture still moves with time, every fourth block, the same for all three.
    EXPECT_EQ(quiet.data().block_count, 40u);
    EXPECT_EQ(std::memcmp(quiet.data().display, a.data().display, sizeof a.data().display), 0);
    // Matching pictures would also pass if all were blank, so at least one display value has to
    // differ from zero.
    float spread = 0;
    for (const auto& row : quiet.data().display)
        for (float v : row) spread = std::max(spread, std::fabs(v));
    EXPECT_GT(spread, 0.0f);
}

TEST(PerlinNoise, StoredValuesOutsideTheirRangesGiveFiniteOutputs) {
    struct Case {
        const char* name;
        float speed, scale, persistence;
        int32_t octaves;
        bool modulated = false;
    };
    // Persistence -1 makes two octave weights cancel, 1 + (-1) = 0, which would break a division
    // by their sum. 1e30 overflows a float once squared.
    const Case cases[] = {
        {"persistence -1 with 2 octaves", 0.2f, 1, -1.0f, 2},
        {"huge persistence", 0.2f, 1, 1e30f, 8},
        {"huge speed", 1e30f, 1, 0.5f, 3},
        {"octaves far beyond 8", 0.2f, 1e6f, 0.5f, 1000000},
        // Modulating the skewed speed from below its minimum must not reach a NaN.
        {"below the skewed minimum, modulated", -5.0f, 0.1f, 0.5f, -4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PerlinRig rig;
        rig.data().speed.value = c.speed;
        rig.data().scale.value = c.scale;
        rig.data().persistence.value = c.persistence;
        rig.data().octaves.value = c.octaves;
        if (c.modulated) {
            const uint16_t mod = rig.h.source(K::Control);
            rig.h.connect(mod, 0, rig.id, perlin::input_speed_mod);
            // Filled once before the loop; only the Perlin node is processed afterwards, so the
            // same 0.25 is meant to serve all eight blocks.
            rig.h.fill(rig.h.controlOut(mod), 0.25f);
        }
        for (int n = 0; n < 8; ++n) {
            rig.h.process(rig.id);
            for (uint64_t f = 0; f < block; ++f) {
                ASSERT_TRUE(std::isfinite(rig.x()[f]) && std::isfinite(rig.y()[f])) << f;
            }
        }
        if (c.modulated) {
            EXPECT_TRUE(std::isfinite(rig.data().speed.display));
        }
    }
}

}  // namespace
}  // namespace graph::nodes::random
