/*
 * Keeps tracks, their graph nodes and their recordings in step, once per frame through update, and
 * carries out the track and input choices made in the tab. Tracks and nodes are tied by track id:
 * a node holds the id in its binding, and findTrackNode searches the canvas for it. A new node
 * can't be set up until its canvas record exists, so bindings and input settings wait in lists in
 * TimelineTab that update works through. Recording runs as sessions, which start when the record
 * switch and playback are both on, copy what the track nodes capture into clips, and are kept or
 * undone when they end.
 */
#include "gui/timeline/timeline_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "assets/asset_manager.h"
#include "assets/sample.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/nodes/audio/audio_io.h"
#include "graph/nodes/midi/midi_in.h"
#include "graph/nodes/timeline/audio_track.h"
#include "graph/nodes/timeline/midi_track.h"
#include "graph/nodes/timeline/track_nodes.h"
#include "graph/stores/audio_clips.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/services/midi_manager.h"
#include "graph/stores/piano_roll_clips.h"
#include "gui/gui.h"
#include "gui/nodes/command_system.h"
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
namespace mt = graph::nodes::timeline::midi_track;
namespace at = graph::nodes::timeline::audio_track;
using graph::NodeType;
using graph::loadRelaxed;
using graph::storeRelaxed;

constexpr std::string_view none_label = "\xE2\x80\x94";  // an em dash
constexpr std::string_view none_option = "None";
constexpr std::string_view none_track = "(none)";
constexpr std::string_view take_name = "Take";
constexpr std::string_view added_status = "Added track";
constexpr std::string_view removed_status = "Removed track";
// A new track's nodes go at row_step times the used track count plus row_top: the first at y 9,
// the third at y 19.
constexpr float track_node_x = 4, mixer_node_x = 12, row_step = 5, row_top = 4;
constexpr float input_offset = 7;
// The shortest take lengths, in beats. They give a placement a visible length before anything has
// been captured, and the MIDI one is also the shortest recorded note.
constexpr double midi_take_min_beats = 0.0625;
constexpr double audio_take_min_beats = 0.25;
constexpr double peaks_interval_seconds = 0.25;
constexpr uint32_t max_take_bars = 256;

// Id 0 means no node, so the result of findTrackNode or findInputNode can be passed in without a
// check. A node without state counts as absent, because callers go on to read its data.
graph::Node* liveNode(GUI& gui, uint16_t id) {
    if (!gui.graph || id == 0) return nullptr;
    graph::Node* node = gui.graph->findNode(id);
    return node && node->state ? node : nullptr;
}

NodeType trackNodeType(TrackKind kind) {
    switch (kind) {
        case TrackKind::midi: return NodeType::MidiTrack;
        case TrackKind::audio: return NodeType::AudioTrack;
        default: return NodeType::AutomationTrack;
    }
}

// The lowest node with a canvas record that is a track node bound to `track_id`: of
// `type`, or of any track type when none is given.
uint16_t findTrackNode(GUI& gui, uint32_t track_id, std::optional<NodeType> type) {
    // Id 0 is what the "(none)" menu row stores, so searching for it would match any unbound track
    // node.
    if (track_id == 0) return 0;
    for (auto& [id, record] : gui.gui_nodes) {
        graph::Node* node = liveNode(gui, id);
        if (!node || !tn::isTrackNode(node->nodeType())) continue;
        if (type && node->nodeType() != *type) continue;
        if (tn::boundTrack(tn::bindingOf(*node)) == track_id) return id;
    }
    return 0;
}

// The input node cabled into the track node's "Rec In": the source of the first cable
// that ends there and starts at a node of `input_type`.
uint16_t findInputNode(GUI& gui, uint16_t track_node, NodeType input_type) {
    for (const graph::Edge& e : gui.edges) {
        if (e.target != track_node || e.target_port != 0) continue;
        const graph::Node* source = liveNode(gui, e.source);
        if (source && source->nodeType() == input_type) return e.source;
    }
    return 0;
}

NodeType inputTypeOf(TrackKind kind) { return kind == TrackKind::midi ? NodeType::MIDIIn : NodeType::AudioInput; }

void copyText(char* to, size_t capacity, uint64_t& length, std::string_view text) {
    // One byte is held back and the rest is zeroed, so the text ends in a zero: a capacity of 128
    // keeps at most 127 bytes. The length stored is the shortened one.
    const size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(to, text.data(), n);
    std::memset(to + n, 0, capacity - n);
    length = n;
}

// An Audio In's channel and its drop-down row.
void setAudioChannel(graph::Node& node, int32_t mode) {
    auto& options = node.data<graph::nodes::audio::InputState>();
    std::atomic_ref(options.channel).store(mode, std::memory_order_relaxed);
    // The rows have to be rebuilt before the search, since it looks for the mode among the values
    // of the new list.
    graph::nodes::audio::audio_input::buildFilteredOptions(options, node.id);
    // Row 0 stays selected when the list has no row for the mode; the channel itself is set
    // regardless.
    options.selected = 0;
    for (uint64_t i = 0; i < options.option_count; ++i) {
        if (options.values[i] == mode) {
            options.selected = uint32_t(i);
            break;
        }
    }
}

