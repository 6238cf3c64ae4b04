#include "graph/nodes/samplers/granular.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <sleef.h>

#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
#include "graph/core/vector_math.h"
#include "graph/core/sample_drop.h"
#include "graph/core/sleef_avx.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/nodes/samplers/sample_playback.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/global_context.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace graph::nodes::samplers::granular {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Audio, 6, true, true),
    inputPort("Rec", 2.0f, SignalKind::Gate),
    inputPort("Freeze", 3.0f, SignalKind::Gate),
    outputPort("Out", 4.5f, SignalKind::Audio),
};

// In the order of their modulation inputs 3 to 12.
constexpr ParamDef params[] = {
    modulatedKnob("position", "Pos"),
    modulatedKnob("grain_size", "Size"),
    modulatedKnob("grain_density", "Dens"),
    modulatedKnob("pitch", "Pitch"),
    modulatedKnob("position_jitter", "Jitter"),
    modulatedKnob("spray", "Spray"),
    modulatedKnob("amplitude_jitter", "Amp"),
    modulatedKnob("pitch_jitter", "P.Jit"),
    modulatedKnob("octave_range", "Oct"),
    modulatedKnob("reverse_chance", "Rev"),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, sample_path, sample_path_len),
    JSON_TEXT(Data, display_name, display_name_len),
    NODE_PARAM(Data, grain_size),
    NODE_PARAM(Data, grain_density),
    NODE_PARAM(Data, position),
    NODE_PARAM(Data, position_jitter),
    NODE_PARAM(Data, pitch),
    NODE_PARAM(Data, pitch_jitter),
    NODE_PARAM(Data, spray),
    NODE_PARAM(Data, octave_range),
    NODE_PARAM(Data, reverse_chance),
    NODE_PARAM(Data, amplitude_jitter),
    JSON_FIELD(Data, region_start),
    JSON_FIELD(Data, region_end),
    JSON_FIELD(Data, tempo_sync),
    JSON_FIELD(Data, sync_division),
};

constexpr NodeDef definition{
    .name = "Granular",
    .description = "Granular synthesizer that creates textures from audio samples",
    .flags = node_flags::Audio | node_flags::Sampler,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 8.5f,
};

constexpr float two_pi = 6.28318530717958647692f;

// Every knob with its modulation input, in input order.
constexpr ModParam Data::*knob_params[] = {
    &Data::position,       &Data::grain_size,       &Data::grain_density, &Data::pitch,
    &Data::position_jitter, &Data::spray,           &Data::amplitude_jitter, &Data::pitch_jitter,
    &Data::octave_range,   &Data::reverse_chance,
};

void bindParameters(Data& data) {
    for (size_t k = 0; k < std::size(knob_params); ++k) bindModInput(data.*knob_params[k], input_position_mod + k);
}

// The modulation of `p` at `frame`: 0 while unmodulated. NaN passes through: the
// formulas below read it as no modulation.
inline float modAt(const ModParam& p, uint64_t frame) { return p.modulated ? p.modulation()[frame] : 0.0f; }

// set + scale x m, held in the range. A NaN cable reads as no modulation; an infinite
// one reaches the end of the range it points to.
inline float offsetBy(const ModParam& p, float set, float m, float scale) {
    if (m != m) return set;
    return std::clamp(set + scale * m, p.min, p.max);
}

// set x 2^m, the modulation counting in octaves. A NaN cable reads as no modulation; an
// infinite one, or one so large the product is not finite, as the range end it points
// to, so no grain length, rate or countdown is ever NaN or infinite.
inline float octavesBy(const ModParam& p, float set, float m) {
    if (m != m) return set;
    if (std::isinf(m)) return m > 0 ? p.max : p.min;
    const float v = set * std::exp2(m);
    return std::isfinite(v) ? v : p.max;
}

// The set values for the block, each held in its range (files may hold anything).
struct Settings {
    float size, density, position, jitter, pitch, pitch_jitter, spray, octaves, reverse, amp_jitter;
    float region_start, region_end;
};

