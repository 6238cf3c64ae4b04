/*
 * Records stereo input into chunks of interleaved samples and plays them back as a loop that can
 * be overdubbed. Gates and panel buttons become pending events, which process applies at a grid
 * boundary through handleRec, handlePlay and clearLoop; these move the node between idle,
 * recording, playing and overdubbing. The main thread works alongside: refreshGUI reads counters
 * and rebuilds the peaks when loop_changed is set, and onDeserialize swaps a saved file in under
 * the graph lock. init must come first, since it attaches the recording buffer that the other
 * methods use.
 */
#include "graph/nodes/samplers/audio_looper.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/allocators.h"
#include "assets/asset_manager.h"
#include "assets/project_folder.h"
#include "assets/wav_file.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph_lock.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/nodes/samplers/sample_playback.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::nodes::samplers::audio_looper {

namespace {

// process finds its buffers through the input_ and output_ constants, so a change to the order of
// these rows must be made in those constants too.
constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Audio, 6, true, true),
    inputPort("Rec", 2.0f, SignalKind::Gate),
    inputPort("Play", 3.0f, SignalKind::Gate),
    inputPort("Clear", 4.0f, SignalKind::Gate),
    outputPort("Out", 3.5f, SignalKind::Audio, 6, true, true),
};

// "monitor" is written as a JSON boolean, as every switch is; a 1 or 0, which earlier
// projects hold, still reads as on or off. The field is the switch's value byte alone.
Status readMonitor(json::Reader& reader, const json::FieldDesc& field, void* record) {
    // peek leaves the token in place, so the boolean branch must still consume it with skipValue.
    // Any other token goes to the ordinary uint8_t reader, aimed at the same byte.
    auto next = reader.peek();
    if (!next) return std::unexpected(next.error());
    if (next->kind == json::TokenKind::True || next->kind == json::TokenKind::False) {
        static_cast<uint8_t*>(record)[field.offset] = next->kind == json::TokenKind::True ? 1 : 0;
        return reader.skipValue();
    }
    return json::readFieldValue(reader, json::field<uint8_t>(field.name, field.offset), record);
}

void writeMonitor(json::Writer& writer, const json::FieldDesc& field, const void* record) {
    writer.boolean((static_cast<const uint8_t*>(record)[field.offset] & 1) != 0);
}

constexpr json::FieldDesc monitorField() {
    json::FieldDesc desc;
    desc.name = "monitor";
    desc.kind = json::FieldKind::Custom;
    // The two offsets add up to the position of the value byte inside Data, because readMonitor
    // and writeMonitor receive the start of the record and add field.offset themselves.
    desc.offset = offsetof(Data, monitor) + offsetof(ModToggle, value);
    desc.size = sizeof(uint8_t);
    desc.read = readMonitor;
    desc.write = writeMonitor;
    return desc;
}

constexpr json::FieldDesc data_fields[] = {
    monitorField(),
    NODE_PARAM(Data, mode),
    NODE_PARAM(Data, quantise),
    NODE_PARAM(Data, feedback),
    NODE_PARAM(Data, post_record),
    JSON_TEXT(Data, loop_path, loop_path_len),
};

constexpr NodeDef definition{
    .name = "Audio Looper",
    .description = "Records and loops back audio with overdub support",
    .flags = node_flags::Audio | node_flags::Sampler,
    .ports = ports,
    .width = 9,
    .height = 7.5f,
};

using assets::chunk_frames;

// The chunk holding chunk index `c` for reading: the cached one, else a chunk in use.
const float* readableChunk(State& s, uint64_t c) {
    // Consecutive frames mostly fall in the same chunk, so this test spares the atomic load. It
    // also trusts the cache without looking at the buffer: code that replaces chunks must reset
    // cached_chunk_index to UINT64_MAX, or a chunk no longer in the buffer would be played.
    if (c == s.cached_chunk_index) return s.cached_chunk;
    const assets::ChunkedBuffer& b = *s.buffer;
    if (c >= assets::max_chunks || c >= b.used.load(std::memory_order_acquire)) return nullptr;
    s.cached_chunk_index = c;
    s.cached_chunk = b.chunks[c];
    return s.cached_chunk;
}

