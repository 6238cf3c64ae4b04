#include "graph/nodes/oscillators/multi_waveform_osc.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::oscillators::multi_waveform_osc {

namespace {

constexpr PortDef mono_ports[] = {
    inputPort("Freq", 1.25f, SignalKind::Control, 5),
    outputPort("Out", 1.25f, SignalKind::Audio, 0),
};

constexpr PortDef poly_ports[] = {
    inputPort("Freq", 1.25f, SignalKind::ControlList, 5),
    outputPort("Out", 1.25f, SignalKind::AudioList, 0),
};

constexpr ParamDef params[] = {
    {.key = "waveform",
     .kind = ParamDefKind::Select,
     .payload = {.options = waveform_options, .default_index = 0},
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 0.25f, 4, 1}},
};

// Only the waveform is saved; phases and voice buffers are run-time state.
constexpr json::FieldDesc mono_fields[] = {JSON_ENUM(Data, waveform, waveform_options)};
constexpr json::FieldDesc poly_fields[] = {JSON_ENUM(PolyData, waveform, waveform_options)};

constexpr NodeDef mono_definition{
    .name = "SIMP Osc",
    .description = "Multi-waveform oscillator with sine, square, saw, and triangle modes",
    .flags = node_flags::Audio | node_flags::Oscillator,
    .ports = mono_ports,
    .params = params,
    .width = 4,
    .height = 1.5f,
};

constexpr NodeDef poly_definition{
    .name = "SIMP Osc Poly",
    .description = "Polyphonic multi-waveform oscillator \u2014 one voice per pitch-list channel",
    .flags = node_flags::Audio | node_flags::List | node_flags::Oscillator | node_flags::Poly,
    .ports = poly_ports,
    .params = params,
    .width = 4,
    .height = 1.5f,
};

// sin(2 pi p) over whole arrays. The vector variants are glibc's libmvec (the same
// sine the compiler calls when it vectorises sinf), chosen once for the machine; every
// path of every oscillator uses the same one, so equal phases give equal samples.
// `count` is a multiple of 16 and the arrays are that long.
using SineArrayFn = void (*)(const float* phase, float* out, uint64_t count);

#if defined(__x86_64__) && defined(__GLIBC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
extern "C" __attribute__((target("avx512f"))) __m512 _ZGVeN16v_sinf(__m512);  // AVX-512
extern "C" __attribute__((target("avx2"))) __m256 _ZGVdN8v_sinf(__m256);     // AVX2
extern "C" __m128 _ZGVbN4v_sinf(__m128);   // SSE
#pragma GCC diagnostic pop

__attribute__((target("avx512f"))) void sineArrayAvx512(const float* phase, float* out, uint64_t count) {
    const __m512 scale = _mm512_set1_ps(two_pi);
    for (uint64_t i = 0; i < count; i += 16) {
        _mm512_storeu_ps(out + i, _ZGVeN16v_sinf(_mm512_mul_ps(scale, _mm512_loadu_ps(phase + i))));
    }
}

__attribute__((target("avx2,fma"))) void sineArrayAvx2(const float* phase, float* out, uint64_t count) {
    const __m256 scale = _mm256_set1_ps(two_pi);
    for (uint64_t i = 0; i < count; i += 8) {
        _mm256_storeu_ps(out + i, _ZGVdN8v_sinf(_mm256_mul_ps(scale, _mm256_loadu_ps(phase + i))));
    }
}

void sineArraySse(const float* phase, float* out, uint64_t count) {
    const __m128 scale = _mm_set1_ps(two_pi);
    for (uint64_t i = 0; i < count; i += 4)
        _mm_storeu_ps(out + i, _ZGVbN4v_sinf(_mm_mul_ps(scale, _mm_loadu_ps(phase + i))));
}

