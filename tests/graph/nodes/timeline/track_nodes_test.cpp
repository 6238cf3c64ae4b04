// The timeline track nodes driven block by block with the transport values a block
// gives them (beat position, beats per frame, jump and stop counters), playing
// placements of the arrangement: MIDI frame tables at 120 BPM and 44.1 kHz, the per-block
// pick against the literal per-frame scan, audio sources, fades and capture, automation
// curves, and the saved record.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "base/allocators.h"
#include "assets/chunked_buffer.h"
#include "assets/sample.h"
#include "graph/nodes/timeline/audio_track.h"
#include "graph/nodes/timeline/automation_track.h"
#include "graph/nodes/timeline/midi_track.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_registry.h"
#include "graph/stores/audio_clips.h"
#include "graph/stores/automation_clips.h"
#include "graph/services/global_context.h"
#include "graph/stores/piano_roll_clips.h"
#include "graph/stores/stretch_cache.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::timeline {
namespace {

namespace gc = graph::global_context;
namespace arr = graph::arrangement;
namespace prc = graph::piano_roll_clips;
namespace ac = graph::audio_clips;
namespace acl = graph::automation_clips;
using K = SignalKind;

constexpr double sr = 44100;
constexpr double bpf120 = 120.0 / (60.0 * sr);
// The rigs advance their frame and beat counts by this much for each processed block, so it has to
// equal the number of frames one process call renders.
constexpr uint64_t block = 256;

// One note event placed on the rig's running frame count instead of within its block. The
// defaulted comparison covers velocity too, so releases match only with velocity 0, as off()
// builds them.
struct Event {
    uint64_t frame;  // absolute
    uint8_t kind, pitch, velocity;
    bool operator==(const Event&) const = default;
};
// Used in failure messages. Velocity is not printed, so two lists that differ only there look
// alike.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << (e.kind == note_on ? "on " : "off ") << int(e.pitch) << " @" << e.frame;
}

// The arrangement, clip tables and transport as each test starts them; put back after.
struct Tables {
    // The tables and transport values are globals shared by the whole test program, so each is set
    // here and not assumed. The piano roll arena must exist before its table is reset; the
    // destructor goes the other way and resets the table before giving up the arena.
    Tables() {
        prc::initArena(allocators::general_memory_source);
        prc::resetTable();
        arr::resetTracks();
        acl::resetTable();
        gc::transport_state.store(gc::transport_play);
        gc::beats_per_frame.store(bpf120);
        gc::global_bpm.store(120);
        engine_sample_rate.store(float(sr));
    }
    ~Tables() {
        arr::resetTracks();
        acl::resetTable();
        prc::resetTable();
        prc::deinitArena();
        // Audio clips are filled by hand in AudioRig, with pointers to samples that the rig owns,
        // so the slots are cleared before another test can find them.
        for (ac::AudioClip& c : ac::clips) c = ac::AudioClip{};
        gc::transport_state.store(gc::transport_play);
    }
    // Claims a track slot by hand. Nodes find their track by id and not by slot, so the id given
    // here must match the track_id a test writes into its node.
    static arr::Track& track(uint32_t id, arr::TrackKind kind, size_t slot = 0) {
        arr::Track& t = arr::tracks[slot];
        t.used = 1;
        t.id = id;
        t.kind = kind;
        return t;
    }
    // addPlacement takes no offset, so the placement is read back, given its offset and written
    // again. Tests that later edit placements[0] count on the first placement landing in slot 0.
    // The fatal check leaves only this helper, not the calling test.
    static void place(arr::Track& t, uint16_t clip, double start, double length, double offset = 0) {
        const auto slot = t.addPlacement(clip, start, length);
        ASSERT_TRUE(slot);
        arr::SerializedPlacement p = t.placements[*slot].read();
        p.clip_offset_beats = offset;
        t.placements[*slot].write(p);
    }
    // Creates a clip and returns its index. A note is start beat, length in beats, pitch and
    // velocity: {3, 4, 60, 100} starts at beat 3 and lasts four beats. Transpose belongs to the
    // clip and applies to all its notes.
    static size_t midiClip(uint32_t bars, std::initializer_list<prc::PianoRollNote> notes, int32_t transpose = 0) {
        const size_t c = *prc::createClip();
        prc::clips[c].length_bars = bars;
        prc::clips[c].transpose = transpose;
        // Non-fatal because the function returns a value, which gtest's fatal checks do not allow.
        for (const auto& n : notes) EXPECT_TRUE(prc::clips[c].addNote(n));
        return c;
    }
};

