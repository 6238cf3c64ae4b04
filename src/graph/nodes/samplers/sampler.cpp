/*
 * Plays one region of a WAV file from a trigger and can bounce that region to a new file. On the
 * audio thread, process takes the current sample from the slot, fixes the region on a rising
 * trigger and steps one position through it by the loop mode. On the main thread, refreshGUI
 * collects loaded samples for the display and drives the bounce: startBounce builds a job, the
 * worker renders it, and a later refresh picks up the result and loads the new file. The job is
 * counted by its holders, so node and worker may let go in either order.
 */
#include "graph/nodes/samplers/sampler.h"

#include <fcntl.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

#include "base/allocators.h"
#include "base/worker.h"
#include "assets/asset_manager.h"
#include "assets/project_folder.h"
#include "assets/wav_file.h"
#include "graph/core/deferred_release.h"
#include "graph/core/engine_globals.h"
#include "graph/core/sample_drop.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/global_context.h"
#include "graph/services/message_log.h"
#include "graph/nodes/samplers/sample_playback.h"

namespace graph::nodes::samplers::sampler {

namespace {

constexpr PortDef ports[] = {
    inputPort("Trig", 5.0f, SignalKind::Gate),
    outputPort("Out", 5.0f, SignalKind::Audio),
};

// In the order of their modulation inputs 1, 2 and 3.
constexpr ParamDef params[] = {
    modulatedKnob("start_point", "Start"),
    modulatedKnob("end_point", "End"),
    modulatedKnob("pitch", "Pitch"),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, sample_path, sample_path_len),
    JSON_TEXT(Data, display_name, display_name_len),
    NODE_PARAM(Data, pitch),
    NODE_PARAM(Data, start_point),
    NODE_PARAM(Data, end_point),
    JSON_ENUM(Data, loop_mode, loop_mode_options),
    JSON_FIELD(Data, sync_enabled),
    JSON_FIELD(Data, loop_bars_index),
};

constexpr NodeDef definition{
    .name = "Sampler",
    .description = "Audio sampler that plays back WAV files",
    .flags = node_flags::Audio | node_flags::Sampler,
    .ports = ports,
    .params = params,
    .width = 9.5f,
    .height = 7,
};

// The bounce's jobs for the worker and its hand-over (below).
void abandonBounce(State& s, bool on_audio_thread);
void runBounceJob(void* job);
void dropBounceJob(void* job);

// Bounces render and write this many frames at a time.
constexpr uint64_t bounce_chunk_frames = 8192;
// Counts the terminating zero. A bounce whose path does not fit is refused, not shortened.
constexpr size_t bounce_name_capacity = 512;

// These input indices have to agree with the order of `params`, from which the modulation inputs
// are built.
void bindParameters(Data& data) {
    bindModInput(data.start_point, input_start_mod);
    bindModInput(data.end_point, input_end_mod);
    bindModInput(data.pitch, input_pitch_mod);
}

// Points the display at the record; everything else of it starts empty.
void resetView(State& s) {
    // The view holds pointers into the record, so markers and name follow later edits without
    // being copied again. Assigning a fresh view also drops its peaks and drag path.
    s.waveform_view = assets::WaveformView{};
    s.waveform_view.markers[0] = &s.data.start_point.value;
    s.waveform_view.markers[1] = &s.data.end_point.value;
    s.waveform_view.name = s.data.display_name;
    s.waveform_view.name_len = &s.data.display_name_len;
}

void clearOutput(const AudioBuffer& out, uint64_t frames) {
    std::memset(out.left, 0, frames * sizeof(float));
    std::memset(out.right, 0, frames * sizeof(float));
}

// One step of a back-and-forth loop: a reflection at the end it passes; an increment
// longer than the region folds the whole way round instead of leaving it for good.
void stepPingPong(State& s, double u) {
    // In a region of 0 to 10, a forward head at 9 with a step of 25 reaches 34. The single
    // reflection gives -14, still outside, and the fold then puts it at 6 moving backward, where
    // 25 frames of bouncing would have ended.
    const double start = s.region_start, end = s.region_end;
    if (s.forward) {
        s.position += u;
        if (s.position >= end) {
            s.position = 2.0 * end - s.position;
            s.forward = false;
        }
    } else {
        s.position -= u;
        if (s.position < start) {
            s.position = 2.0 * start - s.position;
            s.forward = true;
        }
    }
    foldBackAndForth(s.position, s.forward, start, end);
}

}  // namespace