SineArrayFn chooseSineArray() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return sineArrayAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return sineArrayAvx2;
    return sineArraySse;
}
#else
void sineArrayScalar(const float* phase, float* out, uint64_t count) {
    for (uint64_t i = 0; i < count; ++i) out[i] = std::sin(two_pi * phase[i]);
}
SineArrayFn chooseSineArray() { return sineArrayScalar; }
#endif

const SineArrayFn sine_array = chooseSineArray();

constexpr uint64_t roundUp16(uint64_t n) { return (n + 15) & ~uint64_t(15); }

// The shapes, evaluated over a block of precomputed phases and increments. An
// increment of 0 marks a silent frame (a sounding frame always advances by at least
// 20 Hz). Each loop has no cross-frame dependency, so the compiler may vectorise it.
// `phase` is readable up to roundUp16(frames).
void renderSine(const float* phase, const float* inc, float* out, uint64_t frames) {
    alignas(64) float sines[max_block_length];
    sine_array(phase, sines, roundUp16(frames));
    for (uint64_t i = 0; i < frames; ++i) out[i] = inc[i] > 0.0f ? 0.5f * sines[i] : 0.0f;
}

void renderSquare(const float* phase, const float* inc, float* out, uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) {
        const float p = phase[i];
        const float dt = inc[i];
        const float s = p < 0.5f ? 1.0f : -1.0f;
        const float half = p + 0.5f;
        const float q = half - std::floor(half);
        const float v = s - edgeCorrection(p, dt) + edgeCorrection(q, dt);
        out[i] = dt > 0.0f ? 0.5f * v : 0.0f;
    }
}

void renderSaw(const float* phase, const float* inc, float* out, uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) {
        const float p = phase[i];
        const float dt = inc[i];
        const float v = 2.0f * p - 1.0f - edgeCorrection(p, dt);
        out[i] = dt > 0.0f ? 0.5f * v : 0.0f;
    }
}

void renderTriangle(const float* phase, const float* inc, float* out, uint64_t frames) {
    for (uint64_t i = 0; i < frames; ++i) {
        const float p = phase[i];
        const float v = p < 0.5f ? 4.0f * p - 1.0f : 3.0f - 4.0f * p;
        out[i] = inc[i] > 0.0f ? 0.5f * v : 0.0f;
    }
}

// The sine at one constant increment below 1, straight into both channels (one when
// `right` is `left`, a one-channel output). The phase
// recurrence is serial; it runs a chunk ahead of the sine, so the processor evaluates
// one chunk's sines while the next chunk's phases are still being added up.
float renderSineSteady(float phase, float step, float* left, float* right, uint64_t frames) {
    constexpr uint64_t chunk = 32;
    alignas(64) float phases[max_block_length];
    alignas(64) float sines[max_block_length];
    for (uint64_t i = frames; i < roundUp16(frames); ++i) phases[i] = 0.0f;
    for (uint64_t start = 0; start < frames; start += chunk) {
        const uint64_t end = start + chunk < frames ? start + chunk : frames;
        for (uint64_t i = start; i < end; ++i) {
            phases[i] = phase;
            const float t = phase + step;
            phase = t >= 1.0f ? t - 1.0f : t;
        }
        sine_array(phases + start, sines + start, roundUp16(end - start));
    }
    if (right == left) {
        for (uint64_t i = 0; i < frames; ++i) left[i] = 0.5f * sines[i];
    } else {
        for (uint64_t i = 0; i < frames; ++i) left[i] = right[i] = 0.5f * sines[i];
    }
    return phase;
}

// Up to 64 steady sines side by side: lane k steps its own phase by its own increment,
// all lanes in one vector per operation, so the serial recurrences of several
// oscillators overlap instead of running one after another; with more lanes than one
// vector holds, the vectors' recurrences are independent chains the processor runs at
// once. Each lane computes exactly what renderSineSteady computes for it. Phases and
// sines are laid out frame by frame, `Lanes` (4 to 64) to a frame; the sines reach each
// oscillator's output through square transposes of `Square` frames by `Square` lanes.
constexpr uint16_t max_sine_lanes = 64;
static_assert(max_process_batch <= max_sine_lanes);
// Frames per pass: the two scratch arrays hold 4,096 samples each whatever the lanes.
constexpr uint64_t laneChunk(int lanes) { return std::min<uint64_t>(256, 4096 / uint64_t(lanes)); }