// One MIDI Track bound to track 1, its events collected with absolute frames.
struct MidiRig : Tables {
    test_support::AudioNodeHarness h{16, 64};
    uint16_t id = 0, in = 0;
    uint64_t frame = 0;
    double origin = 0;   // the beat position is driven directly: origin + blocks played x the block's beats
    // Counts the blocks played since the last at(), and stands still while the transport is not
    // playing.
    uint64_t moved = 0;
    // Selects the per-frame scan, called directly on the node, instead of the node's own process
    // function.
    bool literal = false;
    std::vector<Event> events;
    arr::Track& t = track(1, arr::TrackKind::midi);

    MidiRig() {
        id = h.addReal(NodeType::MidiTrack);
        state().data.track_id = 1;
        const uint16_t sink = h.add({K::Note}, {});
        h.connect(id, midi_track::output_notes, sink, 0);
        in = h.source(K::Note);
        h.connect(in, 0, id, midi_track::input_rec);
        // Processes one block without advancing the clock, before the test has placed anything,
        // and drops its events. The jump and stop counters are not reset by Tables, so the node
        // meets their current values here and not in the test's first real block.
        run(0);
        events.clear();
    }
    midi_track::State& state() { return h.node(id).data<midi_track::State>(); }
    // The buffer the node reads as its recording input. Tests push events into it just before
    // run(), which empties it after each block, so a pushed event reaches exactly one block.
    NoteBuffer& input() { return h.graph.pool().note(h.node(in).outputs[0].buffer_index); }
    // Processes the given number of blocks and collects their events. A count of 0 is special: it
    // processes one block but advances neither the beat nor the frame count, so rig.frame still
    // names that block when the test writes its expected events.
    void run(uint64_t blocks) {
        for (uint64_t b = 0; b < std::max<uint64_t>(blocks, 1); ++b) {
            // Multiplied out from the origin for each block instead of summed, so rounding errors
            // do not build up over hundreds of blocks. The current tempo scales the whole distance
            // since at(), so a tempo change has to be followed by a new at().
            gc::beat_position.store(origin + gc::beats_per_frame.load() * double(moved * block));
            graph::Node& node = h.node(id);
            literal ? midi_track::processLiteral(node) : h.process(id);
            input().clear();
            const NoteBuffer& out = h.graph.pool().note(node.outputs[midi_track::output_notes].buffer_index);
            for (uint16_t e = 0; e < out.count; ++e) {
                events.push_back({frame + out.events[e].frame, out.events[e].kind, out.events[e].pitch,
                                  out.events[e].velocity});
            }
            if (blocks == 0) return;
            // A paused transport freezes the beat position while absolute frames go on counting,
            // so events from successive paused blocks still get different frames.
            if (gc::transport_state.load() == gc::transport_play) ++moved;
            frame += block;
        }
    }
    // Assumes a start at beat 0 and 120 BPM. Beat 6 is frame 132300, or 516.8 blocks, which rounds
    // up to 517 and gets one more for a total of 518.
    void runUntilBeat(double end) { run(uint64_t(std::ceil(end / bpf120 / block)) + 1); }
    // Moves the beat position only. The frame count carries on, so after a jump events are still
    // numbered by how much has been rendered.
    void at(double beat) {
        origin = beat;
        moved = 0;
    }
};

Event on(uint64_t f, uint8_t p, uint8_t v = 100) { return {f, note_on, p, v}; }
Event off(uint64_t f, uint8_t p) { return {f, note_off, p, 0}; }

// Events equal but for frames within two of each other (a release comes a duration after
// the frame its note started in, which lies up to a frame before the note's start).
::testing::AssertionResult nearlyEqual(const std::vector<Event>& got, const std::vector<Event>& want) {
    // The size comparison comes first and stops the loop at once, so neither list is indexed past
    // its end. Kind, pitch, velocity and order must agree exactly; only frames have slack.
    bool ok = got.size() == want.size();
    for (size_t i = 0; ok && i < got.size(); ++i) {
        // The frames are converted to signed before subtracting, since an unsigned difference
        // would wrap to a huge value when the event came early.
        ok = got[i].kind == want[i].kind && got[i].pitch == want[i].pitch && got[i].velocity == want[i].velocity &&
             std::llabs(int64_t(got[i].frame) - int64_t(want[i].frame)) <= 2;
    }
    if (ok) return ::testing::AssertionSuccess();
    auto r = ::testing::AssertionFailure() << "got:";
    for (const Event& e : got) r << " [" << e << "]";
    r << " want:";
    for (const Event& e : want) r << " [" << e << "]";
    return r;
}