// Saved records may hold any index, so one below the table takes the first entry and one above it
// the last.
float barsFor(int32_t index) { return bars_options[std::clamp<int32_t>(index, 0, int32_t(std::size(bars_options)) - 1)]; }

// --- Processing -------------------------------------------------------------------

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    // The record is assigned before bindParameters and resetView, because both work on the
    // parameters this assignment overwrites.
    s.data = defaultRecord<Data>();
    bindParameters(s.data);
    resetView(s);
    node.state = &s;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Sampler);
    node.flags = 0;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    // The worker may still be rendering. Its own hold keeps the job and the sample alive, so the
    // file is finished but no node loads it.
    abandonBounce(s, node.pool->onAudioThread());
    s.sample_slot.deinit(node.pool->onAudioThread());
    s.shown_sample = nullptr;
}

// The output is cleared first and only sounding frames are written, so each early exit leaves
// silence. Region and position live in State and carry over from block to block; a trigger
// replaces them.
void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    d.start_point.check(node);
    d.end_point.check(node);
    d.pitch.check(node);
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const assets::Sample* sample = s.sample_slot.take();
    // A mono sample plays the same samples on both sides: the output is one channel.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    pool.markOneChannel(out_index, !sample || sample->channels <= 1);
    const AudioBuffer out = pool.audio(out_index);
    clearOutput(out, frames);

    // Region and position are frame numbers of the old file and mean nothing in the new one, so
    // playback stops until the next rising trigger.
    if (sample != s.playing_sample) {
        s.playing_sample = sample;
        s.playing = false;
        s.position = 0;
        s.forward = true;
    }
    for (ModParam* p : {&d.start_point, &d.end_point, &d.pitch}) {
        // The display gets one value per block, the one at its first frame; an empty block has no
        // frame 0 to read.
        if (p->modulated && frames > 0) storeRelaxed(p->display, p->at(0));
    }
    const Port& trig_port = node.inputs[input_trig];
    if (!sample || trig_port.connection_count == 0) return;

    const float engine_rate = sampleRate();
    // A 44,100 Hz file in a 48,000 Hz engine advances 0.91875 frames per output frame, which keeps
    // its pitch. Without a known engine rate the file is stepped frame by frame.
    const float rate = engine_rate > 0 ? float(double(sample->rate()) / double(engine_rate)) : 1.0f;
    const SampleReader reader(*sample);
    const double file_frames = double(reader.frames());
    const uint8_t* trig = pool.gate(trig_port.buffer_index);
    // Read once per block, so a change of mode takes hold at a block boundary and applies to a
    // region already playing.
    const LoopMode mode = loadRelaxed(d.loop_mode);
    // The bars the region lasts while sync is on, in output frames.
    const double target = loadRelaxed(d.sync_enabled)
                              ? double(barsFor(loadRelaxed(d.loop_bars_index))) * 4.0 * double(engine_rate) * 60.0 /
                                    double(global_context::global_bpm.load(std::memory_order_relaxed))
                              : 0.0;

    for (uint64_t i = 0; i < frames; ++i) {
        // The increment comes from the region as it stands before this frame's trigger.
        const double stored = s.region_end - s.region_start;
        // With sync on, the pitch knob is bypassed: one bar at 120 BPM and 48,000 Hz is 96,000
        // output frames, so a region of 48,000 frames steps by 0.5. Before the first trigger the
        // stored region is empty and the pitch rate is used.
        const double u = target > 0 && stored > 0 ? stored / target
                                                  : double(rate * bounded(d.pitch.at(i), 0.25f, 4.0f, 1.0f));
        const bool high = (trig[i] & 1) != 0;
        // Only a rising edge starts the sample, and the remembered level spans blocks, so a gate
        // held high across a boundary does not start it again.
        if (high && !s.trig_was_high) {
            const double start = bounded(d.start_point.at(i), 0.0f, 1.0f, 0.0f);
            const double end = bounded(d.end_point.at(i), 0.0f, 1.0f, 1.0f);
            s.playing = true;
            s.forward = mode != LoopMode::Reverse;
            // The region is fixed here, so moving Start or End while the sample plays is heard
            // only from the next trigger.
            s.region_start = snapToZeroCrossing(*sample, reader.frames(), start * file_frames);
            s.region_end = snapToZeroCrossing(*sample, reader.frames(), end * file_frames);
            // The region's end is not part of it, so a reversed head starts one frame before; the
            // max covers a region shorter than a frame.
            s.position = mode == LoopMode::Reverse ? std::max(s.region_end - 1.0, s.region_start) : s.region_start;
        }
        s.trig_was_high = high;

        const double len = s.region_end - s.region_start;
        // An end at or before the start plays nothing. This check also keeps a zero length out of
        // the fmod calls below.
        if (!s.playing || len <= 0) {
            s.playing = false;
            continue;
        }
        if (s.position >= s.region_start && s.position < s.region_end && reader.hasChannels()) {
            const StereoValue v = reader.at(s.position);
            out.left[i] = v.left;
            out.right[i] = v.right;
        }
        switch (mode) {
            case LoopMode::Forward:
                s.position += u;
                // The overshoot is carried into the next pass to keep the loop in time: in a
                // region of 100 to 200, a position of 205 becomes 105. Reverse mirrors this, and
                // 97 becomes 197.
                if (s.position >= s.region_end) s.position = s.region_start + std::fmod(s.position - s.region_end, len);
                break;
            case LoopMode::Reverse:
                s.position -= u;
                if (s.position < s.region_start) s.position = s.region_end - std::fmod(s.region_start - s.position, len);
                break;
            case LoopMode::PingPong: stepPingPong(s, u); break;
            default:
                s.position += u;
                if (s.position >= s.region_end) s.playing = false;
                break;
        }
    }
}

