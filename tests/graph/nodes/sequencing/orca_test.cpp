// The Orca node in a running Graph: the engine runs the ORCA patches on the global
// clock before the nodes, and each Orca node passes on one patch's channel and control
// value, at 120 BPM, 44,100 Hz, 256-frame blocks and one frame per beat. The global
// clock's position accumulates block by block, so a later pulse may come one sample
// late: expectations are placed at the pulses the clock gave.
#include "graph/nodes/sequencing/orca.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/saved/randomize.h"
#include "graph/services/global_context.h"
#include "graph/stores/orca_store.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::sequencing::orca {
namespace {

namespace gc = graph::global_context;
namespace store = graph::orca_store;

constexpr uint64_t beat = 22050;  // samples per ORCA frame at the tempo

struct Event {
    uint64_t sample;  // since the rig started playing
    int kind, pitch, velocity;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << (e.kind == note_on ? "on " : "off ") << e.pitch << " v " << e.velocity << " @" << e.sample;
}

struct OrcaRig {
    test_support::AudioNodeHarness h{16, 64};
    uint64_t start = 0;  // sample at the start of the next block
    std::vector<uint16_t> ids;
    std::vector<std::vector<Event>> events;  // per node
    std::vector<std::vector<float>> cv;      // per node, per block
    std::vector<uint64_t> ticks;             // the global clock's rising edges
    uint8_t clock_before = 0;

    OrcaRig() {
        engine_sample_rate.store(44100.0f);
        EXPECT_TRUE(gc::initBuffers().has_value());
        gc::global_bpm.store(120.0f);
        gc::global_clock_division.store(4);  // one beat
        gc::global_swing.store(0.0f);
        gc::timeline_loop.enabled.store(0);
        gc::timeline_seek_request.store(0);
        gc::transport_reset_request.store(0);
        store::applySaved({});  // the demo in patch 0
        h.graph.paused.store(0);
        transport(gc::transport_stop, 1);
        gc::transport_state.store(gc::transport_play);
    }
    ~OrcaRig() {
        store::applySaved({});
        gc::deinitBuffers();
    }

    uint16_t add(int32_t patch, int32_t channel, int32_t control) {
        const uint16_t id = h.addReal(NodeType::Orca);
        OrcaData& data = h.node(id).data<OrcaData>();
        data.patch.value = patch;
        data.channel.value = channel;
        data.control.value = control;
        ids.push_back(id);
        events.emplace_back();
        cv.emplace_back();
        return id;
    }
    OrcaData& data(size_t node) { return h.node(ids[node]).data<OrcaData>(); }

