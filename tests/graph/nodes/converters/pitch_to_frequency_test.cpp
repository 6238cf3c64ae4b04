// The pitch table and the two pitch-to-frequency converters.
#include "graph/nodes/converters/pitch_to_frequency.h"

#include <gtest/gtest.h>

#include <cmath>

#include "graph/nodes/converters/pitch_to_frequency_poly.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::converters {
namespace {

using pitch_to_frequency::pitch_to_freq_table;
using pitch_to_frequency_poly::Pitch2FrequencyPolyData;
using test_support::AudioNodeHarness;
using K = SignalKind;

// The constant table is checked against the tuning formula first, and the two converters are then
// checked against the table itself, so an error in it shows here rather than in their tests. An
// entry x stands for 20 Hz x 1000^x, with 0 for pitches below 20 Hz. The single converter looks up
// one integer signal, while the poly one reads a list of voices and writes buffers it owns. The
// last tests count pool buffers around failed and repeated creation.
TEST(PitchTable, LandmarksAndSteps) {
    // Pitch 15 is about 19.4 Hz and would come out negative, so it is held at 0; pitch 16, about
    // 20.6 Hz, is the first above the limit.
    for (int p = 0; p <= 15; ++p) EXPECT_EQ(pitch_to_freq_table[p], 0.0f) << p;  // below 20 Hz
    const struct {
        int pitch;
        float entry;
    } landmarks[] = {{16, 0.0042912f}, {60, 0.3722167f}, {69, 0.4474742f}, {127, 0.9324670f}};
    for (const auto& l : landmarks) EXPECT_NEAR(pitch_to_freq_table[l.pitch], l.entry, 6e-8f) << l.pitch;
    // A semitone is ln 2 / (12 ln 1000) everywhere above 20 Hz, and the table reads back
    // as the pitch's frequency under 20 Hz x 1000^x.
    for (int p = 17; p < 128; ++p) {
        // Begins with the step from 16 to 17, as the one from 15 to 16 starts at a held 0 and is
        // shorter.
        EXPECT_NEAR(pitch_to_freq_table[p] - pitch_to_freq_table[p - 1], 0.0083619f, 2e-7f) << p;
        const double hz = 20.0 * std::pow(1000.0, double(pitch_to_freq_table[p]));
        // The tolerance grows with the frequency: about 0.0009 Hz at 440 Hz.
        EXPECT_NEAR(hz, 440.0 * std::exp2((p - 69) / 12.0), hz * 2e-6) << p;
    }
}

TEST(Pitch2Frequency, ClampsPitchesIntoTheTableAndGivesZeroWithoutACable) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::Pitch2Frequency);
    // Leftover values make sure the zeros are really written when there is no cable.
    h.fill(h.controlOut(node), 0.5f);
    h.process(node);
    for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_EQ(h.controlOut(node)[f], 0.0f) << f;

    const uint16_t src = h.source(K::Integer);
    h.connect(src, 0, node, 0);
    // One pitch per frame, including both ends of the 16-bit range: all below 0 read entry 0 and
    // all above 127 read entry 127.
    const int16_t pitches[] = {-5, 0, 15, 16, 69, 127, 300, INT16_MIN, INT16_MAX};
    int16_t* in = h.graph.pool().integer(h.node(src).outputs[0].buffer_index);
    for (size_t i = 0; i < std::size(pitches); ++i) in[i] = pitches[i];
    h.process(node);
    const float* out = h.controlOut(node);
    const float expected[] = {0.0f, 0.0f, 0.0f, pitch_to_freq_table[16], pitch_to_freq_table[69], pitch_to_freq_table[127],
                              pitch_to_freq_table[127], 0.0f, pitch_to_freq_table[127]};
    for (size_t i = 0; i < std::size(pitches); ++i) EXPECT_EQ(out[i], expected[i]) << pitches[i];
}