Settings readSettings(const Data& d) {
    auto set = [](const ModParam& p) { return bounded(p.setValue(), p.min, p.max, p.default_value); };
    Settings s{set(d.grain_size),   set(d.grain_density), set(d.position),       set(d.position_jitter),
               set(d.pitch),        set(d.pitch_jitter),  set(d.spray),          set(d.octave_range),
               set(d.reverse_chance), set(d.amplitude_jitter), 0, 1};
    s.region_start = bounded(loadRelaxed(d.region_start), 0.0f, 1.0f, 0.0f);
    s.region_end = bounded(loadRelaxed(d.region_end), 0.0f, 1.0f, 1.0f);
    return s;
}

// Where a block's grains read from.
struct Source {
    const float* live = nullptr;              // a live buffer, else the sample
    const assets::Sample* sample = nullptr;
    uint64_t frames = 0;
    double ratio = 1;  // source frames per output frame at pitch 1
};

StereoValue readLive(const float* samples, uint64_t frames, double position) {
    const uint64_t i = uint64_t(std::max(position, 0.0));
    if (i >= frames) return {};
    const float fraction = float(position - double(i));
    const float* a = samples + 2 * i;
    const float* b = i + 1 < frames ? a + 2 : a;  // past the end the last frame repeats
    return {a[0] + (b[0] - a[0]) * fraction, a[1] + (b[1] - a[1]) * fraction};
}

void stopAllGrains(State& s) {
    for (int32_t& active : s.grains.active) active = 0;
}

// Starts or ends a recording. Ending one swaps the buffers: the take is played, the old
// playback buffer records next.
void flipRecorder(State& s) {
    LiveBuffer& rec = s.live[1 - s.playback];
    if (!s.recording) {
        s.recording = true;
        storeRelaxed(rec.frames, uint64_t(0));
        return;
    }
    s.recording = false;
    storeRelaxed(s.playback, uint8_t(1 - s.playback));
    storeRelaxed(s.live[1 - s.playback].frames, uint64_t(0));
    stopAllGrains(s);
    s.live_changed.store(1, std::memory_order_release);
}

void startGrain(State& s, const Settings& set, const Source& src, uint64_t f, float rate) {
    GrainBank& bank = s.grains;
    size_t n = 0;
    while (n < grain_count && bank.active[n]) ++n;
    if (n == grain_count) return;  // all 64 playing: this one is dropped
    const Data& d = s.data;
    const float pos = offsetBy(d.position, set.position, modAt(d.position, f), 0.1f);
    const float jitter = offsetBy(d.position_jitter, set.jitter, modAt(d.position_jitter, f), 1.0f);
    const float spray = offsetBy(d.spray, set.spray, modAt(d.spray, f), 1.0f);
    const float pitch_jitter = offsetBy(d.pitch_jitter, set.pitch_jitter, modAt(d.pitch_jitter, f), 1.0f);
    const float reverse = offsetBy(d.reverse_chance, set.reverse, modAt(d.reverse_chance, f), 1.0f);
    const float amp_jitter = offsetBy(d.amplitude_jitter, set.amp_jitter, modAt(d.amplitude_jitter, f), 1.0f);
    const float size = octavesBy(d.grain_size, set.size, modAt(d.grain_size, f));
    const float pitch = octavesBy(d.pitch, set.pitch, modAt(d.pitch, f));
    const float oct = offsetBy(d.octave_range, set.octaves, modAt(d.octave_range, f), d.octave_range.max);

    const float span = std::max(set.region_end - set.region_start, 0.01f);
    const float u1 = random::drawUnit();
    const float p = std::clamp(set.region_start + pos * span + jitter * (u1 - 0.5f) * span, 0.0f, 1.0f);
    const double start = double(p) * double(src.frames - 1);
    const int octaves = int(oct);
    int k = 0;
    if (octaves >= 1) {
        const float u2 = random::drawUnit();
        k = std::min(int(u2 * float(2 * octaves + 1)), 2 * octaves) - octaves;
    }
    const float u3 = random::drawUnit();
    const float step = std::fabs(pitch * std::exp2(float(k)) + pitch_jitter * (u3 - 0.5f));
    const double increment = double(step) * src.ratio;
    const bool reversed = random::drawUnit() < reverse;
    Grain g;
    g.amplitude = 1.0f - amp_jitter * random::drawUnit();
    g.pan = spray * (random::drawUnit() - 0.5f);
    g.gain_left = std::sqrt((1.0f - g.pan) * 0.5f);
    g.gain_right = std::sqrt((1.0f + g.pan) * 0.5f);
    float length = rate / 1000.0f * size;
    if (!std::isfinite(length)) length = rate / 1000.0f * d.grain_size.max;
    g.length = length;
    g.age = 0;
    g.position = reversed ? std::min(start + double(length) * increment, double(src.frames - 1)) : start;
    g.increment = reversed ? -increment : increment;
    g.active = true;
    bank.set(n, g);
}

