// The timeline's tracks with their nodes: adding and deleting with undo, the track
// nodes' drop-downs, recording inputs and their labels, and record sessions turning what
// the track nodes captured into clips and placements.
#include "gui/timeline/timeline_tracks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocators.h"
#include "assets/asset_manager.h"
#include "graph/core/commands.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph.h"
#include "graph/nodes/audio/audio_io.h"
#include "graph/nodes/timeline/audio_track.h"
#include "graph/nodes/timeline/midi_track.h"
#include "graph/stores/audio_clips.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/stores/piano_roll_clips.h"
#include "gui/gui.h"
#include "gui/nodes/node_guis.h"
#include "gui/support/canvas_fixture.h"
#include "gui/timeline/timeline_commands.h"

namespace gui::timeline {
namespace {

namespace arr = graph::arrangement;
namespace ac = graph::audio_clips;
namespace prc = graph::piano_roll_clips;
namespace gc = graph::global_context;
namespace cs = command_system;
namespace tc = timeline_commands;
namespace tn = graph::nodes::timeline;
using graph::NodeType;

// Fixture that steps the GUI by hand: a test changes state, calls frame(), and then reads the
// outcome. The tracks, clip tables, transport and history it touches are globals, so they are
// reset both before and after each test.
class TimelineTracks : public ::testing::Test {
protected:
    // Declared before tab, because members are initialised in declaration order and tab is a
    // reference into this object.
    test_support::CanvasFixture fx{96, 300};
    TimelineTab& tab = fx.gui().timeline_tab;