// The same for writing a take: the next chunk is the buffer's spare, taken without a lock.
float* writableChunk(State& s, uint64_t c) {
    // Chunks that an earlier take brought into use are written over; only the chunk just past the
    // used ones takes the spare. If no spare is ready the result is null, and process then leaves
    // record_count as it was and tries the same slot again with the next input frame.
    if (c == s.cached_chunk_index) return s.cached_chunk;
    assets::ChunkedBuffer& b = *s.buffer;
    const uint64_t used = b.used.load(std::memory_order_relaxed);  // only this thread grows it
    float* chunk = nullptr;
    if (c < used) {
        chunk = b.chunks[c];
    } else if (c == used && c < assets::max_chunks) {
        chunk = b.spare.exchange(nullptr, std::memory_order_acquire);
        if (!chunk) return nullptr;
        b.chunks[c] = chunk;
        // The pointer is stored before the count is released, so a reader that acquires a count of
        // c + 1 also sees chunk c. In the other order it could read a slot that is still unset.
        b.used.store(c + 1, std::memory_order_release);  // readers see the chunk pointer
    }
    if (chunk) {
        s.cached_chunk_index = c;
        s.cached_chunk = chunk;
    }
    return chunk;
}

// A frame of the loop outside the cache (the interpolation's neighbour).
void readFrame(const State& s, uint64_t frame, float& left, float& right) {
    const float* chunk = s.buffer->chunk(frame / chunk_frames);
    const uint64_t slot = (frame % chunk_frames) * 2;
    left = chunk ? chunk[slot] : 0.0f;
    right = chunk ? chunk[slot + 1] : 0.0f;
}

// A frame of the loop to overdub, in a chunk already in use: overdubbing never grows the
// buffer, and the buffer is this node's to write. Null when its chunk is missing.
float* writableLoopFrame(const State& s, uint64_t frame) {
    float* chunk = const_cast<float*>(s.buffer->chunk(frame / chunk_frames));
    return chunk ? chunk + (frame % chunk_frames) * 2 : nullptr;
}

// The release store pairs with the acquiring exchange in refreshGUI, so the peaks are rebuilt from
// samples written before the flag. Several changes between two refreshes merge into one rebuild.
void markLoopChanged(State& s) { s.loop_changed.store(1, std::memory_order_release); }

// Ends a take of `frames` frames: the loop it makes plays, stops or overdubs by After Rec.
// `position` is the block's running play position.
void finishTake(State& s, uint64_t frames, double& position) {
    storeRelaxed(s.loop_length, frames);
    // Rec can be pressed twice before a frame was stored. Such a take ends in idle, with no save
    // requested and no redraw.
    if (frames == 0) {
        s.state = state_idle;
        return;
    }
    storeRelaxed(s.has_loop, true);
    position = 0;
    switch (loadRelaxed(s.data.post_record.value)) {
        case after_stop: s.state = state_idle; break;
        case after_overdub: s.state = state_overdubbing; break;
        default: s.state = state_playing; break;
    }
    // The save is only requested here, as this runs on the audio thread inside process.
    assets::asset_manager.requestSaveLater(s.asset_id, uint32_t(frames));
    markLoopChanged(s);
}

// The chunks stay in the buffer and its used count is not lowered, so the next take writes over
// them without needing new spares. The cache is emptied, and pending Rec and Play events are
// dropped together with the clear.
void clearLoop(State& s, double& position) {
    s.record_count.store(0, std::memory_order_release);
    storeRelaxed(s.loop_length, uint64_t(0));
    storeRelaxed(s.has_loop, false);
    s.cached_chunk_index = UINT64_MAX;
    s.cached_chunk = nullptr;
    markLoopChanged(s);
    s.state = state_idle;
    position = 0;
    s.pending_clear = s.pending_rec = s.pending_play = false;
}