constexpr uint64_t beat4 = 88200;  // 4 beats at 120 BPM

TEST(MidiTrack, FrameTable) {
    // The setup lambdas capture nothing, so they convert to plain function pointers and receive
    // the track of the rig built for their case.
    struct Case {
        const char* name;
        void (*setup)(arr::Track&);
        double until;  // beats
        std::vector<Event> want;
    };
    // Beats turn into frames at 22050 each, so a note at beat 3 is expected at 66150. A one-bar
    // clip repeats every 4 beats, which puts the 8-beat placement's notes at beats 4 and 8, frames
    // 88200 and 176400. In the last case transpose comes before the limit: 130 - 12 = 118, where
    // limiting first would give 115.
    const Case cases[] = {
        {"a placement at beat 4 sounds its clip's first note in the first frame at beat 4",
         [](arr::Track& t) { Tables::place(t, uint16_t(Tables::midiClip(1, {{0, 1, 60, 100}})), 4, 4); }, 6,
         {on(beat4, 60), off(beat4 + 22050, 60)}},
        {"an 8-beat placement of a 1-bar clip plays it twice",
         [](arr::Track& t) { Tables::place(t, uint16_t(Tables::midiClip(1, {{0, 1, 60, 100}})), 4, 8); }, 13,
         {on(beat4, 60), off(beat4 + 22050, 60), on(2 * beat4, 60), off(2 * beat4 + 22050, 60)}},
        {"a note crossing the placement end is released there",
         [](arr::Track& t) { Tables::place(t, uint16_t(Tables::midiClip(1, {{3, 4, 60, 100}})), 0, 4); }, 6,
         {on(3 * 22050, 60), off(beat4, 60)}},
        {"a note shorter than a frame gives on and off in one frame",
         [](arr::Track& t) { Tables::place(t, uint16_t(Tables::midiClip(1, {{1, 1e-6f, 60, 90}})), 0, 4); }, 2,
         {on(22050, 60, 90), off(22050, 60)}},
        {"two placements on one pitch retrigger: off then on",
         [](arr::Track& t) {
             // One clip in two overlapping placements asks for pitch 60 twice in the same frame.
             // The second start releases the first, and a single release follows at beat 2, not
             // one for each placement.
             const auto c = uint16_t(Tables::midiClip(1, {{1, 1, 60, 100}}));
             Tables::place(t, c, 0, 4);
             Tables::place(t, c, 0, 4);
         },
         3, {on(22050, 60), off(22050, 60), on(22050, 60), off(44100, 60)}},
        {"transpose clamps to 0..127; velocity 0 never sounds",
         [](arr::Track& t) {
             // 60 + 100 is limited to 127 and 60 - 100 to 0. The starts come in placement order,
             // but the releases, due in the same frame, come in ascending pitch.
             Tables::place(t, uint16_t(Tables::midiClip(1, {{1, 1, 60, 100}}, 100)), 0, 4);
             Tables::place(t, uint16_t(Tables::midiClip(1, {{1, 1, 60, 100}, {0, 1, 70, 0}}, -100)), 0, 4);
         },
         3, {on(22050, 127), on(22050, 0), off(44100, 0), off(44100, 127)}},
        {"a saved pitch above 127 comes back with the transpose; a velocity above 127 plays at 127",
         [](arr::Track& t) { Tables::place(t, uint16_t(Tables::midiClip(1, {{1, 1, 130, 200}}, -12)), 0, 4); }, 3,
         {on(22050, 118, 127), off(44100, 118)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so the tables are empty and the frame count starts at 0 before
        // the setup runs.
        MidiRig rig;
        c.setup(rig.t);
        rig.runUntilBeat(c.until);
        EXPECT_TRUE(nearlyEqual(rig.events, c.want));
    }
    {
        SCOPED_TRACE("block 344, frame 136");
        MidiRig rig;
        Tables::place(rig.t, uint16_t(Tables::midiClip(1, {{0, 1, 60, 100}})), 4, 4);
        // Beat 4 is frame 88200 = 344 x 256 + 136, so the note falls in the 345th block, the last
        // one run here.
        rig.run(345);
        ASSERT_FALSE(rig.events.empty());
        EXPECT_NEAR(double(rig.events[0].frame), 344.0 * 256 + 136, 1);
    }
}

TEST(MidiTrack, JumpsAndStopsReleaseHeldPitchesAscendingAtFrameZero) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stop" : "jump");
        MidiRig rig;
        Tables::place(rig.t, uint16_t(Tables::midiClip(1, {{0, 4, 64, 100}, {0, 4, 60, 100}})), 0, 4);
        rig.run(2);
        rig.events.clear();
        (stop ? gc::transport_stop_count : gc::transport_jump_count).fetch_add(1);
        // Beat 100 is far beyond the placement, so nothing new can start and the releases are the
        // only events.
        rig.at(100);
        rig.run(1);
        // Two blocks came before, so frame 0 of the third is 512. The clip lists pitch 64 first,
        // yet 60 is expected first, which shows that releases are sorted by pitch and not by the
        // order of the notes.
        EXPECT_EQ(rig.events, (std::vector<Event>{off(512, 60), off(512, 64)}));
    }
}