// --- The grains in lanes -------------------------------------------------------------

// Where a block's grains read: frames straight from memory where they are flat and their
// indices fit the lanes' 32-bit integers, through the reader or the live buffer's rule
// elsewhere.
struct ReadSource {
    const SampleReader* reader = nullptr;  // the sample's, when it is the source
    const float* live = nullptr;           // the live buffer, when it is the source
    uint64_t live_frames = 0;
    const float* data = nullptr;
    int32_t channels = 0;
    int32_t flat_frames = 0;  // a frame i with i + 1 below it is read from `data`
    double end = 0;           // a grain at or past it has left the source
    bool stereo = false;      // channels 0 and 1 differ
    bool silent = false;      // a file without channels: every grain reads 0
};

ReadSource readSource(const Source& src, const SampleReader* reader) {
    ReadSource r{.reader = reader, .end = double(src.frames)};
    if (src.live) {
        r.live = src.live;
        r.live_frames = src.frames;
        r.stereo = true;
        // Two values a frame; the indices stay below 2^31 (the buffer's length).
        r.data = src.live;
        r.channels = 2;
        r.flat_frames = int32_t(std::min<uint64_t>(src.frames, live_frames));
        return r;
    }
    const assets::Sample& sample = *src.sample;
    r.silent = !reader->hasChannels();
    r.stereo = sample.channels > 1;
    if (sample.chunked || !sample.data || sample.channels == 0) return r;
    const uint64_t flat = std::min<uint64_t>(sample.frameCount(), sample.value_count / sample.channels);
    // Every index a lane forms, the next frame's right channel included, stays below 2^31.
    if ((flat + 1) * uint64_t(sample.channels) >= uint64_t(INT32_MAX)) return r;
    r.data = sample.data;
    r.channels = int32_t(sample.channels);
    r.flat_frames = int32_t(flat);
    return r;
}

// Vectors cross no call but GCC reports the ABI note at the end of the file, so it is
// silenced for the whole file.
#pragma GCC diagnostic ignored "-Wpsabi"

inline constexpr size_t lane_count = 8;
// Frames whose sums are kept in lanes at a time (two arrays of this many vectors).
inline constexpr uint64_t run_frames = 64;
static_assert(grain_count % lane_count == 0 && run_frames % lane_count == 0);

using V = lanes::FloatLanes<int(lane_count)>;
using I = lanes::IndexLanes<int(lane_count)>;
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
#define GRANULAR_LANES plain_lanes
#define GRANULAR_AVX2 0
#include "graph/nodes/samplers/granular_lanes.inc"
#undef GRANULAR_LANES
#undef GRANULAR_AVX2
#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
#define GRANULAR_LANES avx2_lanes
#define GRANULAR_AVX2 1
#include "graph/nodes/samplers/granular_lanes.inc"
#undef GRANULAR_LANES
#undef GRANULAR_AVX2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

using RenderFn = void (*)(GrainBank&, const ReadSource&, uint64_t, uint64_t, float*, float*);

template <RenderFn Render>
void processWith(Node& node);

LaneVariant lane_variant_list[2];
size_t lane_variant_count = 0;

bool detectVariants() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        lane_variant_list[lane_variant_count++] = {"avx2 x8", int(lane_count), processWith<avx2_lanes::render>};
#endif
    lane_variant_list[lane_variant_count++] = {"plain x8", int(lane_count), processWith<plain_lanes::render>};
    return true;
}