// Repeated Rec events go from idle to recording, then to the state chosen by After Rec, and from
// there alternate between overdubbing and playing. Each call uses up the pending event, whichever
// case ran.
void handleRec(State& s, float engine_rate, double& position) {
    switch (s.state) {
        case state_idle:
            if (loadRelaxed(s.data.mode.value) == mode_replace || !s.has_loop) {
                storeRelaxed(s.loop_length, uint64_t(0));
                storeRelaxed(s.has_loop, false);
            }
            position = 0;
            s.record_count.store(0, std::memory_order_release);
            // The rate is kept with the take so that process can step through it at the right
            // speed if the engine later runs at another rate.
            s.recording_rate = engine_rate;
            // The max keeps a negative rate out of the conversion to unsigned, which would be
            // undefined in C++.
            assets::asset_manager.setRecordingSampleRateLater(s.asset_id, uint32_t(std::max(engine_rate, 0.0f)));
            s.state = state_recording;
            break;
        case state_recording: finishTake(s, s.record_count.load(std::memory_order_relaxed), position); break;
        case state_playing: s.state = state_overdubbing; break;
        default:  // overdubbing: the pass is done
            s.state = state_playing;
            assets::asset_manager.requestSaveLater(s.asset_id, uint32_t(s.loop_length));
            markLoopChanged(s);
            break;
    }
    s.pending_rec = false;
}

// Play does nothing during a recording, or in idle without a loop, but the event is still used up
// and does not fire later when the state changes.
void handlePlay(State& s, double& position) {
    if (s.state == state_playing || s.state == state_overdubbing) {
        s.state = state_idle;
    } else if (s.state == state_idle && s.has_loop) {
        position = 0;
        s.state = state_playing;
    }
    s.pending_play = false;
}

// The grid cell of frame `i`, or none without a grid.
inline bool cellChanged(State& s, double grid, double beat0, double beats_per_frame, uint64_t i) {
    // Without a grid every frame counts as a boundary, so events act on the frame where they
    // arrive.
    if (grid <= 0) return true;
    // With a grid of 4 beats, beat 6 gives 1.5 and beat 8 gives 2.0; a waiting event acts on the
    // first frame where gridStep returns another cell. The test is for a difference, not an
    // increase, so a jump backwards to another cell counts too.
    const double beats = (beat0 + beats_per_frame * double(i)) / grid;
    const uint64_t cell = clock::gridStep(beats);
    if (cell == s.last_cell) return false;
    s.last_cell = cell;
    return true;
}

}  // namespace

// --- Creation -----------------------------------------------------------------------

void reserveRecording(pools::SignalDataPool& pool, uint16_t id) {
    auto recording = assets::asset_manager.beginRecording(uint32_t(std::max(sampleRate(), 0.0f)));
    if (recording) pool.reserveRecording(id, {recording->buffer, recording->id});
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    // The recording was begun when the id was reserved; the main thread may begin one here.
    ReservedRecording recording = pool.takeRecording();
    // Asset id 0 means that no recording was reserved. After this block nothing in init can fail,
    // so no error is returned while a recording is held.
    if (recording.asset_id == 0) {
        if (pool.onAudioThread()) return std::unexpected(Error::OutOfBuffers);
        auto begun = assets::asset_manager.beginRecording(uint32_t(std::max(sampleRate(), 0.0f)));
        if (!begun) return std::unexpected(begun.error());
        recording = {begun->buffer, begun->id};
    }
    State& s = **state;
    s.data = defaultRecord<Data>();
    s.buffer = static_cast<assets::ChunkedBuffer*>(recording.buffer);
    s.asset_id = recording.asset_id;
    // The view points into this same State, so the state must stay at its address for as long as
    // the view is used.
    s.view.has_loop = &s.has_loop;
    s.view.recording = &s.showing_recording;
    node.state = &s;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::AudioLooper);
    node.flags = 0;
    return node;
}

// On the audio thread the release is handed on for later; elsewhere it happens at once. Setting
// the id to 0 makes a second call release nothing.
void deinit(Node& node) {
    State& s = node.data<State>();
    if (s.asset_id != 0) {
        if (node.pool->onAudioThread()) assets::asset_manager.releaseLater(s.asset_id);
        else assets::asset_manager.release(s.asset_id);
    }
    s.asset_id = 0;
    s.buffer = nullptr;
    s.cached_chunk = nullptr;
}