// The helpers below are always inlined into the per-processor variants, so no vector
// crosses a call: the ABI notes about wide vectors do not apply.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

using lanes::LaneVector;
using lanes::loadLanes;
using lanes::storeLanes;
using lanes::transposeSquare;

// out = the saw of renderSaw at phases `phases` with increments `steps` (all above 0),
// lane by lane. (Pointers, not vectors, cross this helper: it is a template of its own.)
template <int Width>
[[gnu::always_inline]] inline void sawLanes(const float* phases, const float* steps, float* out) {
    using V = typename LaneVector<Width>::type;
    const V p = loadLanes<Width>(phases);
    const V dt = loadLanes<Width>(steps);
    const V saw = 2.0f * p - 1.0f;
    // Most frames lie away from both edges (within one increment of the jump), where the
    // correction is 0: a vector with no lane near an edge skips it. (2p - 1 - 0 is 2p - 1.)
    const V to_rise = p - dt;          // below 0 near the rise
    const V to_fall = 1.0f - dt - p;   // below 0 near the fall
    const V nearest = to_rise < to_fall ? to_rise : to_fall;
    uint32_t bits[Width];
    std::memcpy(bits, &nearest, sizeof bits);
    uint32_t signs = 0;
    for (int k = 0; k < Width; ++k) signs |= bits[k];
    if (!(signs >> 31)) {
        storeLanes<Width>(out, saw);
        return;
    }
    // edgeCorrection, both of its arms worked out and the one it takes chosen.
    const V u_rise = p / dt;
    const V rise = u_rise * u_rise / 2.0f - u_rise + 0.5f;
    const V u_fall = (p - 1.0f) / dt;
    const V fall = u_fall * u_fall / 2.0f + u_fall + 0.5f;
    const V edge = p < dt ? rise : (p > 1.0f - dt ? fall : V{});
    storeLanes<Width>(out, saw - edge);
}

template <int Lanes, int Width, int Square>
[[gnu::always_inline]] inline void renderLanes(float* phase, const float* step, float* const* left, float* const* right,
                                               uint16_t count, uint64_t frames, bool saw) {
    using V = typename LaneVector<Width>::type;
    using S = typename LaneVector<Square>::type;
    constexpr int groups = Lanes / Width;
    V p[groups], s[groups], one;
    for (int k = 0; k < Width; ++k) one[k] = 1.0f;
    for (int g = 0; g < groups; ++g) {
        p[g] = loadLanes<Width>(phase + g * Width);
        s[g] = loadLanes<Width>(step + g * Width);
    }
    constexpr uint64_t lane_chunk = laneChunk(Lanes);
    alignas(64) float phases[lane_chunk * Lanes];
    alignas(64) float sines[lane_chunk * Lanes];
    for (uint64_t start = 0; start < frames; start += lane_chunk) {
        const uint64_t n = std::min(lane_chunk, frames - start);
        for (uint64_t i = 0; i < n; ++i) {
            for (int g = 0; g < groups; ++g) {
                storeLanes<Width>(phases + i * Lanes + g * Width, p[g]);
                const V t = p[g] + s[g];
                p[g] = t >= one ? t - one : t;
            }
        }
        if (saw) {
            for (uint64_t i = 0; i < n; ++i) {
                for (int g = 0; g < groups; ++g) {
                    const uint64_t at = i * Lanes + g * Width;
                    sawLanes<Width>(phases + at, step + g * Width, sines + at);
                }
            }
        } else {
            for (uint64_t i = n * Lanes; i < roundUp16(n * Lanes); ++i) phases[i] = 0.0f;
            sine_array(phases, sines, roundUp16(n * Lanes));
        }
        // One group of lanes at a time, so only that group's outputs are being written:
        // output buffers lie at a power-of-two stride and share a few cache sets.
        const uint64_t whole = n / Square * Square;
        for (int g = 0; g < Lanes / Square && g * Square < count; ++g) {
            for (uint64_t i = 0; i < whole; i += Square) {
                S square[Square];
                for (int f = 0; f < Square; ++f) square[f] = loadLanes<Square>(sines + (i + f) * Lanes + g * Square);
                transposeSquare(square);
                for (int k = 0; k < Square; ++k) {
                    const int lane = g * Square + k;
                    if (lane >= count) break;
                    const S v = 0.5f * square[k];
                    storeLanes<Square>(left[lane] + start + i, v);
                    if (right[lane] != left[lane]) storeLanes<Square>(right[lane] + start + i, v);
                }
            }
        }
        for (uint64_t i = whole; i < n; ++i) {
            for (uint16_t lane = 0; lane < count; ++lane) {
                left[lane][start + i] = right[lane][start + i] = 0.5f * sines[i * Lanes + lane];
            }
        }
    }
    for (int g = 0; g < groups; ++g) storeLanes<Width>(phase + g * Width, p[g]);
}