void setMidiDevice(graph::Node& node, std::string_view name) {
    auto& data = node.data<graph::nodes::midi::midi_in::MidiInState>().data;
    copyText(data.device_name, sizeof data.device_name, data.device_name_len, name);
}

// --- Clips of takes --------------------------------------------------------------------

// A piano-roll slot back to an unused default clip that keeps its note storage.
void resetPianoClip(size_t index) {
    prc::Clip& clip = prc::clips[index];
    std::atomic_ref(clip.used).store(0, std::memory_order_release);
    clip.truncate(0);
    clip.setName("");
    storeRelaxed(clip.length_bars, prc::default_length_bars);
    storeRelaxed(clip.transpose, 0);
    storeRelaxed(clip.loop_start, 0.0f);
}

// An audio clip slot back to the empty record: its sample hidden first.
void resetAudioClip(size_t slot) {
    ac::AudioClip& clip = ac::clips[slot];
    std::atomic_ref(clip.sample).store(nullptr, std::memory_order_release);
    storeRelaxed(clip.used, uint8_t(0));
    clip.name_len = 0;
    clip.path_len = 0;
    std::memset(clip.name, 0, sizeof clip.name);
    std::memset(clip.path, 0, sizeof clip.path);
    clip.duration_seconds = 0;
    clip.peak_count = 0;
    storeRelaxed(clip.gain, 1.0f);
    // Clears the slot's link to its asset but does not release the asset. A caller that still has
    // to release it must take the id beforehand, as stopAudioSession does.
    clip.asset_id = 0;
    std::fill(std::begin(clip.peaks), std::end(clip.peaks), 0.0f);
}

// Looks the track up by id, since it may have been deleted during the take; then there is nothing
// left to remove.
void removeTakePlacement(uint32_t track_id, uint64_t slot) {
    if (arr::Track* track = arr::findTrack(track_id); track && slot < arr::placement_count) {
        track->placements[slot].publishUsed(false);
    }
}

void setPlacementLength(uint32_t track_id, uint64_t slot, double beats) {
    arr::Track* track = arr::findTrack(track_id);
    // The user can delete the track or the placement while a take runs, so a missing one is
    // skipped quietly.
    if (!track || slot >= arr::placement_count || !track->placements[slot].isUsed()) return;
    // The placement is read, changed and written back as one record, which leaves its other fields
    // as they were.
    arr::SerializedPlacement p = track->placements[slot].read();
    p.length_beats = beats;
    track->placements[slot].write(p);
}

double beatsOfFrames(uint64_t frames) {
    const double sr = graph::sampleRate();
    const double bpm = gc::global_bpm.load(std::memory_order_relaxed);
    // An unset sample rate or tempo gives 0, which callers raise to the shortest take length.
    // Otherwise 96000 frames at 48000 Hz and 120 bpm are 2 seconds, or 4 beats.
    if (!(sr > 0) || !(bpm > 0)) return 0;
    return double(frames) / sr * bpm / 60.0;
}

// The take's clip length and waveform from the frames recorded so far.
void showAudioTake(const RecordSession& session, uint64_t frames) {
    if (!session.sample || frames == 0 || session.clip_index >= ac::clip_count) return;
    ac::AudioClip& clip = ac::clips[session.clip_index];
    if (!clip.isUsed()) return;
    double rate = double(session.sample->rate());
    // Keeps the division below defined when the sample reports a rate of 0.
    if (rate < 2) rate = 1;
    // Has to be set before the peaks are computed, because the number of overview bins depends on
    // the duration.
    clip.duration_seconds = double(frames) / rate;
    clip.peak_count =
        assets::computePeaksFromSampleInto(*session.sample, frames, clip.peaks, ac::overviewBins(clip.duration_seconds));
}

// --- Sessions ---------------------------------------------------------------------------

RecordSession* freeSession(TimelineTab& tab) {
    for (RecordSession& s : tab.sessions) {
        // The entry is not reserved here. It stays free until the caller sets used, so the caller
        // must fill it before asking for another.
        if (s.used != 1) return &s;
    }
    return nullptr;
}

// Gathers the node, a clip, a placement and a session in that order and turns on capture last. If
// a later step fails, what was made before is undone, so a failed start leaves neither clip nor
// placement.
void startMidiTake(GUI& gui, TimelineTab& tab, arr::Track& track, uint32_t id) {
    graph::Node* node = liveNode(gui, findTrackNode(gui, id, NodeType::MidiTrack));
    if (!node) return;
    const std::optional<size_t> clip = prc::createClip();
    if (!clip || *clip >= prc::clip_count || !prc::clips[*clip].isUsed()) return;
    // Begins at one bar because raiseBars can lengthen a clip but not shorten it.
    storeRelaxed(prc::clips[*clip].length_bars, 1u);
    const double play = gc::beat_position_display.load(std::memory_order_relaxed);
    // A MIDI take starts on the bar line at or before the playhead, in bars of 4 beats: pressing
    // record at beat 10.5 places it at beat 8.
    const double start = std::floor(play / 4) * 4;
    const std::optional<size_t> placement = track.addPlacement(uint16_t(*clip), start, midi_take_min_beats);
    RecordSession* session = placement ? freeSession(tab) : nullptr;
    if (!session) {
        if (placement) track.placements[*placement].publishUsed(false);
        resetPianoClip(*clip);
        return;
    }
    *session = RecordSession{};
    session->used = 1;
    session->is_audio = 0;
    session->track_id = id;
    session->clip_index = *clip;
    session->placement_slot = *placement;
    session->start_beat = start;
    mt::State& s = node->data<mt::State>();
    storeRelaxed(s.rec_start_beat, start);
    // Skips events left in the ring from earlier takes. The index is read before capture is
    // switched on, so the first event of this take is not skipped with them.
    session->read_index = mt::recordWriteIndex(s);
    mt::setRecording(s, true);
}

