// The clocked step sequencers (Sequencer, Matrix Sequencer, Control Sequencer) at
// 44,100 Hz with 256-frame blocks.
#include "graph/nodes/sequencing/sequencer.h"

#include <gtest/gtest.h>

#include "graph/services/global_context.h"
#include "graph/nodes/clock/clock_rig.h"
#include "support/render.h"

namespace graph::nodes::sequencing {
namespace {

using test_support::ClockRig;
using test_support::pulses;
using test_support::pulsesAt;
using test_support::risingEdges;
using K = SignalKind;
namespace gc = graph::global_context;

// The Pitch output sampled at each of the given frames.
std::vector<int> at(const std::vector<double>& out, const std::vector<uint64_t>& frames) {
    // Frames index the whole rendered output with no bounds check, so a test must run past the
    // last frame it asks for. Values come back in the order the frames were given.
    std::vector<int> values;
    for (uint64_t f : frames) values.push_back(int(out[f]));
    return values;
}

// A Sequencer whose step k has the offset k (so the Pitch output names the step).
void numberSteps(ClockRig& rig) {
    auto& data = rig.data<sequencer::Data>();
    for (size_t k = 0; k < sequencer::step_count; ++k) {
        // Every step is switched on, so no clock falls on a silent step and each edge can be
        // checked.
        data.steps[k].value = 1;
        data.pitches[k].value = int32_t(k);
    }
    // With the root held at 0 the pitch is 0 + k, which reads directly as the step index. The
    // cable also keeps the global root out of the result.
    rig.feed(sequencer::input_root, K::Integer, test_support::constant(0));
}

TEST(Sequencer, StepsFromOneAndWrapsToZero) {
    ClockRig rig(NodeType::Sequencer);
    numberSteps(rig);
    // One clock every 300 frames from frame 10, so edge k falls at 10 + 300k. The eighteenth is at
    // 5,110, inside the 5,400 frames rendered.
    rig.feed(sequencer::input_clock, K::Gate, pulses(300, 45, 10));
    rig.run(300 * 18);
    std::vector<uint64_t> edges;
    for (int k = 0; k < 18; ++k) edges.push_back(10 + 300 * uint64_t(k));
    // A clock advances first and then plays, so the first edge gives step 1 and not 0. The
    // fifteenth gives 15, the sixteenth wraps to 0 and the last two give 1 and 2.
    EXPECT_EQ(at(rig.out[sequencer::output_pitch], edges),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2}));
    EXPECT_EQ(risingEdges(rig.first(sequencer::output_gate, 300 * 18)), edges);  // one-frame triggers
    // The first edge is at frame 10 and the gate is low again at 11, although the clock pulse
    // itself is still high.
    EXPECT_EQ(rig.out[sequencer::output_gate][11], 0);
}

TEST(Sequencer, ResetWithTheClockPlaysStepZeroAndBetweenClocksTheNextPlaysOne) {
    ClockRig rig(NodeType::Sequencer);
    numberSteps(rig);
    rig.feed(sequencer::input_clock, K::Gate, pulses(300, 45, 10));
    // The reset at 910 falls on the fourth clock (10 + 3 x 300), and the one at 1,700 lies between
    // the clocks at 1,510 and 1,810.
    rig.feed(sequencer::input_reset, K::Gate, pulsesAt({910, 1700}, 5));
    rig.run(2200);
    // The clock at 910 would have played step 4 but the reset makes it 0, and 1 and 2 follow.
    // After the reset at 1,700 the position is 0, so the clock at 1,810 advances to 1 before it
    // plays.
    EXPECT_EQ(at(rig.out[sequencer::output_pitch], {610, 910, 1210, 1510, 1810, 2110}),
              (std::vector<int>{3, 0, 1, 2, 1, 2}));
}