// --- Processing ---------------------------------------------------------------------

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    // Nothing happens while nothing listens: no event, no recording.
    if (node.outputs[output_out].connection_count == 0 || !s.buffer) return;
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const uint8_t* rec = pool.gate(node.inputs[input_rec].buffer_index);
    const uint8_t* play = pool.gate(node.inputs[input_play].buffer_index);
    const uint8_t* clear = pool.gate(node.inputs[input_clear].buffer_index);

    // The panel: every change of the Rec toggle is one event, every press of a button one.
    const bool panel_rec = loadRelaxed(s.panel_rec);
    if (panel_rec != s.panel_rec_seen) {
        s.pending_rec = true;
        s.panel_rec_seen = panel_rec;
    }
    if (loadRelaxed(s.panel_play)) {
        s.pending_play = true;
        storeRelaxed(s.panel_play, false);
    }
    if (loadRelaxed(s.panel_clear)) {
        s.pending_clear = true;
        storeRelaxed(s.panel_clear, false);
    }
    const uint8_t transport = global_context::transport_state.load(std::memory_order_relaxed);
    const bool transport_playing = transport == global_context::transport_play;
    // Only the step from stopped to playing rewinds the loop. While the transport is stopped the
    // position holds still and the loop is silent, but recording goes on.
    if (transport_playing && !s.transport_was_playing) storeRelaxed(s.position, 0.0);
    s.transport_was_playing = transport_playing;

    const float engine_rate = sampleRate();
    const bool monitor = (loadRelaxed(d.monitor.value) & 1) != 0;
    const bool replace = loadRelaxed(d.mode.value) == mode_replace;
    // A stored feedback beyond 0..1 would make every pass louder than the last.
    const float feedback = std::isfinite(loadRelaxed(d.feedback.value))
                               ? std::clamp(loadRelaxed(d.feedback.value), 0.0f, 1.0f)
                               : 1.0f;
    const int32_t quantise = loadRelaxed(d.quantise.value);
    const double grid = clock::quantiseBeats(quantise);
    const double beat0 = global_context::beat_position.load(std::memory_order_relaxed);
    const double beats_per_frame = global_context::beats_per_frame.load(std::memory_order_relaxed);
    double position = loadRelaxed(s.position);

    for (uint64_t i = 0; i < frames; ++i) {
        const bool rec_high = (rec[i] & 1) != 0, play_high = (play[i] & 1) != 0, clear_high = (clear[i] & 1) != 0;
        // The |= keeps an event pending over frames and blocks until a grid boundary comes;
        // comparing with the previous gate value makes a held gate count once.
        s.pending_rec |= rec_high && !s.previous_rec;
        s.pending_play |= play_high && !s.previous_play;
        s.pending_clear |= clear_high && !s.previous_clear;
        // With a grid, cellChanged runs on every frame even when nothing is pending. Otherwise
        // last_cell would go stale, and a press in the middle of a cell would look like a boundary
        // and act at once.
        if ((s.pending_rec || s.pending_play || s.pending_clear || grid > 0) &&
            cellChanged(s, grid, beat0, beats_per_frame, i)) {
            if (s.pending_clear) {
                clearLoop(s, position);
            } else {
                // Rec goes before Play, and the order shows when both arrive together: during a
                // take with After Rec set to play, Rec ends the take and starts the loop, then
                // Play stops it. From idle, Rec starts a take and Play is ignored.
                if (s.pending_rec) handleRec(s, engine_rate, position);
                if (s.pending_play) handlePlay(s, position);
            }
        }
        s.previous_rec = rec_high;
        s.previous_play = play_high;
        s.previous_clear = clear_high;

        const float in_left = in.left[i], in_right = in.right[i];
        const float mon_left = monitor ? in_left : 0.0f, mon_right = monitor ? in_right : 0.0f;

        if (s.state == state_recording) {
            const uint64_t n = s.record_count.load(std::memory_order_relaxed);
            if (n < longest_take) {
                if (float* chunk = writableChunk(s, n / chunk_frames)) {
                    const uint64_t slot = (n % chunk_frames) * 2;
                    chunk[slot] = in_left;
                    chunk[slot + 1] = in_right;
                    // The count goes up only after both samples are written, and its release store
                    // lets refreshGUI read it from the main thread.
                    s.record_count.store(n + 1, std::memory_order_release);
                    // A take that reaches the limit ends by itself, exactly as if Rec had been
                    // pressed.
                    if (n + 1 == longest_take) finishTake(s, longest_take, position);
                }
            }
        }

        const uint64_t length = s.loop_length;
        // The bit test must let overdubbing through as well as plain playing, since the overdub
        // step is inside this branch.
        if ((s.state & state_playing) != 0 && transport_playing && length > 0) {
            const uint64_t i0 = uint64_t(position);
            // The last frame blends into the first, so the loop closes without a gap. With length
            // 4 and position 3.25, i0 is 3, i1 is 0 and the fraction is 0.25.
            const uint64_t i1 = i0 + 1 >= length ? 0 : i0 + 1;
            const float fraction = float(position - double(i0));  // the position is never negative
            const float* chunk = readableChunk(s, i0 / chunk_frames);
            const uint64_t slot = (i0 % chunk_frames) * 2;
            const float l0 = chunk ? chunk[slot] : 0.0f, r0 = chunk ? chunk[slot + 1] : 0.0f;
            float l1, r1;
            readFrame(s, i1, l1, r1);
            out.left[i] = mon_left + (l0 + (l1 - l0) * fraction);
            out.right[i] = mon_right + (r0 + (r1 - r0) * fraction);
            // The position counts loop frames, not output frames: a take made at 44100 and played
            // at 48000 advances 0.91875 per output frame and keeps its pitch. The step is 1 when
            // either rate is not positive.
            const double step = s.recording_rate > 0 && engine_rate > 0 ? double(s.recording_rate) / engine_rate : 1.0;
            const double next = position + step;
            if (s.state == state_overdubbing) {
                // Every loop frame the head leaves in this output frame takes the input once
                // per pass, at the moment the head left it (between this frame's input and
                // the one before), whatever the loop's rate against the engine's.
                const uint64_t left_behind = uint64_t(next);  // frames up to here are passed
                // At position 2.75 with step 0.5, next is 3.25, so frame 2 is written with t =
                // 0.25 / 0.5 = 0.5, halfway between the two inputs. From position 2.0 next is 2.5
                // and nothing is written yet. With step 2 from 2.0, frames 2 and 3 are written
                // with t = 0.5 and 1. The output was computed before these writes, so it plays the
                // previous pass.
                for (uint64_t k = i0; k < left_behind; ++k) {
                    const uint64_t frame = k % length;
                    float* target = writableLoopFrame(s, frame);
                    if (!target) continue;
                    const float t = float(std::min((double(k + 1) - position) / step, 1.0));
                    const float add_left = s.previous_in_left + (in_left - s.previous_in_left) * t;
                    const float add_right = s.previous_in_right + (in_right - s.previous_in_right) * t;
                    target[0] = replace ? add_left : add_left + target[0] * feedback;
                    target[1] = replace ? add_right : add_right + target[1] * feedback;
                }
            }
            position = next;
            // fmod and not one subtraction, because a very short loop can be passed more than once
            // in a step: length 3, position 2 and step 5 give 7, which wraps to 1.
            if (position >= double(length)) position = std::fmod(position, double(length));
        } else {
            out.left[i] = mon_left;
            out.right[i] = mon_right;
        }
        // Kept up in every state, so the first overdubbed frame already has the right input before
        // it to blend from.
        s.previous_in_left = in_left;
        s.previous_in_right = in_right;
    }
    storeRelaxed(s.position, position);
    storeRelaxed(s.showing_recording, (s.state & state_recording) != 0);
    storeRelaxed(s.showing_playing, (s.state & state_playing) != 0);
}