// Acquires the recording asset first, then a clip slot, a placement and a session. Each early exit
// after the first releases the asset, and the later ones also clear the slot and the placement.
void startAudioTake(GUI& gui, TimelineTab& tab, arr::Track& track, uint32_t id) {
    graph::Node* node = liveNode(gui, findTrackNode(gui, id, NodeType::AudioTrack));
    if (!node) return;
    auto recording = assets::asset_manager.beginRecording(uint32_t(graph::sampleRate()));
    if (!recording) return;
    assets::Sample* sample = assets::asset_manager.getSample(recording->id);
    if (!sample) {
        assets::asset_manager.release(recording->id);
        return;
    }
    const std::optional<size_t> slot = ac::firstFreeSlot();
    if (!slot) {
        assets::asset_manager.release(recording->id);
        return;
    }
    // Clears leftovers and sets the sample pointer to null. It stays null while the take runs,
    // until stopAudioSession publishes the finished sample.
    resetAudioClip(*slot);
    ac::AudioClip& clip = ac::clips[*slot];
    std::memcpy(clip.name, take_name.data(), take_name.size());
    clip.name_len = take_name.size();
    clip.asset_id = recording->id;
    // Claims the slot. Up to here firstFreeSlot could return the same one again.
    storeRelaxed(clip.used, uint8_t(1));
    const double play = gc::beat_position_display.load(std::memory_order_relaxed);
    // Unlike a MIDI take, the audio starts exactly at the playhead and is not moved back to a bar
    // line.
    const std::optional<size_t> placement = track.addPlacement(uint16_t(*slot), play, audio_take_min_beats);
    RecordSession* session = placement ? freeSession(tab) : nullptr;
    if (!session) {
        if (placement) track.placements[*placement].publishUsed(false);
        resetAudioClip(*slot);
        assets::asset_manager.release(recording->id);
        return;
    }
    *session = RecordSession{};
    session->used = 1;
    session->is_audio = 1;
    session->track_id = id;
    session->clip_index = *slot;
    session->placement_slot = *placement;
    session->start_beat = play;
    session->asset_id = recording->id;
    session->sample = sample;
    // Capture starts last, when a session exists that can stop it and give the buffer back.
    at::startRecording(node->data<at::State>(), recording->buffer);
}

// Reads what the node captured since the last read into the session's clip.
void drainMidi(RecordSession& session, const mt::State& node) {
    prc::Clip& clip = prc::clips[session.clip_index];
    const uint32_t end = mt::recordWriteIndex(node);
    // Both indices count up freely and are unsigned, so the difference holds even after they wrap.
    // With a ring of 256, an end of 300 and a read index of 10 leave 290 waiting: 34 are lost and
    // reading resumes at 44.
    if (end - session.read_index > mt::record_ring_size) {  // overwritten before it was read
        const uint32_t lost = end - session.read_index - mt::record_ring_size;
        session.lost_events += lost;
        graph::message_log::logf("Recording fell behind: {} recorded note events were lost", lost);
        session.read_index = end - mt::record_ring_size;
    }
    for (; session.read_index != end; ++session.read_index) {
        const mt::RecordedNoteEvent& slot = node.record_ring[session.read_index % mt::record_ring_size];
        const float beat = loadRelaxed(slot.beat);
        // The mask keeps the pitch within the 128 entries of held_notes, whatever the ring holds.
        const uint8_t pitch = loadRelaxed(slot.pitch) & 0x7F;
        const uint8_t velocity = loadRelaxed(slot.velocity);
        // The writer may have lapped the entry while it was read.
        if (mt::recordWriteIndex(node) - session.read_index > mt::record_ring_size) {
            ++session.lost_events;
            graph::message_log::log("Recording fell behind: 1 recorded note event was lost");
            continue;
        }
        // Kept as the end of the take for stopMidiSession, in case the node is gone by then and
        // its length can't be read.
        session.last_event_beat = beat;
        HeldRecordedNote& held = session.held_notes[pitch];
        // A velocity above 0 starts a note and 0 ends it. The note enters the clip when it ends,
        // as its length is unknown before; an end without a held start is ignored.
        if (velocity > 0) {
            held = {beat, 1, velocity};
        } else if (held.active) {
            const float start = std::max(held.start_beat, 0.0f);
            clip.addNote({start, std::max(beat - held.start_beat, float(midi_take_min_beats)), pitch, held.velocity});
            held.active = 0;
        }
    }
}