const bool lane_variants_ready = detectVariants();

}  // namespace

double divisionBeats(int32_t index) {
    return index >= 0 && size_t(index) < std::size(division_beats) ? division_beats[index] : fallback_division_beats;
}

// --- Processing -------------------------------------------------------------------

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    // Reserved with the id and cleared on the main thread; never allocated here.
    const LongBuffer first = pool.takeLongBuffer(live_samples);
    if (first.empty()) return std::unexpected(Error::OutOfBuffers);
    const LongBuffer second = pool.takeLongBuffer(live_samples);
    if (second.empty()) {
        pool.freeLongBuffer(first);
        return std::unexpected(Error::OutOfBuffers);
    }
    auto state = allocateState<State>(arena);
    if (!state) {
        pool.freeLongBuffer(first);
        pool.freeLongBuffer(second);
        return std::unexpected(state.error());
    }
    State& s = **state;
    s.data = defaultRecord<Data>();
    bindParameters(s.data);
    s.live[0] = {first.samples, live_samples, 0};
    s.live[1] = {second.samples, live_samples, 0};
    s.waveform_view.markers[0] = &s.data.region_start;
    s.waveform_view.markers[1] = &s.data.region_end;
    s.waveform_view.name = s.data.display_name;
    s.waveform_view.name_len = &s.data.display_name_len;
    node.state = &s;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Granular);
    node.flags = 0;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    s.sample_slot.deinit(node.pool->onAudioThread());
    s.shown_sample = nullptr;
    for (LiveBuffer& b : s.live) {
        node.pool->freeLongBuffer(LongBuffer{b.samples, b.capacity});
        b = LiveBuffer{};
    }
}