// `count` lanes (2 to 64) of steady sines (or saws) in 4, 8, 16, 32 or 64 lanes. `phase`
// and `step` hold all of those lanes; lanes beyond `count` step from phase 0 by 0 and are
// written nowhere.
using RenderLanesFn = void (*)(float* phase, const float* step, float* const* left, float* const* right, uint16_t count,
                               uint64_t frames, bool saw);
struct RenderLanesSet {
    RenderLanesFn four, eight, sixteen, thirty_two, sixty_four;
};

// One function per lane count for one instruction set (`w8` and `w16`: the vector width
// it uses for 8 and for 16 or more lanes; `s16` the square of its transposes for 16 or
// more lanes), gathered into `render_lanes_<suffix>`.
#define BRAIDWELL_LANES_FN(suffix, target_spec, lanes, width, square)                                        \
    target_spec void renderLanes##lanes##suffix(float* p, const float* s, float* const* l, float* const* r, \
                                                uint16_t c, uint64_t f, bool saw) {                         \
        renderLanes<lanes, width, square>(p, s, l, r, c, f, saw);                                           \
    }
#define BRAIDWELL_RENDER_LANES(suffix, target_spec, w8, w16, s16)                                             \
    BRAIDWELL_LANES_FN(suffix, target_spec, 4, 4, 4)                                                          \
    BRAIDWELL_LANES_FN(suffix, target_spec, 8, w8, w8)                                                        \
    BRAIDWELL_LANES_FN(suffix, target_spec, 16, w16, s16)                                                     \
    BRAIDWELL_LANES_FN(suffix, target_spec, 32, w16, s16)                                                     \
    BRAIDWELL_LANES_FN(suffix, target_spec, 64, w16, s16)                                                     \
    constexpr RenderLanesSet render_lanes_##suffix = {renderLanes4##suffix, renderLanes8##suffix,            \
                                                      renderLanes16##suffix, renderLanes32##suffix,          \
                                                      renderLanes64##suffix};
#if defined(__x86_64__) && defined(__GLIBC__)
BRAIDWELL_RENDER_LANES(Avx512, __attribute__((target("avx512f"))), 8, 16, 16)
BRAIDWELL_RENDER_LANES(Avx2, __attribute__((target("avx2"))), 8, 8, 8)
BRAIDWELL_RENDER_LANES(Sse, , 4, 4, 4)
RenderLanesSet chooseRenderLanes() {
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return render_lanes_Avx512;
    if (__builtin_cpu_supports("avx2")) return render_lanes_Avx2;
    return render_lanes_Sse;
}
#else
BRAIDWELL_RENDER_LANES(Plain, , 4, 4, 4)
RenderLanesSet chooseRenderLanes() { return render_lanes_Plain; }
#endif
#undef BRAIDWELL_LANES_FN
#undef BRAIDWELL_RENDER_LANES
#pragma GCC diagnostic pop