// The clip can be removed while its take runs. drainMidi indexes the store without a check, so
// this has to be tested before each drain.
bool midiClipValid(const RecordSession& session) {
    return session.clip_index < prc::clip_count && prc::clips[session.clip_index].isUsed();
}

void raiseBars(prc::Clip& clip, double beats) {
    // Rounds up to whole bars of 4 beats, from 1 to max_take_bars: 9 beats need 3 bars. The clip
    // grows when that is more than it has and is never shortened.
    const uint32_t bars = std::min<uint32_t>(uint32_t(std::max(std::ceil(beats / 4), 1.0)), max_take_bars);
    if (loadRelaxed(clip.length_bars) < bars) storeRelaxed(clip.length_bars, bars);
}

// Expects a valid clip, which record checks first. Clip and placement grow with the node's
// recorded length, so the take keeps extending through silence.
void runMidiSession(RecordSession& session, const mt::State& node) {
    drainMidi(session, node);
    const double f = std::max(double(loadRelaxed(node.rec_length_beats)), 0.0);
    raiseBars(prc::clips[session.clip_index], f);
    setPlacementLength(session.track_id, session.placement_slot, std::max(f, midi_take_min_beats));
}

void runAudioSession(RecordSession& session, const at::State& node) {
    session.frames = at::recordedFrames(node);
    const double rate = session.sample ? double(session.sample->rate()) : 0;
    // The first frames are drawn at once, then the waveform is rebuilt after each further quarter
    // second of audio, or 12000 frames at 48000 Hz. Rebuilding covers the whole take so far, so
    // doing it on each update would cost more as the take grows.
    if (session.frames > 0 &&
        (session.peaks_frames == 0 || double(session.frames - session.peaks_frames) >= peaks_interval_seconds * rate)) {
        showAudioTake(session, session.frames);
        session.peaks_frames = session.frames;
    }
    // Runs on each update, so the placement's edge moves smoothly while the waveform follows in
    // steps.
    setPlacementLength(session.track_id, session.placement_slot,
                       std::max(beatsOfFrames(session.frames), audio_take_min_beats));
}

void addPendingPath(TimelineTab& tab, uint64_t clip_slot, uint32_t asset_id) {
    for (PendingPath& p : tab.pending_paths) {
        // Takes the first free entry. If none is free the request is dropped, and the clip stays
        // without a path.
        if (!p.pending) {
            p = {clip_slot, asset_id, 1};
            return;
        }
    }
}

void stopAudioSession(GUI& gui, TimelineTab& tab, RecordSession& session) {
    // The count from the last update stands in when the track's node is gone and can't be asked
    // for the final one.
    uint64_t frames = session.frames;
    graph::Node* node = liveNode(gui, findTrackNode(gui, session.track_id, NodeType::AudioTrack));
    if (node) {
        // The final count can exceed the one from the last update, so the frames in between still
        // belong to the take.
        frames = at::stopRecording(node->data<at::State>());
        // The audio thread may still be inside a block that writes to the take: wait for
        // it to finish before anything is given back.
        if (frames == 0 && gui.graph) {
            const graph::GraphLockScope scope(*gui.graph);
        }
    }
    const bool clip_ok = session.clip_index < ac::clip_count && ac::clips[session.clip_index].isUsed();
    if (frames > 0) {
        if (session.sample && clip_ok) {
            assets::asset_manager.finalizeRecording(session.asset_id, frames);
            showAudioTake(session, frames);
            // The sample is published last, after the recording is finalized and the duration and
            // peaks are set, so whoever sees the pointer also sees a finished clip.
            std::atomic_ref(ac::clips[session.clip_index].sample).store(session.sample, std::memory_order_release);
        }
        setPlacementLength(session.track_id, session.placement_slot,
                           std::max(beatsOfFrames(frames), audio_take_min_beats));
        assets::asset_manager.requestSave(session.asset_id, uint32_t(frames));
        // Saving is only requested here and the file's path is not known yet, so learnPaths asks
        // for it on later updates.
        addPendingPath(tab, session.clip_index, session.asset_id);
        return;
    }
    // Nothing was captured, so the take is undone: the placement goes first, so that it does not
    // point at an emptied clip.
    removeTakePlacement(session.track_id, session.placement_slot);
    if (clip_ok) {
        // Read before the reset, which sets the id to 0.
        const uint32_t asset = ac::clips[session.clip_index].asset_id;
        resetAudioClip(session.clip_index);
        if (asset != 0) assets::asset_manager.release(asset);
    }
}

