// The Step Sequencer driven block by block with the transport values a block would
// give it (beat position, beats per frame, swing, jump and stop counters) at 44,100 Hz.
#include "graph/nodes/sequencing/step_sequencer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "graph/services/global_context.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::sequencing::step_sequencer {
namespace {

namespace gc = graph::global_context;
namespace store = graph::step_sequences;
using K = SignalKind;

struct Event {
    uint64_t frame;  // absolute
    uint8_t kind, pitch, velocity;
};

struct StepRig {
    test_support::AudioNodeHarness h{16, 64};
    uint16_t id = h.addReal(NodeType::StepSequencer);
    uint64_t frame = 0;
    double beat = 0;
    std::vector<Event> events;

    explicit StepRig(float bpm = 120) {
        store::newProjectStore();
        gc::global_swing.store(0);
        gc::beats_per_frame.store(double(bpm) / (44100.0 * 60.0));
        const uint16_t sink = h.add({K::Note}, {});
        h.connect(id, output_notes, sink, 0);
        process(0);  // takes the counters as they stand
        events.clear();
    }
    ~StepRig() {
        store::newProjectStore();
        gc::global_swing.store(0);
    }
    State& state() { return h.node(id).data<State>(); }
    void process(uint64_t blocks) {
        for (uint64_t b = 0; b < std::max<uint64_t>(blocks, 1); ++b) {
            gc::beat_position.store(beat);
            h.process(id);
            const NoteBuffer& out = h.graph.pool().note(h.node(id).outputs[output_notes].buffer_index);
            for (uint16_t e = 0; e < out.count; ++e) {
                events.push_back({frame + out.events[e].frame, out.events[e].kind, out.events[e].pitch,
                                  out.events[e].velocity});
                EXPECT_EQ(out.events[e].channel, 0);
            }
            if (blocks == 0) return;
            beat += gc::beats_per_frame.load() * 256.0;
            frame += 256;
        }
    }
    void jump(double to) {
        beat = to;
        gc::transport_jump_count.fetch_add(1);
    }
    std::vector<uint64_t> ons(uint8_t pitch) const {
        std::vector<uint64_t> frames;
        for (const Event& e : events) {
            if (e.kind == note_on && e.pitch == pitch) frames.push_back(e.frame);
        }
        return frames;
    }
};

TEST(StepSequencer, QuarterBeatStepsAtTheTransportsTempoFromTheJump) {
    StepRig rig;
    for (uint8_t& s : store::sequences[0].channels[0].steps) s = 100;
    rig.jump(0);  // play from stop
    rig.process(100);
    const auto on = rig.ons(60);
    ASSERT_GE(on.size(), 4u);
    // 0.25 beat at 120 BPM is 5,512.5 frames: each step starts on the first frame at or
    // past its beat position.
    for (size_t k = 0; k < on.size(); ++k) EXPECT_EQ(on[k], uint64_t(std::ceil(5512.5 * double(k)))) << k;
    // Each note ends where the next step begins.
    for (const Event& e : rig.events) {
        if (e.kind == note_off) {
            EXPECT_NE(std::find(on.begin(), on.end(), e.frame), on.end());
        }
    }
}

TEST(StepSequencer, SwingDelaysEveryOddStep) {
    StepRig rig;
    gc::global_swing.store(0.5f);
    for (uint8_t& s : store::sequences[0].channels[0].steps) s = 100;
    rig.jump(0);
    rig.process(200);
    const auto on = rig.ons(60);
    ASSERT_GE(on.size(), 6u);
    const double beat = 22050;
    for (size_t k = 0; k + 1 < on.size(); ++k) {
        // Even steps last 0.375 beat, odd ones 0.125.
        const double expected = (k % 2 == 0 ? 0.375 : 0.125) * beat;
        EXPECT_NEAR(double(on[k + 1] - on[k]), expected, 1.0) << k;
    }
}

TEST(StepSequencer, RowsLoopOnTheirOwnLengthsAndRealignEvery48Steps) {
    StepRig rig(400);
    store::Sequence& p = store::sequences[0];
    p.time_division = 5;  // an eighth of a beat: short steps keep the test quick
    p.channels[0].steps[0] = 100;
    p.channels[1].steps[0] = 100;
    p.channels[1].length = 12;
    rig.jump(0);
    rig.process(uint64_t(96 * 827 / 256 + 4));  // 96 steps of 826.875 frames
    const auto a = rig.ons(60), b = rig.ons(61);
    ASSERT_GE(a.size(), 6u);
    ASSERT_GE(b.size(), 8u);
    std::set<uint64_t> together;
    for (uint64_t f : a) {
        if (std::find(b.begin(), b.end(), f) != b.end()) together.insert(f);
    }
    // Steps 0 and 48 (and 96, if reached) start both rows.
    ASSERT_GE(together.size(), 2u);
    EXPECT_EQ(*std::next(together.begin()), uint64_t(std::ceil(48 * 826.875)));
}

TEST(StepSequencer, SoloAndMuteChooseTheRowsThatSound) {
    StepRig rig;
    store::Sequence& p = store::sequences[0];
    for (int c = 0; c < 4; ++c) p.channels[c].steps[0] = 100;
    p.channels[1].solo = true;
    p.channels[2].solo = true;
    p.channels[2].mute = true;
    rig.jump(0);
    rig.process(4);
    EXPECT_TRUE(rig.ons(60).empty());
    EXPECT_EQ(rig.ons(61).size(), 1u);
    EXPECT_TRUE(rig.ons(62).empty());  // muted and soloed: silent
    EXPECT_TRUE(rig.ons(63).empty());
    EXPECT_EQ(rig.state().channel_positions[1], 1);
    EXPECT_EQ(rig.state().channel_positions[0], 0);
}

TEST(StepSequencer, VelocityAndTimingRandomisationStayInTheirRanges) {
    StepRig rig(400);
    store::Sequence& p = store::sequences[0];
    p.time_division = 5;
    for (uint8_t& s : p.channels[0].steps) s = 100;
    for (uint8_t& s : p.channels[1].steps) s = 100;
    for (uint8_t& s : p.channels[2].steps) s = 3;
    p.channels[0].velocity_rand = 1;   // no change
    p.channels[1].velocity_rand = 10;  // -5 to +5
    p.channels[2].velocity_rand = 10;  // never below 1
    p.channels[3].timing_rand = 1;     // 0 to 8 frames late
    for (uint8_t& s : p.channels[3].steps) s = 90;
    rig.jump(0);
    rig.process(400);
    std::set<int> v0, v1, v2, delays;
    std::vector<uint64_t> step_starts = rig.ons(60);
    for (const Event& e : rig.events) {
        if (e.kind != note_on) continue;
        if (e.pitch == 60) v0.insert(e.velocity);
        if (e.pitch == 61) v1.insert(e.velocity);
        if (e.pitch == 62) v2.insert(e.velocity);
        if (e.pitch == 63) {
            const auto start = std::upper_bound(step_starts.begin(), step_starts.end(), e.frame);
            delays.insert(int(e.frame - *std::prev(start)));
        }
    }
    EXPECT_EQ(v0, std::set<int>{100});
    EXPECT_EQ(*v1.begin(), 95);
    EXPECT_EQ(*v1.rbegin(), 105);
    EXPECT_EQ(*v2.begin(), 1);
    EXPECT_EQ(*delays.begin(), 0);
    EXPECT_EQ(*delays.rbegin(), 8);
    // Delayed notes are still cut at the next step.
    std::map<uint64_t, int> sounding;
    for (const Event& e : rig.events) {
        if (e.pitch != 63) continue;
        sounding[0] += e.kind == note_on ? 1 : -1;
        ASSERT_GE(sounding[0], 0);
        ASSERT_LE(sounding[0], 1);
    }
}

TEST(StepSequencer, JumpsStopsRenamesAndPausesEndOrSilenceNotes) {
    StepRig rig;
    store::sequences[0].channels[0].steps[0] = 100;
    rig.jump(0);
    rig.process(2);
    ASSERT_EQ(rig.ons(60).size(), 1u);
    // A stop ends the note at once.
    gc::transport_stop_count.fetch_add(1);
    rig.process(1);
    ASSERT_EQ(rig.events.back().kind, note_off);
    EXPECT_EQ(rig.events.back().frame, 512u);
    // A jump to the same position plays the step again.
    rig.jump(0);
    rig.process(1);
    EXPECT_EQ(rig.ons(60).size(), 2u);
    EXPECT_EQ(rig.ons(60).back(), 768u);
    // A renamed pattern silences the node (it plays by name).
    store::sequences[0].setName("Renamed");
    rig.jump(0);
    rig.process(40);
    EXPECT_EQ(rig.ons(60).size(), 2u);
    EXPECT_EQ(rig.state().current_step, 0u);
    // The pause hook forgets what sounds without sending anything.
    store::sequences[0].setName("Seq 1");
    rig.process(1);
    Node& node = rig.h.node(rig.id);
    const size_t before = rig.events.size();
    node.onPause(node);
    EXPECT_EQ(rig.state().last_step, -1);
    EXPECT_FALSE(rig.state().sounding[0]);
    EXPECT_EQ(rig.events.size(), before);
}

TEST(StepSequencer, NameIsSavedAlone) {
    StepRig rig;
    Node& node = rig.h.node(rig.id);
    const std::string saved = test_support::savedJson(node);
    EXPECT_NE(saved.find(R"({"sequence_name":"Seq 1"})"), std::string::npos) << saved;
    Data& data = rig.state().data;
    std::memcpy(data.sequence_name, "Beat\0", 5);
    data.sequence_name_len = 4;
    const std::string beat = test_support::savedJson(node);
    StepRig other;
    ASSERT_TRUE(test_support::restoreJson(other.h.node(other.id), beat).has_value());
    EXPECT_EQ(other.state().data.name(), "Beat");
    // A length past 32 bytes is read as 32.
    other.state().data.sequence_name_len = 40;
    EXPECT_EQ(other.state().data.name().size(), 32u);
}

}  // namespace
}  // namespace graph::nodes::sequencing::step_sequencer
