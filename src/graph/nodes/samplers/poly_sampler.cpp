#include "graph/nodes/samplers/poly_sampler.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
#include "graph/core/sample_drop.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace graph::nodes::samplers::poly_sampler {

namespace {

namespace sv = oscillators::synth_voices;

constexpr PortDef ports[] = {
    inputPort("Notes", 6.5f, SignalKind::Note),
    outputPort("Out", 6.5f, SignalKind::Audio),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, sample_path, sample_path_len),
    JSON_TEXT(Data, display_name, display_name_len),
    NODE_PARAM(Data, start_point),
    NODE_PARAM(Data, end_point),
    NODE_PARAM(Data, loop_start),
    NODE_PARAM(Data, loop_end),
    NODE_PARAM(Data, loop_crossfade),
    JSON_ENUM(Data, loop_mode, loop_mode_options),
    NODE_PARAM(Data, root_note),
    NODE_PARAM(Data, amp_attack),
    NODE_PARAM(Data, amp_decay),
    NODE_PARAM(Data, amp_sustain),
    NODE_PARAM(Data, amp_release),
    NODE_PARAM(Data, master_vol),
};

constexpr NodeDef definition{
    .name = "Sampler Synth",
    .description = "Polyphonic sample playback with pitch resampling and per-voice ADSR",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Sampler | node_flags::Instrument,
    .ports = ports,
    .width = 15,
    .height = 17,
};

// Points the display at the record; everything else of it starts empty.
void resetView(State& s) {
    s.waveform_view = assets::WaveformView{};
    s.waveform_view.markers[0] = &s.data.start_point.value;
    s.waveform_view.markers[1] = &s.data.end_point.value;
    s.waveform_view.markers[2] = &s.data.loop_start.value;
    s.waveform_view.markers[3] = &s.data.loop_end.value;
    s.waveform_view.name = s.data.display_name;
    s.waveform_view.name_len = &s.data.display_name_len;
}

// Every voice idle, every slot free, the counter back at 0. Audio thread.
void silence(State& s) {
    s.voices = VoiceBank{};
    for (VoiceSlot& slot : s.slots) slot = VoiceSlot{};
    s.age_counter = 0;
}

// A region point as a frame of a file of `frames` frames: the stored fraction held in
// 0..1 (files keep values as saved; a point outside the file would read before it).
double snappedPoint(const assets::Sample& sample, uint64_t frames, const ModParam& point, float fallback) {
    const float fraction = bounded(point.setValue(), 0.0f, 1.0f, fallback);
    return snapToZeroCrossing(sample, frames, double(fraction * float(frames)));
}

// Takes a slot for the note and starts its voice; returns the slot.
size_t noteOn(State& s, const assets::Sample& sample, const NoteEvent& event) {
    const size_t i = sv::startNote(s.slots, s.age_counter, event.pitch, event.velocity, event.channel);
    const Data& d = s.data;
    const uint64_t frames = sample.frameCount();
    Voice v;  // a sounding voice is taken over without a fade
    v.region_start = snappedPoint(sample, frames, d.start_point, 0.0f);
    v.region_end = snappedPoint(sample, frames, d.end_point, 1.0f);
    v.loop_begin = snappedPoint(sample, frames, d.loop_start, 0.0f);
    v.loop_end = snappedPoint(sample, frames, d.loop_end, 1.0f);
    v.position = v.region_start;
    sv::startEnvelope(v.envelope);
    s.voices.set(i, v);
    return i;
}

// The note-off step on slot `i` (also what an unplugged Notes cable does to held notes).
void releaseSlot(State& s, size_t i) {
    s.slots[i].released = 1;
    Voice v = s.voices[i];
    if (v.envelope.stage != uint8_t(sv::EnvelopeStage::idle)) sv::releaseEnvelope(v.envelope);
    v.released = true;
    s.voices.set(i, v);
}

void noteOff(State& s, uint8_t pitch) {
    if (const auto i = sv::noteOffSlot(s.slots, pitch)) releaseSlot(s, *i);
}

struct FrameSettings {
    // Each slot's step in source frames per engine frame at its note: worked out once for
    // the block (the root and the rate hold for it) and at each note-on.
    float steps[voice_count];
    sv::LinearAdsr envelope;
    float root;
    float crossfade;  // X: the crossfade asked for, in source frames
    float rate;       // file frames per engine frame at the root note
    float dt;
    LoopMode mode;
};

// Source frames per engine frame for a note: 2^((note - root) / 12) x the rates' ratio.
float noteStep(const FrameSettings& p, uint8_t note) { return std::exp2((float(note) - p.root) / 12.0f) * p.rate; }

