#include "graph/nodes/oscillators/fm_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include <sleef.h>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
#include "graph/core/sleef_avx.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"

namespace graph::nodes::oscillators::fm_synth {

namespace {

namespace sv = synth_voices;
using envelopes::EnvelopeStage;
using envelopes::shapeProgress;

constexpr PortDef ports[] = {
    inputPort("Notes", 0.5f, SignalKind::Note),
    outputPort("Out", 0.5f, SignalKind::Audio),
};

constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};
constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// Operator rows of the definition table; y0 is the operator's top row on the panel.
constexpr ParamDef ratioDef(std::string_view key, float y0) {
    return {.key = key, .kind = ParamDefKind::Knob, .payload = {.snap_step = 0.25f, .show_value = true},
            .placed = true, .label = "Ratio", .rect = ParamRect{6, y0, 2, 2.5f}};
}
constexpr ParamDef levelDef(std::string_view key, float y0) {
    return {.key = key, .kind = ParamDefKind::Knob, .placed = true, .label = "Level",
            .rect = ParamRect{8, y0, 2, 2.5f}, .mod_input = control_mod};
}
constexpr ParamDef fineDef(std::string_view key, float y0) {
    return {.key = key, .kind = ParamDefKind::Knob, .payload = {.centered = true}, .placed = true, .label = "Fine",
            .rect = ParamRect{10, y0, 2, 2.5f}};
}
constexpr ParamDef fieldDef(std::string_view key, std::string_view label, float x, float y0) {
    return {.key = key, .kind = ParamDefKind::FloatField,
            .payload = {.compact = true, .min = 0, .max = 1, .default_value = 0, .drag_scale = 10, .skew = 1},
            .placed = true, .label = label, .rect = ParamRect{x, y0 + 2.5f, 3, 1}};
}
// Envelope rows: their widgets are built by the panel, so they carry no rectangle.
constexpr ParamDef envelopeDef(std::string_view key, std::string_view label, bool modulated) {
    ParamDef def{.key = key, .kind = ParamDefKind::FloatField, .label = label};
    if (modulated) def.mod_input = control_mod;
    return def;
}

#define FM_OPERATOR_DEFS(n, y0)                                                                         \
    ratioDef("op" #n "_ratio", y0), levelDef("op" #n "_level", y0), fineDef("op" #n "_fine", y0),        \
        fieldDef("op" #n "_phase", "Phase", 6, y0), fieldDef("op" #n "_feedback", "Feedback", 9, y0),    \
        envelopeDef("op" #n "_attack", "A", true), envelopeDef("op" #n "_decay", "D", true),             \
        envelopeDef("op" #n "_sustain", "S", true), envelopeDef("op" #n "_release", "R", true),          \
        envelopeDef("op" #n "_atk_curve", "A Crv", false), envelopeDef("op" #n "_dec_curve", "D Crv", false), \
        envelopeDef("op" #n "_rel_curve", "R Crv", false)

constexpr ParamDef params[] = {
    {.key = "algorithm", .kind = ParamDefKind::Select, .payload = {.options = algorithm_options}, .placed = true,
     .rect = ParamRect{0, 0, 4, 1}, .mod_input = integer_mod},
    {.key = "glide", .kind = ParamDefKind::FloatField,
     .payload = {.min = 0, .max = 2, .default_value = 0, .drag_scale = 10, .skew = 2}, .placed = true,
     .label = "Glide", .rect = ParamRect{4, 0, 3, 1}},
    {.key = "fm_depth", .kind = ParamDefKind::FloatField,
     .payload = {.min = 0, .max = 2, .default_value = 1, .drag_scale = 10, .skew = 1}, .placed = true, .label = "FM",
     .rect = ParamRect{7, 0, 2.5f, 1}, .mod_input = control_mod},
    {.key = "master_vol", .kind = ParamDefKind::FloatField,
     .payload = {.min = 0, .max = 1, .default_value = 0.5f, .drag_scale = 10, .skew = 1}, .placed = true,
     .label = "Vol", .rect = ParamRect{9.5f, 0, 2.5f, 1}, .mod_input = control_mod},
    FM_OPERATOR_DEFS(1, 1.0f),
    FM_OPERATOR_DEFS(2, 4.5f),
    FM_OPERATOR_DEFS(3, 8.0f),
};
#undef FM_OPERATOR_DEFS
static_assert(std::size(params) == 40);

// The record's fields in record order: the keys are the definition's.
constexpr json::FieldDesc field(size_t row) {
    const std::string_view key = params[row].key;
    if (row == 0) return paramDesc<ModIntParam>(key, offsetof(Data, algorithm));
    if (row < 4) return paramDesc<ModParam>(key, offsetof(Data, glide) + (row - 1) * sizeof(ModParam));
    const size_t op = (row - 4) / 12, member = (row - 4) % 12;
    return paramDesc<ModParam>(key, offsetof(Data, ops) + op * sizeof(OperatorParams) + member * sizeof(ModParam));
}
template <size_t... I>
constexpr std::array<json::FieldDesc, sizeof...(I)> fieldTable(std::index_sequence<I...>) {
    return {field(I)...};
}
constexpr auto data_fields = fieldTable(std::make_index_sequence<std::size(params)>());
static_assert(offsetof(Data, master_vol) == offsetof(Data, glide) + 2 * sizeof(ModParam));
static_assert(sizeof(OperatorParams) == 12 * sizeof(ModParam));

constexpr NodeDef definition{
    .name = "FM Synth",
    .description = "Polyphonic 3-operator FM synth with per-operator envelopes and selectable algorithms",
    .flags = node_flags::Audio | node_flags::Note | node_flags::Instrument,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 14,
};

constexpr float min_segment_seconds = 0.0001f;

float noteFrequency(uint8_t pitch) { return 440.0f * std::exp2((float(pitch) - 69.0f) / 12.0f); }

// The release step of voice `n`: a voice already releasing restarts from its level.
void releaseVoice(State& s, size_t n) {
    s.slots[n].released = 1;
    for (VoiceBank::Operator& op : s.bank.ops) {
        if (op.stage[n] == int32_t(EnvelopeStage::idle)) continue;
        op.release_start[n] = op.level[n];
        op.stage[n] = int32_t(EnvelopeStage::release);
        op.time[n] = 0;
    }
}

void noteOn(State& s, const NoteEvent& event) {
    for (size_t n = 0; n < voice_count; ++n) {
        const NoteSlot& slot = s.slots[n];
        if (slot.active && !slot.released && slot.pitch == event.pitch) releaseVoice(s, n);
    }
    bool stolen = false;
    const size_t n = sv::startNote(s.slots, s.note_counter, event.pitch, event.velocity, event.channel, &stolen);
    VoiceBank& b = s.bank;
    b.frequency[n] = s.last_frequency;
    s.last_frequency = noteFrequency(event.pitch);
    b.target[n] = s.last_frequency;
    b.velocity[n] = s.slots[n].velocity;
    b.active[n] = -1;
    for (VoiceBank::Operator& op : b.ops) {
        if (stolen) {
            // Phases run on; the attack rises from where the envelope stands.
            op.attack_start[n] = op.level[n];
        } else {
            op.phase[n] = op.previous_output[n] = op.level[n] = op.release_start[n] = op.attack_start[n] = 0;
        }
        op.time[n] = 0;
        op.stage[n] = int32_t(EnvelopeStage::attack);
    }
    storeRelaxed(s.display_voice, uint64_t(n));
}

// --- The voices in lanes ------------------------------------------------------------------
// Each frame runs the eight voices side by side, one lane each: the glide, the three
// envelopes, the operators and their sines. Every lane computes the voice step's formulas
// in single precision, as the record's fields are; the sines and the curve powers come
// from the vector math library (1 ulp). A lane whose voice is inactive keeps its state.

constexpr uint64_t chunk_frames = 256;  // frames whose parameter values are worked out at once

// The values of a block that hold for every frame and voice.
struct BlockConstants {
    float dt = 0, glide_coefficient = 1;
    bool gliding = false;
    AlgorithmRoute algorithm{};
    float increment_ratio[operator_count]{};  // ratio x 2^(fine / 1200)
    float phase_offset[operator_count]{}, feedback[operator_count]{};
    // Per operator, for attack, decay and release: the curve's exponent 3^-curve, and
    // whether the segment is shaped at all (|curve| >= 0.01).
    float exponent[operator_count][3]{};
    int32_t shaped[operator_count][3]{};
    bool any_shaped[operator_count]{};  // whether any of the operator's three segments is shaped
};

// The per-frame parameter values of a chunk, frame f of the chunk at [f].
struct ChunkValues {
    float depth[chunk_frames], volume[chunk_frames];
    float attack[operator_count][chunk_frames], decay[operator_count][chunk_frames];
    float sustain[operator_count][chunk_frames], release[operator_count][chunk_frames];
    float level[operator_count][chunk_frames];
};

// Vectors cross calls only into the library; GCC reports the ABI note at the end of the
// file, so it is silenced for the whole file.
#pragma GCC diagnostic ignored "-Wpsabi"

using V = float __attribute__((vector_size(8 * sizeof(float))));
using I = int32_t __attribute__((vector_size(8 * sizeof(int32_t))));

[[gnu::always_inline]] inline V loadV(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline I loadI(const int32_t* p) {
    I v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void storeV(float* p, V v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline void storeI(int32_t* p, I v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline bool anyLane(I mask) {
    using I4 = int32_t __attribute__((vector_size(4 * sizeof(int32_t))));
    const I4 half = __builtin_shufflevector(mask, mask, 0, 1, 2, 3) | __builtin_shufflevector(mask, mask, 4, 5, 6, 7);
    const I4 quarter = half | __builtin_shufflevector(half, half, 2, 3, 0, 1);
    return (quarter[0] | quarter[1]) != 0;
}
// floor(x) for |x| below 2^31: the truncation, one less where it lies above x.
[[gnu::always_inline]] inline V floorLanes(V x) {
    const V t = __builtin_convertvector(__builtin_convertvector(x, I), V);
    return t > x ? t - 1.0f : t;
}

// The glide and the three envelopes of one frame of every voice: the envelopes' levels
// into `env` and the glided frequencies into `hz`; a voice whose carriers are all idle
// ends here (modulator envelopes never keep it). Returns the voices still active.
template <typename Math>
[[gnu::always_inline]] inline I envelopeFrame(State& s, const BlockConstants& c, const ChunkValues& values,
                                              uint64_t f, V* env, V& hz) {
    VoiceBank& b = s.bank;
    const V zero{};
    const V one = zero + 1.0f;
    I active = loadI(b.active);

    const V frequency = loadV(b.frequency);
    const V target = loadV(b.target);
    const V glided = c.gliding ? frequency + c.glide_coefficient * (target - frequency) : target;
    hz = active != 0 ? glided : frequency;
    storeV(b.frequency, hz);

    I running{};
    for (size_t k = 0; k < operator_count; ++k) {
        VoiceBank::Operator& op = b.ops[k];
        const I stage = loadI(op.stage);
        const V old_time = loadV(op.time);
        V time = old_time + c.dt;
        const I attack = stage == 1, decay = stage == 2, sustain = stage == 3, release = stage >= 4;
        const V S = zero + values.sustain[k][f];
        if (!anyLane(active & ~(sustain | (stage == 0)))) {
            // Every active lane holds its sustain level or is idle: no segment runs, so
            // the level is the sustain's or none and the stage stays.
            const V level = sustain ? S : zero;
            storeV(op.level, active != 0 ? level : loadV(op.level));
            storeV(op.time, active != 0 ? time : old_time);
            env[k] = level;
            if (c.algorithm.carrier[k]) running |= stage != 0;
            continue;
        }
        V segment = attack ? zero + values.attack[k][f] : (decay ? zero + values.decay[k][f] : zero + values.release[k][f]);
        segment = segment < 0.0001f ? zero + 0.0001f : segment;  // std::max(segment, 0.0001)
        const V t = time / segment;
        const I done = t >= 1.0f;
        V p = t > zero ? (one < t ? one : t) : zero;
        if (c.any_shaped[k]) {
            const I shaped = attack ? I{} + c.shaped[k][0]
                                     : (decay ? I{} + c.shaped[k][1] : (release ? I{} + c.shaped[k][2] : I{}));
            const I raise = shaped & active & ~done;
            if (anyLane(raise)) {
                const V e =
                    attack ? zero + c.exponent[k][0] : (decay ? zero + c.exponent[k][1] : zero + c.exponent[k][2]);
                p = raise != 0 ? Math::pow(p, e) : p;
            }
        }
        const V a0 = loadV(op.attack_start);
        const V r0 = loadV(op.release_start);
        V level = attack ? a0 + (one - a0) * p
                         : (decay ? one + (S - one) * p : (sustain ? S : (release ? r0 * (one - p) : zero)));
        level = (attack & done) != 0 ? one : level;
        level = (decay & done) != 0 ? S : level;
        level = (release & done) != 0 ? zero : level;
        I next = (attack & done) != 0 ? I{} + 2 : stage;
        next = (decay & done) != 0 ? I{} + 3 : next;
        next = (release & done) != 0 ? I{} : next;
        time = ((attack | decay) & done) != 0 ? zero : time;
        storeV(op.level, active != 0 ? level : loadV(op.level));
        storeV(op.time, active != 0 ? time : old_time);
        storeI(op.stage, active != 0 ? next : stage);
        env[k] = level;
        if (c.algorithm.carrier[k]) running |= next != 0;
    }
    const I ended = active & ~running;
    if (anyLane(ended)) {
        for (size_t n = 0; n < voice_count; ++n) {
            if (ended[n] == 0) continue;
            s.slots[n].active = 0;
            s.slots[n].released = 0;
        }
        active &= running;
        storeI(b.active, active);
    }
    return active;
}

// Operator k of one frame of every voice, from the outputs of the operators above it in
// `o`: the argument of its sine (in turns, within [0, 1)), and its phase stepped on.
[[gnu::always_inline]] inline V operatorTurn(State& s, const BlockConstants& c, const ChunkValues& values,
                                             uint64_t f, size_t k, const V& hz, const I& active, const V* o) {
    VoiceBank::Operator& op = s.bank.ops[k];
    const V phase = loadV(op.phase);
    V m = c.feedback[k] * loadV(op.previous_output);
    for (size_t j = k + 1; j < operator_count; ++j)
        if (c.algorithm.route[k][j]) m += o[j];
    const V x = phase + c.phase_offset[k] + (1.5f * values.depth[f]) * m;
    const V next = phase + (c.dt * hz) * c.increment_ratio[k];
    storeV(op.phase, active != 0 ? next - floorLanes(next) : phase);
    return x - floorLanes(x);
}

// Operator k's output from its sine: into o[k] and, where the voice is active, its
// feedback source.
[[gnu::always_inline]] inline void operatorOutput(State& s, const ChunkValues& values, uint64_t f, size_t k,
                                                  const V* env, const V& sine, const I& active, V* o) {
    VoiceBank::Operator& op = s.bank.ops[k];
    o[k] = env[k] * sine * values.level[k][f];
    storeV(op.previous_output, active != 0 ? o[k] : loadV(op.previous_output));
}

// One frame of every voice of `N` nodes, each with its own state, constants and values:
// their steps interleaved, so that the serial chains of different nodes (op3's sine into
// op2's into op1's) overlap. Each node's voices (before its volume, an inactive voice
// silent) into voices[q].
template <typename Math, int N>
[[gnu::always_inline]] inline void voiceFrames(State* const* s, const BlockConstants* const* c,
                                               const ChunkValues* const* values, uint64_t f, V* voices) {
    V env[N][operator_count], hz[N];
    I active[N];
    for (int q = 0; q < N; ++q) active[q] = envelopeFrame<Math>(*s[q], *c[q], *values[q], f, env[q], hz[q]);
    // Each operator writes its output before any operator below it reads it.
    V o[N][operator_count];
    for (size_t k = operator_count; k-- > 0;) {
        V sines[N];
        for (int q = 0; q < N; ++q) sines[q] = two_pi * operatorTurn(*s[q], *c[q], *values[q], f, k, hz[q], active[q], o[q]);
        Math::template sines<N>(sines);
        for (int q = 0; q < N; ++q) operatorOutput(*s[q], *values[q], f, k, env[q], sines[q], active[q], o[q]);
    }
    for (int q = 0; q < N; ++q) {
        V heard{};
        for (size_t k = 0; k < operator_count; ++k)
            if (c[q]->algorithm.carrier[k]) heard += o[q][k];
        voices[q] = active[q] != 0 ? loadV(s[q]->bank.velocity) * heard : V{};
    }
}

// The voices of one frame added in voice order, as one voice after another would add them.
[[gnu::always_inline]] inline float sumVoices(V voice) {
    float sum = 0;
    for (int n = 0; n < 8; ++n) sum += voice[n];
    return sum;
}

// sumVoices of eight frames at once, frame g's voices at r[g]: the lanes turned into one
// vector a voice, then the voices added in voice order, the same additions.
[[gnu::always_inline]] inline V sumVoicesOfEight(const V* r) {
    V voice[8];
    for (int g = 0; g < 8; ++g) voice[g] = r[g];
    lanes::transposeSquare(voice);
    V sum{};
    for (int n = 0; n < 8; ++n) sum += voice[n];
    return sum;
}

#if defined(__x86_64__)
// The library's eight-lane functions through memory, so that no vector crosses a call
// from code built for the baseline (each compiler checks that in its own way).
__attribute__((target("avx2,fma"))) void sinLanesAvx2(const float* x, float* out) {
    _mm256_storeu_ps(out, Sleef_sinf8_u10avx2(_mm256_loadu_ps(x)));
}
__attribute__((target("avx2,fma"))) void sinLanes2Avx2(const float* x, float* out) {
    const __m256 a = Sleef_sinf8_u10avx2(_mm256_loadu_ps(x));
    const __m256 b = Sleef_sinf8_u10avx2(_mm256_loadu_ps(x + 8));
    _mm256_storeu_ps(out, a);
    _mm256_storeu_ps(out + 8, b);
}
__attribute__((target("avx2,fma"))) void powLanesAvx2(const float* x, const float* y, float* out) {
    _mm256_storeu_ps(out, Sleef_powf8_u10avx2(_mm256_loadu_ps(x), _mm256_loadu_ps(y)));
}
struct Avx2Math {
    // The sines of N vectors in place, in one call.
    template <int N>
    [[gnu::always_inline]] static void sines(V* x) {
        alignas(32) float lanes[8 * N];
        for (int q = 0; q < N; ++q) storeV(lanes + 8 * q, x[q]);
        if constexpr (N == 2) {
            sinLanes2Avx2(lanes, lanes);
        } else {
            for (int q = 0; q < N; ++q) sinLanesAvx2(lanes + 8 * q, lanes + 8 * q);
        }
        for (int q = 0; q < N; ++q) x[q] = loadV(lanes + 8 * q);
    }
    [[gnu::always_inline]] static V pow(V x, V y) {
        alignas(32) float lanes[8], exponents[8];
        storeV(lanes, x);
        storeV(exponents, y);
        powLanesAvx2(lanes, exponents, lanes);
        return loadV(lanes);
    }
};
#endif

// Two halves of four lanes, through the library's baseline functions.
struct PlainMath {
    using H = float __attribute__((vector_size(4 * sizeof(float))));
    template <typename F>
    [[gnu::always_inline]] static V halves(V x, V y, F&& f) {
        const H lo = f(H(__builtin_shufflevector(x, x, 0, 1, 2, 3)), H(__builtin_shufflevector(y, y, 0, 1, 2, 3)));
        const H hi = f(H(__builtin_shufflevector(x, x, 4, 5, 6, 7)), H(__builtin_shufflevector(y, y, 4, 5, 6, 7)));
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }
#if defined(__x86_64__)
    [[gnu::always_inline]] static V sin(V x) {
        return halves(x, x, [](H a, H) { return H(Sleef_sinf4_u10sse2(__m128(a))); });
    }
    [[gnu::always_inline]] static V pow(V x, V y) {
        return halves(x, y, [](H a, H e) { return H(Sleef_powf4_u10sse2(__m128(a), __m128(e))); });
    }
#else
    [[gnu::always_inline]] static V sin(V x) {
        for (int k = 0; k < 8; ++k) x[k] = Sleef_sinf_u10(x[k]);
        return x;
    }
    [[gnu::always_inline]] static V pow(V x, V y) {
        for (int k = 0; k < 8; ++k) x[k] = Sleef_powf_u10(x[k], y[k]);
        return x;
    }
#endif
    template <int N>
    [[gnu::always_inline]] static void sines(V* x) {
        for (int q = 0; q < N; ++q) x[q] = sin(x[q]);
    }
};

// The frames [from, to) of a chunk, in which no note event falls: each frame's sum of
// every node's voices (before its volume) into sums[q][f].
using VoiceFramesFn = void (*)(State* const*, const BlockConstants* const*, const ChunkValues* const*, uint64_t,
                               uint64_t, float (*)[chunk_frames]);
struct VoiceFrameFns {
    VoiceFramesFn one, two;  // one node, two nodes side by side
};
// The frame loop itself is built for each instruction set, so that a run of frames keeps
// its constants in registers and calls nothing between frames but the library.
template <typename Math, int N>
[[gnu::always_inline]] inline void voiceRun(State* const* s, const BlockConstants* const* c,
                                            const ChunkValues* const* v, uint64_t from, uint64_t to,
                                            float (*sums)[chunk_frames]) {
    for (uint64_t f = from; f < to;) {
        const uint64_t group = std::min<uint64_t>(8, to - f);
        V voices[N][8];
        for (uint64_t g = 0; g < group; ++g) {
            V frame[N];
            voiceFrames<Math, N>(s, c, v, f + g, frame);
            for (int q = 0; q < N; ++q) voices[q][g] = frame[q];
        }
        for (int q = 0; q < N; ++q) {
            if (group == 8) {
                storeV(sums[q] + f, sumVoicesOfEight(voices[q]));
            } else {
                for (uint64_t g = 0; g < group; ++g) sums[q][f + g] = sumVoices(voices[q][g]);
            }
        }
        f += group;
    }
}
#if defined(__x86_64__)
__attribute__((target("avx2,fma"))) void oneRunAvx2(State* const* s, const BlockConstants* const* c,
                                                    const ChunkValues* const* v, uint64_t from, uint64_t to,
                                                    float (*sums)[chunk_frames]) {
    voiceRun<Avx2Math, 1>(s, c, v, from, to, sums);
}
__attribute__((target("avx2,fma"))) void twoRunsAvx2(State* const* s, const BlockConstants* const* c,
                                                     const ChunkValues* const* v, uint64_t from, uint64_t to,
                                                     float (*sums)[chunk_frames]) {
    voiceRun<Avx2Math, 2>(s, c, v, from, to, sums);
}
#endif
void oneRunPlain(State* const* s, const BlockConstants* const* c, const ChunkValues* const* v, uint64_t from,
                 uint64_t to, float (*sums)[chunk_frames]) {
    voiceRun<PlainMath, 1>(s, c, v, from, to, sums);
}
void twoRunsPlain(State* const* s, const BlockConstants* const* c, const ChunkValues* const* v, uint64_t from,
                  uint64_t to, float (*sums)[chunk_frames]) {
    voiceRun<PlainMath, 2>(s, c, v, from, to, sums);
}

VoiceFrameFns chooseVoiceFrames() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return {oneRunAvx2, twoRunsAvx2};
#endif
    return {oneRunPlain, twoRunsPlain};
}

const VoiceFrameFns voice_frames = chooseVoiceFrames();

// A parameter's values for the frames [start, start + n): the effective values where it
// is modulated, else its set value held inside its range.
void chunkValues(const ModParam& p, float* out, uint64_t start, uint64_t n) {
    if (p.modulated) {
        p.effectiveBlock(p.modulation() + start, out, n);
    } else {
        std::fill(out, out + n, sv::setValueInRange(p));
    }
}

// Where an envelope stands for the display, from its plain times.
float displayPosition(const ADSRState& e, const OperatorParams& p) {
    const auto fraction = [&](const ModParam& time) {
        return std::clamp(e.time / std::max(sv::setValueInRange(time), min_segment_seconds), 0.0f, 1.0f);
    };
    switch (e.stage & 7) {
        case 0: return -1.0f;
        case 1: return fraction(p.attack);
        case 2: return 1.0f + fraction(p.decay);
        case 3: return 2.5f;
        default: return 3.0f + fraction(p.release);
    }
}

}  // namespace

float ADSRState::processSample(const Settings& p, float dt) {
    time += dt;
    switch (stage & 7) {
        case 0: level = 0; return 0;
        case 1: {
            float t = time / std::max(p.attack, min_segment_seconds);
            if (t >= 1.0f) {
                stage = uint8_t(EnvelopeStage::decay);
                level = 1;
                time = 0;
                return 1;
            }
            t = shapeProgress(t, p.attack_curve);
            level = attack_start + (1.0f - attack_start) * t;
            return level;
        }
        case 2: {
            float t = time / std::max(p.decay, min_segment_seconds);
            if (t >= 1.0f) {
                level = p.sustain;
                stage = uint8_t(EnvelopeStage::sustain);
                time = 0;
                return level;
            }
            t = shapeProgress(t, p.decay_curve);
            level = 1.0f + (p.sustain - 1.0f) * t;
            return level;
        }
        case 3: level = p.sustain; return level;
        default: {
            float t = time / std::max(p.release, min_segment_seconds);
            if (t >= 1.0f) {
                level = 0;
                stage = uint8_t(EnvelopeStage::idle);  // the time is not reset
                return 0;
            }
            t = shapeProgress(t, p.release_curve);
            level = release_start * (1.0f - t);
            return level;
        }
    }
}

void ADSRState::release() {
    if ((stage & 7) == uint8_t(EnvelopeStage::idle)) return;
    release_start = level;
    stage = uint8_t(EnvelopeStage::release);
    time = 0;
}

size_t algorithmIndex(int32_t value) { return size_t(std::clamp<int32_t>(value, 0, int32_t(algorithm_count) - 1)); }

void bindModInputs(Data& data) {
    bindModInput(data.algorithm, input_algorithm_mod);
    bindModInput(data.fm_depth, input_fm_depth_mod);
    bindModInput(data.master_vol, input_master_vol_mod);
    for (size_t k = 0; k < operator_count; ++k) {
        OperatorParams& op = data.ops[k];
        ModParam* modulated[] = {&op.level, &op.attack, &op.decay, &op.sustain, &op.release};
        for (size_t m = 0; m < std::size(modulated); ++m)
            bindModInput(*modulated[m], input_first_operator_mod + 5 * k + m);
    }
}

void bindEnvelopes(State& s) {
    for (size_t k = 0; k < operator_count; ++k) {
        OperatorParams& op = s.data.ops[k];
        s.envelope_bindings[k] = EnvelopeBinding{
            .params = {&op.attack, &op.decay, &op.sustain, &op.release, &op.atk_curve, &op.dec_curve, &op.rel_curve},
            .display_position = &s.envelope_positions[k],
            .shape = EnvelopeBinding::adsr,
        };
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return sv::initSynth<State>(id, arena, pool, ports, params, NodeType::FMSynth, process, onPause, bindModInputs);
}

VoiceState State::voice(size_t n) const {
    VoiceState v;
    for (size_t k = 0; k < operator_count; ++k) {
        const VoiceBank::Operator& op = bank.ops[k];
        v.ops[k] = {.phase = op.phase[n],
                    .previous_output = op.previous_output[n],
                    .envelope = {.level = op.level[n],
                                 .time = op.time[n],
                                 .release_start = op.release_start[n],
                                 .attack_start = op.attack_start[n],
                                 .stage = uint8_t(op.stage[n])}};
    }
    v.frequency = bank.frequency[n];
    return v;
}

void onPause(Node& node) {
    State& s = node.data<State>();
    // Frequencies, the last note's frequency and the display voice stay: glide resumes
    // from the note played before the pause.
    for (NoteSlot& slot : s.slots) slot = {};
    for (VoiceBank::Operator& op : s.bank.ops) op = {};
    std::fill(std::begin(s.bank.active), std::end(s.bank.active), 0);
    s.note_counter = 0;
    for (float& p : s.envelope_positions) storeRelaxed(p, -1.0f);
}

namespace {

// One node's block: what its frame loop needs, worked out before it.
struct Block {
    State* s = nullptr;
    AudioBuffer out{};
    sv::NoteEvents events{nullptr};
    BlockConstants c;
    bool any_active = false;
};

// The block's start: parameters refreshed and shown, the note input opened, the
// constants worked out. False when no voice sounds and none starts: the output is then
// silence and the frame loop is skipped.
bool beginBlock(Node& node, Block& block, uint64_t frames) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    block.s = &s;
    block.out = pool.audio(node.outputs[output_out].buffer_index);

    d.algorithm.check(node);
    d.fm_depth.check(node);
    d.master_vol.check(node);
    for (OperatorParams& op : d.ops)
        for (ModParam* p : {&op.level, &op.attack, &op.decay, &op.sustain, &op.release}) p->check(node);
    // A modulated parameter shows its value at frame 0.
    for (ModParam* m : {&d.fm_depth, &d.master_vol})
        if (m->modulated) storeRelaxed(m->display, m->at(0));
    for (OperatorParams& op : d.ops)
        for (ModParam* m : {&op.level, &op.attack, &op.decay, &op.sustain, &op.release})
            if (m->modulated) storeRelaxed(m->display, m->at(0));

    block.events = sv::openNoteInput(node, input_notes, s.slots, s.notes_connected,
                                     [&](size_t n) { releaseVoice(s, n); });
    const Port& notes = node.inputs[input_notes];
    const bool any_events = notes.connection_count > 0 && pool.note(notes.buffer_index).count > 0;
    block.any_active = false;
    for (int32_t a : s.bank.active) block.any_active |= a != 0;
    if (!block.any_active && !any_events) {
        std::fill(block.out.left, block.out.left + frames, 0.0f);
        std::fill(block.out.right, block.out.right + frames, 0.0f);
        return false;
    }

    const float rate = sampleRate();
    BlockConstants& c = block.c;
    c.dt = rate > 0 ? 1.0f / rate : 0.0f;
    const float glide = sv::setValueInRange(d.glide);
    c.glide_coefficient = std::clamp(c.dt / glide, 0.0f, 1.0f);  // a glide of 0 gives 1
    c.gliding = glide >= 0.001f;
    c.algorithm = algorithm_routes[algorithmIndex(d.algorithm.block())];
    for (size_t k = 0; k < operator_count; ++k) {
        const OperatorParams& p = d.ops[k];
        c.increment_ratio[k] = sv::setValueInRange(p.ratio) * std::exp2(sv::setValueInRange(p.fine) / 1200.0f);
        c.phase_offset[k] = sv::setValueInRange(p.phase);
        c.feedback[k] = sv::setValueInRange(p.feedback);
        const ModParam* curves[] = {&p.atk_curve, &p.dec_curve, &p.rel_curve};
        for (size_t seg = 0; seg < 3; ++seg) {
            const float curve = sv::setValueInRange(*curves[seg]);
            const bool shaped = std::abs(curve) >= 0.01f;
            c.shaped[k][seg] = shaped ? -1 : 0;
            c.any_shaped[k] |= shaped;
            // An unshaped segment never raises its progress.
            c.exponent[k][seg] = shaped ? std::pow(3.0f, -curve) : 1.0f;
        }
    }
    return true;
}

// The parameters' values of the frames [start, start + n).
void fillChunk(const Data& d, ChunkValues& values, uint64_t start, uint64_t n) {
    chunkValues(d.fm_depth, values.depth, start, n);
    chunkValues(d.master_vol, values.volume, start, n);
    for (size_t k = 0; k < operator_count; ++k) {
        const OperatorParams& p = d.ops[k];
        chunkValues(p.attack, values.attack[k], start, n);
        chunkValues(p.decay, values.decay[k], start, n);
        chunkValues(p.sustain, values.sustain[k], start, n);
        chunkValues(p.release, values.release[k], start, n);
        chunkValues(p.level, values.level[k], start, n);
    }
}

// The frame loop of `N` nodes' blocks (one, or two side by side): at every frame each
// node's events, then the voices of every node that has any.
template <int N>
void runBlocks(Block* blocks, uint64_t frames) {
    ChunkValues values[N];
    float sums[N][chunk_frames];
    State* states[N];
    const BlockConstants* constants[N];
    const ChunkValues* chunk[N];
    for (int q = 0; q < N; ++q) {
        states[q] = blocks[q].s;
        constants[q] = &blocks[q].c;
        chunk[q] = &values[q];
    }
    for (uint64_t start = 0; start < frames; start += chunk_frames) {
        const uint64_t n = std::min(chunk_frames, frames - start);
        for (int q = 0; q < N; ++q) fillChunk(blocks[q].s->data, values[q], start, n);
        for (uint64_t f = 0; f < n;) {
            bool all_active = true;
            for (int q = 0; q < N; ++q) {
                Block& block = blocks[q];
                State& s = *block.s;
                block.events.applyUpTo(start + f, [&](const NoteEvent& event) {
                    if ((event.kind & 1) == note_off) {
                        if (const auto slot = sv::noteOffSlot(s.slots, event.pitch)) releaseVoice(s, *slot);
                    } else {
                        noteOn(s, event);
                        block.any_active = true;
                    }
                });
                all_active &= block.any_active;
            }
            // The frames up to the next event run at once.
            uint64_t end = f + 1;
            for (bool due = false; end < n; ++end) {
                for (int q = 0; q < N; ++q) due |= blocks[q].events.due(start + end);
                if (due) break;
            }
            if (N == 2 && all_active) {
                voice_frames.two(states, constants, chunk, f, end, sums);
            } else {
                for (int q = 0; q < N; ++q) {
                    if (blocks[q].any_active) {
                        voice_frames.one(states + q, constants + q, chunk + q, f, end, sums + q);
                    } else {
                        std::fill(sums[q] + f, sums[q] + end, 0.0f);
                    }
                }
            }
            f = end;
        }
        for (int q = 0; q < N; ++q) {
            for (uint64_t f = 0; f < n; ++f) {
                blocks[q].out.left[start + f] = values[q].volume[f] * sums[q][f];
                blocks[q].out.right[start + f] = values[q].volume[f] * sums[q][f];
            }
        }
    }
}

// After the block: where each operator's envelope of the display voice stands.
void endBlock(State& s) {
    const size_t shown = size_t(loadRelaxed(s.display_voice)) % voice_count;
    for (size_t k = 0; k < operator_count; ++k) {
        const float position =
            s.slots[shown].active ? displayPosition(s.voice(shown).ops[k].envelope, s.data.ops[k]) : -1.0f;
        storeRelaxed(s.envelope_positions[k], position);
    }
}

}  // namespace

void process(Node& node) {
    const uint64_t frames = std::min<uint64_t>(node.pool->blockLength(), max_block_length);
    Block block;
    if (beginBlock(node, block, frames)) runBlocks<1>(&block, frames);
    endBlock(node.data<State>());
}

// FM Synths that nothing between them reads: two at a time side by side, each computing
// what its own process computes.
void processBatch(Node* const* nodes, uint16_t count) {
    Block waiting[1];
    size_t held = 0;
    uint64_t frames = 0;
    for (uint16_t k = 0; k < count; ++k) {
        Node& node = *nodes[k];
        frames = std::min<uint64_t>(node.pool->blockLength(), max_block_length);
        Block block;
        if (!beginBlock(node, block, frames)) {
            endBlock(node.data<State>());
            continue;
        }
        if (held == 0) {
            waiting[0] = block;
            held = 1;
            continue;
        }
        Block pair[2] = {waiting[0], block};
        runBlocks<2>(pair, frames);
        endBlock(*pair[0].s);
        endBlock(*pair[1].s);
        held = 0;
    }
    if (held) {
        runBlocks<1>(waiting, frames);
        endBlock(*waiting[0].s);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::FMSynth, definition, init);
    tables.process_batch[toIndex(NodeType::FMSynth)] = processBatch;
    registerNodeData<Data>(tables, NodeType::FMSynth, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::fm_synth