TEST(MidiTrack, PausedBlocksStartNoPlacementNotesButStillPassInputThrough) {
    for (bool literal : {false, true}) {
        MidiRig rig;
        rig.literal = literal;
        Tables::place(rig.t, uint16_t(Tables::midiClip(1, {{0.5f, 0.001f, 60, 100}})), 0, 4);
        // Puts the note 100 frames into the block. It lasts 0.001 beats, about 22 frames, so it
        // also ends inside the block, which lets the literal scan start it afresh in each of the
        // ten blocks.
        rig.at(0.5 - 100 * bpf120);  // the note starts inside the frozen block's range
        gc::transport_state.store(gc::transport_pause);
        rig.t.armed = 1;
        rig.run(10);
        size_t ons = 0;
        for (const Event& e : rig.events) ons += e.kind == note_on;
        // The node stays silent; the scan as the text words it starts the note each block.
        EXPECT_EQ(ons, literal ? 10u : 0u);
        rig.input().push(notes::noteOn(3, 72, 80));
        rig.events.clear();
        // The input check uses the node's own process function in both passes, also after the scan
        // has run on that node.
        rig.literal = false;
        rig.run(0);
        EXPECT_EQ(rig.events, (std::vector<Event>{on(rig.frame + 3, 72, 80)}));
    }
}

TEST(MidiTrack, ThePerBlockPickGivesTheEventsOfThePerFrameScan) {
    // The seed is fixed, so a failing round comes back with the same clip and placements on every
    // run.
    std::mt19937 rng(104);
    std::uniform_real_distribution<float> u01(0, 1);
    // Building the second rig resets the shared tables and sets up slot 0 again, so both rigs
    // refer to the same track. The clip is therefore created only after both exist.
    MidiRig pick, scan;  // two nodes on the same track
    scan.literal = true;
    const size_t clip = *prc::createClip();
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        const uint32_t bars = 1 + rng() % 2;
        prc::clips[clip].truncate(0);
        prc::clips[clip].length_bars = bars;
        for (uint32_t n = 0; n < 1 + rng() % 24; ++n) {
            // Only eight pitches, 60 to 67, with lengths of up to two beats, so overlaps and
            // retriggers on one pitch are frequent. A velocity of 0, drawn one time in three,
            // mixes in notes that must stay silent.
            prc::clips[clip].addNote(
                {u01(rng) * float(bars * 4), u01(rng) * 2, uint8_t(rng() % 8 + 60), uint8_t(rng() % 3 ? 100 : 0)});
        }
        // Frees the placements of the previous round, so the three added below are the only ones
        // in play.
        for (arr::Placement& p : pick.t.placements) p.publishUsed(false);
        for (int p = 0; p < 3; ++p) {
            Tables::place(pick.t, uint16_t(clip), u01(rng) * 3, 0.1 + u01(rng) * 6, u01(rng) * 4);
        }
        // At the slow tempo 12 blocks cover about 0.14 beats. At 37 times that, one block covers
        // about 0.43 beats and the run about 5.2, so many starts, ends and clip repeats share a
        // block.
        gc::beats_per_frame.store((rng() % 2 ? 1.0 : 37.0) * bpf120);  // a slow and a fast tempo
        const double start = u01(rng) * 2;
        // Both nodes get the same treatment in the same order. Clearing the events last leaves
        // only these 12 blocks to compare, and absolute frames agree because both rigs have
        // rendered the same number of blocks.
        for (MidiRig* rig : {&pick, &scan}) {
            midi_track::onPause(rig->h.node(rig->id));
            rig->at(start);
            rig->events.clear();
            rig->run(12);
        }
        // Compared exactly, without the two-frame slack of nearlyEqual, and fatal so that the
        // first differing round ends the test.
        ASSERT_EQ(pick.events, scan.events);
    }
}