// --- Main thread ----------------------------------------------------------------------

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    assets::LooperView& view = s.view;
    const uint64_t length = loadRelaxed(s.loop_length);
    view.play_fraction = length > 0 && loadRelaxed(s.showing_playing)
                             ? float(std::clamp(loadRelaxed(s.position) / double(length), 0.0, 1.0))
                             : 0.0f;
    view.record_fraction = loadRelaxed(s.showing_recording)
                               ? float(double(s.record_count.load(std::memory_order_acquire)) / double(longest_take))
                               : 0.0f;

    // The store names the file each save wrote: the record learns it from there.
    char path[assets::copy_path_capacity];
    const size_t n = assets::asset_manager.copyPath(s.asset_id, std::span<char, assets::copy_path_capacity>(path));
    // Comparing n bytes is not enough: if the view holds "take12" and the new path is "take1", the
    // first five bytes match. The check that view.path ends at n catches this.
    if (n > 0 && (std::memcmp(view.path, path, n) != 0 || (n < sizeof view.path && view.path[n] != 0))) {
        std::memset(view.path, 0, sizeof view.path);
        std::memcpy(view.path, path, n);
        view.drag_path_len = n;
        std::memset(s.data.loop_path, 0, sizeof s.data.loop_path);
        std::memcpy(s.data.loop_path, path, n);
        s.data.loop_path_len = n;
        const std::string_view full(path, n);
        const size_t slash = full.find_last_of('/');
        const std::string_view name = full.substr(slash == std::string_view::npos ? 0 : slash + 1);
        view.name_len = std::min(name.size(), sizeof view.name);
        std::memset(view.name, 0, sizeof view.name);
        std::memcpy(view.name, name.data(), view.name_len);
    }

    // The flag is cleared before the samples are scanned, so a change that arrives during the scan
    // sets it again and the next refresh repeats the work.
    if (s.loop_changed.exchange(0, std::memory_order_acquire) == 0) return;
    view.load_failed = 0;  // a take, a clear or a loaded loop replaces what did not load
    if (length == 0 || !s.buffer) {
        view.peak_count = 0;
        view.drag_path_len = 0;
        return;
    }
    // There are never more bins than frames, so each bin covers at least one. Ten frames in 4 bins
    // give 2.5 per bin and the ranges 0-2, 2-5, 5-7 and 7-10, end excluded, without gaps or
    // overlap.
    const uint64_t bins = std::min<uint64_t>(length, assets::overview_peaks);
    const double per_bin = double(length) / double(bins);
    for (uint64_t b = 0; b < bins; ++b) {
        const uint64_t first = uint64_t(per_bin * double(b));
        const uint64_t end = std::min<uint64_t>(uint64_t(per_bin * double(b + 1)), length);
        float peak = 0.0f;
        // The inner range stops at the chunk's end, so each chunk is looked up once per bin. The
        // peak is taken from the left channel, and a missing chunk counts as silence.
        for (uint64_t f = first; f < end;) {
            const float* chunk = s.buffer->chunk(f / chunk_frames);
            const uint64_t stop = std::min(end, (f / chunk_frames + 1) * chunk_frames);
            if (chunk) {
                for (uint64_t g = f; g < stop; ++g) peak = std::max(peak, std::fabs(chunk[(g % chunk_frames) * 2]));
            }
            f = stop;
        }
        // Overdubbed layers add up without a limit in process, so a sample can exceed 1 and is
        // capped for the display.
        view.peaks[b] = std::min(peak, 1.0f);
    }
    view.peak_count = bins;
}

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    s.view.load_failed = 0;
    // The length comes from a saved project, so it is cut to the array's capacity before a view is
    // built on it.
    d.loop_path_len = std::min<uint64_t>(d.loop_path_len, path_capacity);
    if (d.loop_path_len == 0 || !s.buffer) return;
    const std::string_view stored(d.loop_path, d.loop_path_len);
    if (stored.find('\0') != std::string_view::npos) return;  // would name another file
    // A relative path names a file beside the project.
    const std::string path = assets::resolveProjectPath(stored);
    if (path.empty()) return;

    auto decoded = assets::wav_file::readAll(path.c_str(), allocators::general_memory_source);
    if (!decoded) {
        // The node stays empty; the user hears why, and its display says it.
        s.view.load_failed = 1;
        const std::string_view reason = assets::loadFailureReason(decoded.error());
        message_log::warning("could not load the saved loop '{}': {}", path, reason);
        message_log::logf("Could not load {}: {}", nameFromPath(stored, stored.size()), reason);
        return;
    }
    const uint64_t frames = std::min(decoded->frames, longest_take);
    const uint32_t channels = decoded->channels;
    if (frames == 0 || channels == 0) {
        allocators::general_memory_source.free(decoded->samples);
        return;
    }
    // The loop is written into chunks of its own first, while blocks go on playing the
    // old one; the chunks change hands under the engine lock.
    assets::ChunkPool& chunk_pool = assets::asset_manager.chunkPool();
    float* fresh[assets::max_chunks] = {};
    // Rounds up, so one frame more than a full chunk takes two chunks.
    const uint64_t wanted = (frames + chunk_frames - 1) / chunk_frames;
    uint64_t filled = 0;
    for (; filled < wanted; ++filled) {
        float* chunk = chunk_pool.take();
        if (!chunk) break;  // the part left out plays as silence
        const uint64_t first = filled * chunk_frames;
        const uint64_t count = std::min(chunk_frames, frames - first);
        const float* source = decoded->samples + first * channels;
        for (uint64_t k = 0; k < count; ++k, source += channels) {
            chunk[2 * k] = source[0];
            // A mono file fills both sides; of a file with more than two channels the first two
            // are kept and the rest skipped.
            chunk[2 * k + 1] = channels == 1 ? source[0] : source[1];
        }
        fresh[filled] = chunk;
    }
    const uint32_t file_rate = decoded->sample_rate;
    allocators::general_memory_source.free(decoded->samples);

    float* old[assets::max_chunks] = {};
    // Pointers, length, rate, state and position change together under the lock, so a block cannot
    // combine the new chunks with the old length. The file was decoded and copied beforehand,
    // which keeps the lock short.
    beginGraphLock();
    assets::ChunkedBuffer& b = *s.buffer;
    const uint64_t old_used = std::min<uint64_t>(b.used.load(std::memory_order_acquire), assets::max_chunks);
    for (uint64_t k = 0; k < old_used; ++k) old[k] = b.chunks[k];
    // Slots beyond the new loop are set to null, so no old pointer stays behind in the buffer.
    for (uint64_t k = 0; k < assets::max_chunks; ++k) b.chunks[k] = k < filled ? fresh[k] : nullptr;
    b.used.store(filled, std::memory_order_release);
    storeRelaxed(s.loop_length, frames);
    s.recording_rate = float(file_rate);
    storeRelaxed(s.has_loop, true);
    s.state = state_playing;
    storeRelaxed(s.position, 0.0);
    s.record_count.store(0, std::memory_order_release);
    // Without this reset a matching index would make readableChunk return an old chunk that is
    // about to go back to the pool.
    s.cached_chunk_index = UINT64_MAX;
    s.cached_chunk = nullptr;
    storeRelaxed(s.showing_recording, false);
    storeRelaxed(s.showing_playing, true);
    markLoopChanged(s);
    endGraphLock();
    // The old chunks go back only after the swap, when neither the buffer nor the cache refers to
    // them.
    for (float* chunk : old) chunk_pool.giveBack(chunk);

    assets::asset_manager.setRecordingSampleRate(s.asset_id, file_rate);
    assets::asset_manager.finalizeRecording(s.asset_id, frames);
    // The path is attached as it was stored, not in its resolved form.
    assets::asset_manager.attachPath(s.asset_id, stored);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AudioLooper, definition, init);
    // Installs the hook that begins a recording when an id is reserved, which is where init's
    // takeRecording gets it from.
    tables.reserve[toIndex(NodeType::AudioLooper)] = reserveRecording;
    // node.state points to a State and the saved fields are described relative to Data, so the
    // offset of data inside State has to be given.
    registerNodeData<Data>(tables, NodeType::AudioLooper, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::audio_looper
