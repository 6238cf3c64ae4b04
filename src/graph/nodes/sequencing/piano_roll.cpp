#include "graph/nodes/sequencing/piano_roll.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/global_context.h"

namespace graph::nodes::sequencing::piano_roll {

namespace {

namespace gc = graph::global_context;
namespace store = graph::piano_roll_clips;

// Clip Mod is a port of the type (the clip menu's modulation input), so with two inputs
// the type has no default input.
constexpr PortDef ports[] = {
    inputPort("Play", 1.5f, SignalKind::Gate),
    outputPort("Notes", 1.5f, SignalKind::Note),
    inputPort("Clip Mod", 0, SignalKind::Integer),
};

constexpr ParamDef params[] = {
    {.key = "clip_index", .kind = ParamDefKind::IntField, .label = "Clip"},
};

// The name keeps at most 32 of its buffer's bytes.
constexpr json::FieldDesc clipNameField() {
    json::FieldDesc field = JSON_STRING(Data, clip_name, clip_name_len);
    field.count = store::max_name_length;
    return field;
}
constexpr json::FieldDesc data_fields[] = {clipNameField(), NODE_PARAM(Data, clip_index)};

constexpr NodeDef definition{
    .name = "Piano Roll",
    .description = "Plays back a piano roll clip as a note stream",
    .flags = node_flags::Sequencer,
    .ports = ports,
    .params = params,
    .width = 7,
    .height = 2,
};

// Where events go: the output's buffer when it has a cable, nowhere otherwise (the
// note flags change either way).
struct Out {
    NoteBuffer* buffer = nullptr;
    void on(uint64_t frame, uint8_t pitch, uint8_t velocity) const {
        if (buffer) buffer->push(notes::noteOn(frame, pitch, velocity));
    }
    void off(uint64_t frame, uint8_t pitch) const {
        if (buffer) buffer->push(notes::noteOff(frame, pitch));
    }
};

void sound(State& s, size_t slot, uint8_t pitch, double end) {
    s.active[slot] = true;
    s.active_pitch[slot] = pitch;
    s.note_end[slot] = end;
    ++s.sounding_per_pitch[pitch];
    ++s.sounding_total;
}

void release(State& s, const Out& out, size_t slot, uint64_t frame) {
    const uint8_t pitch = s.active_pitch[slot];
    out.off(frame, pitch);
    s.active[slot] = false;
    --s.sounding_per_pitch[pitch & 0x7F];
    --s.sounding_total;
}

// Ends every sounding slot from `first` on.
void releaseFrom(State& s, const Out& out, size_t first, uint64_t frame) {
    for (size_t slot = first; slot < note_slots && s.sounding_total > 0; ++slot) {
        if (s.active[slot]) release(s, out, slot, frame);
    }
}

// Ends every sounding slot of `pitch`.
void releasePitch(State& s, const Out& out, uint8_t pitch, uint64_t frame) {
    for (size_t slot = 0; slot < note_slots && s.sounding_per_pitch[pitch] > 0; ++slot) {
        if (s.active[slot] && s.active_pitch[slot] == pitch) release(s, out, slot, frame);
    }
}
void releaseAll(State& s, const Out& out, uint64_t frame) { releaseFrom(s, out, 0, frame); }

// Whether `x` lies in the window [r, v), or, when v < r (the window wrapped past the
// loop end), in [r, ...) or [..., v).
bool inWindow(double x, double r, double v) { return v >= r ? (r <= x && x < v) : (x >= r || x < v); }

// The clip as one block plays it.
struct Playing {
    const store::PianoRollNote* notes = nullptr;
    size_t count = 0;
    int64_t transpose = 0;
    // Transport mode: the loop [o, o + p) that clip positions wrap into. Gate mode: no
    // wrap, and every start may play.
    bool loops = false;
    double o = 0;
    double p = 0;