// --- Main thread ------------------------------------------------------------------

SampleFile sampleFile(State& s) { return SampleFile::of(s.data, s.waveform_view, s.sample_slot); }

// A refused path returns before the region is reset, so the old file keeps its settings.
void setSamplePath(State& s, std::string_view path) {
    if (!setSampleFile(sampleFile(s), path)) return;
    s.data.start_point.value = 0.0f;
    s.data.end_point.value = 1.0f;
    // startBounce refuses while this is null. Keeping the old pointer until the new file arrives
    // would let a bounce render the old sample under the new path's name.
    s.shown_sample = nullptr;
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) { setSamplePath(node.data<State>(), path); }

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    // Has to come before reloadSampleFile, which fills in the view's drag path; the other order
    // would erase it.
    resetView(s);
    s.shown_sample = nullptr;
    reloadSampleFile(sampleFile(s));
}

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    if (const assets::Sample* sample = s.sample_slot.poll()) {
        assets::overviewFromPeaks(sample->peaks, s.waveform_view.peaks);
        s.waveform_view.peak_count = assets::overview_peaks;
        s.shown_sample = sample;
    }
    s.waveform_view.load_failed = s.sample_slot.failed;
    // Four beats to a bar, rounded down: two bars give 8 divisions, and a length under one beat
    // gives 0.
    s.waveform_view.beat_divisions =
        loadRelaxed(s.data.sync_enabled) ? uint32_t(barsFor(loadRelaxed(s.data.loop_bars_index)) * 4.0f) : 0;
    if (s.bounce_request) {
        // Cleared before the attempt, so a request that cannot start is dropped instead of being
        // tried again on each refresh.
        s.bounce_request = false;
        if (s.bounce_job) {
            message_log::log("Sampler: the last bounce is still being written");
        } else if (startBounce(s)) {
            worker::submitStartingIfNeeded(worker::global_worker,
                                           {.run = runBounceJob, .argument = s.bounce_job, .release = dropBounceJob});
        }
    }
    (void)finishBounce(s);
}

// The result stays in the source's folder. A dot counts as an extension only within the last path
// component: "kits/v1.2/kick" at 100 seconds becomes "kits/v1.2/kick_bounced_100.wav". The
// returned view points into `out` and is empty when the name does not fit.
std::string_view bouncedName(std::string_view source, int64_t seconds, char* out, size_t capacity) {
    const size_t slash = source.find_last_of("/\\");
    const size_t component = slash == std::string_view::npos ? 0 : slash + 1;
    const size_t dot = source.find_last_of('.');
    const std::string_view stem = dot != std::string_view::npos && dot >= component ? source.substr(0, dot) : source;
    const int length = std::snprintf(out, capacity, "%.*s_bounced_%lld.wav", int(stem.size()), stem.data(),
                                     static_cast<long long>(seconds));
    if (length < 0 || size_t(length) >= capacity) return {};
    return {out, size_t(length)};
}