// The crossfade of a voice's seam in source frames: X, at most half its loop; none
// without a loop.
double crossfadeFrames(const FrameSettings& p, double loop_begin, double loop_end) {
    const double loop_length = loop_end - loop_begin;
    return loop_length > 0 && p.crossfade > 0 ? std::min(double(p.crossfade), 0.5 * loop_length) : 0.0;
}

// The main head's move of one frame of a voice with `step` and seam crossfade `fade`:
// on by the step, wrapping, bouncing or releasing as the mode says; a wrap or a bounce
// starts the old head fading out from where the main head was. Audio thread.
void advance(Voice& v, LoopMode mode, float step, double fade) {
    const double loop_length = v.loop_end - v.loop_begin;
    const double old = v.position;
    const auto beginCrossfade = [&](float direction) {
        if (fade <= 0) return;
        v.crossfade_position = old;
        v.crossfade_gain = 1;
        v.crossfade_direction = direction;
    };
    switch (mode) {
        case LoopMode::Forward:
            v.position += step;
            if (!v.released && loop_length > 0 && v.position >= v.loop_end) {
                beginCrossfade(1);
                v.position = v.loop_begin + std::fmod(v.position - v.loop_end, loop_length);
            }
            break;
        case LoopMode::PingPong:
            if (v.released || loop_length <= 0) {
                v.position += step;
            } else if (!v.forward) {
                v.position -= step;
                if (v.position < v.loop_begin) {
                    beginCrossfade(-1);
                    v.position = v.loop_begin + (v.loop_begin - v.position);
                    v.forward = true;
                }
            } else {
                v.position += step;
                if (v.position >= v.loop_end) {
                    beginCrossfade(1);
                    v.position = v.loop_end - (v.position - v.loop_end);
                    v.forward = false;
                }
            }
            if (!v.released && loop_length > 0) foldBackAndForth(v.position, v.forward, v.loop_begin, v.loop_end);
            break;
        default:
            v.position += step;
            if (v.position >= v.region_end && !v.released) {
                // The note ends by itself: the slot stays unreleased for a later note-off.
                v.released = true;
                sv::releaseEnvelope(v.envelope);
            }
            break;
    }
}

// What each lane holds fixed between the events of a block: its slot's activity and
// velocity, its step, the main head's signed step and the window it may move in without
// anything happening (a seam, a bounce or the region's end lie outside it), the fading
// head's step and the crossfade's fall per frame.
struct alignas(64) LaneSettings {
    alignas(64) double main_step[voice_count];
    alignas(64) double crossfade_step[voice_count];
    alignas(64) double low[voice_count];   // a main head below it has something to do
    alignas(64) double high[voice_count];  // at or above it, likewise
    alignas(32) float fall[voice_count];   // step / fade, the crossfade's fall per frame
    alignas(32) float velocity[voice_count];
    alignas(32) int32_t active[voice_count];  // -1 while the slot is active
    alignas(32) int32_t fading[voice_count];  // -1 where the seam has a crossfade
};

// Lane n's settings from its voice, its slot and the block's settings.
void settleLane(const State& s, const FrameSettings& p, size_t n, LaneSettings& c) {
    const VoiceBank& b = s.voices;
    const float step = p.steps[n];
    const double fade = crossfadeFrames(p, b.loop_begin[n], b.loop_end[n]);
    const bool released = b.released[n] != 0;
    const bool looping = b.loop_end[n] - b.loop_begin[n] > 0 && !released;
    constexpr double far = HUGE_VAL;
    c.main_step[n] = step;
    c.low[n] = -far;
    c.high[n] = far;
    switch (p.mode) {
        case LoopMode::Forward:
            if (looping) c.high[n] = b.loop_end[n];
            break;
        case LoopMode::PingPong:
            if (looping) {
                if (!b.forward[n]) c.main_step[n] = -double(step);
                c.low[n] = b.loop_begin[n];
                c.high[n] = b.loop_end[n];
            }
            break;
        default:
            if (!released) c.high[n] = b.region_end[n];
            break;
    }
    c.crossfade_step[n] = double(step * b.crossfade_direction[n]);
    c.fall[n] = fade > 0 ? float(double(step) / fade) : 0.0f;
    c.fading[n] = fade > 0 ? -1 : 0;
    c.velocity[n] = s.slots[n].velocity;
    c.active[n] = s.slots[n].active ? -1 : 0;
}