TEST(Sequencer, StepCountPitchClampAndNoteLength) {
    {  // Steps input -20 with 16 steps: clamped (not wrapped) to 2
        ClockRig rig(NodeType::Sequencer);
    numberSteps(rig);
        rig.feed(sequencer::input_clock, K::Gate, pulses(300, 45, 10));
        rig.feed(sequencer::input_steps, K::Integer, test_support::constant(-20));
        rig.run(1500);
        // With two steps in use the position can only alternate, and the first clock again lands
        // on 1.
        EXPECT_EQ(at(rig.out[sequencer::output_pitch], {10, 310, 610, 910}), (std::vector<int>{1, 0, 1, 0}));
        // The display field carries the count in effect after the cable and the clamp, not the
        // stored value.
        EXPECT_EQ(rig.data<sequencer::Data>().num_steps.display, 2.0f);
    }
    // The sum of root and offset is held to 0..127: 60 + 24 is 84, 120 + 24 = 144 becomes 127, and
    // 10 - 24 = -14 becomes 0.
    for (const auto& [root, offset, pitch] : {std::tuple{60, 24, 84}, {120, 24, 127}, {10, -24, 0}}) {
        ClockRig rig(NodeType::Sequencer);
        auto& data = rig.data<sequencer::Data>();
        // Only step 1 needs filling in, because that is the step the single clock at frame 10
        // plays.
        data.steps[1].value = 1;
        data.pitches[1].value = offset;
        rig.feed(sequencer::input_root, K::Integer, test_support::constant(root));
        rig.feed(sequencer::input_clock, K::Gate, pulsesAt({10}, 45));
        rig.run(256);
        EXPECT_EQ(rig.out[sequencer::output_pitch][20], pitch) << root << " + " << offset;
    }
    // A clock held high across blocks holds the note until it falls.
    ClockRig rig(NodeType::Sequencer);
    numberSteps(rig);
    // The clock is high from frame 100 to 1,100, which spans five blocks, so the note has to
    // survive four block boundaries.
    rig.feed(sequencer::input_clock, K::Gate, pulsesAt({100}, 1000));
    const uint16_t sink = rig.h.add({K::Note}, {});
    rig.h.connect(rig.id, sequencer::output_notes, sink, 0);
    std::vector<std::pair<uint64_t, uint8_t>> events;  // absolute frame, kind
    for (int b = 0; b < 8; ++b) {
        // Blocks are rendered one at a time because the note buffer is read for the events of the
        // latest block only.
        rig.run(256);
        const NoteBuffer& notes = rig.h.graph.pool().note(rig.h.node(rig.id).outputs[sequencer::output_notes].buffer_index);
        for (uint16_t e = 0; e < notes.count; ++e) {
            // Event frames count from the start of their block. The note-off comes at frame 76 of
            // block 4, and 4 x 256 + 76 = 1,100.
            events.push_back({uint64_t(b) * 256 + notes.events[e].frame, notes.events[e].kind});
            // The note-off must carry the same pitch as its note-on, here step 1 over a root of 0.
            EXPECT_EQ(notes.events[e].pitch, 1);
        }
    }
    EXPECT_EQ(events, (std::vector<std::pair<uint64_t, uint8_t>>{{100, note_on}, {1100, note_off}}));
}

TEST(Sequencer, PatternIsSavedAsStepsPitchesAndCount) {
    ClockRig rig(NodeType::Sequencer);
    auto& data = rig.data<sequencer::Data>();
    // Each array is changed at a different index, so a mix-up between steps and pitches would show
    // in the text.
    data.steps[2].value = 1;
    data.pitches[3].value = -7;
    data.num_steps.value = 5;
    const std::string saved = test_support::savedJson(rig.h.node(rig.id));
    EXPECT_EQ(saved,
              R"({"Sequencer":{"steps":[false,false,true,false,false,false,false,false,false,false,false,false,false,false,false,false],)"
              R"("pitches":[0,0,0,-7,0,0,0,0,0,0,0,0,0,0,0,0],"num_steps":5}})");
    ClockRig other(NodeType::Sequencer);
    ASSERT_TRUE(test_support::restoreJson(other.h.node(other.id), saved).has_value());
    EXPECT_EQ(other.data<sequencer::Data>().steps[2].value, 1);
    EXPECT_EQ(other.data<sequencer::Data>().pitches[3].value, -7);
    // The port link is not part of the saved text, so loading must leave the one set at creation
    // in place.
    EXPECT_EQ(other.data<sequencer::Data>().num_steps.mod_port, sequencer::input_steps);
}