void stopMidiSession(GUI& gui, RecordSession& session) {
    double end = session.last_event_beat;
    graph::Node* node = liveNode(gui, findTrackNode(gui, session.track_id, NodeType::MidiTrack));
    if (node) {
        mt::State& s = node->data<mt::State>();
        // Capture stops before the last drain, so the drain picks up the events that arrived since
        // the previous update.
        mt::setRecording(s, false);
        if (midiClipValid(session)) drainMidi(session, s);
        // The node's length counts silence after the last event, which last_event_beat does not.
        end = loadRelaxed(s.rec_length_beats);
    }
    if (!midiClipValid(session)) return;
    prc::Clip& clip = prc::clips[session.clip_index];
    // Notes still held when recording stops have no end event, so they are closed at the end of
    // the take: one held from beat 3 in a take of 5.5 beats becomes 2.5 long.
    for (uint32_t p = 0; p < 128; ++p) {
        const HeldRecordedNote& held = session.held_notes[p];
        if (!held.active) continue;
        clip.addNote({std::max(held.start_beat, 0.0f),
                      float(std::max(end - double(held.start_beat), midi_take_min_beats)), uint8_t(p), held.velocity});
    }
    if (clip.noteCount() > 0) {
        if (arr::findTrack(session.track_id)) {
            raiseBars(clip, end);
            // The finished placement covers whole bars, unlike during the take: 9 recorded beats
            // make 3 bars and a placement of 12 beats.
            setPlacementLength(session.track_id, session.placement_slot,
                               std::max(double(loadRelaxed(clip.length_bars)) * 4, midi_take_min_beats));
        }
        if (session.lost_events > 0) {
            graph::message_log::logf("The take on track {} misses {} note events", session.track_id,
                                     session.lost_events);
        }
        return;
    }
    // A take without a single note is undone, both its placement and its clip.
    removeTakePlacement(session.track_id, session.placement_slot);
    resetPianoClip(session.clip_index);
}

void endSession(GUI& gui, TimelineTab& tab, RecordSession& session) {
    if (session.is_audio) {
        stopAudioSession(gui, tab, session);
    } else {
        stopMidiSession(gui, session);
    }
    // Frees the entry whether the take was kept or undone. Both stop functions still need its
    // fields, so it is cleared after them.
    session = RecordSession{};
}

void record(GUI& gui, TimelineTab& tab) {
    // The switch alone does not record; the transport has to play as well. Until it does, the
    // switch stays on and waits.
    const bool active = recordSwitch() && gc::transport_state.load(std::memory_order_relaxed) == gc::transport_play;
    if (!active) {
        if (tab.recorder_active) {
            for (RecordSession& s : tab.sessions) {
                if (s.used) endSession(gui, tab, s);
            }
            // Switched off once a recording ends, as otherwise the next press of play would start
            // new takes.
            setRecordSwitch(false);
        }
        tab.recorder_active = 0;
        return;
    }
    // Takes start only at the moment recording begins. A track armed while it runs joins at the
    // next recording.
    if (!tab.recorder_active) {
        for (arr::Track& track : arr::tracks) {
            const uint32_t id = track.trackId();
            if (!track.isUsed() || !loadRelaxed(track.armed) || id == 0 || sessionFor(tab, id)) continue;
            if (track.kind == TrackKind::midi) startMidiTake(gui, tab, track, id);
            if (track.kind == TrackKind::audio) startAudioTake(gui, tab, track, id);
        }
        // Set even if no take could be started, so failed starts are not retried on each frame.
        tab.recorder_active = 1;
    }
    for (RecordSession& s : tab.sessions) {
        if (!s.used) continue;
        graph::Node* node =
            liveNode(gui, findTrackNode(gui, s.track_id, s.is_audio ? NodeType::AudioTrack : NodeType::MidiTrack));
        // Removing the node in the middle of a take ends the take; the stop functions keep what
        // was captured up to then.
        if (!node) {
            endSession(gui, tab, s);
        } else if (s.is_audio) {
            runAudioSession(s, node->data<at::State>());
        } else if (!midiClipValid(s)) {
            endSession(gui, tab, s);
        } else {
            runMidiSession(s, node->data<mt::State>());
        }
    }
}

// --- Per-frame steps --------------------------------------------------------------------

void applyBindings(GUI& gui, TimelineTab& tab) {
    for (size_t i = 0; i < tab.pending_binding_count;) {
        const PendingBinding b = tab.pending_bindings[i];
        // Without a canvas record the entry stays in the list and is tried again on the next
        // update.
        if (!gui.gui_nodes.contains(b.node_id)) {
            ++i;
            continue;
        }
        if (graph::Node* node = liveNode(gui, b.node_id); node && tn::isTrackNode(node->nodeType())) {
            storeRelaxed(tn::bindingOf(*node).track_id, b.track_id);
            // With no row chosen, rebuildMenu finds the row from the binding. An old row left here
            // would overwrite the binding just stored.
            tn::menuOf(*node).menu_index = -1;
        }
        // The last entry moves into this place and i stays where it is, so the moved entry is
        // looked at next. An entry whose node is gone or is not a track node is dropped as well.
        tab.pending_bindings[i] = tab.pending_bindings[--tab.pending_binding_count];
    }
}