namespace {

// Moves the finished file to its name without replacing a file already there.
bool placeWithoutReplacing(const char* partial, const char* name) {
    // An existing file of that name fails with EEXIST and ends the attempt below; only EINVAL and
    // ENOSYS, which mean the flag is not supported, lead on to the hard link.
    if (::renameat2(AT_FDCWD, partial, AT_FDCWD, name, RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link refuses an existing name too.
    if (::link(partial, name) != 0) return false;
    ::unlink(partial);
    return true;
}

}  // namespace

// startBounce fills the inputs before the worker sees the job. Afterwards only the rendering side
// writes `written`, and the node reads it only once `done` is set.
struct BounceJob {
    // The node and the worker each hold the job; the last to let go frees it.
    std::atomic<uint8_t> holders{2};
    // Stored with release after `written` and loaded with acquire, so a node that sees 1 also sees
    // the final count.
    std::atomic<uint8_t> done{0};
    const assets::Sample* sample = nullptr;  // kept alive by the job's store reference
    uint32_t asset_id = 0;
    double start = 0, end = 0, step = 1;
    uint64_t total = 0;
    uint64_t written = 0;  // frames, once done; 0 when the bounce failed
    char file[bounce_name_capacity] = {};    // where the file is written
    char stored[bounce_name_capacity] = {};  // the path the record keeps (relative when the source was)
};

namespace {

// The last holder may be the worker or the node's side, so the sample's store reference is given
// back on whichever thread that is. The id is read before the job is destroyed.
void letGo(BounceJob* job) {
    if (job->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    assets::asset_manager.release(job->asset_id);
    job->~BounceJob();
    allocators::general_memory_source.free(job);
}
void letGoBlock(void* job) { letGo(static_cast<BounceJob*>(job)); }

void runBounceJob(void* job) {
    runBounce(static_cast<BounceJob*>(job));
    // The node may already have taken the result and let go once `done` was set; the worker's own
    // hold keeps the job valid up to this call.
    letGo(static_cast<BounceJob*>(job));
}

// A job the worker never ran: the node still waits for it, so it ends as failed.
void dropBounceJob(void* argument) {
    auto* job = static_cast<BounceJob*>(argument);
    // `written` is still 0 here, which finishBounce takes as a failed bounce.
    job->done.store(1, std::memory_order_release);
    letGo(job);
}

}  // namespace

// Checks the request and freezes its settings in a job, so later knob moves or a new file do not
// affect a running bounce. The stored knob values are used without modulation, and the loop mode
// plays no part: the bounce is one forward pass.
bool startBounce(State& s) {
    if (s.bounce_job) return false;  // one at a time
    const Data& data = s.data;
    const assets::Sample* sample = s.shown_sample;
    if (!sample || data.sample_path_len == 0) return false;
    const std::string_view path(data.sample_path, std::min<uint64_t>(data.sample_path_len, path_capacity));
    if (path.find('\0') != std::string_view::npos) return false;  // would name another file
    const double file_frames = double(sample->frameCount());
    // Bounded as playback bounds them: a stored end of 40 must not write 40 files' worth.
    const double start = file_frames * bounded(loadRelaxed(data.start_point.value), 0.0f, 1.0f, 0.0f);
    const double end = file_frames * bounded(loadRelaxed(data.end_point.value), 0.0f, 1.0f, 1.0f);
    if (!(end > start)) return false;
    // No engine rate enters here, unlike in process, because the result is written at the sample's
    // own rate.
    const double step = bounded(loadRelaxed(data.pitch.value), 0.25f, 4.0f, 1.0f);
    // Rounded up so the tail is kept: 1,000 frames at pitch 1.5 give 667 output frames, the last
    // read at 999.
    const uint64_t total = uint64_t(std::ceil((end - start) / step));
    if (total == 0) return false;
    const uint32_t id = s.sample_slot.heldId(sample);

    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0) now.tv_sec = 0;
    char stored[bounce_name_capacity];
    const std::string_view name = bouncedName(path, int64_t(now.tv_sec), stored, sizeof stored);
    if (name.empty()) return false;
    const std::string file = assets::resolveProjectPath(name);
    if (file.size() + 1 > bounce_name_capacity) return false;

    void* memory = allocators::general_memory_source.allocate(sizeof(BounceJob), alignof(BounceJob));
    if (!memory) return false;
    // Retained before the job exists, so a failure only has the raw memory to give back. The
    // reference keeps the sample alive if the node changes files meanwhile.
    if (!assets::asset_manager.retain(id)) {
        allocators::general_memory_source.free(memory);
        return false;
    }
    auto* job = new (memory) BounceJob;
    job->sample = sample;
    job->asset_id = id;
    job->start = start;
    job->end = end;
    job->step = step;
    job->total = total;
    // The copies bring no terminator of their own; the zero-filled arrays supply it, and the size
    // checks above leave room for it.
    std::memcpy(job->file, file.data(), file.size());
    std::memcpy(job->stored, name.data(), name.size());
    s.bounce_job = job;
    return true;
}

// Renders under a ".part" name and moves the file into place only after a successful close, so an
// incomplete render does not appear under the final name. `done` is set on failure too, or the
// node would wait for good.
void runBounce(BounceJob* job) {
    const assets::Sample& sample = *job->sample;
    char partial[bounce_name_capacity + 8];
    std::snprintf(partial, sizeof partial, "%s.part", job->file);
    bool written = false;
    if (auto* buffer = allocators::general_memory_source.allocateArray<float>(bounce_chunk_frames * 2)) {
        const SampleReader reader(sample);
        assets::wav_file::Writer writer;
        written = writer.open(partial, 2, sample.rate()).has_value();
        double pos = job->start;
        for (uint64_t done = 0; written && done < job->total;) {
            const uint64_t count = std::min(bounce_chunk_frames, job->total - done);
            for (uint64_t f = 0; f < count; ++f, pos += job->step) {
                // `pos` is a running sum, so rounding may bring it to the end a frame early; such
                // a frame is written as silence and the count stays at `total`.
                const StereoValue v = pos < job->end && reader.hasChannels() ? reader.at(pos) : StereoValue{};
                buffer[2 * f] = v.left;
                buffer[2 * f + 1] = v.right;
            }
            written = writer.write(buffer, count).has_value();
            done += count;
        }
        allocators::general_memory_source.free(buffer);
        // close() stands on the left so that it runs even after a failed write.
        written = writer.close().has_value() && written;
    }
    if (!written || !placeWithoutReplacing(partial, job->file)) {
        ::unlink(partial);
        written = false;
    }
    job->written = written ? job->total : 0;
    job->done.store(1, std::memory_order_release);
}

// Returns 0 both while the job is unfinished and when it failed. A failure leaves the record on
// its old file.
uint64_t finishBounce(State& s) {
    BounceJob* job = s.bounce_job;
    if (!job || job->done.load(std::memory_order_acquire) == 0) return 0;
    s.bounce_job = nullptr;
    // Copied out because letGo may free the job. `name` below also points into it, which is why
    // setSamplePath comes before letGo.
    const uint64_t written = job->written;
    if (written > 0) {
        const std::string_view name(job->stored);
        message_log::console(message_log::Level::Plain, fmt::format("{} {} frames to {}", bounced_text, written, name));
        setSamplePath(s, name);
    }
    letGo(job);
    return written;
}

// Runs the whole bounce on the calling thread. The worker's hold is dropped up front, so the letGo
// in finishBounce is the last one and frees the job.
uint64_t bounce(State& s) {
    if (!startBounce(s)) return 0;
    s.bounce_job->holders.fetch_sub(1, std::memory_order_relaxed);  // no worker takes part
    runBounce(s.bounce_job);
    return finishBounce(s);
}

namespace {

void abandonBounce(State& s, bool on_audio_thread) {
    if (!s.bounce_job) return;
    // Removed on the audio thread: the main thread lets go of it (the free stays off the
    // audio thread).
    if (!deferred_release::release(letGoBlock, s.bounce_job, on_audio_thread))
        message_log::ringWrite("warning: a bounce's record kept: the release queue is full");
    s.bounce_job = nullptr;
}

}  // namespace

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Sampler, definition, init);
    // The offset locates the record inside State, so the field table can be applied to a node's
    // state.
    registerNodeData<Data>(tables, NodeType::Sampler, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::sampler
