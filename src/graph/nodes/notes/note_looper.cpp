#include "graph/nodes/notes/note_looper.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/global_context.h"
#include "graph/stores/piano_roll_clips.h"

namespace graph::nodes::notes::note_looper {

namespace {

namespace gc = graph::global_context;
namespace clips = graph::piano_roll_clips;

constexpr PortDef ports[] = {
    inputPort("Notes In", 1, SignalKind::Note, 6, true, true),
    inputPort("Rec", 3, SignalKind::Gate),
    inputPort("Play", 4, SignalKind::Gate),
    inputPort("Clear", 5, SignalKind::Gate),
    inputPort("Sync", 6, SignalKind::Gate),
    outputPort("Notes Out", 1, SignalKind::Note),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, mode),
    NODE_PARAM(Data, quantise),
    NODE_PARAM(Data, post_record),
};

constexpr NodeDef definition{
    .name = "Note Looper",
    .description = "Records note events and plays them back in a loop",
    .flags = node_flags::Note | node_flags::Sequencer,
    .ports = ports,
    .width = 6.5f,
    .height = 5,
};

std::atomic_ref<uint32_t> handledCounter(State& s) { return std::atomic_ref<uint32_t>(s.bounce_handled); }

// Copies the loop into the bounce area when the GUI has collected the last bounce.
void startBounce(State& s) {
    if (!s.has_loop || s.loop_length == 0 || s.event_count == 0) return;
    const uint32_t counter = s.bounce_counter.load(std::memory_order_relaxed);
    if (handledCounter(s).load(std::memory_order_acquire) != counter) return;  // still being read
    const uint32_t count = std::min<uint32_t>(s.event_count, max_events);
    std::copy_n(s.events, count, s.bounce.events);
    s.bounce_event_count = count;
    s.bounce.loop_length = s.loop_length;
    s.bounce.beats_per_frame = gc::beats_per_frame.load(std::memory_order_relaxed);
    s.bounce_counter.store(counter + 1, std::memory_order_release);
}

// A note-off at `frame` for every sounding note, pitches ascending, each on its channel.
void releaseSounding(State& s, NoteBuffer& out, uint64_t frame) {
    s.sounding.releaseAll([&](uint8_t pitch, uint8_t channel) { out.push(noteOff(frame, pitch, channel)); });
}

void forgetLoop(State& s) {
    s.event_count = 0;
    s.loop_length = 0;
    s.has_loop = false;
}

// Closes the loop's notes once its length is set: events past the loop's end (from a
// longer loop overdubbed by a shorter recording) are dropped, and a note-on that nothing
// ends, because its key was still down at the close, gets a note-off on the loop's last
// frame, so no pass leaves it sounding. The loop is a circle: a note-on late in the loop
// is ended by a note-off of its key early in it. Keys of channel 32 and above are not
// tracked, as the sounding flags do not track them.
void closeLoopNotes(State& s) {
    const uint64_t length = s.loop_length;
    if (length == 0) return;
    uint32_t count = 0;
    for (uint32_t k = 0; k < s.event_count; ++k) {
        if (s.events[k].time < length) s.events[count++] = s.events[k];
    }
    s.event_count = count;

    uint16_t order[max_events];  // the events in time order, ties in stored order
    for (uint32_t k = 0; k < count; ++k) order[k] = uint16_t(k);
    std::sort(order, order + count, [&](uint16_t a, uint16_t b) {
        const uint64_t ta = s.events[a].time, tb = s.events[b].time;
        return ta != tb ? ta < tb : a < b;
    });
    // Per key: the last note-on with no note-off after it yet (its index + 1 in the low
    // bits, 0 for none), whether the key was seen and whether its first event in the loop
    // is a note-off.
    constexpr uint16_t open_mask = 0x07FF, seen_bit = 0x4000, starts_off_bit = 0x8000;
    static_assert(max_events < open_mask);
    constexpr uint32_t keys = 128 * HeldNoteOffs::channel_count;
    uint16_t per_key[keys] = {};
    for (uint32_t k = 0; k < count; ++k) {
        const NoteEvent& e = s.events[order[k]].event;
        if (e.channel >= HeldNoteOffs::channel_count) continue;
        uint16_t& key = per_key[uint32_t(e.pitch & 127) * HeldNoteOffs::channel_count + e.channel];
        if (!(key & seen_bit)) key = uint16_t(seen_bit | (e.kind != note_on ? starts_off_bit : 0));
        key = uint16_t((key & ~open_mask) | (e.kind == note_on ? order[k] + 1 : 0));
    }
    bool drop[max_events] = {};
    bool dropping = false;
    for (const uint16_t key : per_key) {
        const uint16_t open = key & open_mask;
        if (open == 0 || (key & starts_off_bit)) continue;
        const NoteEvent& e = s.events[open - 1].event;
        if (s.event_count < max_events) {
            s.events[s.event_count++] = {length - 1, noteOff(0, e.pitch, e.channel)};
        } else {
            drop[open - 1] = true;  // no room for its note-off: the note goes
            dropping = true;
        }
    }
    if (!dropping) return;
    uint32_t kept = 0;
    for (uint32_t k = 0; k < s.event_count; ++k) {
        if (!drop[k]) s.events[kept++] = s.events[k];
    }
    s.event_count = kept;
}

void handleRec(State& s, int32_t mode, int32_t post_record) {
    switch (s.state) {
    case state_stopped:
        if (mode == mode_replace || !s.has_loop) forgetLoop(s);
        s.record_position = 0;
        s.state = state_recording;
        break;
    case state_recording:
        s.loop_length = s.record_position;
        if (s.loop_length > 0) {
            closeLoopNotes(s);
            s.has_loop = true;
            s.play_position = 0;
            s.state = post_record == after_stop      ? state_stopped
                      : post_record == after_overdub ? state_overdubbing
                                                     : state_playing;
        } else {
            s.state = state_stopped;
        }
        break;
    case state_playing: s.state = state_overdubbing; break;
    default:
        closeLoopNotes(s);  // a key still down as the overdub ends
        s.state = state_playing;
        break;
    }
}

void handlePlay(State& s, NoteBuffer& out, uint64_t frame) {
    if (s.state == state_playing || s.state == state_overdubbing) {
        releaseSounding(s, out, frame);
        s.state = state_stopped;
    } else if (s.state == state_stopped && s.has_loop) {
        s.play_position = 0;
        s.state = state_playing;
    }
}

// What an action point does with the requests pending.
void act(State& s, NoteBuffer& out, uint64_t frame, int32_t mode, int32_t post_record) {
    if (s.clear_request) {
        releaseSounding(s, out, frame);
        forgetLoop(s);
        s.state = state_stopped;
        s.clear_request = s.rec_request = s.play_request = false;
        return;
    }
    if (s.rec_request) {
        s.rec_request = false;
        handleRec(s, mode, post_record);
    }
    if (s.play_request) {
        s.play_request = false;
        handlePlay(s, out, frame);
    }
}

// Plays the events [0, count) that fall in the block [P, P + L) of the loop, the part
// past the loop end taken from the loop's start.
void playBack(State& s, NoteBuffer& out, uint32_t count, uint64_t frames) {
    const uint64_t length = s.loop_length;
    const uint64_t from = s.play_position;
    const uint64_t to = from + frames;
    const bool wraps = to > length;
    const uint64_t wrapped_to = to % length;
    for (uint32_t k = 0; k < count; ++k) {
        const LoopEvent& stored = s.events[k];
        uint64_t t = stored.time;
        if (wraps && t < from) {
            if (t >= wrapped_to) continue;
            t += length;
        }
        if (t < from || t >= to) continue;
        NoteEvent e = stored.event;
        e.frame = uint16_t(t - from);
        if (e.kind == note_on) {
            // A pitch still sounding from the loop ends before it sounds again, so a
            // voice allocator downstream never holds it twice.
            if (s.sounding.take(e.pitch, e.channel)) out.push(noteOff(e.frame, e.pitch, e.channel));
            s.sounding.hold(e.pitch, e.channel);
        } else {
            s.sounding.take(e.pitch, e.channel);
        }
        out.push(e);
    }
}

}  // namespace