void rebuildMenu(graph::Node& node, GUINode& record) {
    TrackKind kind{};
    tn::trackKindOf(node.nodeType(), kind);
    tn::TrackMenu& menu = tn::menuOf(node);
    tn::TrackBinding& binding = tn::bindingOf(node);
    size_t n = 0;
    auto add = [&](uint32_t id, std::string_view name) {
        const size_t len = std::min(name.size(), tn::option_name_capacity - 1);
        std::memcpy(menu.names[n], name.data(), len);
        menu.names[n][len] = 0;
        // The labels point at views and the views at names, all held in the same menu, so nothing
        // outside it has to stay alive for the drop-down.
        menu.views[n] = {menu.names[n], len};
        menu.labels[n] = &menu.views[n];
        menu.option_track_ids[n] = id;
        ++n;
    };
    // Row 0 unbinds the node, as its track id is 0. The other rows are the used tracks of the
    // node's own kind, up to max_track_options in all.
    add(0, none_track);
    for (const arr::Track& track : arr::tracks) {
        if (n >= tn::max_track_options) break;
        if (track.isUsed() && track.kind == kind) add(track.trackId(), track.nameView());
    }
    menu.option_count = n;
    // A chosen row decides the binding. Without one, the row is looked up from the bound track id,
    // and menu_index is left unchanged if that track is not in the list.
    if (menu.menu_index >= 0 && uint64_t(menu.menu_index) < n) {
        storeRelaxed(binding.track_id, menu.option_track_ids[size_t(menu.menu_index)]);
    } else {
        const uint32_t bound = tn::boundTrack(binding);
        for (size_t i = 0; i < n; ++i) {
            if (menu.option_track_ids[i] == bound) {
                menu.menu_index = int32_t(i);
                break;
            }
        }
    }
    if (!record.components.empty()) {
        // The canvas component borrows the menu's label array, so its pointer and count are
        // refreshed together on each rebuild.
        record.components[0].option_labels = menu.labels.data();
        record.components[0].option_count = n;
    }
}

// The clip the Piano Roll tab edits becomes the MIDI brush; a length and offset
// remembered from another clip's placement go with the change.
void followEditedClip(GUI& gui, TimelineTab& tab) {
    const std::optional<uint16_t> edited = gui.piano_roll_tab.clip;
    if (!edited || *edited >= prc::clip_count) return;
    MidiBrush& brush = tab.view.midi_brush;
    // While the clip stays the same the brush is left alone, which keeps the length and offset it
    // has remembered.
    if (brush.clip == *edited) return;
    brush = MidiBrush{.clip = *edited};
}

void applyInputSettings(GUI& gui, TimelineTab& tab) {
    for (size_t i = 0; i < tab.pending_input_count;) {
        // A reference into the list, so its values must be used before the last entry is copied
        // over it at the end of the loop.
        const PendingInputSetting& p = tab.pending_input_settings[i];
        if (!gui.gui_nodes.contains(p.node_id)) {
            ++i;
            continue;
        }
        if (graph::Node* node = liveNode(gui, p.node_id)) {
            // The node's type is checked against the setting before its data is touched. A setting
            // that does not fit is dropped rather than kept waiting.
            if (p.is_midi && node->nodeType() == NodeType::MIDIIn) {
                setMidiDevice(*node, {p.text.data(), std::min<size_t>(p.text_len, input_text_capacity)});
            } else if (!p.is_midi && node->nodeType() == NodeType::AudioInput) {
                setAudioChannel(*node, p.value);
            }
        }
        tab.pending_input_settings[i] = tab.pending_input_settings[--tab.pending_input_count];
    }
}

void writeLabels(GUI& gui, TimelineTab& tab) {
    for (size_t slot = 0; slot < arr::track_count; ++slot) {
        InputText& label = tab.input_labels[slot];
        const arr::Track& track = arr::tracks[slot];
        if (!track.isUsed() || track.kind == TrackKind::automation) {
            label.set("");
            continue;
        }
        // The dash goes in first and stays if any later step fails: no track node, no input cable,
        // or a MIDI input without a device name.
        label.set(none_label);
        const uint16_t node_id = findTrackNode(gui, track.trackId(), trackNodeType(track.kind));
        const uint16_t input_id = node_id ? findInputNode(gui, node_id, inputTypeOf(track.kind)) : 0;
        graph::Node* input = liveNode(gui, input_id);
        if (!input) continue;
        if (track.kind == TrackKind::audio) {
            const int32_t channel =
                std::atomic_ref(input->data<graph::nodes::audio::InputState>().channel).load(std::memory_order_relaxed);
            label.set(channelModeLabel(channel).view());
        } else {
            const auto& data = input->data<graph::nodes::midi::midi_in::MidiInState>().data;
            const size_t len = std::min<size_t>(data.device_name_len, sizeof data.device_name - 1);
            if (len > 0) label.set({data.device_name, len});
        }
    }
}

void learnPaths(TimelineTab& tab) {
    for (PendingPath& p : tab.pending_paths) {
        if (!p.pending) continue;
        std::array<char, assets::copy_path_capacity> path{};
        const size_t count = assets::asset_manager.copyPath(p.asset_id, path);
        // No path yet: the entry stays pending and is asked for again on the next update.
        if (count == 0) continue;
        if (p.clip_slot < ac::clip_count && ac::clips[p.clip_slot].isUsed()) {
            ac::AudioClip& clip = ac::clips[p.clip_slot];
            const size_t n = std::min(count, ac::path_capacity);
            std::memcpy(clip.path, path.data(), n);
            // A path that fills the array has no ending zero, so readers have to go by path_len.
            if (n < ac::path_capacity) clip.path[n] = 0;
            clip.path_len = n;
        }
        // The entry is freed even when the clip is gone by now, since the path then has nowhere to
        // go.
        p = PendingPath{};
    }
}

}  // namespace

