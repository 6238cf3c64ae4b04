// The Piano Roll driven block by block with the transport values a block would give it
// (beat position, beats per frame, jump and stop counters) at 44,100 Hz, playing clips
// of the clip table: transport and gate mode, the clip by name and by number, audition,
// and its saved record.
#include "graph/nodes/sequencing/piano_roll.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/allocators.h"
#include "graph/saved/randomize.h"
#include "graph/services/global_context.h"
#include "json/reader.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::sequencing::piano_roll {
namespace {

namespace gc = graph::global_context;
namespace store = graph::piano_roll_clips;
using K = SignalKind;

// 2^-15 beats a frame (80.75 BPM): every position below is exact, so events land on
// exactly the frame a beat names (beat x at frame 32,768 x).
constexpr double exact_bpf = 1.0 / 32768;
constexpr uint64_t frames_per_beat = 32768;

struct Event {
    uint64_t frame;  // absolute
    uint8_t kind, pitch, velocity;
    bool operator==(const Event&) const = default;
};
Event on(uint64_t frame, uint8_t pitch, uint8_t velocity = 100) { return {frame, note_on, pitch, velocity}; }
Event off(uint64_t frame, uint8_t pitch) { return {frame, note_off, pitch, 0}; }

std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << (e.kind == note_on ? "on " : "off ") << int(e.pitch) << " @" << e.frame;
}

struct Rig {
    test_support::AudioNodeHarness h{16, 64};
    uint16_t id = 0;
    uint16_t play = 0;  // the gate source on Play, once connected
    uint16_t mod = 0;   // the integer source on Clip Mod, once connected
    uint64_t frame = 0;
    double beat = 0;
    std::vector<Event> events;
    std::vector<std::pair<uint64_t, uint64_t>> play_high;  // absolute frame ranges [from, to)

    explicit Rig(double bpf = exact_bpf) {
        store::initArena(allocators::general_memory_source);
        store::newProjectStore();
        gc::transport_state.store(gc::transport_play);
        gc::beats_per_frame.store(bpf);
        id = h.addReal(NodeType::PianoRoll);
        const uint16_t sink = h.add({K::Note}, {});
        h.connect(id, output_notes, sink, 0);
        run(0);  // takes the counters as they stand
        events.clear();
    }
    ~Rig() {
        store::newProjectStore();
        store::deinitArena();
        gc::transport_state.store(gc::transport_play);
    }
    State& state() { return h.node(id).data<State>(); }
    void note(double start, double duration, uint8_t pitch, size_t slot = 0) {
        ASSERT_TRUE(store::clips[slot].addNote({float(start), float(duration), pitch, 100}));
    }
    void connectPlay() {
        play = h.source(K::Gate);
        h.connect(play, 0, id, input_play);
    }
    // A 1 ms pulse on Play from absolute frame `at`.
    void pulse(uint64_t at) { play_high.emplace_back(at, at + 44); }
    void connectMod(int16_t value) {
        mod = h.source(K::Integer);
        h.connect(mod, 0, id, input_clip_mod);
        int16_t* buffer = h.graph.pool().integer(h.node(mod).outputs[0].buffer_index);
        std::fill_n(buffer, 256, value);
    }
    void jump(double to = 0) {
        beat = to;
        gc::transport_jump_count.fetch_add(1);
    }
    // Runs `blocks` blocks of 256 frames (0: one block without moving on).
    void run(uint64_t blocks) {
        const double bpf = gc::beats_per_frame.load();
        for (uint64_t b = 0; b < std::max<uint64_t>(blocks, 1); ++b) {
            if (play) {
                uint8_t* gate = h.graph.pool().gate(h.node(play).outputs[0].buffer_index);
                for (uint64_t f = 0; f < 256; ++f) {
                    gate[f] = std::any_of(play_high.begin(), play_high.end(), [&](auto r) {
                        return frame + f >= r.first && frame + f < r.second;
                    });
                }
            }
            gc::beat_position.store(beat);
            h.process(id);
            const NoteBuffer& out = h.graph.pool().note(h.node(id).outputs[output_notes].buffer_index);
            for (uint16_t e = 0; e < out.count; ++e) {
                const NoteEvent& n = out.events[e];
                events.push_back({frame + n.frame, n.kind, n.pitch, n.velocity});
                EXPECT_EQ(n.channel, 0);
            }
            if (blocks == 0) return;
            if (gc::transport_state.load() == gc::transport_play) beat += bpf * 256;
            frame += 256;
        }
    }
    void runUntil(uint64_t end_frame) { run((end_frame - frame + 255) / 256); }
    std::vector<uint64_t> frames(uint8_t kind, uint8_t pitch) const {
        std::vector<uint64_t> out;
        for (const Event& e : events) {
            if (e.kind == kind && e.pitch == pitch) out.push_back(e.frame);
        }
        return out;
    }
};