TEST(MidiTrack, RecInPassesArmedNotesAndCapturesWhileRecording) {
    MidiRig rig;
    midi_track::State& s = rig.state();
    rig.input().push(notes::noteOn(5, 60, 90));
    rig.input().push(notes::noteOff(9, 61));
    // The clock stays put, so the release is expected at its offset within the block, frame 9.
    rig.run(0);
    EXPECT_EQ(rig.events, (std::vector<Event>{off(9, 61)})) << "unarmed: only the note-off passes";
    rig.t.armed = 1;
    s.rec_start_beat = 2;
    // The take counts from beat 2 and playback stands at 2.5, so everything recorded lies at least
    // 0.5 beats into the take.
    rig.at(2.5);
    midi_track::setRecording(s, true);
    rig.run(1);  // the take's first block: recording from 2.5 beats, 0.5 after its start
    rig.input().push(notes::noteOn(10, 62, 70));
    rig.events.clear();
    rig.run(0);
    EXPECT_EQ(rig.events, (std::vector<Event>{on(rig.frame + 10, 62, 70)}));
    ASSERT_EQ(midi_track::recordWriteIndex(s), 1u);
    // The note came 10 frames into the second block, 266 frames after beat 2.5: 0.5 + 266
    // beats-per-frame steps is about 0.5121. The length is taken to the end of that block, 512
    // frames, about 0.5232.
    EXPECT_NEAR(s.record_ring[0].beat, 0.5 + bpf120 * (256 + 10), 1e-5);
    EXPECT_EQ(s.record_ring[0].pitch, 62);
    EXPECT_NEAR(s.rec_length_beats, 0.5 + bpf120 * 512, 1e-5);
}

// --- Audio Track -------------------------------------------------------------------------

struct AudioRig : Tables {
    test_support::AudioNodeHarness h{16, 64};
    uint16_t id = 0, in = 0;
    double beat = 0;
    arr::Track& t = track(1, arr::TrackKind::audio);
    // Held by pointer so that a Sample keeps its address when the list grows; the clips and the
    // stretch cache store that address.
    std::vector<std::unique_ptr<assets::Sample>> samples;
    // Owns the values the samples point to. Growing the outer list moves the inner vectors, which
    // keeps their heap buffers, so earlier data pointers stay valid.
    std::vector<std::vector<float>> data;
    std::vector<float> left, right;