void InputText::set(std::string_view text) {
    // Uses all 128 bytes and adds no ending zero, so the text has to be read through view. Longer
    // text is cut.
    const size_t n = std::min(text.size(), bytes.size());
    std::memcpy(bytes.data(), text.data(), n);
    length = n;
}

bool isArmed(size_t slot) { return slot < arr::track_count && loadRelaxed(arr::tracks[slot].armed) != 0; }

void setArmed(size_t slot, bool armed) {
    if (slot < arr::track_count && arr::tracks[slot].isUsed()) storeRelaxed(arr::tracks[slot].armed, uint8_t(armed));
}

// The order matters: bindings come first so that the menus show them and record can find the
// nodes, and input settings precede the labels so that a new input shows its channel or device in
// the same frame.
void update(GUI& gui, TimelineTab& tab) {
    applyBindings(gui, tab);
    for (auto& [id, record] : gui.gui_nodes) {
        graph::Node* node = liveNode(gui, id);
        if (node && tn::isTrackNode(node->nodeType())) rebuildMenu(*node, record);
    }
    followEditedClip(gui, tab);
    applyInputSettings(gui, tab);
    writeLabels(gui, tab);
    record(gui, tab);
    learnPaths(tab);
}

std::optional<size_t> addTrack(GUI& gui, TimelineTab& tab, TrackKind kind) {
    // Takes the lowest free slot and gives up before a track id is used when all are taken.
    size_t slot = 0;
    while (slot < arr::track_count && arr::tracks[slot].isUsed()) ++slot;
    if (slot >= arr::track_count) return std::nullopt;
    const uint32_t id = arr::takeTrackId();
    arr::Track made = arr::default_track;
    made.used = 1;
    made.id = id;
    made.kind = kind;
    made.setName(fmt::format("Track {}", id));
    // The track is completed in a local copy and then copied into the slot, so the slot does not
    // pass through a half-set state here.
    arr::copyTrack(arr::tracks[slot], made);

    // The new track is already in its slot and counts itself, so the first track gives 1.
    const float n = float(std::count_if(arr::tracks.begin(), arr::tracks.end(), [](const arr::Track& t) { return t.isUsed(); }));
    const float y = row_step * n + row_top;
    tc::TimelineCommand command;
    command.kind = tc::TimelineCommandKind::add_track;
    command.node_command = Command::addNode(uint16_t(trackNodeType(kind)), {track_node_x, y}, gui.container);
    command.node_command.execute();
    const uint16_t node_id = command.node_command.node_id;
    // The node has no canvas record to bind through yet, so applyBindings does it on a later
    // update.
    if (node_id != 0) tab.addPendingBinding(id, node_id);
    if (kind == TrackKind::audio) {
        command.mixer_command = Command::addNode(uint16_t(NodeType::BusSend), {mixer_node_x, y}, gui.container);
        command.mixer_command.execute();
        command.has_mixer_command = true;
        if (node_id != 0 && command.mixer_command.node_id != 0) {
            // Joins the track node's output 0 to the send's input 0. This command is released
            // right after it runs and is not part of the undo entry.
            Command cable = Command::connectCable({node_id, command.mixer_command.node_id, 0, 0});
            cable.execute();
            cable.deinit();
        }
    }
    // Taken from the slot once it is complete, so the entry holds the track as it was added.
    command.snapshot = tc::TrackSnapshot::of(arr::tracks[slot]);
    // If the entry is not accepted, this function still has to release what the command holds. The
    // track stays either way.
    if (!tc::push(command)) command.deinit();
    graph::message_log::log(added_status);
    return slot;
}

std::optional<size_t> deleteMenuTrack(GUI& gui, TimelineTab& tab) {
    const size_t slot = tab.menu_track;
    if (slot >= arr::track_count || !arr::tracks[slot].isUsed()) return std::nullopt;
    arr::Track& track = arr::tracks[slot];
    tc::TimelineCommand command;
    command.kind = tc::TimelineCommandKind::remove_track;
    // Snapshot and node search both need the track's contents and id, so they come before the slot
    // is reset to the default track.
    command.snapshot = tc::TrackSnapshot::of(track);
    bool removed = false;
    if (const uint16_t node = findTrackNode(gui, track.trackId(), std::nullopt)) {
        if (std::optional<Command> remove = cs::buildRemoveNode(gui, node)) {
            remove->execute();
            command.node_command = std::move(*remove);
            removed = true;
        }
    }
    arr::copyTrack(track, arr::default_track);
    // The slot is cleared in any case, but an undo entry and a message follow only if a node was
    // removed with it.
    if (removed) {
        if (!tc::push(command)) command.deinit();
        graph::message_log::log(removed_status);
    }
    return slot;
}