TEST(Pitch2FrequencyPoly, WritesItsOwnBuffersFollowingTheInputFrameByFrame) {
    AudioNodeHarness h;
    const uint16_t src = h.source(K::IntegerList);
    const uint16_t node = h.addReal(NodeType::Pitch2FrequencyPoly);
    h.connect(src, 0, node, 0);
    SignalDataPool& pool = h.graph.pool();
    uint64_t voices[4];
    for (uint64_t& v : voices) v = *pool.allocateBuffer(K::Integer);
    std::fill_n(pool.integer(voices[0]), blockLength(), int16_t(60));
    std::fill_n(pool.integer(voices[1]), blockLength(), int16_t(69));
    std::fill_n(pool.integer(voices[2]), blockLength(), int16_t(127));
    std::fill_n(pool.integer(voices[3]), blockLength(), int16_t(16));
    ListBuffer& in = pool.list(h.node(src).outputs[0].buffer_index);
    in.reset();
    in.rows[0].elements[0] = uint16_t(voices[0]);
    in.rows[0].elements[1] = uint16_t(voices[1]);
    in.rows[0].elements[2] = uint16_t(voices[2]);
    // Copied before the two changes below, which it would otherwise overwrite. Voices 0 and 2 keep
    // their source in both rows.
    in.rows[1] = in.rows[0];
    in.rows[1].start_frame = 200;
    in.rows[1].elements[1] = uint16_t(voices[3]);  // voice 1 changes source at frame 200
    in.rows_in_use = 2;
    in.element_count = 3;

    h.process(node);
    const auto& own = h.node(node).data<Pitch2FrequencyPolyData>().element_buffers;
    const ListBuffer& out = pool.list(h.node(node).outputs[0].buffer_index);
    EXPECT_EQ(out.element_count, 3);
    // Two input rows become one output row: the change at frame 200 shows up in the samples of the
    // node's own buffer, not as a change of buffer.
    EXPECT_EQ(out.rows_in_use, 1);
    for (uint8_t k = 0; k < 3; ++k) EXPECT_EQ(out.rows[0].elements[k], own[k]);
    EXPECT_EQ(pool.control(own[0])[255], pitch_to_freq_table[60]);
    // Frames 199 and 200 lie on either side of the row change, so being off by one frame would
    // show.
    EXPECT_EQ(pool.control(own[1])[199], pitch_to_freq_table[69]);
    EXPECT_EQ(pool.control(own[1])[200], pitch_to_freq_table[16]);
    EXPECT_EQ(pool.control(own[2])[0], pitch_to_freq_table[127]);

    ASSERT_TRUE(h.graph.disconnectPorts(src, 0, node, 0));
    h.process(node);
    // out still refers to the same list in the pool, so it shows the result of this second run.
    EXPECT_EQ(out.element_count, 0);
}

TEST(Pitch2FrequencyPoly, FewerThanSixteenFreeControlBuffersRefuseTheNodeAndKeepNothing) {
    AudioNodeHarness h(16, 40);  // 20 usable control buffers
    while (h.freeCount(BufferFamily::Control) > 15) (void)h.graph.pool().allocateBuffer(K::Control);
    // Counted after the pool is drained, so the comparison at the end covers only what the refused
    // node took.
    const auto before = h.freeCounts();
    const uint16_t id = h.graph.reserveNodeId(NodeType::Pitch2FrequencyPoly);
    const Status made = h.graph.createNode(id, NodeType::Pitch2FrequencyPoly);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error(), Error::OutOfBuffers);
    // Compares every count in the result, not just control buffers, so anything taken before the
    // refusal must be given back.
    EXPECT_EQ(h.freeCounts(), before);
}

TEST(Pitch2FrequencyPoly, ManyCreationsAndRemovalsLeaveThePoolAsItWas) {
    // Over 1000 rounds even one buffer lost per round adds up to a clear difference.
    test_support::expectAddRemoveLeavesPoolUnchanged(NodeType::Pitch2FrequencyPoly, 1000, K::IntegerList);
}

}  // namespace
}  // namespace graph::nodes::converters