    AudioRig() {
        id = h.addReal(NodeType::AudioTrack);
        state().data.track_id = 1;
        const uint16_t sink = h.add({K::Audio}, {});
        h.connect(id, audio_track::output_out, sink, 0);
        in = h.source(K::Audio);
        h.connect(in, 0, id, audio_track::input_rec);
    }
    audio_track::State& state() { return h.node(id).data<audio_track::State>(); }
    // Values are interleaved by channel, so 88200 values in two channels make 44100 frames.
    assets::Sample* sample(std::vector<float> values, uint32_t channels) {
        data.push_back(std::move(values));
        auto s = std::make_unique<assets::Sample>();
        s->data = data.back().data();
        s->value_count = data.back().size();
        s->channels = channels;
        s->frames.store(data.back().size() / channels);
        s->sample_rate.store(uint32_t(sr));
        samples.push_back(std::move(s));
        return samples.back().get();
    }
    assets::Sample* sine(double hz, double seconds) {
        std::vector<float> v(size_t(seconds * sr));
        for (size_t i = 0; i < v.size(); ++i) v[i] = float(std::sin(2 * M_PI * hz * double(i) / sr));
        return sample(std::move(v), 1);
    }
    uint16_t clip(assets::Sample* s, float gain = 1) {
        const size_t slot = *ac::firstFreeSlot();
        ac::clips[slot].used = 1;
        ac::clips[slot].gain = gain;
        ac::clips[slot].sample = s;
        return uint16_t(slot);
    }
    // Unlike MidiRig, the beat is summed block by block, and 0 blocks process nothing. The output
    // is appended, so an index into left or right is the number of frames since the rig was built.
    void run(uint64_t blocks) {
        for (uint64_t b = 0; b < blocks; ++b) {
            gc::beat_position.store(beat);
            h.process(id);
            const AudioBuffer out = h.audioOut(id);
            left.insert(left.end(), out.left, out.left + block);
            right.insert(right.end(), out.right, out.right + block);
            if (gc::transport_state.load() == gc::transport_play) beat += bpf120 * block;
        }
    }
    // Rising zero crossings per second over [from, to) frames.
    double hz(size_t from, size_t to) const {
        size_t n = 0;
        for (size_t i = from + 1; i < to; ++i) n += left[i - 1] < 0 && left[i] >= 0;
        return double(n) * sr / double(to - from);
    }
    // Gives the index of the last frame above the threshold, not a count of loud frames, so zero
    // crossings and silent gaps in the middle do not matter. Silence throughout gives 0.
    size_t soundingFrames() const {
        size_t last = 0;
        for (size_t i = 0; i < left.size(); ++i) {
            if (std::fabs(left[i]) > 1e-4f) last = i;
        }
        return last;
    }
};

TEST(AudioTrack, RepitchPlaysAtOneOverStretchAndAStretchRenderOnceReady) {
    {
        SCOPED_TRACE("Repitch 2: an octave down, twice as long");
        AudioRig rig;
        const uint16_t c = rig.clip(rig.sine(440, 1));
        // Sixteen beats are 8 seconds, so the end of the clip, and not the end of the placement,
        // is what stops the sound.
        Tables::place(rig.t, c, 0, 16);
        arr::SerializedPlacement p = rig.t.placements[0].read();
        p.stretch = 2;
        rig.t.placements[0].write(p);
        // 516 blocks are 132096 frames, well past the 88200 that a one-second clip lasts at half
        // speed.
        rig.run(uint64_t(3 * sr / block));
        // The window leaves out the fade-in at the start and stops before the clip runs out at
        // 88200.
        EXPECT_NEAR(rig.hz(1000, 80000), 220, 1);
        EXPECT_NEAR(double(rig.soundingFrames()), 2 * sr, 200);
    }
    {
        SCOPED_TRACE("Stretch 2: the raw clip at half speed, then the render at speed 1");
        AudioRig rig;
        const uint16_t c = rig.clip(rig.sine(440, 1));
        Tables::place(rig.t, c, 0, 16);
        arr::SerializedPlacement p = rig.t.placements[0].read();
        p.stretch = 2;
        p.stretch_algo = uint8_t(arr::StretchAlgorithm::stretch);
        rig.t.placements[0].write(p);
        rig.run(160);
        EXPECT_NEAR(rig.hz(1000, 40000), 220, 1);
        // Filled by hand as a finished render, under the key computed for this very placement, so
        // the node's lookup has something to find.
        stretch_cache::StretchCacheEntry& e = stretch_cache::entries[0];
        const stretch_cache::Key key = *stretch_cache::keyFor(c, p);
        e.stretch_key = key.stretch_key;
        e.semitone_key = key.semitone_key;
        e.clip_slot = key.clip_slot;
        e.algorithm = key.algorithm;
        e.reverse = key.reverse;
        // Two seconds at the original 440 Hz. The raw clip at half speed sounds at 220, so the
        // measured pitch tells which of the two sources is playing.
        e.render = rig.sine(440, 2);
        // Stored last and with release order, so that a reader that loads the flag with acquire
        // and sees 1 also sees the key and render written before it.
        std::atomic_ref(e.ready).store(1, std::memory_order_release);
        const size_t from = rig.left.size();
        rig.run(160);
        EXPECT_NEAR(rig.hz(from + 1000, from + 40000), 440, 1);
        // Cache entries are global and Tables does not reset them. The flag is withdrawn before
        // the entry is cleared, and both happen while the rig's sample still exists.
        std::atomic_ref(e.ready).store(0);
        e = stretch_cache::StretchCacheEntry{};
    }
}