namespace {

template <RenderFn Render>
void processWith(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    for (ModParam Data::*p : knob_params) (d.*p).check(node);
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    std::memset(out.left, 0, frames * sizeof(float));
    std::memset(out.right, 0, frames * sizeof(float));

    const assets::Sample* sample = s.sample_slot.take();
    if (sample != s.playing_sample) {
        s.playing_sample = sample;
        stopAllGrains(s);
    }

    const Port& rec_port = node.inputs[input_rec];
    const bool gate = rec_port.connection_count > 0 && (pool.gate(rec_port.buffer_index)[0] & 1) != 0;
    if (gate && !s.rec_gate_was_high) flipRecorder(s);
    s.rec_gate_was_high = gate;
    const bool toggle = loadRelaxed(s.rec_toggle);
    if (toggle != s.rec_toggle_seen) {
        flipRecorder(s);
        s.rec_toggle_seen = toggle;
    }

    const float engine_rate = sampleRate();
    const Port& in_port = node.inputs[input_in];
    const bool in_connected = in_port.connection_count > 0;
    Source src;
    const LiveBuffer& playing = s.live[s.playback];
    if (in_connected && playing.frames > 0) {
        src.live = playing.samples;
        src.frames = playing.frames;
    } else if (sample) {
        src.sample = sample;
        src.frames = sample->frameCount();
        src.ratio = engine_rate > 0 ? double(sample->rate()) / double(engine_rate) : 1.0;
    }

    // What the knobs show while modulated: the effective value at frame 0.
    const Settings set = readSettings(d);
    if (frames > 0) {
        const float shown[] = {
            offsetBy(d.position, set.position, modAt(d.position, 0), 0.1f),
            octavesBy(d.grain_size, set.size, modAt(d.grain_size, 0)),
            octavesBy(d.grain_density, set.density, modAt(d.grain_density, 0)),
            octavesBy(d.pitch, set.pitch, modAt(d.pitch, 0)),
            offsetBy(d.position_jitter, set.jitter, modAt(d.position_jitter, 0), 1.0f),
            offsetBy(d.spray, set.spray, modAt(d.spray, 0), 1.0f),
            offsetBy(d.amplitude_jitter, set.amp_jitter, modAt(d.amplitude_jitter, 0), 1.0f),
            offsetBy(d.pitch_jitter, set.pitch_jitter, modAt(d.pitch_jitter, 0), 1.0f),
            offsetBy(d.octave_range, set.octaves, modAt(d.octave_range, 0), d.octave_range.max),
            offsetBy(d.reverse_chance, set.reverse, modAt(d.reverse_chance, 0), 1.0f),
        };
        for (size_t k = 0; k < std::size(knob_params); ++k) {
            ModParam& p = d.*knob_params[k];
            if (p.modulated) storeRelaxed(p.display, shown[k]);
        }
    }

    if (src.frames > 0 || s.recording) {
        const AudioBuffer in = pool.audio(in_port.buffer_index);
        const Port& freeze_port = node.inputs[input_freeze];
        const uint8_t* freeze = freeze_port.connection_count > 0 ? pool.gate(freeze_port.buffer_index) : nullptr;
        const bool synced = loadRelaxed(d.tempo_sync);
        const double step = divisionBeats(loadRelaxed(d.sync_division));
        const double beat0 = global_context::beat_position.load(std::memory_order_relaxed);
        const double beats_per_frame = global_context::beats_per_frame.load(std::memory_order_relaxed);
        const float tick_seconds = engine_rate > 0 ? 1.0f / engine_rate : 0.0f;
        std::optional<SampleReader> reader;
        if (src.sample) reader.emplace(*src.sample);

        // The recording first: it reads only In. A recording that fills its buffer stops at
        // the frame it filled up, which the grains then reach in order.
        uint64_t recorder_full_at = frames;
        if (s.recording) {
            LiveBuffer& rec = s.live[1 - s.playback];
            uint64_t count = rec.frames;
            for (uint64_t f = 0; f < frames && count < live_frames; ++f) {
                storeRelaxed(rec.samples[2 * count], in_connected ? in.left[f] : 0.0f);
                storeRelaxed(rec.samples[2 * count + 1], in_connected ? in.right[f] : 0.0f);
                ++count;
                if (count == live_frames) recorder_full_at = f;
            }
            storeRelaxed(rec.frames, count);
        }

        // The grains play in runs of frames between two starts: a grain starts only after
        // the frames before it have rendered, as their grains' ends free its slot.
        const ReadSource read = src.frames > 0 ? readSource(src, reader ? &*reader : nullptr) : ReadSource{};
        uint64_t rendered = 0;
        float density_mod = std::numeric_limits<float>::quiet_NaN();
        float density = 0;
        for (uint64_t f = 0; f < frames; ++f) {
            if (f == recorder_full_at) {
                if (src.frames > 0) Render(s.grains, read, rendered, f, out.left, out.right);
                rendered = f;
                flipRecorder(s);
            }
            if (src.frames == 0) continue;
            if (freeze && (freeze[f] & 1)) continue;
            bool due = false;
            if (synced) {
                const uint64_t tick = clock::gridStep((beat0 + beats_per_frame * double(f)) / step);
                if (tick != s.last_tick) {
                    s.last_tick = tick;
                    due = true;
                }
            } else {
                s.countdown -= tick_seconds;
                // The rate of the frame's Dens cable; a cable holding one value reuses it.
                const float m = modAt(d.grain_density, f);
                if (!(m == density_mod)) {
                    density = octavesBy(d.grain_density, set.density, m);
                    density_mod = m;
                }
                if (s.countdown <= 0.0f && density > 0.0f) {
                    s.countdown = 1.0f / density;
                    due = true;
                }
            }
            if (due) {
                Render(s.grains, read, rendered, f, out.left, out.right);
                rendered = f;
                startGrain(s, set, src, f, engine_rate);
            }
        }
        if (src.frames > 0) Render(s.grains, read, rendered, frames, out.left, out.right);
    }

    // The play markers the face shows.
    const uint64_t total = in_connected && s.live[s.playback].frames > 0 ? s.live[s.playback].frames
                           : sample                                     ? sample->frameCount()
                                                                        : 0;
    uint64_t count = 0;
    if (total > 0) {
        for (size_t n = 0; n < grain_count; ++n) {
            if (s.grains.active[n])
                storeRelaxed(s.shown_positions[count++], float(s.grains.position[n] / double(total)));
        }
    }
    storeRelaxed(s.shown_total, total);
    storeRelaxed(s.shown_count, count);
}

}  // namespace