TEST(PianoRoll, TransportModeStartsAtPlayAndRepeatsEveryBarAt120Bpm) {
    Rig rig(120.0 / (44100.0 * 60.0));
    store::clips[0].length_bars = 1;
    rig.note(0, 1, 60);
    rig.jump(0);  // play from stop
    rig.runUntil(3 * 88200 + 256);
    const auto ons = rig.frames(note_on, 60);
    ASSERT_EQ(ons.size(), 4u);
    for (size_t k = 0; k < ons.size(); ++k) EXPECT_NEAR(double(ons[k]), 88200.0 * double(k), 1.0) << k;
    EXPECT_NEAR(double(rig.frames(note_off, 60).front()), 22050, 1.0);
}

// Each case: a 1-bar clip's notes {start, duration, pitch}, its loop start, and every
// event of the first `frames` frames after a jump to beat 0, in order.
TEST(PianoRoll, TransportModeLoopsTheClipAndEndsNotesAtTheirWrappedEnd) {
    struct Note {
        double start, duration;
        uint8_t pitch;
    };
    constexpr uint64_t B = frames_per_beat;
    struct Case {
        const char* name;
        std::vector<Note> notes;
        float loop_start;
        uint64_t frames;
        std::vector<Event> expect;
    } cases[] = {
        {"loop start 2: beats 2 to 4 loop and earlier notes never sound",
         {{0, 0.5, 60}, {1, 0.5, 61}, {2, 0.5, 62}, {3, 0.5, 63}},
         2.0f,
         4 * B + 1,
         {on(0, 62), off(B / 2, 62), on(B, 63), off(3 * B / 2, 63), on(2 * B, 62), off(5 * B / 2, 62), on(3 * B, 63),
          off(7 * B / 2, 63), on(4 * B, 62)}},
        {"a note past the loop end ends at its wrapped position",
         {{3, 2, 64}},
         0,
         7 * B + 1,
         {on(3 * B, 64), off(5 * B, 64), on(7 * B, 64)}},
        {"the second start of a pitch ends the first, off before on",
         {{0, 2, 60}, {1, 2, 60}},
         0,
         4 * B + 1,
         {on(0, 60), off(B, 60), on(B, 60), off(3 * B, 60), on(4 * B, 60)}},
        {"a note as long as the loop sounds through it and starts again",
         {{0, 4, 60}},
         0,
         8 * B + 1,
         {on(0, 60), off(4 * B, 60), on(4 * B, 60), off(8 * B, 60), on(8 * B, 60)}},
        {"a note of no length ends in the frame it starts",
         {{1, 0, 60}},
         0,
         2 * B,
         {on(B, 60), off(B, 60)}},
        {"notes at or after the clip's end never sound",
         {{4, 1, 70}, {6, 1, 71}, {3.5, 0.25, 72}},
         0,
         5 * B,
         {on(7 * B / 2, 72), off(15 * B / 4, 72)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        store::clips[0].length_bars = 1;
        store::clips[0].loop_start = c.loop_start;
        for (const Note& n : c.notes) rig.note(n.start, n.duration, n.pitch);
        rig.jump(0);
        rig.runUntil(c.frames);
        std::vector<Event> seen;
        for (const Event& e : rig.events) {
            if (e.frame < c.frames) seen.push_back(e);
        }
        EXPECT_EQ(seen, c.expect);
    }
}

TEST(PianoRoll, ASavedPitchAboveMidiPlaysThroughTheTransposeAndVelocitiesAreBounded) {
    constexpr uint64_t B = frames_per_beat;
    Rig rig;
    const std::string text = R"([{"name":"Clip 1","length_bars":1,"transpose":-12,"notes":[)"
                             R"({"start":0,"duration":0.5,"pitch":130,"velocity":200},)"
                             R"({"start":1,"duration":0.5,"pitch":200,"velocity":90}]}])";
    json::Reader reader(text);
    std::vector<store::SavedClip> saved;
    ASSERT_TRUE(store::readSection(reader, saved));
    store::applySaved(saved);
    rig.jump(0);
    rig.runUntil(2 * B);
    EXPECT_EQ(rig.events, (std::vector<Event>{on(0, 118, 127), off(B / 2, 118), on(B, 127, 90), off(3 * B / 2, 127)}));
}

TEST(PianoRoll, TransportModeStandsStillWhileThePlayPauses) {
    Rig rig;
    rig.note(0, 0.001, 60);
    rig.jump(0);
    rig.run(1);
    ASSERT_EQ(rig.events.size(), 2u);  // on and off in the first block
    gc::transport_state.store(gc::transport_pause);
    gc::transport_stop_count.fetch_add(1);
    rig.run(20);
    EXPECT_EQ(rig.events.size(), 2u) << "the paused clip played again";
    const float paused_at = playPosition(rig.state());
    rig.run(1);
    EXPECT_EQ(playPosition(rig.state()), paused_at);
}

TEST(PianoRoll, GateModePlaysTheClipOncePerPlayEdge) {
    constexpr uint64_t B = frames_per_beat;
    Rig rig;
    store::clips[0].length_bars = 1;
    rig.note(0, 1, 60);
    rig.note(1, 2, 61);
    rig.note(3, 4, 62);  // still sounding where the clip ends
    rig.connectPlay();
    rig.jump(0);
    rig.run(4);
    EXPECT_TRUE(rig.events.empty()) << "gate mode waits for Play";
    const uint64_t t0 = rig.frame + 1000;
    rig.pulse(t0);
    rig.runUntil(t0 + 9 * B);
    EXPECT_EQ(rig.events, (std::vector<Event>{on(t0, 60), off(t0 + B, 60), on(t0 + B, 61), off(t0 + 3 * B, 61),
                                              on(t0 + 3 * B, 62), off(t0 + 4 * B - 1, 62)}));
    EXPECT_FALSE(rig.state().playing);
    EXPECT_EQ(playPosition(rig.state()), 0.0f);

    // A pulse in the middle ends what sounds and starts again from beat 0.
    rig.events.clear();
    const uint64_t t1 = rig.frame + 100;
    const uint64_t t2 = t1 + 3 * B / 2;
    rig.pulse(t1);
    rig.pulse(t2);
    rig.runUntil(t2 + B / 2);
    EXPECT_EQ(rig.events, (std::vector<Event>{on(t1, 60), off(t1 + B, 60), on(t1 + B, 61), off(t2, 61),
                                              on(t2, 60)}));

    // Play unplugged while the clip plays: everything ends, and the transport takes over.
    rig.events.clear();
    ASSERT_TRUE(rig.h.graph.disconnectPorts(rig.play, 0, rig.id, input_play));
    rig.play = 0;
    rig.run(1);
    ASSERT_FALSE(rig.events.empty());
    EXPECT_EQ(rig.events.front(), off(rig.frame - 256, 60));
    EXPECT_FALSE(rig.state().playing);
    rig.events.clear();
    rig.jump(0);
    rig.run(1);
    EXPECT_EQ(rig.events, (std::vector<Event>{on(rig.frame - 256, 60)}));
}

TEST(PianoRoll, ClipModChoosesAmongTheClipsInUseInTableOrder) {
    Rig rig;
    store::clips[2].used = 1;
    store::clips[2].setName("two");
    store::clips[5].used = 1;
    store::clips[5].setName("five");
    rig.note(0, 1, 60, 0);
    rig.note(0, 1, 62, 2);
    rig.note(0, 1, 65, 5);
    rig.state().data.clip_index.value = 1;
    rig.connectMod(3);  // 1 + 3 = 4, the second of three clips in use
    rig.jump(0);
    rig.run(1);
    EXPECT_EQ(rig.events, (std::vector<Event>{on(0, 62)}));
    EXPECT_EQ(rig.state().data.clip_index.display, 4.0f);

    // Far past the range: the number is held at 1,023 (1,023 mod 3 = 0, the first clip).
    std::fill_n(rig.h.graph.pool().integer(rig.h.node(rig.mod).outputs[0].buffer_index), 256, int16_t(30000));
    rig.events.clear();
    rig.jump(0);
    rig.run(1);
    EXPECT_EQ(rig.state().data.clip_index.display, 1023.0f);
    EXPECT_EQ(rig.events, (std::vector<Event>{off(256, 62), on(256, 60)}));
}

TEST(PianoRoll, AnotherOrAMissingClipEndsWhatSoundsAtOnce) {
    Rig rig;
    rig.note(0, 8, 60);
    const size_t second = *store::createClip();  // "Clip 2"
    rig.jump(0);
    rig.run(2);
    ASSERT_EQ(rig.events, (std::vector<Event>{on(0, 60)}));

    // Chosen in the menu: the note of the clip before ends at frame 0 of the next block.
    std::memcpy(rig.state().data.clip_name, "Clip 2", 6);
    rig.run(1);
    EXPECT_EQ(rig.events.back(), off(512, 60));

    // A name no clip has: silence and the play head at 0.
    std::memcpy(rig.state().data.clip_name, "Clip 9", 6);
    store::clips[second].addNote({0, 1, 61, 100});
    rig.events.clear();
    rig.jump(0);
    rig.run(4);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_EQ(playPosition(rig.state()), 0.0f);
}

TEST(PianoRoll, NotesTheClipNoLongerHasAreEnded) {
    Rig rig;
    rig.note(0, 8, 60);
    rig.note(0, 8, 61);
    rig.jump(0);
    rig.run(1);
    ASSERT_EQ(rig.events.size(), 2u);
    std::atomic_ref<uint16_t>(store::clips[0].note_count).store(1);  // the editor removed the second note
    rig.run(1);
    EXPECT_EQ(rig.events.back(), off(256, 61));
    EXPECT_TRUE(rig.state().active[0]);
}

TEST(PianoRoll, AuditionSoundsOnePitchAndThePauseHookForgetsSilently) {
    Rig rig;
    rig.run(1);
    audition(rig.state(), 64, 100);
    rig.run(1);
    EXPECT_EQ(rig.events, (std::vector<Event>{on(256, 64)}));
    rig.run(1);  // the serial did not move: nothing new
    audition(rig.state(), -1, 100);
    rig.run(1);
    EXPECT_EQ(rig.events, (std::vector<Event>{on(256, 64), off(768, 64)}));

    rig.note(0, 8, 60);
    rig.jump(0);
    audition(rig.state(), 70, 90);
    rig.run(1);
    rig.events.clear();
    Node& node = rig.h.node(rig.id);
    node.onPause(node);
    EXPECT_TRUE(rig.events.empty());
    EXPECT_FALSE(rig.state().active[0]);
    EXPECT_EQ(rig.state().audition_sounding, -1);
    EXPECT_EQ(rig.state().sounding_per_pitch[60], 0);
}

TEST(PianoRoll, TheRecordIsTheNameAndTheClipNumber) {
    Rig rig;
    Node& node = rig.h.node(rig.id);
    EXPECT_EQ(test_support::savedJson(node), R"({"PianoRoll":{"clip_name":"Clip 1","clip_index":0}})");

    Rig other;
    const std::string long_name(40, 'x');
    ASSERT_TRUE(test_support::restoreJson(other.h.node(other.id),
                                          R"({"PianoRoll":{"clip_name":")" + long_name + R"(","clip_index":5000}})"));
    EXPECT_EQ(other.state().data.name(), std::string(32, 'x'));
    EXPECT_EQ(other.state().data.clip_index.value, 5000);
    // A number beyond the table is held inside it once modulated.
    other.connectMod(0);
    other.run(1);
    EXPECT_EQ(other.state().data.clip_index.display, 1023.0f);

    RandomizePrng prng;
    prng.seed(7);
    for (int i = 0; i < 50; ++i) {
        randomizeParameters(node, prng);
        const int32_t drawn = rig.state().data.clip_index.value;
        ASSERT_GE(drawn, 0);
        ASSERT_LE(drawn, 1023);
    }
}

}  // namespace
}  // namespace graph::nodes::sequencing::piano_roll