TEST(MatrixSequencer, MovesWrapCancelAndReset) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint8_t, uint64_t>> pulses;  // input, frame
        uint64_t x, y;
    };
    using namespace matrix_sequencer;
    const Case cases[] = {
        {"left from column 0 goes to 7", {{input_left, 10}}, 7, 0},
        {"left and right together cancel", {{input_left, 10}, {input_right, 10}}, 0, 0},
        {"right with a horizontal reset stays at 0", {{input_right, 10}, {input_h_reset, 10}}, 0, 0},
        {"up twice then down", {{input_up, 10}, {input_up, 50}, {input_down, 90}}, 0, 1},
        {"down from row 0 goes to 7", {{input_down, 10}}, 0, 7},
        {"right, right, vertical reset", {{input_right, 10}, {input_right, 50}, {input_v_reset, 90}}, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClockRig rig(NodeType::MatrixSequencer);
        // Every input but the root is a gate and gets a cable, even with no pulses to send. An
        // unpatched sequencer follows the transport, which could move the cell.
        for (uint8_t input = 0; input < 7; ++input) {
            if (input == input_root) continue;
            std::vector<uint64_t> frames;
            for (const auto& [i, f] : c.pulses) {
                if (i == input) frames.push_back(f);
            }
            rig.feed(input, K::Gate, pulsesAt(frames, 10));
        }
        // Cells are stored column by column, at x * size + y. Only the expected cell gets the
        // offset 5, so 60 + 5 = 65 shows that the pitch was read from it.
        rig.data<Data>().pitches[c.x * size + c.y].value = 5;
        rig.feed(input_root, K::Integer, test_support::constant(60));
        rig.run(256);
        EXPECT_EQ(rig.data<Data>().current_x, c.x);
        EXPECT_EQ(rig.data<Data>().current_y, c.y);
        EXPECT_EQ(rig.out[output_pitch][255], 65);
        // Counting the flags catches a cell left lit after a move, which checking the current cell
        // alone would miss.
        EXPECT_EQ(std::count(std::begin(rig.data<Data>().cell_active), std::end(rig.data<Data>().cell_active), true), 1);
        EXPECT_TRUE(rig.data<Data>().cell_active[c.x * size + c.y]);
    }
}

TEST(MatrixSequencer, ACellReadFromAFileOutsideTheGridIsBroughtOntoIt) {
    ClockRig rig(NodeType::MatrixSequencer);
    ASSERT_TRUE(test_support::restoreJson(rig.h.node(rig.id), R"({"MatrixSequencer":{"current_x":100,"current_y":9}})")
                    .has_value());
    rig.run(256);
    // Both coordinates are held at the last index. Wrapping on eight cells would have given 4 and
    // 1 instead.
    EXPECT_EQ(rig.data<matrix_sequencer::Data>().current_x, 7u);
    EXPECT_EQ(rig.data<matrix_sequencer::Data>().current_y, 7u);
}