void settleLanes(const State& s, const FrameSettings& p, LaneSettings& c) {
    for (size_t n = 0; n < voice_count; ++n) settleLane(s, p, n, c);
}

// Where the heads read: the file's values straight from memory where its frames are
// flat and their indices fit the lanes' 32-bit integers, through the reader elsewhere.
struct ReadSource {
    const SampleReader* reader;
    const float* data = nullptr;
    int32_t channels = 0;
    int32_t right = 0;        // the channel heard on the right
    int32_t flat_frames = 0;  // a frame i with i + 1 below it is read from `data`
};

ReadSource readSource(const assets::Sample& sample, const SampleReader& reader) {
    ReadSource r{.reader = &reader};
    if (sample.chunked || !sample.data || sample.channels == 0) return r;
    const uint64_t flat = std::min<uint64_t>(sample.frameCount(), sample.value_count / sample.channels);
    // Every index a lane forms, the next frame's right channel included, stays below 2^31.
    if ((flat + 1) * uint64_t(sample.channels) >= uint64_t(INT32_MAX)) return r;
    r.data = sample.data;
    r.channels = int32_t(sample.channels);
    r.right = sample.channels > 1 ? 1 : 0;
    r.flat_frames = int32_t(flat);
    return r;
}

// --- The voices in lanes -------------------------------------------------------------

// Vectors cross no call but GCC reports the ABI note at the end of the file, so it is
// silenced for the whole file.
#pragma GCC diagnostic ignored "-Wpsabi"

using V = lanes::FloatLanes<voice_count>;
using I = lanes::IndexLanes<voice_count>;
using V4 = float __attribute__((vector_size(4 * sizeof(float))));
using I4 = int32_t __attribute__((vector_size(4 * sizeof(int32_t))));
using D4 = double __attribute__((vector_size(4 * sizeof(double))));
using L4 = int64_t __attribute__((vector_size(4 * sizeof(int64_t))));

// Eight positions in double as two vectors of four (the compilers build an eight-double
// vector's comparisons lane by lane on AVX2).
struct D {
    D4 lo, hi;
};

// The loop for every x86-64 processor, and where they run, the loop built for AVX2 with
// its gathers.
#define POLY_SAMPLER_LANES plain_lanes
#define POLY_SAMPLER_GATHER 0
#include "graph/nodes/samplers/poly_sampler_lanes.inc"
#undef POLY_SAMPLER_LANES
#undef POLY_SAMPLER_GATHER
#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#define POLY_SAMPLER_LANES avx2_lanes
#define POLY_SAMPLER_GATHER 1
#include "graph/nodes/samplers/poly_sampler_lanes.inc"
#undef POLY_SAMPLER_LANES
#undef POLY_SAMPLER_GATHER
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

using FramesFn = void (*)(State&, const FrameSettings&, LaneSettings&, const ReadSource&, uint64_t, uint64_t, float,
                          float*, float*);

// One block of the node with the voice loop `Frames`. Audio thread.
template <FramesFn Frames>
void processWith(Node& node) {
    State& s = node.data<State>();
    const Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    // A new sample, or none: every note stops at once, without a release.
    const assets::Sample* sample = s.sample_slot.take();
    if (sample != s.playing_sample) {
        s.playing_sample = sample;
        silence(s);
    }

    sv::NoteEvents events = sv::openNoteInput(node, input_notes, s.slots, s.notes_connected,
                                              [&](size_t i) { releaseSlot(s, i); });

    // The settings are read once for the block: the knobs move them between blocks.
    const float engine_rate = sampleRate();
    FrameSettings p{
        .envelope = {std::max(d.amp_attack.setValue(), sv::min_stage_seconds),
                     std::max(d.amp_decay.setValue(), sv::min_stage_seconds), d.amp_sustain.setValue(),
                     std::max(d.amp_release.setValue(), sv::min_stage_seconds)},
        .root = d.root_note.setValue(),
        .crossfade = bounded(d.loop_crossfade.setValue(), 0.0f, 1.0f, 0.0f) * max_crossfade_frames,
        .rate = 1.0f,
        .dt = engine_rate > 0 ? 1.0f / engine_rate : 0.0f,
        .mode = loadRelaxed(d.loop_mode),
    };
    if (sample && engine_rate > 0) p.rate = float(double(sample->rate()) / double(engine_rate));
    for (size_t i = 0; i < voice_count; ++i) p.steps[i] = noteStep(p, s.slots[i].pitch);
    const float volume = d.master_vol.setValue();

    if (!sample) {
        for (uint64_t f = 0; f < frames; ++f) {
            events.applyUpTo(f, [&](const NoteEvent& event) {
                if ((event.kind & 1) == note_off) noteOff(s, event.pitch);
            });
            out.left[f] = volume * 0.0f;
            out.right[f] = volume * 0.0f;
        }
        return;
    }

    // The frames between two events run in lanes; an event's frame starts the next run.
    const SampleReader reader(*sample);
    const ReadSource source = readSource(*sample, reader);
    LaneSettings settings;
    settleLanes(s, p, settings);
    for (uint64_t f = 0; f < frames;) {
        if (events.due(f)) {
            events.applyUpTo(f, [&](const NoteEvent& event) {
                if ((event.kind & 1) == note_off) {
                    noteOff(s, event.pitch);
                } else {
                    const size_t i = noteOn(s, *sample, event);
                    p.steps[i] = noteStep(p, s.slots[i].pitch);
                }
            });
            settleLanes(s, p, settings);
        }
        uint64_t next = f + 1;
        while (next < frames && !events.due(next)) ++next;
        Frames(s, p, settings, source, f, next, volume, out.left, out.right);
        f = next;
    }
}

