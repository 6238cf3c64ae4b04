// The dynamics nodes driven block by block at 44,100 Hz with 256-frame blocks: the
// static curve, settled gains for known levels, side chain, drive bound, silence, and
// recovery from NaN and from stored values outside their ranges.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "graph/registry/node_registry.h"
#include "graph/nodes/compression/compressor.h"
#include "graph/nodes/compression/dynamics_rig.h"
#include "graph/nodes/compression/glue_compressor.h"
#include "graph/nodes/compression/limiter.h"

namespace graph::nodes::compression {
namespace {

using namespace test;
// Drives the Compressor, Glue and Limiter with signals whose settled gain can be worked out on
// paper. A test builds a Rig, writes parameters into the node's data, runs a signal given as a
// function of the frame number, and compares the recorded output or the node's meters with the
// expected figure. The rig keeps its frame count and detector state between runs, so successive
// runs on one rig form a single continuous signal. Later tests cover recovery from NaN and
// infinity, stored values beyond their ranges, and the saved record. This constant is the NaN they
// inject.
constexpr float nan_value = std::numeric_limits<float>::quiet_NaN();

// --- Compressor --------------------------------------------------------------------

TEST(Compressor, GainComputerNeverBoostsAndMeetsBothKneeEdges) {
    const float ratios[] = {1, 1.5f, 2, 4, 10, 20};
    // The first three knees count as hard and are held to exact equality below; the others are
    // real curves.
    const float knees[] = {0, 0.0005f, 0.001f, 1, 6, 12, 24};
    for (float q : ratios) {
        for (float k : knees) {
            SCOPED_TRACE(testing::Message() << "ratio " << q << " knee " << k);
            const float h = k / 2;
            // Gain change per dB above the threshold: 0 at ratio 1, -0.75 at ratio 4 and -0.95 at
            // ratio 20. It stays above -1, which is why the output level cannot fall as the input
            // rises.
            const float slope = 1 / q - 1;
            // Starting values that let the first point pass both comparisons with its predecessor.
            float previous_gain = 0, previous_out = -1e9f;
            for (int i = 0; i <= 600; ++i) {
                // Sweeps from 30 dB below the threshold to 30 dB above in steps of 0.1 dB, past
                // the edges of the widest knee at -12 and +12.
                const float over = -30 + 0.1f * float(i);
                const float g = compressor::gainComputerDb(over, q, k);
                EXPECT_LE(g, 0.0f) << "over " << over;
                EXPECT_LE(g, previous_gain + 1e-5f) << "more level never means less reduction";
                EXPECT_GE(over + g, previous_out - 1e-5f) << "the output level never falls";
                previous_gain = g;
                previous_out = over + g;
                if (k <= 0.001f) {
                    EXPECT_EQ(g, over >= h ? over * slope : 0.0f) << "hard knee at " << over;
                }
                if (over <= -h) {
                    EXPECT_EQ(g, 0.0f) << over;
                }
                if (over >= h) {
                    EXPECT_FLOAT_EQ(g, over * slope) << over;
                }
            }
            // Both edges, and continuity just inside a real knee.
            EXPECT_EQ(compressor::gainComputerDb(-h, q, k), 0.0f);
            // The curve must join the straight line at the knee's upper edge: for ratio 4 and knee
            // 6 that is 3 x -0.75 = -2.25 dB.
            EXPECT_NEAR(compressor::gainComputerDb(h, q, k), h * slope, 1e-6f);
            if (k > 0.001f) {
                EXPECT_NEAR(compressor::gainComputerDb(-h + 1e-3f, q, k), 0.0f, 1e-4f);
                // Moving 0.001 dB along a slope of at most 0.95 changes the gain by less than
                // 0.001 dB, so a larger difference would mean a jump at the edge.
                EXPECT_NEAR(compressor::gainComputerDb(h - 1e-3f, q, k), h * slope, 2e-3f);
            }
        }
    }
}

TEST(Compressor, ASquareWaveSettlesOnTheStaticCurve) {
    // Defaults: threshold -12, ratio 4, knee 6: a -6 dBFS peak is 6 dB over, beyond the
    // knee, so the gain is 6 x (1/4 - 1) = -4.5 dB.
    Rig rig(NodeType::Compressor);
    // A square wave keeps the same magnitude throughout, so its peak level is -6 dBFS at all times
    // and the gain has a steady value to settle on.
    const Signal in = squareWave(dbToGain(-6), 1000);
    rig.runSeconds(1.0, in);
    const double gain = rig.lastGainDb(in);
    std::printf("settled gain %.3f dB (static curve -4.5 dB)\n", gain);
    EXPECT_NEAR(gain, -4.5, 1.0);
    const auto& d = rig.data<compressor::Data>();
    EXPECT_NEAR(d.detector_level_db, -6.0f, 1.0f);
    // The meter has to agree with the gain measured from the output far more closely than either
    // must with the ideal curve.
    EXPECT_NEAR(d.gain_reduction_db, gain, 0.2);
}

// Equality is exact, so these settings must bypass the gain arithmetic and not merely come out
// near 1. Ratio 1 gives no reduction; at mix 0 the wet path, even fully driven, must add nothing;
// and a drive of 0.00009 is small enough to count as none.
TEST(Compressor, RatioOneAndMixZeroLeaveTheInputExactly) {
    struct Case {
        float ratio, mix, drive;
    };
    for (const Case c : {Case{1, 1, 0}, Case{20, 0, 0}, Case{20, 0, 1}, Case{1, 1, 0.00009f}}) {
        SCOPED_TRACE(testing::Message() << "ratio " << c.ratio << " mix " << c.mix << " drive " << c.drive);
        Rig rig(NodeType::Compressor);
        auto& d = rig.data<compressor::Data>();
        d.ratio.value = c.ratio;
        d.mix.value = c.mix;
        d.drive.value = c.drive;
        // Puts the full-scale sine 60 dB over the threshold, where ratio 20 would take off 57 dB,
        // so a trace of the wet signal in the mix-zero cases would be plain to see.
        d.threshold.value = -60;
        const Signal in = sineWave(1.0f, 440);
        rig.runSeconds(0.5, in);
        for (uint64_t n = 0; n < rig.frame; ++n) ASSERT_EQ(rig.left[n], in(n)) << "frame " << n;
    }
}

// Ratio 1 leaves the level alone and 40 dB of makeup multiplies it by 100, so the drive stage is
// pushed far into its limit. The output may come close to 1/9, about 0.1111, but not pass it.
TEST(Compressor, FullDriveBoundsTheWetSignalToANinth) {
    Rig rig(NodeType::Compressor);
    auto& d = rig.data<compressor::Data>();
    d.drive.value = 1;
    d.makeup_gain.value = 40;
    d.ratio.value = 1;
    rig.runSeconds(0.3, sineWave(1.0f, 440));
    float peak = 0;
    for (float x : rig.left) peak = std::max(peak, std::abs(x));
    EXPECT_LE(peak, 1.0f / 9.0f);
    EXPECT_GT(peak, 0.11f) << "driven hard, the output reaches close to the bound";
}

// Silence has no finite level in dB, so the detector needs a floor. It is approached by smoothing
// and not set outright, hence the tolerance.
TEST(Compressor, SilenceHoldsTheDetectorAtItsFloor) {
    Rig rig(NodeType::Compressor);
    rig.runSeconds(3.0, constant(0));
    const auto& d = rig.data<compressor::Data>();
    EXPECT_NEAR(d.detector_level_db, -200.0f, 0.05f) << "as close as a float smoothing step gets";
    EXPECT_EQ(d.gain_reduction_db, 0.0f);
    for (float x : rig.left) ASSERT_EQ(x, 0.0f);
}

TEST(Compressor, ALoudSideChainDucksAQuietInput) {
    // The side chain at 0 dBFS is 12 dB over the threshold: -9 dB at ratio 4. "In" alone
    // (-40 dBFS) is far below it and passes unchanged.
    const Signal quiet = sineWave(dbToGain(-40), 1000);
    const Signal loud = squareWave(1.0f, 1000);
    Rig alone(NodeType::Compressor);
    // The loud signal is supplied to the rig here as well, but with no connection to the node it
    // must change nothing.
    alone.runSeconds(1.0, quiet, loud);
    EXPECT_NEAR(alone.lastGainDb(quiet), 0.0, 1e-3) << "an unconnected side chain is not heard";

    Rig ducked(NodeType::Compressor);
    ducked.connectSideChain(compressor::input_side_chain);
    ducked.runSeconds(1.0, quiet, loud);
    const double gain = ducked.lastGainDb(quiet);
    std::printf("ducked gain %.3f dB\n", gain);
    EXPECT_NEAR(gain, -9.0, 1.0);
    // -40 dB is a gain of 0.01. Had the side chain leaked into the output, the last sample would
    // be far above that.
    EXPECT_LT(std::abs(ducked.left.back()), dbToGain(-40)) << "the output is the quiet input, made quieter";
}

TEST(Compressor, ReductionFollowsTheAttackAndReleaseTimes) {
    // A step from silence to 0 dBFS: the time to reach 90 % of the settled reduction
    // grows with the attack time; after the signal stops, the reduction lets go within
    // a few release times.
    double previous_ms = 0;
    // Ordered from fastest to slowest, because each time is compared with the one before.
    for (float attack : {0.001f, 0.005f, 0.05f}) {
        Rig rig(NodeType::Compressor);
        auto& d = rig.data<compressor::Data>();
        d.attack.value = attack;
        const Signal in = squareWave(1.0f, 1000);
        std::vector<float> reduction;
        // One block per step, so the reduction is sampled every 256 frames, about 5.8 ms, for
        // roughly 1.16 seconds.
        for (int b = 0; b < 200; ++b) {
            rig.run(1, in);
            reduction.push_back(d.gain_reduction_db);
        }
        const float settled = reduction.back();
        // The step is 12 dB over the threshold, so about -9 dB is expected. This also makes the 90
        // % mark below a meaningful one.
        ASSERT_LT(settled, -8.0f);
        // Reduction is negative here, so the search goes on while the value is above 0.9 x
        // settled: from -9 dB it stops at the first block at or below -8.1 dB.
        size_t reached = 0;
        while (reached < reduction.size() && reduction[reached] > 0.9f * settled) ++reached;
        const double ms = double(reached + 1) * double(block) / fs * 1000.0;
        std::printf("attack %.0f ms: 90 %% of %.2f dB after %.1f ms\n", attack * 1000, settled, ms);
        // Times are whole blocks, so two short attacks can give the same figure; equality has to
        // be allowed.
        EXPECT_GE(ms, previous_ms);
        // The fixed 12 ms covers two blocks of measuring error, which matters most for the 1 ms
        // attack.
        EXPECT_LT(ms, 20.0 * attack * 1000.0 + 12.0);
        previous_ms = ms;

        // Eight release times, 1.2 seconds at the default of 0.15.
        rig.runSeconds(8 * d.release.value, constant(0));
        EXPECT_GT(d.gain_reduction_db, -0.1f) << "released";
    }
}

// Without a main input the node outputs silence but does not advance its detector, even though the
// side chain is still connected and loud. Plugging back in therefore resumes from the earlier
// state.
TEST(Compressor, AnUnpluggedInputGivesSilenceAndKeepsTheDetector) {
    Rig rig(NodeType::Compressor);
    rig.connectSideChain(compressor::input_side_chain);
    rig.runSeconds(0.5, squareWave(0.5f, 1000), squareWave(1.0f, 1000));
    // A copy, not a reference, since the node's data is compared with it after more blocks have
    // run.
    const auto before = rig.data<compressor::Data>();
    ASSERT_TRUE(rig.h.graph.disconnectPorts(rig.src, 0, rig.node, compressor::input_in));
    rig.run(4, squareWave(0.5f, 1000), squareWave(1.0f, 1000));
    // Looks at the last four blocks, those run after the disconnection.
    for (uint64_t n = rig.frame - 4 * block; n < rig.frame; ++n) {
        ASSERT_EQ(rig.left[n], 0.0f);
        ASSERT_EQ(rig.right[n], 0.0f);
    }
    const auto& after = rig.data<compressor::Data>();
    EXPECT_EQ(after.detector_level_db, before.detector_level_db);
    EXPECT_EQ(after.gain_reduction_db, before.gain_reduction_db);
    EXPECT_EQ(after.sc_left.y1, before.sc_left.y1);
}

// --- Glue and Limiter ----------------------------------------------------------------

TEST(Glue, AFullScaleSineSettlesAtTheReductionOfItsRatio) {
    // Mean square 0.5 is -3.01 dB, 8.99 dB over a threshold of -12; the reduction is
    // (1 - 1/ratio) of that. Stored indices outside 0..2 take the nearest ratio.
    struct Case {
        int32_t index;
        float ratio;
    };
    // Stored values are indices, not ratios: 0, 1 and 2 select 2, 4 and 10.
    for (const Case c : {Case{0, 2}, Case{1, 4}, Case{2, 10}, Case{5, 10}, Case{-1, 2}}) {
        SCOPED_TRACE(c.index);
        Rig rig(NodeType::GlueCompressor);
        auto& d = rig.data<glue_compressor::Data>();
        d.ratio.value = c.index;
        rig.runSeconds(2.0, sineWave(1.0f, 1000));
        // For ratio 4 this is 0.75 x 8.99 = 6.74 dB. The Glue keeps its reduction as a positive
        // number, while the Compressor's is negative; code that reads both has to mind the sign.
        const double expected = (1.0 - 1.0 / c.ratio) * (10.0 * std::log10(0.5) + 12.0);
        EXPECT_NEAR(d.gain_reduction_db, expected, 0.05);
        EXPECT_EQ(d.ratio.value, c.index) << "the stored index is kept";
    }
}

TEST(Glue, SilenceReadsAsTheFloorAndLeavesTheSignalAlone) {
    Rig rig(NodeType::GlueCompressor);
    // Fills the detector first, so that the silence has something to decay from.
    rig.runSeconds(1.0, sineWave(1.0f, 1000));
    // Long enough for the decay to run through the smallest floats; the exact comparison with 0
    // below needs the tail to be cut off there.
    rig.runSeconds(20.0, constant(0));
    const auto& d = rig.data<glue_compressor::Data>();
    EXPECT_EQ(d.gain_reduction_db, 0.0f);
    EXPECT_EQ(d.mean_square, 0.0f) << "decayed to 0, not kept in subnormal numbers";
}

TEST(Limiter, AConstantOneSettlesAtTheThresholdTimesTheMakeup) {
    for (float makeup : {1.0f, 2.5f}) {
        SCOPED_TRACE(makeup);
        Rig rig(NodeType::Limiter);
        auto& d = rig.data<limiter::Data>();
        d.threshold.value = 0.5f;
        d.makeup_gain.value = makeup;
        // Four silent blocks put the step at a known frame, 1,024, with the detector at rest.
        rig.run(4, constant(0));
        rig.runSeconds(1.0, constant(1.0f));
        EXPECT_NEAR(rig.left.back(), 0.5f * makeup, 1e-4f);
        EXPECT_NEAR(rig.right.back(), 0.5f * makeup, 1e-4f);
        // No look-ahead: right after the step the gain is still falling.
        EXPECT_GT(rig.left[4 * block + 1], 0.5f * makeup * 1.5f);
    }
}

// A NaN reaching a detector would otherwise stay there and switch compression off (or
// silence the node) for the rest of its life.
TEST(Dynamics, ANaNOnTheInputDoesNotStayInTheDetector) {
    for (NodeType type : {NodeType::Compressor, NodeType::GlueCompressor, NodeType::Limiter}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        const Signal in = sineWave(1.0f, 1000);
        Rig hit(type);
        // Limits the sine by about 6 dB, well clear of the half dB that the check on the starting
        // gain asks for.
        if (type == NodeType::Limiter) hit.data<limiter::Data>().threshold.value = 0.5f;
        hit.runSeconds(1.0, in);
        const double before = hit.lastGainDb(in);
        ASSERT_LT(before, -0.5) << "the signal is being reduced";
        // The rig is kept between the two values, so infinity reaches a node that has already
        // recovered from NaN.
        for (float bad : {nan_value, std::numeric_limits<float>::infinity()}) {
            // Bad frames are scattered through one block, about one in seven, so good frames
            // follow them at once as well as later.
            hit.run(1, [&](uint64_t n) { return n % 7 == 3 ? bad : in(n); });
            hit.runSeconds(1.5, in);
            EXPECT_NEAR(hit.lastGainDb(in), before, 0.1);
            // Checks the last block, not the damaged one: the output has to be finite again by
            // then.
            for (uint64_t n = hit.frame - block; n < hit.frame; ++n) ASSERT_TRUE(std::isfinite(hit.left[n]));
        }
    }
}

// The same for a NaN or Inf arriving for one block on a modulation input read per frame
// (the Compressor's ratio, the Limiter's threshold).
TEST(Dynamics, ANaNOnAModulationInputDoesNotStay) {
    // A bad value here arrives through a parameter and not the audio, so guarding the input alone
    // would not keep it out of the smoothed gain.
    for (NodeType type : {NodeType::Compressor, NodeType::Limiter}) {
        for (float bad : {nan_value, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()}) {
            SCOPED_TRACE(testing::Message() << nodeTypeTagName(type) << " " << bad);
            const Signal in = sineWave(1.0f, 1000);
            Rig rig(type);
            if (type == NodeType::Limiter) rig.data<limiter::Data>().threshold.value = 0.5f;
            const uint16_t control = rig.h.source(SignalKind::Control);
            const uint8_t port =
                type == NodeType::Compressor ? compressor::input_first_mod + 1 : limiter::input_first_mod;
            rig.h.connect(control, 0, rig.node, port);
            // Zero modulation leaves the stored value as it is. Connecting it before the baseline
            // is measured makes the bad block the one difference between the two gains.
            rig.h.fill(rig.h.controlOut(control), 0.0f);
            rig.runSeconds(1.0, in);
            const double before = rig.lastGainDb(in);
            ASSERT_LT(before, -0.5);
            rig.h.fill(rig.h.controlOut(control), bad);
            rig.run(1, in);
            // Cleared after a single block, because the test is about recovery and not about a
            // modulation that stays bad.
            rig.h.fill(rig.h.controlOut(control), 0.0f);
            rig.runSeconds(1.5, in);
            EXPECT_NEAR(rig.lastGainDb(in), before, 0.1);
        }
    }
}

// Stored files keep values as saved: each is bounded where it is used.
TEST(Dynamics, StoredValuesOutsideTheirRangesAreBoundedWhereUsed) {
    // Large enough that using it unbounded, for example as a dB value turned into a gain, would
    // overflow to infinity.
    const float big = 1e30f;
    struct Case {
        NodeType type;
        void (*set)(Node&, float);
    };
    const Case cases[] = {
        {NodeType::Compressor,
         [](Node& n, float v) {
             auto& d = n.data<compressor::Data>();
             for (ModParam* p : {&d.threshold, &d.ratio, &d.knee, &d.attack, &d.release, &d.makeup_gain, &d.sc_hpf,
                                 &d.drive, &d.mix}) {
                 p->value = v;
             }
         }},
        {NodeType::GlueCompressor,
         [](Node& n, float v) {
             auto& d = n.data<glue_compressor::Data>();
             // The ratio is an integer index, and converting 1e30 to int32_t is undefined in C++,
             // so the ends of the integer range stand for the extremes. The zero case takes the
             // low end as well.
             d.ratio.value = v > 0 ? INT32_MAX : INT32_MIN;
             for (ModParam* p : {&d.attack, &d.release, &d.threshold, &d.makeup, &d.mix}) p->value = v;
         }},
        {NodeType::Limiter,
         [](Node& n, float v) {
             auto& d = n.data<limiter::Data>();
             for (ModParam* p : {&d.threshold, &d.attack, &d.release, &d.makeup_gain}) p->value = v;
         }},
    };
    for (const Case& c : cases) {
        // Zero is included because an unbounded time or ratio of 0 could end up as a divisor.
        for (float v : {-big, -1.0f, 0.0f, big}) {
            SCOPED_TRACE(testing::Message() << nodeTypeTagName(c.type) << " every value " << v);
            Rig rig(c.type);
            c.set(rig.h.node(rig.node), v);
            rig.runSeconds(0.3, sineWave(1.0f, 1000));
            for (float x : rig.left) {
                ASSERT_TRUE(std::isfinite(x));
                // The largest makeup of any of them is 40 dB.
                ASSERT_LE(std::abs(x), 100.0f);
            }
        }
    }
    // And as the bound: a ratio below 1 is 1 (no reduction), a threshold above 0 dB is 0.
    Rig rig(NodeType::Compressor);
    // Taken literally, 0.25 would give a slope of 1 / 0.25 - 1 = +3: a signal 12 dB over the
    // threshold would be raised by 36 dB. Bounded to 1, the output equals the input exactly.
    rig.data<compressor::Data>().ratio.value = 0.25f;
    const Signal in = sineWave(1.0f, 440);
    rig.runSeconds(0.2, in);
    EXPECT_EQ(rig.left.back(), in(rig.frame - 1));
}

// The keys of a saved record in the order written, each followed by its value's text.
std::vector<std::string> savedKeys(const std::string& json) {
    std::vector<std::string> keys;
    // Searching from position 1 skips the outer brace and finds the one that opens the node's own
    // record, so the type name is not taken for a key.
    size_t at = json.find('{', 1);
    while ((at = json.find('"', at)) != std::string::npos) {
        const size_t end = json.find('"', at + 1);
        // A value ends at the next comma or closing brace, so this suits flat records with plain
        // values; a nested object would be cut short.
        const size_t value_end = json.find_first_of(",}", end);
        // Skips the closing quote and the colon: "mix":1 becomes mix=1.
        keys.push_back(json.substr(at + 1, end - at - 1) + "=" + json.substr(end + 2, value_end - end - 2));
        at = value_end;
    }
    return keys;
}

// The order of the keys is part of what is checked, so reordering them fails even when the values
// are right.
TEST(Dynamics, SavedRecordsHoldTheirKeysInOrder) {
    struct Case {
        NodeType type;
        std::vector<std::string> keys;
    };
    // Values are floats widened to double before printing, so 0.005 appears as
    // 0.004999999888241291. The text must match digit for digit.
    const Case cases[] = {
        {NodeType::Compressor,
         {"threshold=-12", "ratio=4", "knee=6", "attack=0.004999999888241291", "release=0.15000000596046448",
          "makeup_gain=0", "sc_hpf=80", "drive=0", "mix=1"}},
        {NodeType::GlueCompressor,
         {"ratio=1", "attack=0.003000000026077032", "release=0.30000001192092896", "threshold=-12", "makeup=0",
          "mix=1"}},
        {NodeType::Limiter,
         {"threshold=0.8999999761581421", "attack=0.009999999776482582", "release=0.10000000149011612",
          "makeup_gain=1"}},
    };
    for (const Case& c : cases) {
        test_support::AudioNodeHarness h;
        const uint16_t id = h.addReal(c.type);
        const std::string json = test_support::savedJson(h.node(id));
        EXPECT_TRUE(json.starts_with("{\"" + std::string(nodeTypeTagName(c.type)) + "\":{")) << json;
        EXPECT_EQ(savedKeys(json), c.keys) << json;
    }
    // A file's values come back, out-of-range ones as saved.
    test_support::AudioNodeHarness h;
    const uint16_t id = h.addReal(NodeType::GlueCompressor);
    // A partial record sets the keys it holds and leaves the others at their defaults, as the
    // attack shows below. The ratio is again an index, so 2 means 10 to 1.
    ASSERT_TRUE(test_support::restoreJson(h.node(id), R"({"GlueCompressor":{"ratio":2,"threshold":-30}})"));
    const auto& d = h.node(id).data<glue_compressor::Data>();
    EXPECT_EQ(d.ratio.value, 2);
    EXPECT_EQ(d.threshold.value, -30.0f);
    EXPECT_EQ(d.attack.value, 0.003f);
}

}  // namespace
}  // namespace graph::nodes::compression