    // At 44100 frames a second and 120 beats a minute one beat is 22050 frames; the audio takes
    // below count on this. The transport is stopped and the record switch is off, so no session
    // starts until a test asks for one.
    TimelineTracks() {
        registerAllNodeGUIs();
        cs::initHistory();
        cs::setGUI(&fx.gui());
        tc::init(&fx.gui().shortcuts, &tab);
        arr::resetTracks();
        prc::initArena(allocators::general_memory_source);
        prc::resetTable();
        graph::engine_sample_rate.store(44100);
        gc::global_bpm.store(120);
        gc::transport_state.store(gc::transport_stop);
        setRecordSwitch(false);
    }
    // The order matters: running sessions end in one last frame while tracks, clips and history
    // still exist. The clip table is emptied before the deferred releases are collected, so that
    // what the clips held is included.
    ~TimelineTracks() override {
        gc::transport_state.store(gc::transport_stop);
        frame();  // ends what still records
        tc::deinit();
        cs::deinit();
        arr::resetTracks();
        prc::resetTable();
        prc::deinitArena();
        ac::resetTable();  // the takes' samples given back
        assets::asset_manager.collectDeferredReleases();
    }
    // One GUI frame: the engine's answers, then the tab's update.
    void frame() {
        // Commands reach the graph first and its responses reach the GUI next, so the tab's update
        // sees the nodes that were asked for before this frame.
        fx.graph().drainCommandQueue();
        fx.gui().drainResponses();
        update(fx.gui(), tab);
    }
    // Looks in the engine's graph, not in the GUI's records; the result is null while the engine
    // has no such node.
    graph::Node* node(uint16_t id) { return fx.graph().findNode(id); }
    // Counts a node only when the GUI has a record of it and the engine has the node too, so a
    // half-finished add or removal doesn't show up here.
    std::vector<uint16_t> nodesOf(NodeType type) {
        std::vector<uint16_t> out;
        for (auto& [id, record] : fx.gui().gui_nodes) {
            if (node(id) && node(id)->nodeType() == type) out.push_back(id);
        }
        return out;
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. A wrong count
    // therefore fails the test but lets it run on, with id 0 or the first match.
    uint16_t only(NodeType type) {
        const auto ids = nodesOf(type);
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? 0 : ids[0];
    }
    // The node must exist in the engine, since it is dereferenced unchecked.
    std::vector<std::string> options(uint16_t id) {
        const tn::TrackMenu& m = tn::menuOf(*node(id));
        std::vector<std::string> out;
        for (size_t i = 0; i < m.option_count; ++i) out.emplace_back(*m.labels[i]);
        return out;
    }
    // Runs a frame, so the track's node can be looked up on return. A refused add fails the test
    // and returns 0, which is also a valid slot.
    size_t add(TrackKind kind) {
        const auto slot = addTrack(fx.gui(), tab, kind);
        EXPECT_TRUE(slot);
        frame();
        return slot.value_or(0);
    }
};

// Slots count from 0 and track ids from 1. Entry 0 of the drop-down is "(none)", so menu index 1
// is the first MIDI track.
TEST_F(TimelineTracks, AddingATrackMakesItsNodeBoundFromItsFirstFrame) {
    const size_t slot = add(TrackKind::midi);
    EXPECT_EQ(slot, 0u);
    EXPECT_EQ(arr::tracks[0].trackId(), 1u);
    EXPECT_EQ(arr::tracks[0].nameView(), "Track 1");
    EXPECT_EQ(graph::message_log::statusMessage().view(), "Added track");
    const uint16_t id = only(NodeType::MidiTrack);
    EXPECT_EQ(fx.gui().gui_nodes.find(id)->position, (std::array<float, 2>{4, 9}));
    EXPECT_EQ(tn::bindingOf(*node(id)).track_id, 1u);
    EXPECT_EQ(options(id), (std::vector<std::string>{"(none)", "Track 1"}));
    EXPECT_EQ(tn::menuOf(*node(id)).menu_index, 1);
    ASSERT_EQ(fx.gui().gui_nodes.find(id)->components.size(), 1u);
    EXPECT_EQ(fx.gui().gui_nodes.find(id)->components[0].option_count, 2u);

    // Another kind's tracks stay out of its list; a choice in the drop-down rebinds.
    add(TrackKind::audio);
    add(TrackKind::midi);
    // The audio track took id 2, so the second MIDI track is "Track 3". It sits at menu index 2:
    // the index is a place in the filtered list, not a track id.
    EXPECT_EQ(options(id), (std::vector<std::string>{"(none)", "Track 1", "Track 3"}));
    // Writes the index as a choice in the drop-down would; the binding follows in the next frame.
    tn::menuOf(*node(id)).menu_index = 2;
    frame();
    EXPECT_EQ(tn::bindingOf(*node(id)).track_id, 3u);
    tn::menuOf(*node(id)).menu_index = 0;
    frame();
    EXPECT_EQ(tn::bindingOf(*node(id)).track_id, 0u);
    arr::tracks[0].setName("Strings and a long name, 32 b");
    frame();
    EXPECT_EQ(options(id)[1], "Strings and a long name,") << "names are cut to 24 bytes";
}

// The track, its node, the BusSend node and the cable between them must undo and redo together as
// a single step.
TEST_F(TimelineTracks, AnAudioTrackComesWithAMixerChannelAndOneUndoStep) {
    add(TrackKind::audio);
    const uint16_t track_node = only(NodeType::AudioTrack);
    const uint16_t mixer = only(NodeType::BusSend);
    EXPECT_EQ(fx.gui().gui_nodes.find(mixer)->position, (std::array<float, 2>{12, 9}));
    ASSERT_EQ(fx.gui().edges.size(), 1u);
    EXPECT_EQ(fx.gui().edges[0].source, track_node);
    EXPECT_EQ(fx.gui().edges[0].target, mixer);
    ASSERT_EQ(tc::history().undo_stack.size(), 1u);

    tc::undo();
    frame();
    EXPECT_TRUE(nodesOf(NodeType::AudioTrack).empty());
    EXPECT_TRUE(nodesOf(NodeType::BusSend).empty());
    EXPECT_FALSE(arr::tracks[0].isUsed());
    tc::redo();
    frame();
    // The node is looked up afresh instead of by its earlier id. What has to survive undo and redo
    // is the binding to track id 1.
    const uint16_t again = only(NodeType::AudioTrack);
    only(NodeType::BusSend);
    EXPECT_EQ(tn::bindingOf(*node(again)).track_id, 1u);
}

TEST_F(TimelineTracks, AnAudioTracksCableReachesTheEngineThroughAFullCommandRing) {
    graph::CommandRing& ring = *fx.graph().commandRing();
    // Pushes harmless commands until the ring refuses one, so the add that follows finds no room
    // for its own.
    while (ring.push(graph::GraphCommand::disconnect(0, 0, 0, 0))) {
    }
    ASSERT_TRUE(addTrack(fx.gui(), tab, TrackKind::audio));
    // The first frame empties the ring; the further ones give commands that had to wait a chance
    // to get through.
    for (int i = 0; i < 3; ++i) frame();
    const uint16_t track_node = only(NodeType::AudioTrack);
    const uint16_t mixer = only(NodeType::BusSend);
    ASSERT_EQ(fx.gui().edges.size(), 1u);
    // The GUI's edge list and the engine's connections are separate, so the edge count alone would
    // pass even if the connect command had been lost.
    EXPECT_GT(node(mixer)->inputs[0].connection_count, 0u) << "the engine has the cable the canvas shows";
    EXPECT_GT(node(track_node)->outputs[0].connection_count, 0u);
}

TEST_F(TimelineTracks, TrackLimitsIdsAndDeletion) {
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(addTrack(fx.gui(), tab, TrackKind::automation));
    EXPECT_FALSE(addTrack(fx.gui(), tab, TrackKind::automation)) << "the 33rd add does nothing";
    frame();
    tab.menu_track = 0;
    // The return value is the slot of the track that was removed, here the one the menu was opened
    // on.
    EXPECT_EQ(deleteMenuTrack(fx.gui(), tab), 0u);
    EXPECT_EQ(graph::message_log::statusMessage().view(), "Removed track");
    frame();
    EXPECT_EQ(nodesOf(NodeType::AutomationTrack).size(), 31u);
    const size_t slot = add(TrackKind::midi);
    // The 32 adds used ids 1 to 32, and the refused add used none up, so the next id is 33.
    EXPECT_EQ(arr::tracks[slot].trackId(), 33u) << "ids are not reused";

    // A track no node plays goes without an undo step or a status line.
    const uint16_t played = only(NodeType::MidiTrack);
    // Unbinds the node by hand, with binding and menu index both at 0 so that they agree on no
    // track.
    tn::bindingOf(*node(played)).track_id = 0;
    tn::menuOf(*node(played)).menu_index = 0;
    const size_t steps = tc::history().undo_stack.size();
    // Replaces the status left by the add, so the check after the deletion can tell whether a new
    // line was logged.
    graph::message_log::log("");
    tab.menu_track = slot;
    EXPECT_EQ(deleteMenuTrack(fx.gui(), tab), slot);
    EXPECT_FALSE(arr::tracks[slot].isUsed());
    EXPECT_EQ(tc::history().undo_stack.size(), steps);
    EXPECT_EQ(graph::message_log::statusMessage().view(), "");
    // Beyond the 32 tracks that can exist, so the deletion is refused.
    tab.menu_track = 40;
    EXPECT_FALSE(deleteMenuTrack(fx.gui(), tab));
}

// Opening the clip the brush already holds must leave its length and offset alone; only a switch
// to another clip resets them.
TEST_F(TimelineTracks, TheMidiBrushFollowsTheClipThePianoRollEdits) {
    const auto a = uint16_t(*prc::createClip()), b = uint16_t(*prc::createClip());
    tab.view.midi_brush = {a, 8.0, 1.0};  // as a selected placement of clip a leaves it
    fx.gui().piano_roll_tab.editClip(fx.gui(), a);
    frame();
    EXPECT_EQ(tab.view.midi_brush.clip, a);
    EXPECT_EQ(tab.view.midi_brush.length, 8.0);
    fx.gui().piano_roll_tab.editClip(fx.gui(), b);
    frame();
    EXPECT_EQ(tab.view.midi_brush.clip, b);
    EXPECT_FALSE(tab.view.midi_brush.length) << "clip b paints with its own length";
    EXPECT_EQ(tab.view.midi_brush.offset, 0.0);
}

TEST_F(TimelineTracks, ChannelModeLabelsAndInputOptions) {
    struct Row {
        int32_t mode;
        const char* text;
    };
    // -1 means no input. Modes 0 to 7 are stereo pairs, mode m covering channels 2m+1 and 2m+2, so
    // 7 gives 15-16. From 8 on they are single channels, m-7, so 23 gives 16.
    for (const Row& r : {Row{-1, "\xE2\x80\x94"}, Row{0, "1-2"}, Row{7, "15-16"}, Row{8, "1"}, Row{23, "16"}}) {
        EXPECT_EQ(channelModeLabel(r.mode).view(), r.text) << r.mode;
    }
    auto texts = [&] {
        std::vector<std::string> out;
        for (size_t i = 0; i < tab.input_options.count; ++i) out.emplace_back(tab.input_options.texts[i].view());
        return out;
    };
    // Four channels give two pairs and then four single channels after "None". Entry 3 is thus
    // channel "1", whose mode is 8: an entry's index and its mode differ.
    buildInputOptions(tab, TrackKind::audio, 4, {});
    EXPECT_EQ(texts(), (std::vector<std::string>{"None", "1-2", "3-4", "1", "2", "3", "4"}));
    EXPECT_EQ(tab.input_options.values[3], 8);
    // Sixteen channels would make 8 pairs and 16 singles, 24 modes in all; the list stops at 15
    // plus "None".
    buildInputOptions(tab, TrackKind::audio, 16, {});
    EXPECT_EQ(tab.input_options.count, 16u) << "at most 15 modes";
    const char* devices[] = {"Keys", "Pads"};
    // MIDI lists the devices whatever the channel count, and automation offers only "None" even
    // when devices are passed.
    buildInputOptions(tab, TrackKind::midi, 2, devices);
    EXPECT_EQ(texts(), (std::vector<std::string>{"None", "Keys", "Pads"}));
    buildInputOptions(tab, TrackKind::automation, 2, devices);
    EXPECT_EQ(texts(), (std::vector<std::string>{"None"}));
}

TEST_F(TimelineTracks, ChoosingAnInputMakesSetsAndRemovesTheInputNode) {
    const size_t slot = add(TrackKind::audio);
    const uint16_t track_node = only(NodeType::AudioTrack);
    EXPECT_EQ(tab.input_labels[slot].view(), "\xE2\x80\x94");
    // The choices applied below are indices into this list, so it has to be built first.
    buildInputOptions(tab, TrackKind::audio, 4, {});
    tab.input_menu_track = slot;
    // Entry 1 carries mode 0, which becomes the input node's channel. Applying a choice also
    // closes the menu, shown by input_menu_track going to SIZE_MAX.
    applyInputChoice(fx.gui(), tab, slot, 1);  // "1-2"
    EXPECT_EQ(tab.input_menu_track, SIZE_MAX);
    frame();
    const uint16_t input = only(NodeType::AudioInput);
    EXPECT_EQ(fx.gui().gui_nodes.find(input)->position, (std::array<float, 2>{-3, 9}));
    EXPECT_EQ(node(input)->data<graph::nodes::audio::InputState>().channel, 0);
    EXPECT_EQ(tab.input_labels[slot].view(), "1-2");
    bool cabled = false;
    // Searches all edges, because the track's cable to its mixer node is in the same list.
    for (const graph::Edge& e : fx.gui().edges) cabled |= e.source == input && e.target == track_node && e.target_port == 0;
    EXPECT_TRUE(cabled);

    // The entries are None, 1-2, 3-4, 1, 2, so index 4 is mode 9. The node keeps its id: a new
    // choice changes the existing input node instead of making another.
    applyInputChoice(fx.gui(), tab, slot, 4);  // mono "2"
    frame();
    EXPECT_EQ(node(input)->data<graph::nodes::audio::InputState>().channel, 9);
    EXPECT_EQ(tab.input_labels[slot].view(), "2");
    applyInputChoice(fx.gui(), tab, slot, 0);  // "None"
    frame();
    EXPECT_TRUE(nodesOf(NodeType::AudioInput).empty());
    EXPECT_EQ(tab.input_labels[slot].view(), "\xE2\x80\x94");
}

// --- Recording ---------------------------------------------------------------------------

class Recording : public TimelineTracks {
protected:
    // The position is stored before the state, so the first frame that sees the transport playing
    // also sees where the take starts.
    void startPlaying(double position) {
        gc::beat_position_display.store(position);
        gc::transport_state.store(gc::transport_play);
    }
    // The node playing track `id`.
    graph::Node* trackNode(uint32_t id) {
        for (auto& [node_id, record] : fx.gui().gui_nodes) {
            graph::Node* n = node(node_id);
            if (n && tn::isTrackNode(n->nodeType()) && tn::bindingOf(*n).track_id == id) return n;
        }
        return nullptr;
    }
    // The id must belong to a MIDI track whose node is already bound, as neither a null node nor
    // the kind is checked here. The same holds for audio().
    tn::midi_track::State& midi(uint32_t id = 1) { return trackNode(id)->data<tn::midi_track::State>(); }
    tn::audio_track::State& audio(uint32_t id = 1) { return trackNode(id)->data<tn::audio_track::State>(); }
    // What the node would capture: an event at `beat` since the take's start.
    void capture(float beat, uint8_t pitch, uint8_t velocity) {
        // Writes to track 1. record_write keeps counting and is wrapped only for the index, so
        // once the ring is full new events overwrite the oldest while the total still tells how
        // many there were. The take's length only grows.
        tn::midi_track::State& s = midi();
        s.record_ring[s.record_write % tn::midi_track::record_ring_size] = {beat, pitch, velocity};
        ++s.record_write;
        s.rec_length_beats = std::max(s.rec_length_beats, beat);
    }
    size_t usedPlacements(size_t slot) {
        size_t n = 0;
        for (const arr::Placement& p : arr::tracks[slot].placements) n += p.isUsed();
        return n;
    }
};

TEST_F(Recording, SessionsStartWithPlayAndEndWithPause) {
    const size_t m = add(TrackKind::midi);
    const size_t a = add(TrackKind::audio);
    add(TrackKind::midi);  // not armed
    setArmed(m, true);
    setArmed(a, true);
    setRecordSwitch(true);
    frame();
    EXPECT_FALSE(isRecording(tab)) << "REC while stopped records nothing";
    EXPECT_EQ(sessionFor(tab, 1), nullptr);

    // With four beats to the bar, 5.5 lies in the bar that begins at beat 4. The MIDI take starts
    // there, while the audio take keeps the exact position.
    startPlaying(5.5);
    frame();
    ASSERT_NE(sessionFor(tab, 1), nullptr);
    ASSERT_NE(sessionFor(tab, 2), nullptr);
    // Copied now, because the session is gone by the time the asset is checked again after the
    // pause.
    const uint32_t asset = sessionFor(tab, 2)->asset_id;
    EXPECT_TRUE(assets::asset_manager.state(asset));
    EXPECT_EQ(sessionFor(tab, 3), nullptr);
    EXPECT_EQ(sessionFor(tab, 1)->start_beat, 4.0) << "a MIDI take starts at the bar that plays";
    EXPECT_EQ(sessionFor(tab, 2)->start_beat, 5.5);
    EXPECT_TRUE(tn::midi_track::isRecording(midi(1)));
    EXPECT_TRUE(tn::audio_track::isRecording(audio(2)));

    gc::transport_state.store(gc::transport_pause);
    frame();
    EXPECT_FALSE(isRecording(tab));
    EXPECT_FALSE(recordSwitch()) << "pausing turns REC off";
    EXPECT_EQ(sessionFor(tab, 1), nullptr);
    EXPECT_EQ(sessionFor(tab, 2), nullptr);
    EXPECT_FALSE(tn::midi_track::isRecording(midi(1)));
    EXPECT_FALSE(tn::audio_track::isRecording(audio(2)));
    // Neither take captured anything: no clip, placement or asset is left.
    EXPECT_EQ(usedPlacements(m) + usedPlacements(a), 0u);
    for (const ac::AudioClip& c : ac::clips) EXPECT_FALSE(c.isUsed());
    EXPECT_FALSE(assets::asset_manager.state(asset)) << "the empty take's recording is given back";
    size_t piano_clips = 0;
    for (const prc::Clip& c : prc::clips) piano_clips += c.isUsed();
    EXPECT_EQ(piano_clips, 0u);
}

TEST_F(Recording, AMidiTakeBecomesWholeBarsOfNotes) {
    const size_t m = add(TrackKind::midi);
    setArmed(m, true);
    setRecordSwitch(true);
    startPlaying(0);
    frame();
    const RecordSession* session = sessionFor(tab, 1);
    ASSERT_NE(session, nullptr);
    // Kept as a value, since the session pointer must not be used once the take has ended.
    const size_t clip = session->clip_index;
    capture(0.5f, 60, 100);
    capture(0.51f, 60, 0);   // shorter than 1/16 beat
    capture(1.0f, 62, 90);   // held to the end
    capture(2.0f, 64, 0);    // an off without its on
    frame();
    // Only the first on and off make a finished note, stretched from 0.01 to 1/16 beat. Pitch 62
    // still waits for its off, and the lone off for 64 is ignored.
    EXPECT_EQ(prc::clips[clip].noteCount(), 1u);
    EXPECT_FLOAT_EQ(prc::clips[clip].notes[0].duration, 0.0625f);
    EXPECT_NEAR(arr::tracks[m].placements[session->placement_slot].length_beats, 2.0, 1e-9) << "grows with the take";
    const uint64_t placement = session->placement_slot;
    // The held note runs from beat 1 to the end at 5, so it lasts 4 beats. Five beats round up to
    // 2 bars, which makes the placement 8 beats long.
    midi().rec_length_beats = 5;
    // Switching REC off ends the take even though the transport keeps playing.
    setRecordSwitch(false);
    frame();
    ASSERT_EQ(prc::clips[clip].noteCount(), 2u);
    const prc::PianoRollNote held = prc::clips[clip].notes[1];
    EXPECT_EQ(held.pitch, 62);
    EXPECT_FLOAT_EQ(held.start, 1.0f);
    EXPECT_FLOAT_EQ(held.duration, 4.0f);
    EXPECT_EQ(prc::clips[clip].length_bars, 2u);
    EXPECT_EQ(arr::tracks[m].placements[placement].length_beats, 8.0);
}

TEST_F(Recording, AMidiRecorderThatFellBehindSaysHowManyEventsWereLost) {
    const size_t m = add(TrackKind::midi);
    setArmed(m, true);
    setRecordSwitch(true);
    startPlaying(0);
    frame();
    // All 300 events arrive between two frames, so the reader can't keep up. The ring keeps the
    // newest 256 and the other 44 are counted as lost.
    for (int i = 0; i < 300; ++i) capture(float(i) * 0.01f, uint8_t(i % 2 ? 60 : 61), 100);
    frame();
    EXPECT_EQ(sessionFor(tab, 1)->lost_events, 44u);
    EXPECT_NE(std::string(graph::message_log::statusMessage().view()).find("44"), std::string::npos);
}

TEST_F(Recording, AnAudioTakeGrowsItsWaveformAndBecomesAudibleAtItsEnd) {
    const size_t a = add(TrackKind::audio);
    setArmed(a, true);
    setRecordSwitch(true);
    startPlaying(2);
    frame();
    const RecordSession* session = sessionFor(tab, 1);
    ASSERT_NE(session, nullptr);
    const ac::AudioClip& clip = ac::clips[session->clip_index];
    EXPECT_EQ(clip.nameView(), "Take");
    EXPECT_EQ(clip.loadSample(), nullptr) << "silent while it records";
    // 22050 frames are half a second, which is one beat at 120 beats a minute.
    audio().rec_frames = 22050;
    frame();
    EXPECT_EQ(clip.peak_count, 64u);
    EXPECT_NEAR(arr::tracks[a].placements[session->placement_slot].length_beats, 1.0, 1e-9);
    audio().rec_frames = 22050 + 441;  // 10 ms on: the waveform waits
    frame();
    // 22491 frames would be 0.51 seconds, but such a small step leaves the clip's duration at 0.5.
    EXPECT_NEAR(clip.duration_seconds, 0.5, 1e-9);
    audio().rec_frames = 30 * 44100;
    frame();
    // Half a second gave 64 peaks, and 30 seconds at that rate would need 3840; the count stops at
    // 2048.
    EXPECT_EQ(clip.peak_count, 2048u);
    const uint64_t slot = session->clip_index;
    setRecordSwitch(false);
    frame();
    EXPECT_NE(ac::clips[slot].loadSample(), nullptr);
    // The finished take is playable at once, while its clip is still noted as waiting for a path.
    EXPECT_EQ(tab.pending_paths[0].pending, 1);
    EXPECT_EQ(tab.pending_paths[0].clip_slot, slot);
    // 30 seconds at two beats a second are 60 beats. An audio take keeps its exact length and
    // isn't rounded to bars.
    EXPECT_NEAR(arr::tracks[a].placements[0].length_beats, 60.0, 1e-9);
}

TEST_F(Recording, EveryFinishedAudioTakeWaitsForItsPath) {
    // More takes than the 32 the table once held, finished before any file is written.
    const size_t a = add(TrackKind::audio);
    setArmed(a, true);
    constexpr size_t takes = 40;
    for (size_t i = 0; i < takes; ++i) {
        // Set anew in each round because pausing turns REC off; the track stays armed.
        setRecordSwitch(true);
        startPlaying(double(i) * 4);
        frame();
        ASSERT_NE(sessionFor(tab, 1), nullptr) << i;
        // A take without frames would be discarded at its end, so each one gets a few.
        audio().rec_frames = 441;
        gc::transport_state.store(gc::transport_pause);
        frame();
    }
    // A path may already have arrived for some takes, so a take counts either as pending or by its
    // clip's path. The sum must be 40, with none dropped.
    size_t waiting_or_learnt = 0;
    for (const PendingPath& p : tab.pending_paths) waiting_or_learnt += p.pending;
    for (const ac::AudioClip& c : ac::clips) waiting_or_learnt += c.isUsed() && c.path_len > 0;
    EXPECT_EQ(waiting_or_learnt, takes);
}

TEST_F(Recording, ATakeWhoseTrackNodeIsGoneEndsAtOnce) {
    const size_t m = add(TrackKind::midi);
    setArmed(m, true);
    setRecordSwitch(true);
    startPlaying(0);
    frame();
    capture(0.0f, 60, 100);
    frame();
    // Removes the node in mid-take. The next frame finds no node for the track and ends that
    // session, though the transport still plays and REC is still on.
    fx.gui().pushRemoveNode(only(NodeType::MidiTrack));
    frame();
    EXPECT_EQ(sessionFor(tab, 1), nullptr);
    EXPECT_TRUE(isRecording(tab)) << "the recording goes on for the other tracks";
}

}  // namespace
}  // namespace gui::timeline