std::optional<size_t> collectBounce(State& s) {
    const uint32_t counter = s.bounce_counter.load(std::memory_order_acquire);
    if (counter == handledCounter(s).load(std::memory_order_relaxed)) return std::nullopt;

    std::optional<size_t> made;
    const BounceArea& area = s.bounce;
    const uint64_t length = area.loop_length;
    const double b = area.beats_per_frame;
    if (length > 0 && b > 0 && std::isfinite(b)) made = clips::createClip();
    if (made) {
        clips::Clip& clip = clips::clips[*made];
        const uint32_t count = std::min<uint32_t>(s.bounce_event_count, max_events);
        uint64_t open_start[128] = {};
        uint8_t open_velocity[128] = {};
        bool open[128] = {};
        const auto close = [&](uint8_t pitch, uint64_t end) {
            if (!open[pitch]) return;
            open[pitch] = false;
            if (open_velocity[pitch] == 0) return;
            const uint64_t start = open_start[pitch];
            const double frames = double(end) - double(start) + (end < start ? double(length) : 0.0);
            const double duration = std::max(b * frames, shortest_bounced_note);
            // A note the clip refuses (it is full) is dropped.
            (void)clip.addNote({float(b * double(start)), float(duration), pitch, open_velocity[pitch]});
        };
        for (uint32_t k = 0; k < count; ++k) {
            const LoopEvent& stored = area.events[k];
            const uint8_t pitch = stored.event.pitch & 127;
            close(pitch, stored.time);
            if (stored.event.kind == note_on) {
                open[pitch] = true;
                open_start[pitch] = stored.time;
                open_velocity[pitch] = std::min<uint8_t>(stored.event.velocity, 127);
            }
        }
        for (uint8_t pitch = 0; pitch < 128; ++pitch) close(pitch, length);
        const double bars = std::ceil(b * double(length) * 0.25);
        storeRelaxed(clip.length_bars, uint32_t(std::clamp(bars, 1.0, double(UINT32_MAX))));
    }
    handledCounter(s).store(counter, std::memory_order_release);  // the area may be rewritten
    return made;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = makeNoteNode<State>(id, arena, pool, NodeType::NoteLooper, ports, {}, process, onPause);
    if (node) node->refreshGUI = refreshGUI;
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    const uint64_t frames = std::min(node.pool->blockLength(), max_block_length);

    const bool bounce = loadRelaxed(s.bounce_button);
    if (bounce && !s.bounce_seen) startBounce(s);
    s.bounce_seen = bounce;

    NoteBuffer* out = listenedOutput(node, output_notes);
    if (!out) return;  // nothing advances, and panel changes wait

    const bool rec_toggle = loadRelaxed(s.rec_toggle);
    if (rec_toggle != s.rec_toggle_seen) {
        s.rec_request = true;
        s.rec_toggle_seen = rec_toggle;
    }
    // A button acts once per press, as a gate does on its rising edge.
    const bool play_button = loadRelaxed(s.play_button);
    s.play_request |= play_button && !s.play_button_seen;
    s.play_button_seen = play_button;
    const bool clear_button = loadRelaxed(s.clear_button);
    s.clear_request |= clear_button && !s.clear_button_seen;
    s.clear_button_seen = clear_button;

    const Data& d = s.data;
    const int32_t mode = loadRelaxed(d.mode.value);
    const int32_t post_record = loadRelaxed(d.post_record.value);
    const int32_t quantise = loadRelaxed(d.quantise.value);
    const double grid = clock::quantiseBeats(quantise);
    const double beat0 = gc::beat_position.load(std::memory_order_relaxed);
    const double beats_per_frame = gc::beats_per_frame.load(std::memory_order_relaxed);

    // Unconnected gates read the silent buffer.
    const uint8_t* rec = clock::gateInput(node, input_rec);
    const uint8_t* play = clock::gateInput(node, input_play);
    const uint8_t* clear = clock::gateInput(node, input_clear);
    const uint8_t* sync = clock::gateInput(node, input_sync);
    const bool synced = node.inputs[input_sync].connection_count > 0;
    for (uint64_t i = 0; i < frames; ++i) {
        const bool rec_on = clock::isHigh(rec[i]), play_on = clock::isHigh(play[i]);
        const bool clear_on = clock::isHigh(clear[i]), sync_on = clock::isHigh(sync[i]);
        s.rec_request |= rec_on && !s.prev_rec;
        s.play_request |= play_on && !s.prev_play;
        s.clear_request |= clear_on && !s.prev_clear;
        bool action = true;
        if (synced) {
            action = sync_on && !s.prev_sync;
        } else if (grid > 0) {
            const uint64_t step = clock::gridStep((beat0 + beats_per_frame * double(i)) / grid);
            action = step != s.grid_index;
            s.grid_index = step;
        }
        if (action && (s.clear_request || s.rec_request || s.play_request)) act(s, *out, i, mode, post_record);
        s.prev_rec = rec_on;
        s.prev_play = play_on;
        s.prev_clear = clear_on;
        s.prev_sync = sync_on;
    }

    // Events overdubbed in this block are not played back in it: they came through as
    // thru and play on the next pass.
    const uint32_t played = s.event_count;
    for (const NoteEvent& e : inputEvents(node, input_notes)) {
        out->push(e);
        if (s.event_count >= max_events) continue;
        if (s.state == state_recording) {
            s.events[s.event_count++] = {s.record_position + e.frame, e};
        } else if (s.state == state_overdubbing && s.loop_length > 0) {
            s.events[s.event_count++] = {(s.play_position + e.frame) % s.loop_length, e};
        }
    }

    const bool looping = s.state == state_playing || s.state == state_overdubbing;
    if (looping && s.loop_length > 0 && played > 0) playBack(s, *out, played, frames);

    if (s.state == state_recording) {
        s.record_position += frames;
    } else if (looping && s.loop_length > 0) {
        s.play_position = (s.play_position + frames) % s.loop_length;
    }
}

void onPause(Node& node) {
    State& s = node.data<State>();
    forgetLoop(s);
    s.record_position = 0;
    s.play_position = 0;
    s.grid_index = 0;
    s.state = state_stopped;
    s.rec_request = s.play_request = s.clear_request = false;
    s.prev_rec = s.prev_play = s.prev_clear = s.prev_sync = false;
    s.sounding.clear();
    s.rec_toggle_seen = loadRelaxed(s.rec_toggle);
    s.play_button_seen = loadRelaxed(s.play_button);
    s.clear_button_seen = loadRelaxed(s.clear_button);
    s.bounce_seen = loadRelaxed(s.bounce_button);
}

void refreshGUI(gui::GUINode&, Node& node) { collectBounce(node.data<State>()); }

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::NoteLooper, definition, init);
    registerNodeData<Data>(tables, NodeType::NoteLooper, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::notes::note_looper