    void run(uint64_t blocks) {
        for (uint64_t b = 0; b < blocks; ++b) {
            h.graph.process();
            for (uint64_t f = 0; f < 256; ++f) {
                if (gc::global_clock_buffer[f] && !clock_before) ticks.push_back(start + f);
                clock_before = gc::global_clock_buffer[f];
            }
            for (size_t n = 0; n < ids.size(); ++n) {
                const Node& node = h.node(ids[n]);
                const NoteBuffer& out = h.graph.pool().note(node.outputs[output_notes].buffer_index);
                for (uint16_t e = 0; e < out.count; ++e) {
                    EXPECT_EQ(out.events[e].channel, 0);
                    events[n].push_back({start + out.events[e].frame, out.events[e].kind, out.events[e].pitch,
                                         out.events[e].velocity});
                }
                const float* values = h.graph.pool().control(node.outputs[output_cv].buffer_index);
                for (uint64_t f = 1; f < 256; ++f) ASSERT_EQ(values[f], values[0]);
                cv[n].push_back(values[0]);
            }
            start += 256;
        }
    }
    // The whole blocks before sample `sample`.
    void runTo(uint64_t sample) { run((sample - start) / 256); }
    void transport(uint8_t state, uint64_t blocks) {
        clock_before = 0;
        gc::transport_state.store(state);
        for (uint64_t b = 0; b < blocks; ++b) h.graph.process();
        gc::transport_state.store(gc::transport_play);
    }
    // The events of node `n` from sample `from` on.
    std::vector<Event> since(size_t n, uint64_t from) const {
        std::vector<Event> out;
        for (const Event& e : events[n]) {
            if (e.sample >= from) out.push_back(e);
        }
        return out;
    }
};

// The sample of the first note-off of `pitch` after event `i`.
uint64_t offAfter(const std::vector<Event>& events, size_t i) {
    for (size_t k = i + 1; k < events.size(); ++k) {
        if (events[k].kind == note_off && events[k].pitch == events[i].pitch) return events[k].sample;
    }
    return UINT64_MAX;
}

TEST(OrcaNode, TheDemoPlaysItsMelodyBassAndSaw) {
    OrcaRig rig;
    rig.add(0, 0, 1);
    rig.add(0, 1, 1);
    rig.add(0, 5, 0);  // no operator uses channel 5
    constexpr uint64_t frames = 41;
    rig.runTo(frames * beat);
    const std::vector<uint64_t>& t = rig.ticks;
    ASSERT_EQ(t.size(), frames);
    ASSERT_EQ(t[0], 0u);
    // A frame lasts the clock period measured at its tick; the first, before any period
    // was measured, one beat at the tempo.
    auto period = [&](uint64_t k) { return k == 0 ? beat : t[k] - t[k - 1]; };
    for (uint64_t k = 1; k < frames; ++k) ASSERT_NEAR(double(period(k)), double(beat), 1.0) << k;

    const int melody[] = {60, 64, 67, 71, 69, 67, 64, 60};
    std::vector<size_t> ons;
    const std::vector<Event>& ch0 = rig.events[0];
    for (size_t i = 0; i < ch0.size(); ++i) {
        if (ch0[i].kind == note_on) ons.push_back(i);
    }
    ASSERT_EQ(ons.size(), frames);
    for (uint64_t k = 0; k < frames; ++k) {
        const Event& on = ch0[ons[k]];
        EXPECT_EQ(on, (Event{t[k], note_on, melody[k % 8], 63})) << "frame " << k;
        // Two frames long, unless the next frame plays the same pitch and ends it there.
        if (k + 3 >= frames) continue;
        const bool repeated = melody[(k + 1) % 8] == on.pitch;
        EXPECT_EQ(offAfter(ch0, ons[k]), repeated ? t[k + 1] : t[k] + 2 * period(k)) << "frame " << k;
    }
    EXPECT_EQ(offAfter(ch0, ons[0]), 44100u);
    // At frame 8 the C of frame 7 ends just before the new C.
    EXPECT_EQ(ch0[ons[8] - 1], (Event{t[8], note_off, 60, 0}));

    // The bass: four frames long, ended by its count-down or by the next bass note,
    // before that note.
    std::vector<Event> bass;
    for (uint64_t k = 0; k < frames; k += 4) {
        bass.push_back({t[k], note_on, 36, 127});
        if (k + 4 < frames) bass.push_back({std::min(t[k] + 4 * period(k), t[k + 4]), note_off, 36, 0});
    }
    EXPECT_EQ(rig.events[1], bass);

    // The saw on control 1: after frame k, floor((k mod 35) x 127 / 35), held for the block.
    for (uint64_t k = 0; k < frames; ++k) {
        const size_t block = t[k] / 256;
        EXPECT_FLOAT_EQ(rig.cv[0][block] * 127.0f, float((k % 35) * 127 / 35)) << "frame " << k;
        EXPECT_EQ(rig.cv[1][block], rig.cv[0][block]);
    }
    EXPECT_EQ(rig.cv[0][t[34] / 256] * 127.0f, 123.0f);
    EXPECT_EQ(rig.cv[0][t[35] / 256], 0.0f);

    EXPECT_TRUE(rig.events[2].empty());
    for (const float v : rig.cv[2]) EXPECT_EQ(v, 0.0f);
}

TEST(OrcaNode, AfterAStopOrAPauseThePatchRestartsAtFrameZero) {
    for (const uint8_t state : {gc::transport_stop, gc::transport_pause}) {
        SCOPED_TRACE(state == gc::transport_stop ? "stop" : "pause");
        OrcaRig rig;
        rig.add(0, 0, 0);
        rig.runTo(2 * beat + 1000);  // the E of frame 1 and the G of frame 2 sound
        const uint64_t stopped_at = rig.start;
        if (state == gc::transport_pause) {
            // The first paused block ends the notes at once; nothing more while paused.
            gc::transport_state.store(gc::transport_pause);
            rig.run(300);
            gc::transport_state.store(gc::transport_play);
            const std::vector<Event> expected = {{stopped_at, note_off, 64, 0}, {stopped_at, note_off, 67, 0}};
            EXPECT_EQ(rig.since(0, stopped_at), expected);
        } else {
            rig.transport(gc::transport_stop, 300);  // no node runs while stopped
        }
        const uint64_t played_at = rig.start;
        const size_t first_tick = rig.ticks.size();
        rig.runTo(played_at + 3 * beat);
        const uint64_t* t = rig.ticks.data() + first_tick;
        ASSERT_EQ(rig.ticks.size() - first_tick, 3u);
        ASSERT_EQ(t[0], played_at);
        std::vector<Event> expected;
        if (state == gc::transport_stop) {
            expected = {{played_at, note_off, 64, 0}, {played_at, note_off, 67, 0}};
        }
        // Frame 0 at once, and its note as long as ever: the pause is no clock period.
        expected.push_back({played_at, note_on, 60, 63});
        expected.push_back({t[1], note_on, 64, 63});
        expected.push_back({played_at + 2 * beat, note_off, 60, 0});
        expected.push_back({t[2], note_on, 67, 63});
        EXPECT_EQ(rig.since(0, played_at), expected);
    }
}

TEST(OrcaNode, ChangingTheChannelEndsTheNotesItPassedOn) {
    OrcaRig rig;
    rig.add(0, 0, 0);
    rig.runTo(3 * beat + 1000);  // the G of frame 2 and the B of frame 3 sound
    const uint64_t changed_at = rig.start;
    rig.data(0).channel.value = 1;
    rig.runTo(4 * beat + 1000);
    // The melody's note-offs at the first sample, then the bass: the end of frame 0's
    // note, whose note-on this node never passed on, and frame 4's.
    const std::vector<Event> expected = {{changed_at, note_off, 67, 0},
                                         {changed_at, note_off, 71, 0},
                                         {std::min(4 * beat, rig.ticks[4]), note_off, 36, 0},
                                         {rig.ticks[4], note_on, 36, 127}};
    EXPECT_EQ(rig.since(0, changed_at), expected);
    // Back on channel 0: the bass note it passed on ends.
    const uint64_t back_at = rig.start;
    rig.data(0).channel.value = 0;
    rig.run(1);
    EXPECT_EQ(rig.since(0, back_at), (std::vector<Event>{{back_at, note_off, 36, 0}}));
}

TEST(OrcaNode, ALengthZeroNotesOnAndOffReachTheOutputInOneBlock) {
    OrcaRig rig;
    store::patches[3].loadText(".D1\n..:25C8.\n");
    rig.add(3, 2, 0);
    rig.run(1);
    const std::vector<Event> expected = {{0, note_on, 60, 63}, {1, note_off, 60, 0}};
    EXPECT_EQ(rig.events[0], expected);
}

TEST(OrcaNode, SavedValuesOutOfRangeSelectTheNearestPatchChannelAndEntry) {
    OrcaRig rig;
    const uint16_t id = rig.add(0, 0, 0);
    EXPECT_EQ(test_support::savedJson(rig.h.node(id)), R"({"Orca":{"patch":0,"channel":0,"control":0}})");
    ASSERT_TRUE(test_support::restoreJson(rig.h.node(id), R"({"Orca":{"patch":20,"control":99}})").has_value());
    EXPECT_EQ(rig.data(0).patch.value, 20);
    store::patches[15].cc[35] = 127;
    store::patches[15].loadText(".D1\n..:f5C8z\n");  // notes on channel 15
    rig.run(1);
    EXPECT_EQ(rig.cv[0][0], 1.0f);
    EXPECT_TRUE(rig.events[0].empty());  // channel 0
    rig.data(0).channel.value = 40;
    rig.runTo(beat + 256);
    ASSERT_EQ(rig.ticks.size(), 2u);
    // Frame 1's note replaces frame 0's, which this node did not pass on.
    const std::vector<Event> expected = {{rig.ticks[1], note_off, 60, 0}, {rig.ticks[1], note_on, 60, 63}};
    EXPECT_EQ(rig.events[0], expected);
}

TEST(OrcaNode, RandomiseDrawsEachValueOverItsWholeRange) {
    OrcaRig rig;
    const uint16_t id = rig.add(0, 0, 0);
    EXPECT_TRUE(hasRandomizer(NodeType::Orca));
    RandomizePrng prng;
    prng.seed(11);
    std::set<int32_t> patches, channels, controls;
    for (int i = 0; i < 2000; ++i) {
        randomizeParameters(rig.h.node(id), prng);
        patches.insert(rig.data(0).patch.value);
        channels.insert(rig.data(0).channel.value);
        controls.insert(rig.data(0).control.value);
    }
    // Every value of each range, and nothing outside it.
    EXPECT_EQ(patches.size(), 16u);
    EXPECT_EQ(*patches.begin(), 0);
    EXPECT_EQ(*patches.rbegin(), 15);
    EXPECT_EQ(channels.size(), 16u);
    EXPECT_EQ(*channels.rbegin(), 15);
    EXPECT_EQ(controls.size(), 36u);
    EXPECT_EQ(*controls.begin(), 0);
    EXPECT_EQ(*controls.rbegin(), 35);
}

}  // namespace
}  // namespace graph::nodes::sequencing::orca