    uint8_t pitchOf(const store::PianoRollNote& note) const {
        return uint8_t(std::clamp<int64_t>(transpose + note.pitch, 0, 127));
    }
    // A saved velocity above MIDI's range plays at 127.
    static uint8_t velocityOf(const store::PianoRollNote& note) { return std::min<uint8_t>(note.velocity, 127); }
    bool mayStart(const store::PianoRollNote& note) const {
        return note.velocity != 0 && (!loops || (note.start >= o && note.start < o + p));
    }
    // The clip position `beats` into the loop: o + (beats mod p), the modulo taken
    // non-negative.
    double loopPosition(double beats) const {
        double m = std::fmod(beats, p);
        if (m < 0) m += p;
        if (m >= p) m = 0;  // a remainder just below 0 that rounded up to the loop length
        return o + m;
    }
    double endOf(const store::PianoRollNote& note) const {
        const double end = double(note.start) + double(note.duration);
        return loops ? loopPosition(end - o) : end;
    }
};

// One frame's window [r, v): notes that sounded before it and end in it end; then notes
// that start in it start, and one that also ends before the window does ends at once.
// Every note-off of a pitch comes before a new note-on of that pitch in the frame.
void runFrame(State& s, const Out& out, const Playing& clip, const uint16_t* candidates, size_t candidate_count,
              uint64_t frame, double r, double v) {
    for (size_t c = 0; c < candidate_count; ++c) {
        const size_t j = candidates[c];
        if (s.active[j] && inWindow(s.note_end[j], r, v)) release(s, out, j, frame);
    }
    for (size_t c = 0; c < candidate_count; ++c) {
        const size_t j = candidates[c];
        if (s.active[j]) continue;
        const store::PianoRollNote note = store::readNote(clip.notes[j]);
        if (!clip.mayStart(note) || !inWindow(note.start, r, v)) continue;
        const uint8_t pitch = clip.pitchOf(note);
        releasePitch(s, out, pitch, frame);
        out.on(frame, pitch, clip.velocityOf(note));
        const double end = clip.endOf(note);
        sound(s, j, pitch, end);
        // A note as long as the loop (or longer) comes round to its end position only on
        // the next pass; in the window it starts in, only a shorter note ends.
        const double window_end = v < r && note.start >= r ? v + clip.p : v;
        if (inWindow(end, r, v) && double(note.start) + double(note.duration) < window_end) {
            release(s, out, j, frame);
        }
    }
}

// The notes that can do anything in a block whose windows all lie in `inBlock`: those
// that may start there, and those sounding now whose end lies there. In index order.
template <typename InBlock>
size_t findCandidates(const State& s, const Playing& clip, InBlock&& inBlock, uint16_t* candidates) {
    size_t count = 0;
    for (size_t j = 0; j < clip.count; ++j) {
        bool candidate = s.active[j] && inBlock(s.note_end[j]);
        if (!candidate) {
            const store::PianoRollNote note = store::readNote(clip.notes[j]);
            candidate = clip.mayStart(note) && inBlock(double(note.start));
        }
        if (candidate) candidates[count++] = uint16_t(j);
    }
    return count;
}

void playGated(State& s, const Out& out, Playing& clip, const uint8_t* play, uint64_t frames, double b, double length) {
    bool any_start = false;
    uint8_t previous = s.prev_play;
    for (uint64_t i = 0; i < frames && !any_start; ++i) {
        any_start = play[i] == 1 && !(previous & 1);
        previous = play[i];
    }
    if (!s.playing && !any_start) {
        if (frames > 0) s.prev_play = play[frames - 1];
        storeRelaxed(s.play_position, 0.0f);
        return;
    }
    // Every window of the block lies in [low, high]: passes start at the current position
    // or at 0 and move b a frame (the margin covers the rounding of the running sum).
    const double low = any_start ? 0.0 : s.gate_position;
    const double high = (std::max(s.gate_position, 0.0) + b * double(frames + 1)) * (1 + 1e-9);
    uint16_t candidates[note_slots];
    const size_t candidate_count =
        findCandidates(s, clip, [&](double x) { return x >= low && x <= high; }, candidates);

    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t byte = play[i];
        const bool start = byte == 1 && !(s.prev_play & 1);
        s.prev_play = byte;
        double r;
        if (start) {
            releaseAll(s, out, i);
            r = 0;
            s.playing = true;
        } else if (s.playing) {
            r = s.gate_position;
        } else {
            continue;
        }
        const double v = r + b;
        runFrame(s, out, clip, candidates, candidate_count, i, r, v);
        if (v >= length) {
            releaseAll(s, out, i);
            s.playing = false;
            s.gate_position = 0;
        } else {
            s.gate_position = v;
        }
    }
    storeRelaxed(s.play_position, float(s.gate_position));
}

void playWithTransport(State& s, const Out& out, Playing& clip, uint64_t frames, double b, double length) {
    if (s.playing) {  // back from gate mode
        releaseAll(s, out, 0);
        s.gate_position = 0;
        s.prev_play = 0;
        s.playing = false;
    }
    clip.loops = true;
    clip.o = std::clamp(clip.o, 0.0, std::max(length - shortest_loop, 0.0));
    clip.p = std::max(length - clip.o, shortest_loop);
    const double x0 = gc::beat_position.load(std::memory_order_relaxed);
    const double origin = s.origin;
    auto pos = [&](double x) { return clip.loopPosition(x - origin); };
    double r = pos(x0);
    // The clip stands still while the transport does not play.
    const bool moving = gc::transport_state.load(std::memory_order_relaxed) == gc::transport_play && b > 0;
    if (moving && frames > 0) {
        const double last = pos(x0 + b * double(frames));
        // Less than half a loop per block: the windows, wrapped at most once, make up
        // [r, last) (wrapped when last < r). More: any note may act.
        const bool short_travel = b * double(frames) < clip.p / 2;
        uint16_t candidates[note_slots];
        const size_t candidate_count = findCandidates(
            s, clip, [&](double x) { return !short_travel || inWindow(x, r, last); }, candidates);
        if (candidate_count == 0) {
            r = last;
        } else {
            for (uint64_t i = 0; i < frames; ++i) {
                const double v = pos(x0 + b * double(i + 1));
                runFrame(s, out, clip, candidates, candidate_count, i, r, v);
                r = v;
            }
        }
    }
    storeRelaxed(s.play_position, float(r));
}

}  // namespace