ChannelLabel channelModeLabel(int32_t mode) {
    ChannelLabel label;
    std::string_view text;
    fmt::format_to_n_result<char*> written{};
    // Modes 0 to 7 are stereo pairs and later ones single channels: 0 gives "1-2", 7 gives
    // "15-16", 8 gives "1" and 10 gives "3". A mode outside the range gives the dash.
    if (mode < 0 || mode >= int32_t(graph::nodes::audio::channel_choice_count)) {
        text = none_label;
        std::memcpy(label.bytes, text.data(), text.size());
        label.length = uint8_t(text.size());
        return label;
    }
    if (mode < 8) {
        written = fmt::format_to_n(label.bytes, sizeof label.bytes, "{}-{}", 2 * mode + 1, 2 * mode + 2);
    } else {
        written = fmt::format_to_n(label.bytes, sizeof label.bytes, "{}", mode - 7);
    }
    // format_to_n reports the size the full text would need, even if it was cut, so the length is
    // limited to the buffer.
    label.length = uint8_t(std::min<size_t>(written.size, sizeof label.bytes));
    return label;
}

void buildInputOptions(TimelineTab& tab, TrackKind kind, uint32_t input_channels,
                       std::span<const char* const> midi_devices) {
    InputOptions& o = tab.input_options;
    o.count = 0;
    // Does not check for room itself. Both loops below stop at max_input_options, and the "None"
    // row goes into an empty list.
    auto add = [&](std::string_view text, int32_t value) {
        o.texts[o.count].set(text);
        o.values[o.count] = value;
        ++o.count;
    };
    add(none_option, -1);
    if (kind == TrackKind::audio) {
        for (int32_t mode = 0; mode < int32_t(graph::nodes::audio::channel_choice_count) && o.count < max_input_options;
             ++mode) {
            // The highest channel the mode uses, counted from 1. With 2 input channels this leaves
            // modes 0, 8 and 9, shown as "1-2", "1" and "2".
            const uint32_t need = mode < 8 ? uint32_t(2 * mode + 2) : uint32_t(mode - 7);
            if (need <= input_channels) add(channelModeLabel(mode).view(), mode);
        }
    } else if (kind == TrackKind::midi) {
        for (const char* name : midi_devices) {
            if (o.count >= max_input_options) break;
            if (name) add(std::string_view(name), 0);
        }
    }
}

void buildInputOptions(TimelineTab& tab, TrackKind kind) {
    buildInputOptions(tab, kind, graph::engine_input_channels.load(std::memory_order_relaxed),
                      kind == TrackKind::midi ? graph::midi_manager::getInputDeviceNames()
                                              : std::span<const char* const>{});
}

void applyInputChoice(GUI& gui, TimelineTab& tab, size_t slot, size_t row) {
    // The list closes whatever comes of the choice, even if the track or its node has gone in the
    // meantime.
    tab.input_menu_track = SIZE_MAX;
    if (slot >= arr::track_count) return;
    const arr::Track& track = arr::tracks[slot];
    const uint32_t id = track.trackId();
    if (!track.isUsed() || track.kind == TrackKind::automation || id == 0) return;
    const uint16_t node_id = findTrackNode(gui, id, trackNodeType(track.kind));
    if (node_id == 0 || row >= tab.input_options.count) return;
    const bool midi = track.kind == TrackKind::midi;
    const std::string_view text = tab.input_options.texts[row].view();
    const int32_t value = tab.input_options.values[row];
    // An input already cabled in is reused: "None" removes it, and another row changes its device
    // or channel in place. It has its canvas record, so nothing needs to wait.
    if (graph::Node* input = liveNode(gui, findInputNode(gui, node_id, inputTypeOf(track.kind)))) {
        if (row == 0) {
            gui.pushRemoveNode(input->id);
        } else if (midi) {
            setMidiDevice(*input, text);
        } else {
            setAudioChannel(*input, value);
        }
        return;
    }
    if (row == 0) return;
    std::array<float, 2> at{-input_offset, 0};
    // A new input goes 7 units to the left of the track node, or of the origin if that node has no
    // record.
    if (const GUINode* record = gui.gui_nodes.find(node_id)) at = {record->position[0] - input_offset, record->position[1]};
    Command add = Command::addNode(uint16_t(inputTypeOf(track.kind)), at, gui.container);
    add.execute();
    // The id is copied out before the command is released, since the cable and the pending setting
    // both need it.
    const uint16_t input_id = add.node_id;
    add.deinit();
    if (input_id == 0) return;
    Command cable = Command::connectCable({input_id, node_id, 0, 0});
    cable.execute();
    cable.deinit();
    // With the list full, the new input stays cabled in but keeps its default channel or device.
    if (tab.pending_input_count >= max_pending_inputs) return;
    PendingInputSetting& p = tab.pending_input_settings[tab.pending_input_count++];
    p = PendingInputSetting{};
    p.node_id = input_id;
    p.is_midi = midi ? 1 : 0;
    p.value = value;
    if (midi) copyText(p.text.data(), p.text.size(), p.text_len, text);
}

// Matches by track id, which stays with the track, and returns null when no take is running.
// record uses it to avoid a second take on the same track.
const RecordSession* sessionFor(const TimelineTab& tab, uint32_t track_id) {
    for (const RecordSession& s : tab.sessions) {
        if (s.used == 1 && s.track_id == track_id) return &s;
    }
    return nullptr;
}

}  // namespace gui::timeline