TEST(AudioTrack, FadesGainsChannelsAndUnusableStretches) {
    {
        SCOPED_TRACE("the level rises over the first 3 ms; gain is clip x placement; mono feeds both sides");
        AudioRig rig;
        const uint16_t c = rig.clip(rig.sample(std::vector<float>(44100, 1.0f), 1), 0.5f);
        Tables::place(rig.t, c, 0, 4);
        arr::SerializedPlacement p = rig.t.placements[0].read();
        p.gain = 0.8f;
        rig.t.placements[0].write(p);
        rig.run(4);
        // The fade spans 3 ms, or 132.3 frames, so frame 66 stands at 66 / 132.3 = 0.499 of the
        // full level 0.5 x 0.8 = 0.4. Frame 131 is still just below that level and frame 500 is
        // well past the fade.
        EXPECT_NEAR(rig.left[66] / 0.4f, 0.499, 0.005);
        EXPECT_NEAR(rig.left[500], 0.4f, 1e-6);
        EXPECT_EQ(rig.left[500], rig.right[500]);
        EXPECT_LT(rig.left[131], 0.4f);
    }
    {
        SCOPED_TRACE("stereo: channel 0 left, channel 1 right");
        AudioRig rig;
        std::vector<float> v;
        for (int i = 0; i < 44100; ++i) v.insert(v.end(), {0.25f, -0.5f});
        Tables::place(rig.t, rig.clip(rig.sample(std::move(v), 2)), 0, 4);
        rig.run(4);
        // Frame 600 lies beyond the fade, so the raw channel values are expected there.
        EXPECT_NEAR(rig.left[600], 0.25f, 1e-6);
        EXPECT_NEAR(rig.right[600], -0.5f, 1e-6);
    }
    // Zero, negative, vanishingly small and non-finite stretches give no usable playback speed.
    // The placement must then be exactly silent, since a NaN or a leaked sample would fail the
    // equality below.
    for (double stretch : {0.0, -1.0, 1e-12, double(NAN), double(INFINITY)}) {
        SCOPED_TRACE(stretch);
        AudioRig rig;
        Tables::place(rig.t, rig.clip(rig.sine(440, 1)), 0, 4);
        arr::SerializedPlacement p = rig.t.placements[0].read();
        p.stretch = stretch;
        rig.t.placements[0].write(p);
        rig.run(4);
        for (float x : rig.left) ASSERT_EQ(x, 0.0f);
    }
}

TEST(AudioTrack, CaptureStopsAtTheLimitAndSkipsFramesWithoutAChunk) {
    AudioRig rig;
    audio_track::State& s = rig.state();
    std::vector<float> chunk(assets::chunk_values);
    // The chunk table starts with null entries, so the recording has nowhere to write until a
    // spare chunk is offered.
    std::vector<float*> table(assets::max_chunks, nullptr);
    assets::ChunkedBuffer buffer;
    buffer.chunks = table.data();
    // Filled once and used for every block of the test, with different sides so that the
    // interleaving shows: left goes to chunk[0] and right to chunk[1].
    rig.h.fill(rig.h.audioOut(rig.in), 0.5f, -0.5f);
    audio_track::startRecording(s, &buffer);
    rig.run(1);
    EXPECT_EQ(audio_track::recordedFrames(s), 0u) << "no chunk: nothing recorded, nothing advanced";
    // A single spare is enough for the node to start: the next block is recorded from frame 0 of
    // this chunk.
    buffer.spare.store(chunk.data());
    rig.run(1);
    EXPECT_EQ(audio_track::recordedFrames(s), block);
    EXPECT_EQ(chunk[0], 0.5f);
    EXPECT_EQ(chunk[1], -0.5f);

    const uint64_t last_chunk = audio_track::max_record_frames / assets::chunk_frames;
    // The chunks below the limit all share one buffer, which fills the table without allocating a
    // full-length recording. What ends up in them is not checked.
    for (uint64_t k = 0; k < last_chunk; ++k) table[k] = chunk.data();
    buffer.used.store(last_chunk);
    std::vector<float> tail(assets::chunk_values);
    buffer.spare.store(tail.data());
    // Only 100 frames are left, so the first of the two blocks can be recorded in part and the
    // second not at all. The count must stop exactly at the limit.
    s.rec_frames = audio_track::max_record_frames - 100;
    rig.run(2);
    EXPECT_EQ(audio_track::recordedFrames(s), audio_track::max_record_frames);
    EXPECT_EQ(audio_track::stopRecording(s), audio_track::max_record_frames);
    EXPECT_EQ(s.rec_buffer, nullptr);
}