const RenderLanesSet render_lanes = chooseRenderLanes();

void renderLanes(float* phase, const float* step, float* const* left, float* const* right, uint16_t count,
                 uint64_t frames, bool saw) {
    alignas(64) float lane_phase[max_sine_lanes] = {};
    alignas(64) float lane_step[max_sine_lanes] = {};
    std::memcpy(lane_phase, phase, count * sizeof(float));
    std::memcpy(lane_step, step, count * sizeof(float));
    const RenderLanesFn render = count <= 4    ? render_lanes.four
                                 : count <= 8  ? render_lanes.eight
                                 : count <= 16 ? render_lanes.sixteen
                                 : count <= 32 ? render_lanes.thirty_two
                                               : render_lanes.sixty_four;
    render(lane_phase, lane_step, left, right, count, frames, saw);
    std::memcpy(phase, lane_phase, count * sizeof(float));
}

}  // namespace

bool steadyStep(const float* freq, uint64_t frames, float& step, StepCache* cache, bool one_value) {
    const float per_sample = 1.0f / sampleRate();
    const float first = freq ? freq[0] : 0.0f;
    if (freq && !one_value && !block_math::holdsOneValue(freq, frames)) return false;
    if (freq == nullptr) {
        step = unconnected_freq_hz * per_sample;
    } else if (freqIsSilent(first)) {
        step = 0.0f;
    } else if (cache && cache->freq_bits == std::bit_cast<uint32_t>(first) &&
               cache->per_sample_bits == std::bit_cast<uint32_t>(per_sample)) {
        step = cache->step;
    } else {
        step = freqFromControl(first) * per_sample;
        if (cache) *cache = {std::bit_cast<uint32_t>(first), std::bit_cast<uint32_t>(per_sample), step};
    }
    return true;
}

float renderVoice(OscWaveform waveform, float phase, const float* freq, float* left, float* right, uint64_t frames) {
    if (frames > max_block_length) frames = max_block_length;
    alignas(64) float inc[max_block_length];
    alignas(64) float phases[max_block_length];
    const float per_sample = 1.0f / sampleRate();

    // A Freq value that holds over the block (or no cable) gives one increment, so the
    // Freq rule runs once. Identical bits give identical increments, so this changes
    // nothing but the work (0 and -0, both silent, merely take the per-frame path).
    if (float step = 0.0f; steadyStep(freq, frames, step)) {
        if (step == 0.0f) {  // silent throughout: the phase holds
            std::memset(left, 0, frames * sizeof(float));
            if (right != left) std::memset(right, 0, frames * sizeof(float));
            return phase;
        }
        if (waveform == OscWaveform::Sine && step < 1.0f) return renderSineSteady(phase, step, left, right, frames);
        for (uint64_t i = 0; i < frames; ++i) inc[i] = step;
    } else {
        for (uint64_t i = 0; i < frames; ++i) {
            const float x = freq[i];
            inc[i] = freqIsSilent(x) ? 0.0f : freqFromControl(x) * per_sample;
        }
    }

    // The frame is taken at the phase before it advances, so the first frame after
    // init is at phase 0. A silent frame adds 0, which holds the phase exactly.
    // This loop carries the phase from frame to frame and bounds the whole render, so
    // it is kept short: while every increment is below 1 the sum stays below 2, and
    // taking 1 off when it reaches 1 is exactly subtracting its floor (t - 1 is exact
    // for t in [1, 2)).
    float largest_inc = 0.0f;
    for (uint64_t i = 0; i < frames; ++i) largest_inc = inc[i] > largest_inc ? inc[i] : largest_inc;
    if (largest_inc < 1.0f) {
        for (uint64_t i = 0; i < frames; ++i) {
            phases[i] = phase;
            const float t = phase + inc[i];
            phase = t >= 1.0f ? t - 1.0f : t;
        }
    } else {
        for (uint64_t i = 0; i < frames; ++i) {
            phases[i] = phase;
            phase += inc[i];
            phase -= std::floor(phase);
        }
    }
    for (uint64_t i = frames; i < roundUp16(frames); ++i) phases[i] = 0.0f;

    switch (waveform) {
        case OscWaveform::Sine: renderSine(phases, inc, left, frames); break;
        case OscWaveform::Square: renderSquare(phases, inc, left, frames); break;
        case OscWaveform::Saw: renderSaw(phases, inc, left, frames); break;
        case OscWaveform::Triangle: renderTriangle(phases, inc, left, frames); break;
        default: std::memset(left, 0, frames * sizeof(float)); break;  // a value no file can name
    }
    if (right != left) std::memcpy(right, left, frames * sizeof(float));
    return phase;
}