TEST(ControlSequencer, HoldsTheStepValueInEitherRange) {
    using namespace control_sequencer;
    for (const bool bipolar : {true, false}) {
        ClockRig rig(NodeType::ControlSequencer);
        auto& data = rig.data<Data>();
        data.bipolar_range.value = bipolar;
        // Step k holds -1 + k/8, so step 1 is -0.875 and step 5 is -0.375. These are exact in
        // binary, which lets the checks below compare for equality.
        for (size_t k = 0; k < step_count; ++k) data.values[k] = -1.0f + 0.125f * float(k);
        data.values[0] = 0.0f;
        // Clocks fall at 10, 110, 210 and so on. Frame 5 is before the first, 20 is in step 1, 420
        // follows the fifth clock, and the reset at 510 coincides with the sixth.
        rig.feed(input_clock, K::Gate, pulses(100, 10, 10));
        rig.feed(input_reset, K::Gate, pulsesAt({510}, 5));
        rig.run(1024);
        // The unipolar range maps -1..1 onto 0..1, so -0.875 becomes 0.0625.
        auto expect = [&](float v) { return bipolar ? v : (v + 1.0f) * 0.5f; };
        EXPECT_EQ(rig.out[output_out][5], expect(0.0f));  // 0 gives 0.5 on the 0..1 range
        EXPECT_EQ(rig.out[output_out][20], expect(-0.875f));
        EXPECT_EQ(rig.out[output_out][420], expect(-0.375f));
        EXPECT_EQ(rig.out[output_out][520], expect(0.0f));  // a reset with the clock: step 0
        EXPECT_EQ(rig.out[output_out][620], expect(-0.875f));
    }
}

TEST(ControlSequencer, StoredStepCountsOutsideTheRangeKeepToTheValues) {
    for (const int32_t n : {0, 1, -3, 200}) {
        ClockRig rig(NodeType::ControlSequencer);
        rig.data<control_sequencer::Data>().num_steps.value = n;
        rig.feed(control_sequencer::input_clock, K::Gate, pulses(20, 5));
        // About a hundred clocks pass, enough to go round even sixteen steps several times.
        rig.run(2048);
        // A count of 200 is held to 16 steps, while 0, 1 and -3 are raised to the minimum of 2.
        EXPECT_LT(rig.data<control_sequencer::Data>().position, n > 16 ? 16u : 2u) << n;
    }
}

// With no cables the sequencers follow the transport: the Sequencer steps on the global
// clock at the global root and restarts on a transport reset; the Matrix Sequencer moves
// one column per tick.
TEST(ClockedSequencers, UnpatchedSequencersFollowTheTransport) {
    test_support::PatchRenderer renderer;
    ASSERT_TRUE(renderer.ready());
    // At 120 BPM and 44,100 Hz a beat is 22,050 frames.
    gc::global_bpm.store(120.0f);
    gc::global_clock_division.store(4);
    gc::global_root_pitch.store(50);
    const uint16_t seq = renderer.add(NodeType::Sequencer);
    const uint16_t matrix = renderer.add(NodeType::MatrixSequencer);
    auto& s = renderer.node(seq).data<sequencer::Data>();
    for (size_t k = 0; k < sequencer::step_count; ++k) {
        s.steps[k].value = 1;
        s.pitches[k].value = int32_t(k);
    }
    std::vector<float> device(renderer.blockLength() * 2);
    auto pitch = [&] { return renderer.graph().pool().integer(renderer.node(seq).outputs[sequencer::output_pitch].buffer_index)[255]; };
    renderer.renderBlock(device.data());
    gc::transport_state.store(gc::transport_stop);
    // A block is rendered in the stopped state so that the change to play is seen as a start.
    renderer.renderBlock(device.data());
    gc::transport_state.store(gc::transport_play);
    // 66,150 / 256 rounds down to 258 blocks, or 66,048 frames, which ends just before the tick at
    // beat 3.
    for (int b = 0; b < 22050 * 3 / 256; ++b) renderer.renderBlock(device.data());
    // Ticks at beats 0, 1 and 2: play started with a reset on the first tick, so steps 0, 1, 2.
    EXPECT_EQ(pitch(), 52);
    // The matrix moves on all three ticks, from column 0 to 3, while the Sequencer spent its first
    // tick on step 0.
    EXPECT_EQ(renderer.node(matrix).data<matrix_sequencer::Data>().current_x, 3u);
    gc::transport_reset_request.store(1);
    for (int b = 0; b < 3; ++b) renderer.renderBlock(device.data());
    // Step 0 over the global root of 50.
    EXPECT_EQ(pitch(), 50);
    // The globals outlive this test, so the root is put back to 60 for whatever runs after it.
    gc::global_root_pitch.store(60);
}

}  // namespace
}  // namespace graph::nodes::sequencing