std::string_view Data::name() const {
    return {clip_name, size_t(std::min<uint64_t>(clip_name_len, store::max_name_length))};
}

void audition(State& state, int16_t pitch, uint8_t velocity) {
    storeRelaxed(state.audition_pitch, std::clamp<int16_t>(pitch, -1, 127));
    storeRelaxed(state.audition_velocity, std::min<uint8_t>(velocity, 127));
    std::atomic_ref<uint32_t>(state.audition_serial).fetch_add(1, std::memory_order_release);
}

float playPosition(const State& state) { return loadRelaxed(state.play_position); }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    bindModInput((*state)->data.clip_index, input_clip_mod);
    node.state = *state;
    node.process = process;
    node.onPause = onPause;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PianoRoll);
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min(pool.blockLength(), max_block_length);
    Out out;
    if (const Port& port = node.outputs[output_notes]; port.connection_count > 0) {
        out.buffer = &pool.note(port.buffer_index);
        out.buffer->clear();
    }

    s.data.clip_index.check(node);
    const bool by_number = s.data.clip_index.modulated != 0;
    const int32_t index = s.data.clip_index.block();

    if (const uint32_t jumps = gc::transport_jump_count.load(std::memory_order_relaxed); jumps != s.seen_jump_count) {
        s.seen_jump_count = jumps;
        s.origin = gc::beat_position.load(std::memory_order_relaxed);
        releaseAll(s, out, 0);
    }
    if (const uint32_t stops = gc::transport_stop_count.load(std::memory_order_relaxed); stops != s.seen_stop_count) {
        s.seen_stop_count = stops;
        releaseAll(s, out, 0);
    }
    // The serial is raised after the pitch and velocity are stored.
    if (const uint32_t serial = std::atomic_ref<uint32_t>(s.audition_serial).load(std::memory_order_acquire);
        serial != s.seen_audition_serial) {
        s.seen_audition_serial = serial;
        const int16_t pitch = loadRelaxed(s.audition_pitch);
        const uint8_t velocity = loadRelaxed(s.audition_velocity);
        if (pitch != s.audition_sounding) {
            if (s.audition_sounding >= 0) out.off(0, uint8_t(s.audition_sounding));
            if (velocity != 0 && pitch >= 0) out.on(0, uint8_t(pitch), velocity);
            s.audition_sounding = pitch;
        }
    }

    const std::optional<size_t> slot = by_number ? store::nthUsedClip(index) : store::findClipByName(s.data.name());
    const int32_t slot_index = slot ? int32_t(*slot) : -1;
    if (slot_index != s.clip_slot) {  // nothing of the clip played before may go on sounding
        releaseAll(s, out, 0);
        s.clip_slot = slot_index;
    }
    if (!slot) {
        storeRelaxed(s.play_position, 0.0f);
        return;
    }
    const store::Clip& clip = store::clips[*slot];
    Playing playing;
    playing.count = clip.noteCount();  // before the storage it covers
    playing.notes = clip.noteStorage();
    if (!playing.notes) playing.count = 0;
    playing.transpose = loadRelaxed(clip.transpose);
    playing.o = double(loadRelaxed(clip.loop_start));
    // Notes the clip no longer has cannot reach their end.
    releaseFrom(s, out, playing.count, 0);

    const double length = double(loadRelaxed(clip.length_bars)) * store::beats_per_bar;
    const double b = gc::beats_per_frame.load(std::memory_order_relaxed);
    if (node.inputs[input_play].connection_count > 0) {
        playGated(s, out, playing, pool.gate(node.inputs[input_play].buffer_index), frames, b, length);
    } else {
        playWithTransport(s, out, playing, frames, b, length);
    }
}

void onPause(Node& node) {
    State& s = node.data<State>();
    std::fill(std::begin(s.active), std::end(s.active), false);
    std::fill(std::begin(s.sounding_per_pitch), std::end(s.sounding_per_pitch), uint16_t(0));
    s.sounding_total = 0;
    s.audition_sounding = -1;
    s.prev_play = 0;
    s.playing = false;
    s.gate_position = 0;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PianoRoll, definition, init);
    registerNodeData<Data>(tables, NodeType::PianoRoll, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::sequencing::piano_roll