// --- Automation Track --------------------------------------------------------------------

TEST(AutomationTrack, InterpolatesBetweenPointsAndTheLaterPlacementWins) {
    // Declared before the harness, so the harness and its node are destroyed while the tables are
    // still set up.
    Tables tables;
    test_support::AudioNodeHarness h{16, 64};
    arr::Track& t = Tables::track(1, arr::TrackKind::automation);
    const uint16_t id = h.addReal(NodeType::AutomationTrack);
    h.node(id).data<automation_track::State>().data.track_id = 1;
    const uint16_t sink = h.add({K::Control}, {});
    h.connect(id, automation_track::output_out, sink, 0);
    const size_t curve = *acl::createClip();
    acl::clips[curve].addPoint(0, 0.2f);
    acl::clips[curve].addPoint(4, 0.6f);
    const size_t empty = *acl::createClip();
    Tables::place(t, uint16_t(curve), 0, 8);
    Tables::place(t, uint16_t(empty), 10, 2);
    // Sets the beat, processes one block and returns its first frame, the value exactly at that
    // beat.
    auto at = [&](double beat) {
        gc::beat_position.store(beat);
        h.process(id);
        return h.controlOut(id)[0];
    };
    struct Row {
        double beat;
        float unipolar, bipolar;
    };
    // At beat 2 the curve is halfway from 0.2 to 0.6, so 0.4, and bipolar output maps it to 2 x
    // 0.4 - 1 = -0.2. Beat 6 is past the last point and holds its 0.6. Beat 9 lies between the
    // placements and gives 0 in both modes, not the -1 that bipolar mapping would make of 0.
    for (const Row& r : {Row{2, 0.4f, -0.2f}, Row{4, 0.6f, 0.2f}, Row{6, 0.6f, 0.2f}, Row{9, 0, 0}}) {
        SCOPED_TRACE(r.beat);
        t.bipolar = 0;
        EXPECT_NEAR(at(r.beat), r.unipolar, 1e-6);
        t.bipolar = 1;
        EXPECT_NEAR(at(r.beat), r.beat < 8 ? r.bipolar : 0, 1e-6);
    }
    t.bipolar = 0;
    EXPECT_EQ(at(10.5), 0.0f) << "no points: 0";
    Tables::place(t, uint16_t(empty), 1, 2);  // later in slot order, over the curve
    // Beat 2 gave 0.4 before. The empty placement now covers beats 1 to 3 and replaces the curve
    // with 0, so placements are not added together.
    EXPECT_EQ(at(2), 0.0f);
}

TEST(TrackNodes, SavedRecordIsTheTrackIdAndTheFileSelection) {
    for (NodeType type : {NodeType::MidiTrack, NodeType::AudioTrack, NodeType::AutomationTrack}) {
        test_support::AudioNodeHarness h{16, 64};
        graph::Node& node = h.node(h.addReal(type));
        // The two keys are searched for as one string, which fixes their order and lets nothing
        // stand between them.
        EXPECT_NE(test_support::savedJson(node).find("\"track_id\":0,\"track_sel\":0"), std::string::npos);
        // The record sits under the type's own tag name, so the text is built for each type in
        // turn.
        ASSERT_TRUE(test_support::restoreJson(node, std::string("{\"") + std::string(nodeTypeTagName(type)) +
                                                        "\":{\"track_id\":7,\"track_sel\":3}}"));
        EXPECT_EQ(bindingOf(node).track_id, 7u);
        EXPECT_EQ(bindingOf(node).track_sel, 3);
        EXPECT_NE(test_support::savedJson(node).find("\"track_id\":7,\"track_sel\":3"), std::string::npos);
    }
}

}  // namespace
}  // namespace graph::nodes::timeline
