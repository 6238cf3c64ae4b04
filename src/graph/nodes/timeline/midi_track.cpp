#include "graph/nodes/timeline/midi_track.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/services/global_context.h"
#include "graph/stores/piano_roll_clips.h"

namespace graph::nodes::timeline::midi_track {

namespace {

namespace gc = graph::global_context;
namespace arr = graph::arrangement;
namespace prc = graph::piano_roll_clips;

// Margin of the per-block pick around the block's clip-local range: far above the
// rounding of the per-frame windows, far below any musical distance.
constexpr double pick_margin = 1e-6;
constexpr size_t all_notes = SIZE_MAX;

struct Out {
    NoteBuffer* buffer = nullptr;
    void on(uint64_t frame, uint8_t pitch, uint8_t velocity) const {
        if (buffer) buffer->push(notes::noteOn(frame, pitch, velocity));
    }
    void off(uint64_t frame, uint8_t pitch) const {
        if (buffer) buffer->push(notes::noteOff(frame, pitch));
    }
};

// x mod length into [0, length).
double wrap(double x, double length) {
    double m = std::fmod(x, length);
    if (m < 0) m += length;
    if (m >= length) m = 0;
    return m;
}

bool inWindow(double x, double ws, double we) { return we >= ws ? (ws <= x && x < we) : (x >= ws || x < we); }

void releaseAll(State& s, const Out& out, uint64_t frame) {
    if (s.held_count == 0) return;
    for (uint32_t p = 0; p < 128; ++p) {
        if (!s.held[p]) continue;
        out.off(frame, uint8_t(p));
        s.held[p] = 0;
    }
    s.held_count = 0;
}

// A placement as one block plays it.
struct Active {
    double start = 0;
    double end = 0;
    double offset = 0;
    double length = 0;  // the clip's loop, beats
    const prc::PianoRollNote* notes = nullptr;
    size_t count = 0;
    int64_t transpose = 0;
    size_t first_candidate = 0;
    size_t candidate_count = all_notes;
};

// Clip-local window of the frame at `pos`: its start is the offset on the placement's
// first frame, its end no later than the placement's end (a note that starts there
// belongs to no placement frame; the rounding of the beat position would otherwise start
// it, and stop it at once, on the last frame).
void windowAt(const Active& a, double pos, double w, double& ws, double& we) {
    const double u = pos - w < a.start ? a.offset : pos - a.start + a.offset;
    const double v = std::min(pos + w, a.end) - a.start + a.offset;
    ws = wrap(u, a.length);
    we = wrap(v, a.length);
}

// The notes whose start can fall in a window of frames first..last: their indices in
// order into the node's pool, or every note when the range covers the loop or the pool
// is full.
void pick(State& s, Active& a, size_t& pool_used, double pos_first, double pos_last, double w) {
    const double u = pos_first - w < a.start ? a.offset : pos_first - a.start + a.offset;
    const double v = std::min(pos_last + w, a.end) - a.start + a.offset;
    if (v - u + 2 * pick_margin >= a.length) return;
    const double ws = wrap(u - pick_margin, a.length);
    const double we = wrap(v + pick_margin, a.length);
    const size_t first = pool_used;
    for (size_t j = 0; j < a.count; ++j) {
        const prc::PianoRollNote note = prc::readNote(a.notes[j]);
        if (note.velocity == 0 || !inWindow(note.start, ws, we)) continue;
        if (pool_used >= candidate_capacity) {
            pool_used = first;
            return;  // all notes
        }
        s.candidates[pool_used++] = uint16_t(j);
    }
    a.first_candidate = first;
    a.candidate_count = pool_used - first;
}

void trigger(State& s, const Out& out, const Active& a, const prc::PianoRollNote& note, uint64_t frame, double pos,
             double w, double& min_off) {
    const uint8_t q = uint8_t(std::clamp<int64_t>(a.transpose + note.pitch, 0, 127));
    if (s.held[q]) {
        out.off(frame, q);
    } else {
        s.held[q] = 1;
        ++s.held_count;
    }
    out.on(frame, q, std::min<uint8_t>(note.velocity, 127));  // a saved velocity may exceed MIDI's
    const double off = std::min(pos + double(note.duration), a.end);
    s.note_off_beat[q] = off;
    if (off < pos + w) {
        out.off(frame, q);
        s.held[q] = 0;
        --s.held_count;
    } else {
        min_off = std::min(min_off, off);
    }
}

double earliestOff(const State& s) {
    double m = std::numeric_limits<double>::infinity();
    if (s.held_count == 0) return m;
    for (uint32_t p = 0; p < 128; ++p) {
        if (s.held[p]) m = std::min(m, s.note_off_beat[p]);
    }
    return m;
}

void run(Node& node, bool literal) {
    State& s = node.data<State>();
    const uint64_t frames = std::min(node.pool->blockLength(), max_block_length);
    const Out out{notes::listenedOutput(node, output_notes)};

    // 1. Audition.
    const uint32_t audition_end = std::atomic_ref(s.audition_write).load(std::memory_order_acquire);
    uint32_t read = std::atomic_ref(s.audition_read).load(std::memory_order_relaxed);
    if (out.buffer) {
        for (; read != audition_end; ++read) {
            const AuditionEntry e{loadRelaxed(s.audition[read % audition_ring_size].pitch),
                                  loadRelaxed(s.audition[read % audition_ring_size].velocity)};
            if (e.velocity > 0) {
                out.on(0, e.pitch & 0x7F, e.velocity);
            } else {
                out.off(0, e.pitch & 0x7F);
            }
        }
    }
    std::atomic_ref(s.audition_read).store(audition_end, std::memory_order_relaxed);

    // 2. The take's start.
    const bool recording = isRecording(s);
    const double block_beat = gc::beat_position.load(std::memory_order_relaxed);
    if (recording && !s.was_recording) s.rec_beat = block_beat;
    s.was_recording = recording ? 1 : 0;

    // 3-4. Armed input passes through; everything on "Rec In" is captured while recording.
    const arr::Track* track = arr::findTrack(boundTrack(s.data));
    const bool armed = track && loadRelaxed(track->armed) != 0;
    const double w = gc::beats_per_frame.load(std::memory_order_relaxed);
    const bool playing = gc::transport_state.load(std::memory_order_relaxed) == gc::transport_play;
    const double rec_start = loadRelaxed(s.rec_start_beat);
    for (const NoteEvent& e : notes::inputEvents(node, input_rec)) {
        const uint8_t velocity = e.kind == note_off ? 0 : e.velocity;
        if (out.buffer && (velocity == 0 || armed)) {
            out.buffer->push(velocity == 0 ? notes::noteOff(e.frame, e.pitch, e.channel) : e);
        }
        if (recording) {
            const uint32_t index = s.record_write;
            RecordedNoteEvent& slot = s.record_ring[index % record_ring_size];
            storeRelaxed(slot.beat, float((s.rec_beat - rec_start) + w * double(e.frame)));
            storeRelaxed(slot.pitch, e.pitch);
            storeRelaxed(slot.velocity, velocity);
            std::atomic_ref(s.record_write).store(index + 1, std::memory_order_release);
        }
    }
    if (recording) {
        if (playing) s.rec_beat += w * double(frames);
        storeRelaxed(s.rec_length_beats, float(s.rec_beat - rec_start));
    }

    // 5. A jump or a stop releases what sounds.
    if (const uint32_t jumps = gc::transport_jump_count.load(std::memory_order_relaxed); jumps != s.seen_jump_count) {
        s.seen_jump_count = jumps;
        releaseAll(s, out, 0);
    }
    if (const uint32_t stops = gc::transport_stop_count.load(std::memory_order_relaxed); stops != s.seen_stop_count) {
        s.seen_stop_count = stops;
        releaseAll(s, out, 0);
    }

    // 6.
    track = arr::findTrack(boundTrack(s.data));
    if (!track) {
        releaseAll(s, out, 0);
        return;
    }
    if (!(w > 0) || frames == 0) return;

    // The placements the block reaches. While paused the beat range stands still, so no
    // placement note starts (it would start again in every block); the literal scan
    // keeps the old behaviour for comparison.
    Active active[arr::placement_count];
    size_t active_count = 0;
    size_t pool_used = 0;
    const double pos_last = block_beat + w * double(frames - 1);
    for (size_t slot = 0; (playing || literal) && slot < arr::placement_count; ++slot) {
        const arr::Placement& p = track->placements[slot];
        if (!p.isUsed()) continue;
        const arr::SerializedPlacement f = p.read();
        Active a;
        a.start = f.start_beat;
        a.end = f.start_beat + f.length_beats;
        if (!(a.start <= pos_last) || !(a.end > block_beat)) continue;
        if (f.clip_index >= prc::clip_count) continue;
        const prc::Clip& clip = prc::clips[f.clip_index];
        if (!clip.isUsed()) continue;
        a.length = double(loadRelaxed(clip.length_bars)) * prc::beats_per_bar;
        if (!(a.length > 0)) continue;
        a.offset = f.clip_offset_beats;
        a.count = clip.noteCount();
        a.notes = clip.noteStorage();
        if (!a.notes) a.count = 0;
        a.transpose = loadRelaxed(clip.transpose);
        if (!literal) {
            // The frames inside the placement: pos(i) >= start and pos(i) < end.
            uint64_t first = 0, last = frames - 1;
            while (first < frames && block_beat + w * double(first) < a.start) ++first;
            while (last > first && !(block_beat + w * double(last) < a.end)) --last;
            if (first >= frames) continue;
            pick(s, a, pool_used, block_beat + w * double(first), block_beat + w * double(last), w);
        }
        active[active_count++] = a;
    }

    // 7. Frame by frame: releases, then the notes that start.
    double min_off = earliestOff(s);
    for (uint64_t i = 0; i < frames; ++i) {
        const double pos = block_beat + w * double(i);
        if (literal || min_off < pos + w) {
            for (uint32_t q = 0; q < 128 && s.held_count > 0; ++q) {
                const double r = s.note_off_beat[q];
                if (s.held[q] && pos <= r && r < pos + w) {
                    out.off(i, uint8_t(q));
                    s.held[q] = 0;
                    --s.held_count;
                }
            }
            min_off = earliestOff(s);
        }
        for (size_t k = 0; k < active_count; ++k) {
            const Active& a = active[k];
            if (!(a.start <= pos && pos < a.end)) continue;
            double ws = 0, we = 0;
            windowAt(a, pos, w, ws, we);
            const bool every = a.candidate_count == all_notes;
            const size_t n = every ? a.count : a.candidate_count;
            for (size_t c = 0; c < n; ++c) {
                const size_t j = every ? c : s.candidates[a.first_candidate + c];
                const prc::PianoRollNote note = prc::readNote(a.notes[j]);
                if (note.velocity == 0 || !inWindow(note.start, ws, we)) continue;
                trigger(s, out, a, note, i, pos, w, min_off);
            }
        }
    }
}

}  // namespace

void process(Node& node) { run(node, false); }
void processLiteral(Node& node) { run(node, true); }

void onPause(Node& node) {
    State& s = node.data<State>();
    std::fill(std::begin(s.held), std::end(s.held), uint8_t(0));
    s.held_count = 0;
}

void setRecording(State& s, bool on) { std::atomic_ref(s.recording).store(on ? 1 : 0, std::memory_order_release); }

uint32_t recordWriteIndex(const State& s) {
    return std::atomic_ref(const_cast<uint32_t&>(s.record_write)).load(std::memory_order_acquire);
}

bool audition(State& s, uint8_t pitch, uint8_t velocity) {
    const uint32_t write = std::atomic_ref(s.audition_write).load(std::memory_order_relaxed);
    if (write - std::atomic_ref(s.audition_read).load(std::memory_order_relaxed) >= audition_ring_size) return false;
    AuditionEntry& e = s.audition[write % audition_ring_size];
    storeRelaxed(e.pitch, pitch);
    storeRelaxed(e.velocity, velocity);
    std::atomic_ref(s.audition_write).store(write + 1, std::memory_order_release);
    return true;
}

}  // namespace graph::nodes::timeline::midi_track