// --- Mono -----------------------------------------------------------------------------

Result<Node> Mono::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, mono_ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::WaveformOsc);
    node.flags = 0;
    return node;
}

void Mono::process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const Port& in = node.inputs[input_freq];
    const float* freq = in.connection_count > 0 ? pool.control(in.buffer_index) : nullptr;
    // Both channels carry the same samples: one is written.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    pool.markOneChannel(out_index, true);
    const AudioBuffer out = pool.audio(out_index);
    data.phase = renderVoice(loadRelaxed(data.waveform), data.phase, freq, out.left, out.right, pool.blockLength());
}

// Steady sines and steady saws (the common cases of many oscillators) share the lane
// renderer, each waveform in its own lanes; every other node is processed alone. Either
// way each node gets what process gives it.
void Mono::processBatch(Node* const* nodes, uint16_t count) {
    struct Lanes {
        float phase[max_process_batch];
        float step[max_process_batch];
        float* left[max_process_batch];
        float* right[max_process_batch];
        Data* data[max_process_batch];
        Node* node[max_process_batch];
        uint16_t count = 0;
    };
    Lanes sines, saws;
    const uint64_t frames = std::min<uint64_t>(nodes[0]->pool->blockLength(), max_block_length);
    for (uint16_t k = 0; k < count && k < max_process_batch; ++k) {
        Node& node = *nodes[k];
        Data& data = node.data<Data>();
        SignalDataPool& pool = *node.pool;
        const Port& in = node.inputs[input_freq];
        const float* freq = in.connection_count > 0 ? pool.control(in.buffer_index) : nullptr;
        const OscWaveform waveform = loadRelaxed(data.waveform);
        const bool laned = waveform == OscWaveform::Sine || waveform == OscWaveform::Saw;
        float s = 0.0f;
        if (laned && steadyStep(freq, frames, s, &data.step_cache, freq && pool.holdsOneValue(in.buffer_index)) &&
            s > 0.0f && s < 1.0f) {
            Lanes& to = waveform == OscWaveform::Sine ? sines : saws;
            const uint64_t out_index = node.outputs[output_out].buffer_index;
            pool.markOneChannel(out_index, true);
            const AudioBuffer out = pool.audio(out_index);
            to.phase[to.count] = data.phase;
            to.step[to.count] = s;
            to.left[to.count] = out.left;
            to.right[to.count] = out.right;
            to.node[to.count] = &node;
            to.data[to.count++] = &data;
        } else {
            process(node);
        }
    }
    if (sines.count == 1) {
        sines.data[0]->phase = renderSineSteady(sines.phase[0], sines.step[0], sines.left[0], sines.right[0], frames);
    } else if (sines.count > 1) {
        renderLanes(sines.phase, sines.step, sines.left, sines.right, sines.count, frames, false);
        for (uint16_t k = 0; k < sines.count; ++k) sines.data[k]->phase = sines.phase[k];
    }
    if (saws.count == 1) {
        process(*saws.node[0]);
    } else if (saws.count > 1) {
        renderLanes(saws.phase, saws.step, saws.left, saws.right, saws.count, frames, true);
        for (uint16_t k = 0; k < saws.count; ++k) saws.data[k]->phase = saws.phase[k];
    }
}