sv::LaneVariants detectVariants() {
    sv::LaneVariants v;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        v.list[v.count++] = {"avx2 x8", int(voice_count), processWith<avx2_lanes::frames>};
#endif
    v.list[v.count++] = {"plain x8", int(voice_count), processWith<plain_lanes::frames>};
    return v;
}

const sv::LaneVariants lane_variants = detectVariants();

}  // namespace

// --- Processing -------------------------------------------------------------------

Voice VoiceBank::operator[](size_t n) const {
    Voice v;
    v.position = position[n];
    v.region_start = region_start[n];
    v.region_end = region_end[n];
    v.loop_begin = loop_begin[n];
    v.loop_end = loop_end[n];
    v.crossfade_position = crossfade_position[n];
    v.envelope = {.level = level[n], .time = time[n], .release_level = release_level[n], .stage = uint8_t(stage[n])};
    v.crossfade_gain = crossfade_gain[n];
    v.crossfade_direction = crossfade_direction[n];
    v.forward = forward[n] != 0;
    v.released = released[n] != 0;
    return v;
}

void VoiceBank::set(size_t n, const Voice& v) {
    position[n] = v.position;
    region_start[n] = v.region_start;
    region_end[n] = v.region_end;
    loop_begin[n] = v.loop_begin;
    loop_end[n] = v.loop_end;
    crossfade_position[n] = v.crossfade_position;
    level[n] = v.envelope.level;
    time[n] = v.envelope.time;
    release_level[n] = v.envelope.release_level;
    stage[n] = v.envelope.stage;
    crossfade_gain[n] = v.crossfade_gain;
    crossfade_direction[n] = v.crossfade_direction;
    forward[n] = v.forward ? -1 : 0;
    released[n] = v.released ? -1 : 0;
}

std::span<const sv::LaneVariant> laneVariants() { return lane_variants.all(); }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    s.data = defaultRecord<Data>();
    resetView(s);
    node.state = &s;
    node.process = process;
    node.onPause = onPause;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PolySampler);
    node.flags = 0;
    return node;
}

void deinit(Node& node) { node.data<State>().sample_slot.deinit(node.pool->onAudioThread()); }

void onPause(Node& node) { silence(node.data<State>()); }

void process(Node& node) { lane_variants.list[0].process(node); }

// --- Main thread ------------------------------------------------------------------

SampleFile sampleFile(State& s) { return SampleFile::of(s.data, s.waveform_view, s.sample_slot); }

void setSamplePath(State& s, std::string_view path) {
    Data& data = s.data;
    if (!setSampleFile(sampleFile(s), path)) return;
    storeRelaxed(data.start_point.value, 0.0f);
    storeRelaxed(data.end_point.value, 1.0f);
    storeRelaxed(data.loop_start.value, 0.0f);
    storeRelaxed(data.loop_end.value, 1.0f);
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) { setSamplePath(node.data<State>(), path); }

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    resetView(s);
    reloadSampleFile(sampleFile(s));
}

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    if (const assets::Sample* sample = s.sample_slot.poll()) {
        assets::overviewFromPeaks(sample->peaks, s.waveform_view.peaks);
        s.waveform_view.peak_count = assets::overview_peaks;
    }
    s.waveform_view.load_failed = s.sample_slot.failed;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PolySampler, definition, init);
    registerNodeData<Data>(tables, NodeType::PolySampler, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::poly_sampler