GrainBank::GrainBank() { std::fill(std::begin(increment), std::end(increment), 1.0); }

Grain GrainBank::operator[](size_t n) const {
    return {.position = position[n],
            .age = age[n],
            .length = length[n],
            .increment = increment[n],
            .amplitude = amplitude[n],
            .pan = pan[n],
            .gain_left = gain_left[n],
            .gain_right = gain_right[n],
            .active = active[n] != 0};
}

void GrainBank::set(size_t n, const Grain& g) {
    position[n] = g.position;
    age[n] = g.age;
    length[n] = g.length;
    increment[n] = g.increment;
    amplitude[n] = g.amplitude;
    pan[n] = g.pan;
    gain_left[n] = g.gain_left;
    gain_right[n] = g.gain_right;
    active[n] = g.active ? -1 : 0;
}

void process(Node& node) { lane_variant_list[0].process(node); }

std::span<const LaneVariant> laneVariants() { return {lane_variant_list, lane_variant_count}; }

// --- Main thread ------------------------------------------------------------------

namespace {

// The overview of the playback buffer: up to 64 bins of the largest left value.
void showLiveBuffer(State& s) {
    const LiveBuffer& b = s.live[loadRelaxed(s.playback)];
    const uint64_t frames = loadRelaxed(b.frames);
    if (frames == 0) return;
    const uint64_t bins = std::min<uint64_t>(frames, assets::overview_peaks);
    const double per_bin = double(frames) / double(bins);
    for (uint64_t bin = 0; bin < bins; ++bin) {
        const uint64_t first = uint64_t(per_bin * double(bin));
        const uint64_t last = std::min(uint64_t(per_bin * double(bin + 1)), frames);
        float peak = 0;
        for (uint64_t i = first; i < last; ++i) peak = std::max(peak, std::fabs(loadRelaxed(b.samples[2 * i])));
        s.waveform_view.peaks[bin] = std::min(peak, 1.0f);
    }
    s.waveform_view.peak_count = bins;
    s.data.display_name_len = copyText(s.data.display_name, sizeof s.data.display_name, live_name);
    s.waveform_view.drag_path_len = 0;
}

}  // namespace

SampleFile sampleFile(State& s) { return SampleFile::of(s.data, s.waveform_view, s.sample_slot); }

void setSamplePath(State& s, std::string_view path) {
    if (setSampleFile(sampleFile(s), path)) s.shown_sample = nullptr;
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) { setSamplePath(node.data<State>(), path); }

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    s.waveform_view.markers[0] = &s.data.region_start;
    s.waveform_view.markers[1] = &s.data.region_end;
    s.waveform_view.name = s.data.display_name;
    s.waveform_view.name_len = &s.data.display_name_len;
    s.shown_sample = nullptr;
    if (!reloadSampleFile(sampleFile(s))) {
        s.waveform_view.peak_count = 0;
        s.waveform_view.drag_path_len = 0;
    }
}

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    if (const assets::Sample* sample = s.sample_slot.poll()) {
        assets::overviewFromPeaks(sample->peaks, s.waveform_view.peaks);
        s.waveform_view.peak_count = assets::overview_peaks;
        s.shown_sample = sample;
    }
    s.waveform_view.load_failed = s.sample_slot.failed;
    if (s.live_changed.exchange(0, std::memory_order_acquire) != 0) showLiveBuffer(s);
    const uint64_t count = std::min<uint64_t>(loadRelaxed(s.shown_count), grain_count);
    for (uint64_t i = 0; i < count; ++i) s.waveform_view.play_markers[i] = loadRelaxed(s.shown_positions[i]);
    s.waveform_view.play_marker_count = loadRelaxed(s.shown_total) > 0 ? count : 0;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Granular, definition, init);
    registerNodeData<Data>(tables, NodeType::Granular, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::samplers::granular