// --- Poly -----------------------------------------------------------------------------

Result<Node> Poly::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, poly_ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<PolyData>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PolyOsc);
    node.flags = 0;
    // Taken buffers come cleared from the pool.
    for (size_t k = 0; k < voice_count; ++k) {
        auto index = pool.allocateBuffer(SignalKind::Audio);
        if (!index) {
            deinit(node);
            return std::unexpected(index.error());
        }
        (*data)->voice_buffers[k] = *index;
    }
    return node;
}

void Poly::deinit(Node& node) {
    PolyData& data = node.data<PolyData>();
    for (uint64_t& index : data.voice_buffers) {
        if (index != 0) node.pool->freeBuffer(SignalKind::Audio, index);
        index = 0;
    }
}

void Poly::process(Node& node) {
    PolyData& data = node.data<PolyData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength() < max_block_length ? pool.blockLength() : max_block_length;
    const Port& in = node.inputs[input_freq];
    ListBuffer& out = pool.list(node.outputs[output_out].buffer_index);

    const ListBuffer* list = in.connection_count > 0 ? &pool.list(in.buffer_index) : nullptr;
    size_t count = list ? list->element_count : 0;
    if (count > voice_count) count = voice_count;
    if (count == 0) {
        out.element_count = 0;
        return;
    }

    const OscWaveform waveform = loadRelaxed(data.waveform);
    float gathered[max_block_length];
    for (size_t k = 0; k < count; ++k) {
        const float* freq;
        if (list->rows_in_use == 0) {
            freq = pool.control(0);  // a list with no row in use reads index 0 everywhere
        } else if (list->rows_in_use == 1) {
            freq = pool.control(list->rows[0].elements[k]);
        } else {
            // The element's buffer may change between rows within the block.
            for (uint64_t i = 0; i < frames; ++i) gathered[i] = pool.control(list->rowAt(uint32_t(i)).elements[k])[i];
            freq = gathered;
        }
        pool.markOneChannel(data.voice_buffers[k], true);
        const AudioBuffer voice = pool.audio(data.voice_buffers[k]);
        data.voice_phases[k] = renderVoice(waveform, data.voice_phases[k], freq, voice.left, voice.right, frames);

        if (out.rows_in_use == 0) {
            std::memset(out.rows[0].elements, 0, sizeof(out.rows[0].elements));
            out.rows[0].start_frame = 0;
            out.rows_in_use = 1;
        }
        const uint8_t rows = out.rows_in_use > ListBuffer::max_rows ? ListBuffer::max_rows : out.rows_in_use;
        for (uint8_t r = 0; r < rows; ++r) out.rows[r].elements[k] = uint16_t(data.voice_buffers[k]);
    }
    out.element_count = uint8_t(count);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::WaveformOsc, mono_definition, Mono::init);
    tables.process_batch[toIndex(NodeType::WaveformOsc)] = Mono::processBatch;
    // Every path writes its output in full each block (one channel, marked) and reads no audio.
    tables.block_scoped_audio[toIndex(NodeType::WaveformOsc)] = true;
    tables.add(NodeType::PolyOsc, poly_definition, Poly::init);
    registerNodeData<Data>(tables, NodeType::WaveformOsc, mono_fields);
    registerNodeData<PolyData>(tables, NodeType::PolyOsc, poly_fields);
}

}  // namespace graph::nodes::oscillators::multi_waveform_osc
