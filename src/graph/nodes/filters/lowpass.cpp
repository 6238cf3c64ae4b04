#include "graph/nodes/filters/lowpass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/core/lanes.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"
#include "graph/core/vector_math.h"

namespace graph::nodes::filters::lowpass {

namespace {

using namespace filter_common;

constexpr float fallback_cutoff = 1000.0f;
constexpr float min_cutoff = 5.0f;
constexpr double min_resonance = lowpass_least_resonance;
constexpr double fallback_damping = 1.4144272;  // 1 / 0.707

// k, the damping of the state-variable filter, for Q `resonance`.
double damping(float resonance, double least_resonance = min_resonance) {
    return std::isfinite(resonance) ? 1.0 / std::max(double(resonance), least_resonance) : fallback_damping;
}

// The modulated filter's rule in single precision: the least Q and the fallback
// damping as floats, and k for Q `resonance` (a NaN or infinite Q gives the fallback).
// The tangent's argument, pi x cutoff / rate, is the cutoff times this factor (pi / rate
// rounded once to single precision) in single precision.
float tangentScale(float sample_rate) { return float(std::numbers::pi / double(sample_rate)); }
constexpr float least_resonance_single = float(lowpass_least_resonance);
constexpr float fallback_damping_single = float(fallback_damping);
float dampingSingle(float resonance) {
    return resonance - resonance == 0.0f
               ? 1.0f / (resonance < least_resonance_single ? least_resonance_single : resonance)
               : fallback_damping_single;
}

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, cutoff),
    NODE_PARAM(Data, resonance),
};

constexpr json::FieldDesc poly_data_fields[] = {
    NODE_PARAM(PolyData, cutoff),
    NODE_PARAM(PolyData, resonance),
};

constexpr NodeDef definition{
    .name = "Lowpass",
    .description = "Stereo lowpass filter",
    .flags = stereo_flags,
    .ports = stereo_ports,
    .params = cutoff_params,
    .width = node_width,
    .height = node_height,
};

constexpr NodeDef poly_definition{
    .name = "Lowpass Poly",
    .description = "Polyphonic stereo lowpass \xE2\x80\x94 one voice per list channel",
    .flags = poly_flags,
    .ports = list_ports,
    .params = poly_cutoff_params,
    .width = node_width,
    .height = node_height,
};

void runChannel(const SvfCoefficients& c, SvfState& state, const float* in, float* out, uint64_t frames) {
    SvfState s = state;  // kept in registers through the loop
    for (uint64_t f = 0; f < frames; ++f) out[f] = svfStep(c, s, in[f]);
    state = s;
}

// Whether both channels would compute the same samples: one-channel input, equal states.
bool oneChannel(const AudioBuffer& in, const Data& data) {
    return SignalDataPool::isOneChannel(in) && block_math::sameBits(data.left, data.right);
}

void freeVoices(PolyData& data, SignalDataPool& pool) {
    for (uint64_t& index : data.voice_buffers) {
        pool.freeBuffer(SignalKind::Audio, index);  // the reserved index 0 is ignored
        index = 0;
    }
}

// The buffer of `element` in the row of `list` in force at `frame`; index 0 (silence)
// when no row is in use.
uint64_t elementAt(const ListBuffer& list, size_t element, uint64_t frame) {
    if (list.rows_in_use == 0) return 0;
    return list.rowAt(uint32_t(frame)).elements[element];
}

// --- Lanes -----------------------------------------------------------------------------
// The Lowpass nodes of a batch run side by side, one lane each: their parameters, their
// coefficients for every frame and their serial state updates, so that the updates of
// different filters overlap instead of following one another. Each lane computes what
// the node's own process computes, bit for bit.

constexpr int lane_padding = 16;     // lanes come in multiples of this (the widest vector)
static_assert(voice_count <= lane_padding, "a Lowpass Poly's voices fit one padded batch");
constexpr uint64_t lane_chunk = 16;  // frames per pass

// A parameter's modulation rule for every lane: t = clamp(root + c, 0, 1), raised to the
// skew, then low + range x t (see ModParam::effectiveBlock); a lane without a cable keeps
// its set value.
struct LaneParam {
    const float* control[max_process_batch];  // the cable's buffer (silence without one)
    alignas(64) float root[max_process_batch];
    alignas(64) float set[max_process_batch];
    alignas(64) int32_t modulated[max_process_batch];  // all bits set while modulated
    float low = 0, range = 0, skew = 1;
    bool any_modulated = false;

    // Whether `param` has this lane's shape (min, max and skew), which the first lane sets.
    bool fits(const ModParam& param, int lane) const {
        return lane == 0 || (param.min == low && param.max - param.min == range && param.skew == skew);
    }
    void add(const ModParam& param, int lane, const float* silence) {
        addControl(param, lane, param.modulated ? param.modulation() : nullptr, silence);
    }
    // A lane whose rule reads `cable` (null: none, the set value).
    void addControl(const ModParam& param, int lane, const float* cable, const float* silence) {
        if (lane == 0) {
            low = param.min;
            range = param.max - param.min;
            skew = param.skew;
        }
        const float n = param.position();
        root[lane] = skew == 1.0f ? n : std::pow(n, 1.0f / skew);  // as effectiveBlock has it
        set[lane] = loadRelaxed(param.value);
        modulated[lane] = cable ? -1 : 0;
        control[lane] = cable ? cable : silence;
        any_modulated |= cable != nullptr;
    }
    void pad(int lane, const float* silence) {
        root[lane] = 0;
        set[lane] = 1;
        modulated[lane] = 0;
        control[lane] = silence;
    }
};

struct LaneBatch {
    int count = 0;   // lanes in use
    int padded = 0;  // count rounded up to lane_padding; the extra lanes read silence
    const float* in_left[max_process_batch];
    const float* in_right[max_process_batch];
    float* out_left[max_process_batch];
    float* out_right[max_process_batch];
    LaneParam cutoff, resonance;
    // Lanes with neither parameter modulated keep the coefficients of their set values.
    alignas(64) int32_t steady[max_process_batch];
    alignas(64) float steady_a1[max_process_batch];
    alignas(64) float steady_a2[max_process_batch];
    alignas(64) float steady_a3[max_process_batch];
    alignas(64) float damping_single[max_process_batch];  // k of each lane's set resonance, single precision
    alignas(64) float ic1_left[max_process_batch];
    alignas(64) float ic2_left[max_process_batch];
    alignas(64) float ic1_right[max_process_batch];
    alignas(64) float ic2_right[max_process_batch];
    float sample_rate = 0;
    // Every lane's input and output one-channel: the right channels are not computed.
    bool one_channel = true;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are always inlined

template <int Width>
[[gnu::always_inline]] inline typename lanes::LaneVector<Width>::type loadInt(const int32_t* p) {
    typename lanes::LaneVector<Width>::index v;
    std::memcpy(&v, p, sizeof v);
    typename lanes::LaneVector<Width>::type f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

#if defined(__x86_64__)
// An 8 x 8 square of floats turned over in registers: r[k][f] becomes r[f][k].
__attribute__((target("avx2,fma"), always_inline)) inline void transposeEight(__m256* r) {
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
    const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
    const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
    const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
    const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 s7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    r[0] = _mm256_permute2f128_ps(s0, s4, 0x20);
    r[1] = _mm256_permute2f128_ps(s1, s5, 0x20);
    r[2] = _mm256_permute2f128_ps(s2, s6, 0x20);
    r[3] = _mm256_permute2f128_ps(s3, s7, 0x20);
    r[4] = _mm256_permute2f128_ps(s0, s4, 0x31);
    r[5] = _mm256_permute2f128_ps(s1, s5, 0x31);
    r[6] = _mm256_permute2f128_ps(s2, s6, 0x31);
    r[7] = _mm256_permute2f128_ps(s3, s7, 0x31);
}

// The squares of layOut and layBack for eight lanes, each straight from the rows into
// registers and back out (the generic squares go through memory on the way). Called, not
// inlined: the generic steps around them are not built for AVX2 until they are inlined.
__attribute__((target("avx2,fma"))) void toLanesEight(const float* const* rows, uint64_t start, float* laid, int padded,
                                                      uint64_t frames) {
    for (int g = 0; g < padded; g += 8) {
        const float* row[8];
        for (int k = 0; k < 8; ++k) row[k] = rows[g + k] + start;
        for (uint64_t i = 0; i < frames; i += 8) {
            __m256 square[8];
            for (int k = 0; k < 8; ++k) square[k] = _mm256_loadu_ps(row[k] + i);
            transposeEight(square);
            for (int f = 0; f < 8; ++f)
                _mm256_store_ps(laid + (i + uint64_t(f)) * uint64_t(padded) + uint64_t(g), square[f]);
        }
    }
}
__attribute__((target("avx2,fma"))) void fromLanesEight(const float* laid, float* const* rows, uint64_t start,
                                                        int count, int padded, uint64_t frames) {
    for (int g = 0; g < count; g += 8) {
        // The rows' addresses first, before any of the group's stores.
        const int written = std::min(8, count - g);
        float* row[8];
        for (int k = 0; k < written; ++k) row[k] = rows[g + k] + start;
        for (uint64_t i = 0; i < frames; i += 8) {
            __m256 square[8];
            for (int f = 0; f < 8; ++f)
                square[f] = _mm256_load_ps(laid + (i + uint64_t(f)) * uint64_t(padded) + uint64_t(g));
            transposeEight(square);
            if (written == 8) {
                for (int k = 0; k < 8; ++k) _mm256_storeu_ps(row[k] + i, square[k]);
            } else {
                for (int k = 0; k < written; ++k) _mm256_storeu_ps(row[k] + i, square[k]);
            }
        }
    }
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 cf(float v) { return _mm256_set1_ps(v); }

// The vector math library's single-precision tangent (SLEEF's tanf8_u10avx2, Boost
// Software License 1.0) for `N` vectors whose every lane x lies above 0 and rounds x 2/pi
// to the quadrant 0, as a cutoff below a quarter of the rate gives. The library's steps
// with that quadrant: its reduction leaves the pair (x, +0), exactly, and no lane takes
// the reciprocal of an odd quadrant; every other step as the library takes it, in the same
// order and rounding (built without contraction), so the bits are the library's. The low
// half of the argument being +0, the library's fused steps 0 x y + e give e itself (the
// exact rounding error e of a product is never -0).
template <int N>
__attribute__((target("avx2,fma"), always_inline)) inline void tanfFirstOctant(__m256* x) {
    __m256 sx[N], sy[N], px[N], py[N];
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        const __m256 qx = _mm256_mul_ps(x[k], x[k]);
        const __m256 qy = _mm256_fmsub_ps(x[k], x[k], qx);
        sx[k] = _mm256_add_ps(qx, qy);
        sy[k] = _mm256_add_ps(qy, _mm256_sub_ps(qx, sx[k]));
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        __m256 u = _mm256_fmadd_ps(sx[k], cf(0.004466364625841379f), cf(-8.392018207814544e-05f));
        u = _mm256_fmadd_ps(sx[k], u, cf(0.01096392422914505f));
        u = _mm256_fmadd_ps(sx[k], u, cf(0.021236030384898186f));
        u = _mm256_fmadd_ps(sx[k], u, cf(0.05406871438026428f));
        const __m256 m = _mm256_mul_ps(sx[k], u);
        px[k] = _mm256_add_ps(m, cf(0.13332566618919373f));
        py[k] = _mm256_add_ps(m, _mm256_sub_ps(cf(0.13332566618919373f), px[k]));
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        const __m256 mx = _mm256_mul_ps(px[k], sx[k]);
        const __m256 my =
            _mm256_fmadd_ps(sx[k], py[k], _mm256_fmadd_ps(sy[k], px[k], _mm256_fmsub_ps(sx[k], px[k], mx)));
        const __m256 third = cf(0.3333336114883423f);
        px[k] = _mm256_add_ps(mx, third);
        py[k] = _mm256_add_ps(my, _mm256_add_ps(mx, _mm256_sub_ps(third, px[k])));
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        const __m256 bx = _mm256_mul_ps(px[k], sx[k]);
        const __m256 by =
            _mm256_fmadd_ps(px[k], sy[k], _mm256_fmadd_ps(sx[k], py[k], _mm256_fmsub_ps(px[k], sx[k], bx)));
        px[k] = _mm256_add_ps(bx, cf(1.0f));
        py[k] = _mm256_add_ps(by, _mm256_add_ps(bx, _mm256_sub_ps(cf(1.0f), px[k])));
    }
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) {
        const __m256 rx = _mm256_mul_ps(px[k], x[k]);
        const __m256 ry = _mm256_fmadd_ps(x[k], py[k], _mm256_fmsub_ps(x[k], px[k], rx));
        x[k] = _mm256_add_ps(rx, ry);
    }
}

// Whether every lane of `x` lies where tanfFirstOctant serves: above 0, and x 2/pi rounds
// to 0 as the library rounds it.
__attribute__((target("avx2,fma"), always_inline)) inline bool inFirstOctant(__m256 x) {
    const __m256 quadrant = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(0.6366197466850281f)),
                                            _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    const __m256 zero = _mm256_setzero_ps();
    const __m256 in = _mm256_and_ps(_mm256_cmp_ps(quadrant, zero, _CMP_EQ_OQ), _mm256_cmp_ps(x, zero, _CMP_GT_OQ));
    return _mm256_movemask_ps(in) == 0xFF;
}

// laneTangents where the lanes run eight to a vector on AVX2 (and the vector math's
// AVX2 variant is the one in use): four vectors at a time in the first octant, any other
// four (and the last few) through the vector math.
__attribute__((target("avx2,fma"))) void laneTangentsAvx2(float* x, uint64_t count) {
    uint64_t start = 0;
    for (; start + 32 <= count; start += 32) {
        __m256 v[4];
        bool first = true;
        for (int k = 0; k < 4; ++k) {
            v[k] = _mm256_loadu_ps(x + start + 8 * k);
            first &= inFirstOctant(v[k]);
        }
        if (!first) {
            vector_math::tan(x + start, x + start, 32);
            continue;
        }
        tanfFirstOctant<4>(v);
        for (int k = 0; k < 4; ++k) _mm256_storeu_ps(x + start + 8 * k, v[k]);
    }
    for (; start + 8 <= count; start += 8) {
        __m256 v = _mm256_loadu_ps(x + start);
        if (!inFirstOctant(v)) {
            vector_math::tan(x + start, x + start, 8);
            continue;
        }
        tanfFirstOctant<1>(&v);
        _mm256_storeu_ps(x + start, v);
    }
    if (start < count) vector_math::tan(x + start, x + start, count - start);
}
#endif
void tangentsPlain(float* x, uint64_t count) { vector_math::tan(x, x, count); }

// laid[f * padded + k] = rows[k][start + f] for the n frames of a chunk, and back.
template <int Square>
[[gnu::always_inline]] inline void layOut(const float* const* rows, float* laid, uint64_t start, uint64_t n,
                                          int padded) {
    const uint64_t whole = n / Square * Square;
#if defined(__x86_64__)
    if constexpr (Square == 8)
        toLanesEight(rows, start, laid, padded, whole);
    else
        lanes::toLanes<Square>(rows, start, padded, laid, padded, whole);
#else
    lanes::toLanes<Square>(rows, start, padded, laid, padded, whole);
#endif
    for (uint64_t f = whole; f < n; ++f) {
        for (int k = 0; k < padded; ++k) laid[f * padded + k] = rows[k][start + f];
    }
}
template <int Square>
[[gnu::always_inline]] inline void layBack(const float* laid, float* const* rows, uint64_t start, uint64_t n,
                                           int count, int padded) {
    const uint64_t whole = n / Square * Square;
#if defined(__x86_64__)
    if constexpr (Square == 8)
        fromLanesEight(laid, rows, start, count, padded, whole);
    else
        lanes::fromLanes<Square>(laid, padded, rows, start, padded, count, whole);
#else
    lanes::fromLanes<Square>(laid, padded, rows, start, padded, count, whole);
#endif
    for (uint64_t f = whole; f < n; ++f) {
        for (int k = 0; k < count; ++k) rows[k][start + f] = laid[f * padded + k];
    }
}

// A rule's values for the chunk into `out` (frames by padded lanes).
template <int Width, int Wide>
[[gnu::always_inline]] inline void laneParamValues(const LaneParam& param, float* out, uint64_t start, uint64_t n,
                                                   int padded) {
    using V = typename lanes::LaneVector<Width>::type;
    using I = typename lanes::LaneVector<Width>::index;
    if (!param.any_modulated) {
        for (uint64_t f = 0; f < n; ++f) std::memcpy(out + f * padded, param.set, size_t(padded) * sizeof(float));
        return;
    }
    layOut<Width>(param.control, out, start, n, padded);
    const V zero = V{};
    const V one = zero + 1.0f;
    for (uint64_t f = 0; f < n; ++f) {
        for (int g = 0; g < padded; g += Width) {
            float* at = out + f * padded + g;
            V c = lanes::loadLanes<Width>(at);
            c = c == c ? c : zero;
            const V t = lanes::loadLanes<Width>(param.root + g) + c;
            lanes::storeLanes<Width>(at, t < zero ? zero : (one < t ? one : t));
        }
    }
    const uint64_t count = n * uint64_t(padded);
    if (param.skew == 4.0f) {
        // ModParam::raiseBlock's product, here at this function's width.
        using D = typename lanes::LaneVector<Wide>::wide;
        using F = typename lanes::LaneVector<Wide>::type;
        for (uint64_t i = 0; i < count; i += Wide) {
            const D t = __builtin_convertvector(lanes::loadLanes<Wide>(out + i), D);
            const D square = t * t;
            lanes::storeLanes<Wide>(out + i, __builtin_convertvector(square * square, F));
        }
    } else if (param.skew != 1.0f) {
        ModParam::raiseBlock(out, param.skew, count);
    }
    for (uint64_t f = 0; f < n; ++f) {
        for (int g = 0; g < padded; g += Width) {
            float* at = out + f * padded + g;
            I modulated;
            std::memcpy(&modulated, param.modulated + g, sizeof modulated);
            const V v = param.low + param.range * lanes::loadLanes<Width>(at);
            lanes::storeLanes<Width>(at, modulated != 0 ? v : lanes::loadLanes<Width>(param.set + g));
        }
    }
}

// svfStep in every lane, on the samples at `x` (replaced by the outputs): a non-finite
// result clears that lane's states and gives 0. Without `Checked` the states and outputs
// are kept as they come: the same bits wherever every state stays finite, and a state that
// turns non-finite stays so (every coefficient is finite), which statesFinite tells after
// the chunk.
template <int Width, bool Checked>
[[gnu::always_inline]] inline void svfLanes(float* x, const typename lanes::LaneVector<Width>::type& c1,
                                            const typename lanes::LaneVector<Width>::type& c2,
                                            const typename lanes::LaneVector<Width>::type& c3,
                                            typename lanes::LaneVector<Width>::type& ic1,
                                            typename lanes::LaneVector<Width>::type& ic2) {
    using V = typename lanes::LaneVector<Width>::type;
    using I = typename lanes::LaneVector<Width>::index;
    const V zero = V{};
    const V d = lanes::loadLanes<Width>(x) - ic2;
    const V band = c1 * ic1 + c2 * d;
    const V low = ic2 + c2 * ic1 + c3 * d;
    const V n1 = 2.0f * band - ic1;
    const V n2 = 2.0f * low - ic2;
    if constexpr (!Checked) {
        ic1 = n1;
        ic2 = n2;
        lanes::storeLanes<Width>(x, low);
        return;
    }
    // The states come in finite, so n2 = 2 low - ic2 is finite only where low is: the new
    // states' exponent bits tell all three at once, in two integer steps after n2 (the
    // serial chain runs through this test).
    I b1, b2;
    std::memcpy(&b1, &n1, sizeof b1);
    std::memcpy(&b2, &n2, sizeof b2);
    constexpr int32_t exponent = 0x7f800000;
    const I finite = ((b1 & exponent) != exponent) & ((b2 & exponent) != exponent);
    ic1 = finite ? n1 : zero;
    ic2 = finite ? n2 : zero;
    lanes::storeLanes<Width>(x, finite ? low : zero);
}

// Whether every lane of the `groups` state vectors is finite.
template <int Width>
[[gnu::always_inline]] inline bool statesFinite(const typename lanes::LaneVector<Width>::type* ic1,
                                                const typename lanes::LaneVector<Width>::type* ic2, int groups) {
    using I = typename lanes::LaneVector<Width>::index;
    constexpr int32_t exponent = 0x7f800000;
    I any{};
    for (int j = 0; j < groups; ++j) {
        I b1, b2;
        std::memcpy(&b1, &ic1[j], sizeof b1);
        std::memcpy(&b2, &ic2[j], sizeof b2);
        any |= ((b1 & exponent) == exponent) | ((b2 & exponent) == exponent);
    }
    int32_t lanes_any[Width];
    std::memcpy(lanes_any, &any, sizeof lanes_any);
    int32_t all = 0;
    for (int k = 0; k < Width; ++k) all |= lanes_any[k];
    return all == 0;
}

// The modulated filter's coefficients of one frame for one group of lanes, from its
// tangents `g` and dampings `k`: designCoefficientsBlockSingle's formulas, lane by lane.
// Lanes marked steady keep the coefficients of their set values.
template <int Width>
struct LaneDesign {
    using V = typename lanes::LaneVector<Width>::type;
    V c1, c2, c3;
    [[gnu::always_inline]] inline LaneDesign(const V& g, const V& k) {
        c1 = 1.0f / (1.0f + g * (g + k));
        c2 = g * c1;
        c3 = g * c2;
    }
};

// The damping k of every resonance at `q` (count values), in place, as dampingSingle.
template <int Width>
[[gnu::always_inline]] inline void laneDampings(float* q, uint64_t count) {
    using V = typename lanes::LaneVector<Width>::type;
    const V zero{};
    for (uint64_t i = 0; i < count; i += Width) {
        const V r = lanes::loadLanes<Width>(q + i);
        lanes::storeLanes<Width>(q + i, r - r == zero ? 1.0f / (r < least_resonance_single ? zero + least_resonance_single : r)
                                                      : zero + fallback_damping_single);
    }
}

// The tangents' arguments of a chunk (n frames by padded lanes) into `g`: each cutoff
// kept within 5 Hz and the highest the rate allows (a NaN or infinite one is the fallback
// cutoff), times pi / rate in single precision. With `raw` the cutoffs are worked out here
// first from the cable values at `g` (the cutoff rule, ModParam::effectiveBlock's steps,
// for a skew of 1 or 4); without, `g` already holds them. The plan, where a variant reads
// it, holds what a block decides once for every frame.
struct ArgumentPlan {
    // Each lane's argument of its set cutoff, for the lanes without a cable.
    alignas(64) float set_argument[max_process_batch];
    // Every modulated cutoff of the block is finite and at or above the lowest cutoff, so
    // neither the fallback nor the lower bound can apply to it ...
    bool bounded_below = false;
    // ... and whether it may pass the highest.
    bool may_pass_highest = true;
    // Every lane in use reads a cable (the padding lanes' results are not used).
    bool all_modulated = false;
};
using ArgumentsFn = void (*)(const LaneParam& param, bool raw, float* g, uint64_t n, int padded, float highest,
                             float scale, const ArgumentPlan& plan);

// The tangent's argument of cutoff `c` as every lane works it out.
float argumentOf(float c, float highest, float scale) {
    const float bounded = c < highest ? c : highest;
    const float kept = bounded < min_cutoff ? min_cutoff : bounded;
    return (c - c == 0.0f ? kept : fallback_cutoff) * scale;
}

// The plan of a block whose cutoff rule runs with the arguments. A modulated cutoff is
// low + range x t with t within 0 and 1 (t^4 too), rounded at each step: it lies within low
// and the rounded low + range, and is finite where these and every lane's root are.
ArgumentPlan planArguments(const LaneParam& param, int count, int padded, float highest, float scale) {
    ArgumentPlan plan;
    bool roots_finite = true;
    plan.all_modulated = true;
    for (int lane = 0; lane < padded; ++lane) {
        plan.set_argument[lane] = argumentOf(param.set[lane], highest, scale);
        roots_finite &= param.root[lane] - param.root[lane] == 0.0f;
        if (lane < count) plan.all_modulated &= param.modulated[lane] != 0;
    }
    const float top = param.low + param.range;
    plan.bounded_below =
        roots_finite && param.range >= 0.0f && top - top == 0.0f && param.low >= min_cutoff && highest >= min_cutoff;
    plan.may_pass_highest = !(top <= highest);
    return plan;
}

template <int Width>
[[gnu::always_inline]] inline void laneArguments(const LaneParam& param, bool raw, float* g, uint64_t n, int padded,
                                                 float highest, float scale, const ArgumentPlan&) {
    using V = typename lanes::LaneVector<Width>::type;
    using H = typename lanes::LaneVector<Width / 2>::type;
    using D = typename lanes::LaneVector<Width / 2>::wide;
    using I = typename lanes::LaneVector<Width>::index;
    const V zero{};
    const V one = zero + 1.0f;
    const uint64_t count = n * uint64_t(padded);
    if (raw) {
        for (uint64_t f = 0; f < n; ++f) {
            for (int lane = 0; lane < padded; lane += Width) {
                float* at = g + f * uint64_t(padded) + uint64_t(lane);
                const V c0 = lanes::loadLanes<Width>(at);
                const V c = c0 == c0 ? c0 : zero;
                const V sum = lanes::loadLanes<Width>(param.root + lane) + c;
                lanes::storeLanes<Width>(at, sum < zero ? zero : (one < sum ? one : sum));
            }
        }
        if (param.skew == 4.0f) {
            // ModParam::raiseBlock's product.
            for (uint64_t i = 0; i < count; i += Width / 2) {
                const D t = __builtin_convertvector(lanes::loadLanes<Width / 2>(g + i), D);
                const D square = t * t;
                lanes::storeLanes<Width / 2>(g + i, __builtin_convertvector(square * square, H));
            }
        }
        for (uint64_t f = 0; f < n; ++f) {
            for (int lane = 0; lane < padded; lane += Width) {
                float* at = g + f * uint64_t(padded) + uint64_t(lane);
                I modulated;
                std::memcpy(&modulated, param.modulated + lane, sizeof modulated);
                const V v = param.low + param.range * lanes::loadLanes<Width>(at);
                lanes::storeLanes<Width>(at, modulated != 0 ? v : lanes::loadLanes<Width>(param.set + lane));
            }
        }
    }
    for (uint64_t i = 0; i < count; i += Width) {
        const V c = lanes::loadLanes<Width>(g + i);
        const V bounded = c < highest ? c : zero + highest;  // std::min(c, highest)
        const V kept = bounded < min_cutoff ? zero + min_cutoff : bounded;
        const V hz = c - c == zero ? kept : zero + fallback_cutoff;
        lanes::storeLanes<Width>(g + i, hz * scale);
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
#if defined(__x86_64__)
// The same in one pass for eight lanes, each step as laneArguments takes it; AVX2's own
// conversions take a whole vector of four floats to four doubles, where the generic
// vectors' take two at a time.
// The cutoff rule's first step for eight lanes from `lane`: each lane's root plus its cable
// value (a NaN counts as 0).
__attribute__((target("avx2,fma"), always_inline)) inline __m256 positionSumAvx2(const LaneParam& param, __m256 cable,
                                                                                int lane) {
    const __m256 c = _mm256_and_ps(cable, _mm256_cmp_ps(cable, cable, _CMP_EQ_OQ));
    return _mm256_add_ps(_mm256_load_ps(param.root + lane), c);
}

// t^4 as ModParam::raiseBlock has it (the square exact in double, its square rounded there
// and again to single); AVX2's own conversions take four floats to four doubles at once.
__attribute__((target("avx2,fma"), always_inline)) inline __m256 fourthPowerAvx2(__m256 t) {
    const __m256d a = _mm256_cvtps_pd(_mm256_castps256_ps128(t));
    const __m256d b = _mm256_cvtps_pd(_mm256_extractf128_ps(t, 1));
    const __m256d a2 = _mm256_mul_pd(a, a);
    const __m256d b2 = _mm256_mul_pd(b, b);
    return _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(b2, b2)), _mm256_cvtpd_ps(_mm256_mul_pd(a2, a2)));
}

// The cutoff rule and the arguments where the plan says that only the upper bound may
// apply to a modulated cutoff: the same steps without those that cannot change it, the
// lanes without a cable taking their arguments from the plan. The sum of root and cable
// value cannot be NaN here, so it is held within 0 and 1 by a maximum and a minimum (a
// -0 comes out +0, which gives the same cutoff: the lowest, 5 Hz or more).
template <bool MayPassHighest, bool AllModulated>
__attribute__((target("avx2,fma"), always_inline)) inline void boundedArgumentsAvx2(const LaneParam& param, float* g,
                                                                                    uint64_t n, int padded,
                                                                                    float highest, float scale,
                                                                                    const ArgumentPlan& plan) {
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 low = _mm256_set1_ps(param.low);
    const __m256 range = _mm256_set1_ps(param.range);
    const __m256 top = _mm256_set1_ps(highest);
    const __m256 factor = _mm256_set1_ps(scale);
    const bool fourth = param.skew == 4.0f;
    for (uint64_t f = 0; f < n; ++f) {
        for (int lane = 0; lane < padded; lane += 8) {
            float* at = g + f * uint64_t(padded) + uint64_t(lane);
            const __m256 sum = positionSumAvx2(param, _mm256_load_ps(at), lane);
            __m256 t = _mm256_min_ps(_mm256_max_ps(sum, zero), one);
            if (fourth) t = fourthPowerAvx2(t);
            __m256 hz = _mm256_add_ps(low, _mm256_mul_ps(range, t));
            if constexpr (MayPassHighest) hz = _mm256_blendv_ps(top, hz, _mm256_cmp_ps(hz, top, _CMP_LT_OQ));
            const __m256 argument = _mm256_mul_ps(hz, factor);
            if constexpr (AllModulated) {
                _mm256_store_ps(at, argument);
            } else {
                const __m256 modulated = _mm256_load_ps(reinterpret_cast<const float*>(param.modulated + lane));
                _mm256_store_ps(at, _mm256_blendv_ps(_mm256_load_ps(plan.set_argument + lane), argument, modulated));
            }
        }
    }
}

__attribute__((target("avx2,fma"))) void argumentsAvx2(const LaneParam& param, bool raw, float* g, uint64_t n,
                                                       int padded, float highest, float scale,
                                                       const ArgumentPlan& plan) {
    if (raw && plan.bounded_below) {
        if (plan.may_pass_highest) {
            if (plan.all_modulated) boundedArgumentsAvx2<true, true>(param, g, n, padded, highest, scale, plan);
            else boundedArgumentsAvx2<true, false>(param, g, n, padded, highest, scale, plan);
        } else {
            if (plan.all_modulated) boundedArgumentsAvx2<false, true>(param, g, n, padded, highest, scale, plan);
            else boundedArgumentsAvx2<false, false>(param, g, n, padded, highest, scale, plan);
        }
        return;
    }
    const __m256 zero = _mm256_setzero_ps();
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 low = _mm256_set1_ps(param.low);
    const __m256 range = _mm256_set1_ps(param.range);
    const __m256 top = _mm256_set1_ps(highest);
    const __m256 bottom = _mm256_set1_ps(min_cutoff);
    const __m256 fallback = _mm256_set1_ps(fallback_cutoff);
    const __m256 factor = _mm256_set1_ps(scale);
    const bool fourth = param.skew == 4.0f;
    for (uint64_t f = 0; f < n; ++f) {
        for (int lane = 0; lane < padded; lane += 8) {
            float* at = g + f * uint64_t(padded) + uint64_t(lane);
            __m256 hz = _mm256_loadu_ps(at);
            if (raw) {
                const __m256 sum = positionSumAvx2(param, hz, lane);
                const __m256 below_one = _mm256_blendv_ps(sum, one, _mm256_cmp_ps(one, sum, _CMP_LT_OQ));
                __m256 t = _mm256_blendv_ps(below_one, zero, _mm256_cmp_ps(sum, zero, _CMP_LT_OQ));
                if (fourth) t = fourthPowerAvx2(t);
                const __m256 v = _mm256_add_ps(low, _mm256_mul_ps(range, t));
                const __m256 modulated = _mm256_load_ps(reinterpret_cast<const float*>(param.modulated + lane));
                hz = _mm256_blendv_ps(_mm256_load_ps(param.set + lane), v, modulated);
            }
            const __m256 bounded = _mm256_blendv_ps(top, hz, _mm256_cmp_ps(hz, top, _CMP_LT_OQ));
            const __m256 kept = _mm256_blendv_ps(bounded, bottom, _mm256_cmp_ps(bounded, bottom, _CMP_LT_OQ));
            const __m256 chosen = _mm256_blendv_ps(fallback, kept, _mm256_cmp_ps(_mm256_sub_ps(hz, hz), zero, _CMP_EQ_OQ));
            _mm256_storeu_ps(at, _mm256_mul_ps(chosen, factor));
        }
    }
}
#endif
#pragma GCC diagnostic pop

// The serial state updates of `Count` groups of lanes from `lane` over the n frames of a
// chunk, their states held in registers: the groups' updates overlap one another. The
// coefficients of frame f sit `stride` x f past `c1`, `c2` and `c3` (stride 0: the same
// every frame).
template <int Width, int Count, bool Checked>
[[gnu::always_inline]] inline void svfGroups(float* x, const float* c1, const float* c2, const float* c3,
                                             uint64_t stride, typename lanes::LaneVector<Width>::type* ic1,
                                             typename lanes::LaneVector<Width>::type* ic2, int lane, uint64_t n,
                                             int padded) {
    using V = typename lanes::LaneVector<Width>::type;
    V s1[Count], s2[Count];
    for (int j = 0; j < Count; ++j) {
        s1[j] = ic1[j];
        s2[j] = ic2[j];
    }
    for (uint64_t f = 0; f < n; ++f) {
        const uint64_t row = f * uint64_t(padded) + uint64_t(lane);
        const uint64_t coefficients = f * stride + uint64_t(lane);
#pragma GCC unroll 4
        for (int j = 0; j < Count; ++j) {
            const uint64_t at = coefficients + uint64_t(j * Width);
            svfLanes<Width, Checked>(x + row + uint64_t(j * Width), lanes::loadLanes<Width>(c1 + at),
                                     lanes::loadLanes<Width>(c2 + at), lanes::loadLanes<Width>(c3 + at), s1[j], s2[j]);
        }
    }
    for (int j = 0; j < Count; ++j) {
        ic1[j] = s1[j];
        ic2[j] = s2[j];
    }
}

// The same, designing each frame's coefficients on the way from the tangents at `g`
// (frames by padded lanes) and the dampings: per frame at `k` when `PerFrameDamping`,
// else the lanes' own at `lane_k`. With `Steady`, lanes marked in `b.steady` keep the
// coefficients of their set values. The design of a frame waits on nothing the chains
// compute, so it fills the time the chains leave.
template <int Width, int Count, bool PerFrameDamping, bool Steady, bool Checked>
[[gnu::always_inline]] inline void svfDesignGroups(float* x, const float* g, const float* k, const LaneBatch& b,
                                                   typename lanes::LaneVector<Width>::type* ic1,
                                                   typename lanes::LaneVector<Width>::type* ic2, int lane, uint64_t n,
                                                   int padded) {
    using V = typename lanes::LaneVector<Width>::type;
    using I = typename lanes::LaneVector<Width>::index;
    V s1[Count], s2[Count], lane_k[Count];
    I steady[Count];
    V steady_c1[Count], steady_c2[Count], steady_c3[Count];
    for (int j = 0; j < Count; ++j) {
        s1[j] = ic1[j];
        s2[j] = ic2[j];
        const int at = lane + j * Width;
        lane_k[j] = lanes::loadLanes<Width>(b.damping_single + at);
        if constexpr (Steady) {
            std::memcpy(&steady[j], b.steady + at, sizeof steady[j]);
            steady_c1[j] = lanes::loadLanes<Width>(b.steady_a1 + at);
            steady_c2[j] = lanes::loadLanes<Width>(b.steady_a2 + at);
            steady_c3[j] = lanes::loadLanes<Width>(b.steady_a3 + at);
        }
    }
    for (uint64_t f = 0; f < n; ++f) {
        const uint64_t row = f * uint64_t(padded) + uint64_t(lane);
#pragma GCC unroll 4
        for (int j = 0; j < Count; ++j) {
            const uint64_t at = row + uint64_t(j * Width);
            const V damping = PerFrameDamping ? lanes::loadLanes<Width>(k + at) : lane_k[j];
            LaneDesign<Width> c(lanes::loadLanes<Width>(g + at), damping);
            if constexpr (Steady) {
                c.c1 = steady[j] != 0 ? steady_c1[j] : c.c1;
                c.c2 = steady[j] != 0 ? steady_c2[j] : c.c2;
                c.c3 = steady[j] != 0 ? steady_c3[j] : c.c3;
            }
            svfLanes<Width, Checked>(x + at, c.c1, c.c2, c.c3, s1[j], s2[j]);
        }
    }
    for (int j = 0; j < Count; ++j) {
        ic1[j] = s1[j];
        ic2[j] = s2[j];
    }
}

template <int Width, bool PerFrameDamping, bool Steady, bool Checked>
[[gnu::always_inline]] inline void svfDesignChannel(float* x, const float* g, const float* k, const LaneBatch& b,
                                                    typename lanes::LaneVector<Width>::type* ic1,
                                                    typename lanes::LaneVector<Width>::type* ic2, int groups,
                                                    uint64_t n, int padded) {
    int j = 0;
    for (; j + 4 <= groups; j += 4)
        svfDesignGroups<Width, 4, PerFrameDamping, Steady, Checked>(x, g, k, b, ic1 + j, ic2 + j, j * Width, n, padded);
    for (; j + 2 <= groups; j += 2)
        svfDesignGroups<Width, 2, PerFrameDamping, Steady, Checked>(x, g, k, b, ic1 + j, ic2 + j, j * Width, n, padded);
    for (; j < groups; ++j)
        svfDesignGroups<Width, 1, PerFrameDamping, Steady, Checked>(x, g, k, b, ic1 + j, ic2 + j, j * Width, n, padded);
}

template <int Width, bool Checked>
[[gnu::always_inline]] inline void svfDesign(float* x, const float* g, const float* k, const LaneBatch& b,
                                             typename lanes::LaneVector<Width>::type* ic1,
                                             typename lanes::LaneVector<Width>::type* ic2, int groups, uint64_t n,
                                             int padded, bool any_steady) {
    if (k != nullptr) {
        if (any_steady)
            svfDesignChannel<Width, true, true, Checked>(x, g, k, b, ic1, ic2, groups, n, padded);
        else
            svfDesignChannel<Width, true, false, Checked>(x, g, k, b, ic1, ic2, groups, n, padded);
    } else {
        if (any_steady)
            svfDesignChannel<Width, false, true, Checked>(x, g, k, b, ic1, ic2, groups, n, padded);
        else
            svfDesignChannel<Width, false, false, Checked>(x, g, k, b, ic1, ic2, groups, n, padded);
    }
}

// svfGroups over every group of a channel, four at a time where there are four.
template <int Width, bool Checked>
[[gnu::always_inline]] inline void svfChannel(float* x, const float* c1, const float* c2, const float* c3,
                                              uint64_t stride, typename lanes::LaneVector<Width>::type* ic1,
                                              typename lanes::LaneVector<Width>::type* ic2, int groups, uint64_t n,
                                              int padded) {
    int k = 0;
    for (; k + 4 <= groups; k += 4)
        svfGroups<Width, 4, Checked>(x, c1, c2, c3, stride, ic1 + k, ic2 + k, k * Width, n, padded);
    for (; k + 2 <= groups; k += 2)
        svfGroups<Width, 2, Checked>(x, c1, c2, c3, stride, ic1 + k, ic2 + k, k * Width, n, padded);
    for (; k < groups; ++k) svfGroups<Width, 1, Checked>(x, c1, c2, c3, stride, ic1 + k, ic2 + k, k * Width, n, padded);
}

// A channel's chunk through svfDesign (with `g` and `k` set) or svfChannel on the set
// values' coefficients, first without the per-frame guard; when a state turned non-finite
// on the way, again with it from the chunk's start (the samples laid out again from
// `rows`): the guarded steps give the same bits wherever the states stay finite, so every
// chunk ends as the guarded steps alone would end it.
template <int Width>
[[gnu::always_inline]] inline void svfChunk(float* x, const float* const* rows, uint64_t start, const float* g,
                                            const float* k, const LaneBatch& b,
                                            typename lanes::LaneVector<Width>::type* ic1,
                                            typename lanes::LaneVector<Width>::type* ic2, int groups, uint64_t n,
                                            int padded, bool varying, bool any_steady) {
    using V = typename lanes::LaneVector<Width>::type;
    V keep1[max_process_batch / Width], keep2[max_process_batch / Width];
    for (int j = 0; j < groups; ++j) {
        keep1[j] = ic1[j];
        keep2[j] = ic2[j];
    }
    if (varying)
        svfDesign<Width, false>(x, g, k, b, ic1, ic2, groups, n, padded, any_steady);
    else
        svfChannel<Width, false>(x, b.steady_a1, b.steady_a2, b.steady_a3, 0, ic1, ic2, groups, n, padded);
    if (statesFinite<Width>(ic1, ic2, groups)) return;
    for (int j = 0; j < groups; ++j) {
        ic1[j] = keep1[j];
        ic2[j] = keep2[j];
    }
    layOut<Width>(rows, x, start, n, padded);
    if (varying)
        svfDesign<Width, true>(x, g, k, b, ic1, ic2, groups, n, padded, any_steady);
    else
        svfChannel<Width, true>(x, b.steady_a1, b.steady_a2, b.steady_a3, 0, ic1, ic2, groups, n, padded);
}

// Floats go `Width` lanes to a vector (and `Width` by `Width` squares to a transpose),
// doubles `Wide` lanes, half as many.
template <int Width, int Wide, ArgumentsFn Arguments, void (*Tangents)(float*, uint64_t)>
[[gnu::always_inline]] inline void runLanes(LaneBatch& b, uint64_t frames) {
    static_assert(Width == 2 * Wide && lane_padding % Width == 0 && lane_chunk % Width == 0);
    using V = typename lanes::LaneVector<Width>::type;
    constexpr int max_groups = max_process_batch / Width;
    const int padded = b.padded;
    const int groups = padded / Width;
    const bool varying = b.cutoff.any_modulated || b.resonance.any_modulated;
    // The cutoff rule is worked out with the tangents' arguments where its skew allows.
    const bool cutoff_inline = b.cutoff.any_modulated && (b.cutoff.skew == 1.0f || b.cutoff.skew == 4.0f);
    bool any_steady = false;
    for (int k = 0; k < b.count; ++k) any_steady |= b.steady[k] != 0;
    alignas(64) float left[lane_chunk * max_process_batch];
    alignas(64) float right[lane_chunk * max_process_batch];
    alignas(64) float g[lane_chunk * max_process_batch];  // the chunk's cutoffs, then their tangents, frames by lanes
    alignas(64) float k[lane_chunk * max_process_batch];  // and the dampings of its resonances
    V ic1l[max_groups], ic2l[max_groups], ic1r[max_groups], ic2r[max_groups];
    for (int j = 0; j < groups; ++j) {
        ic1l[j] = lanes::loadLanes<Width>(b.ic1_left + j * Width);
        ic2l[j] = lanes::loadLanes<Width>(b.ic2_left + j * Width);
        ic1r[j] = lanes::loadLanes<Width>(b.ic1_right + j * Width);
        ic2r[j] = lanes::loadLanes<Width>(b.ic2_right + j * Width);
    }
    const float highest = max_cutoff_ratio * b.sample_rate;
    const float scale = tangentScale(b.sample_rate);
    const ArgumentPlan plan = cutoff_inline ? planArguments(b.cutoff, b.count, padded, highest, scale) : ArgumentPlan{};
    for (uint64_t start = 0; start < frames; start += lane_chunk) {
        const uint64_t n = std::min(lane_chunk, frames - start);
        layOut<Width>(b.in_left, left, start, n, padded);
        if (!b.one_channel) layOut<Width>(b.in_right, right, start, n, padded);
        if (varying) {
            const uint64_t count = n * uint64_t(padded);
            if (cutoff_inline) layOut<Width>(b.cutoff.control, g, start, n, padded);
            else laneParamValues<Width, Wide>(b.cutoff, g, start, n, padded);
            Arguments(b.cutoff, cutoff_inline, g, n, padded, highest, scale, plan);
            // The tangents of the chunk, every frame and lane at once.
            Tangents(g, count);
            const float* dampings = nullptr;
            if (b.resonance.any_modulated) {
                laneParamValues<Width, Wide>(b.resonance, k, start, n, padded);
                laneDampings<Width>(k, count);
                dampings = k;
            }
            svfChunk<Width>(left, b.in_left, start, g, dampings, b, ic1l, ic2l, groups, n, padded, true, any_steady);
            if (!b.one_channel)
                svfChunk<Width>(right, b.in_right, start, g, dampings, b, ic1r, ic2r, groups, n, padded, true,
                                any_steady);
        } else {
            svfChunk<Width>(left, b.in_left, start, g, k, b, ic1l, ic2l, groups, n, padded, false, false);
            if (!b.one_channel)
                svfChunk<Width>(right, b.in_right, start, g, k, b, ic1r, ic2r, groups, n, padded, false, false);
        }
        layBack<Width>(left, b.out_left, start, n, b.count, padded);
        if (!b.one_channel) layBack<Width>(right, b.out_right, start, n, b.count, padded);
    }
    for (int j = 0; j < groups; ++j) {
        lanes::storeLanes<Width>(b.ic1_left + j * Width, ic1l[j]);
        lanes::storeLanes<Width>(b.ic2_left + j * Width, ic2l[j]);
        lanes::storeLanes<Width>(b.ic1_right + j * Width, ic1r[j]);
        lanes::storeLanes<Width>(b.ic2_right + j * Width, ic2r[j]);
    }
}

using RunLanesFn = void (*)(LaneBatch& batch, uint64_t frames);
#if defined(__x86_64__)
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void argumentsAvx512(const LaneParam& param, bool raw,
                                                                                   float* g, uint64_t n, int padded,
                                                                                   float highest, float scale,
                                                                                   const ArgumentPlan& plan) {
    laneArguments<16>(param, raw, g, n, padded, highest, scale, plan);
}
__attribute__((target("avx512f,avx512dq,avx512bw,avx512vl"))) void runLanesAvx512(LaneBatch& batch, uint64_t frames) {
    runLanes<16, 8, argumentsAvx512, tangentsPlain>(batch, frames);
}
__attribute__((target("avx2,fma"))) void runLanesAvx2(LaneBatch& batch, uint64_t frames) {
    runLanes<8, 4, argumentsAvx2, laneTangentsAvx2>(batch, frames);
}
#endif
void argumentsPlain(const LaneParam& param, bool raw, float* g, uint64_t n, int padded, float highest, float scale,
                    const ArgumentPlan& plan) {
    laneArguments<4>(param, raw, g, n, padded, highest, scale, plan);
}
void runLanesPlain(LaneBatch& batch, uint64_t frames) { runLanes<4, 2, argumentsPlain, tangentsPlain>(batch, frames); }
#pragma GCC diagnostic pop

RunLanesFn chooseRunLanes() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return runLanesAvx512;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return runLanesAvx2;
#endif
    return runLanesPlain;
}

const RunLanesFn run_lanes = chooseRunLanes();

}  // namespace

void laneTangents(float* x, uint64_t count) {
#if defined(__x86_64__)
    if (run_lanes == runLanesAvx2) {
        laneTangentsAvx2(x, count);
        return;
    }
#endif
    tangentsPlain(x, count);
}

namespace {

// Poly::Params::modulated for every frame of a block, by the block rule: the modulation
// of each frame is gathered first (the row in force may change within the block).
void voiceValues(const ModParam& param, const pools::SignalDataPool& pool, const ListBuffer* list, uint64_t voice,
                 float* out, uint64_t frames) {
    size_t element = 0;
    bool plain = list == nullptr || list->element_count == 0;
    if (!plain && list->element_count > 1) {
        plain = voice >= list->element_count || voice >= ListBuffer::max_elements;
        element = size_t(voice);
    }
    if (plain) {
        std::fill(out, out + frames, loadRelaxed(param.value));
        return;
    }
    for (uint64_t f = 0; f < frames; ++f) out[f] = pool.control(elementAt(*list, element, f))[f];
    param.effectiveBlock(out, out, frames);
}

// The control buffer a voice's parameter reads for the whole block (null: the set value),
// as voiceValues reads it, when the list keeps one row.
const float* voiceCable(const pools::SignalDataPool& pool, const ListBuffer* list, uint64_t voice) {
    if (list == nullptr || list->element_count == 0) return nullptr;
    if (list->element_count > 1 && (voice >= list->element_count || voice >= ListBuffer::max_elements)) return nullptr;
    return pool.control(elementAt(*list, list->element_count > 1 ? size_t(voice) : 0, 0));
}

// Both parameters refreshed for the block; a modulated one shows the value frame 0 gets
// (by the block rule, as the filter computes it).
void refreshLowpassParams(const Node& node, Data& data) {
    for (ModParam* param : {&data.cutoff, &data.resonance}) {
        param->check(node);
        if (param->modulated) storeRelaxed(param->display, param->blockValue(param->modulation()[0]));
    }
}

// A modulated parameter of a lane shows the value frame 0 gets, as refreshLowpassParams
// has it (ModParam::blockValue's steps), from the power of the position the lane has
// already worked out.
void showLaneValue(ModParam& param, const LaneParam& lanes, int lane) {
    if (!param.modulated) return;
    const float c = param.modulation()[0];
    float t = std::clamp(lanes.root[lane] + (c == c ? c : 0.0f), 0.0f, 1.0f);
    if (param.skew != 1.0f) ModParam::raiseBlock(&t, param.skew, 1);
    storeRelaxed(param.display, param.min + (param.max - param.min) * t);
}

}  // namespace

SvfCoefficients designCoefficients(float cutoff, float resonance, float sample_rate, double least_resonance) {
    const float f = std::isfinite(cutoff) ? std::max(std::min(cutoff, max_cutoff_ratio * sample_rate), min_cutoff)
                                          : fallback_cutoff;
    const double k = damping(resonance, least_resonance);
    const double g = std::tan(std::numbers::pi * double(f) / sample_rate);
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    return {.a1 = float(a1), .a2 = float(a2), .a3 = float(g * a2), .k = float(k)};
}

void designCoefficientsBlock(const float* cutoff, const float* resonance, float sample_rate, float* a1, float* a2,
                             float* a3, uint64_t frames, double least_resonance) {
    const float highest = max_cutoff_ratio * sample_rate;
    alignas(64) double g[max_block_length];
    for (uint64_t f = 0; f < frames; ++f) {
        const float c = cutoff[f];
        const float bounded = std::max(std::min(c, highest), min_cutoff);
        g[f] = std::numbers::pi * double(std::isfinite(c) ? bounded : fallback_cutoff) / sample_rate;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // the loop above wrote every frame
    vector_math::tan(g, g, frames);
#pragma GCC diagnostic pop
    for (uint64_t f = 0; f < frames; ++f) {
        const double k = damping(resonance[f], least_resonance);
        const double b1 = 1.0 / (1.0 + g[f] * (g[f] + k));
        const double b2 = g[f] * b1;
        a1[f] = float(b1);
        a2[f] = float(b2);
        a3[f] = float(g[f] * b2);
    }
}

void designCoefficientsBlockSingle(const float* cutoff, const float* resonance, float sample_rate, float* a1,
                                   float* a2, float* a3, uint64_t frames) {
    const float highest = max_cutoff_ratio * sample_rate;
    const float scale = tangentScale(sample_rate);
    alignas(64) float g[max_block_length];
    for (uint64_t f = 0; f < frames; ++f) {
        const float c = cutoff[f];
        const float bounded = c < highest ? c : highest;
        const float kept = bounded < min_cutoff ? min_cutoff : bounded;
        g[f] = (c - c == 0.0f ? kept : fallback_cutoff) * scale;
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // the loop above wrote every frame
    vector_math::tan(g, g, frames);
#pragma GCC diagnostic pop
    for (uint64_t f = 0; f < frames; ++f) {
        const float k = dampingSingle(resonance[f]);
        const float b1 = 1.0f / (1.0f + g[f] * (g[f] + k));
        const float b2 = g[f] * b1;
        a1[f] = b1;
        a2[f] = b2;
        a3[f] = g[f] * b2;
    }
}

// --- Mono -----------------------------------------------------------------------------

Result<Node> Mono::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, stereo_ports, cutoff_params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->cutoff, input_first_mod);
    bindModInput((*data)->resonance, input_second_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::LowpassFilter);
    return node;
}

void Mono::process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    refreshLowpassParams(node, data);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();
    // Both channels would compute the same samples: one is computed, the other state follows.
    const bool one = pool.markOneChannel(out_index, oneChannel(in, data));
    const AudioBuffer out = pool.audio(out_index);

    if (!data.cutoff.modulated && !data.resonance.modulated) {
        const SvfCoefficients c =
            designCoefficients(loadRelaxed(data.cutoff.value), loadRelaxed(data.resonance.value), fs);
        runChannel(c, data.left, in.left, out.left, frames);
        if (one) {
            data.right = data.left;
        } else {
            runChannel(c, data.right, in.right, out.right, frames);
        }
        return;
    }
    // The parameters and coefficients of the whole block first, each rule over arrays.
    const uint64_t n = std::min(frames, max_block_length);
    float a1[max_block_length], a2[max_block_length], a3[max_block_length];
    data.cutoff.values(a1, n);
    data.resonance.values(a2, n);
    designCoefficientsBlockSingle(a1, a2, fs, a1, a2, a3, n);
    SvfState left = data.left;
    SvfState right = data.right;
    if (one) {
        for (uint64_t f = 0; f < n; ++f) out.left[f] = svfStep(SvfCoefficients{a1[f], a2[f], a3[f]}, left, in.left[f]);
        data.left = data.right = left;
        return;
    }
    for (uint64_t f = 0; f < n; ++f) {
        const SvfCoefficients c{a1[f], a2[f], a3[f]};
        out.left[f] = svfStep(c, left, in.left[f]);
        out.right[f] = svfStep(c, right, in.right[f]);
    }
    data.left = left;
    data.right = right;
}

// Every connected node whose parameters have the shape of the first one's (the same
// range and skew, as every Lowpass has) takes a lane; any other is processed alone.
void Mono::processBatch(Node* const* nodes, uint16_t count) {
    LaneBatch b;
    Node* laned[max_process_batch];
    const uint64_t frames = std::min(nodes[0]->pool->blockLength(), max_block_length);
    b.sample_rate = sampleRate();
    for (uint16_t k = 0; k < count && k < max_process_batch; ++k) {
        Node& node = *nodes[k];
        Data& data = node.data<Data>();
        SignalDataPool& pool = *node.pool;
        if (!effect_common::isConnected(node, input_in) || !b.cutoff.fits(data.cutoff, b.count) ||
            !b.resonance.fits(data.resonance, b.count)) {
            process(node);
            continue;
        }
        data.cutoff.check(node);
        data.resonance.check(node);
        const int lane = b.count++;
        laned[lane] = &node;
        const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
        const uint64_t out_index = node.outputs[output_out].buffer_index;
        b.one_channel &= pool.markOneChannel(out_index, oneChannel(in, data));
        const AudioBuffer out = pool.audio(out_index);
        b.in_left[lane] = in.left;
        b.in_right[lane] = in.right;
        b.out_left[lane] = out.left;
        b.out_right[lane] = out.right;
        b.cutoff.add(data.cutoff, lane, pool.control(0));
        b.resonance.add(data.resonance, lane, pool.control(0));
        showLaneValue(data.cutoff, b.cutoff, lane);
        showLaneValue(data.resonance, b.resonance, lane);
        const bool steady = !data.cutoff.modulated && !data.resonance.modulated;
        const SvfCoefficients c = steady ? designCoefficients(loadRelaxed(data.cutoff.value),
                                                              loadRelaxed(data.resonance.value), b.sample_rate)
                                         : SvfCoefficients{};
        b.damping_single[lane] = dampingSingle(loadRelaxed(data.resonance.value));
        b.steady[lane] = steady ? -1 : 0;
        b.steady_a1[lane] = c.a1;
        b.steady_a2[lane] = c.a2;
        b.steady_a3[lane] = c.a3;
        b.ic1_left[lane] = data.left.ic1;
        b.ic2_left[lane] = data.left.ic2;
        b.ic1_right[lane] = data.right.ic1;
        b.ic2_right[lane] = data.right.ic2;
    }
    if (b.count == 1) {
        process(*laned[0]);
        return;
    }
    if (b.count == 0) return;
    b.padded = (b.count + lane_padding - 1) / lane_padding * lane_padding;
    const AudioBuffer silence = laned[0]->pool->audio(0);
    for (int lane = b.count; lane < b.padded; ++lane) {
        b.in_left[lane] = silence.left;
        b.in_right[lane] = silence.right;
        b.cutoff.pad(lane, laned[0]->pool->control(0));
        b.resonance.pad(lane, laned[0]->pool->control(0));
        b.damping_single[lane] = 1;
        b.steady[lane] = -1;
        b.steady_a1[lane] = b.steady_a2[lane] = b.steady_a3[lane] = 0;
        b.ic1_left[lane] = b.ic2_left[lane] = b.ic1_right[lane] = b.ic2_right[lane] = 0;
    }
    run_lanes(b, frames);
    for (int lane = 0; lane < b.count; ++lane) {
        Data& data = laned[lane]->data<Data>();
        data.left = {b.ic1_left[lane], b.ic2_left[lane]};
        data.right = b.one_channel ? data.left : SvfState{b.ic1_right[lane], b.ic2_right[lane]};
    }
}

// --- Poly -----------------------------------------------------------------------------

float Poly::Params::modulated(const ModParam& param, const pools::SignalDataPool& pool, const ListBuffer* list,
                              uint64_t voice, uint64_t frame) {
    if (list == nullptr || list->element_count == 0) return loadRelaxed(param.value);
    size_t element = 0;
    if (list->element_count > 1) {
        if (voice >= list->element_count || voice >= ListBuffer::max_elements) return loadRelaxed(param.value);
        element = size_t(voice);
    }
    return param.effective(pool.control(elementAt(*list, element, frame))[frame]);
}

Result<Node> Poly::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, list_ports, poly_cutoff_params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<PolyData>(arena);
    if (!data) return std::unexpected(data.error());
    // The list inputs are read per voice here, so the parameters stay unbound; the
    // canvas marks their modulation ports for the editor.
    PolyData& state = **data;
    for (uint64_t& index : state.voice_buffers) {
        auto taken = pool.allocateBuffer(SignalKind::Audio);  // comes cleared
        if (!taken) {
            freeVoices(state, pool);  // the node is not created, so nothing may stay taken
            return std::unexpected(taken.error());
        }
        index = *taken;
    }
    node.state = &state;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PolyFilter);
    return node;
}

void Poly::deinit(Node& node) { freeVoices(node.data<PolyData>(), *node.pool); }

void Poly::process(Node& node) {
    PolyData& data = node.data<PolyData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ListBuffer& out = pool.list(node.outputs[output_out].buffer_index);
    if (!effect_common::isConnected(node, input_in)) {
        out.element_count = 0;
        return;
    }
    const ListBuffer& in = pool.list(node.inputs[input_in].buffer_index);
    const size_t voices = std::min<size_t>(in.element_count, voice_count);
    const ListBuffer* cutoff_list = effect_common::isConnected(node, input_first_mod)
                                        ? &pool.list(node.inputs[input_first_mod].buffer_index)
                                        : nullptr;
    const ListBuffer* resonance_list = effect_common::isConnected(node, input_second_mod)
                                           ? &pool.list(node.inputs[input_second_mod].buffer_index)
                                           : nullptr;
    const float fs = sampleRate();
    const bool per_frame = cutoff_list != nullptr || resonance_list != nullptr;
    const SvfCoefficients plain =
        designCoefficients(loadRelaxed(data.cutoff.value), loadRelaxed(data.resonance.value), fs);

    if (out.rows_in_use == 0) out.reset();
    const uint8_t out_rows = std::min<uint8_t>(out.rows_in_use, ListBuffer::max_rows);

    // Modulated voices whose lists keep one row over the block run side by side, one lane
    // each, as a batch of Lowpass nodes does: the same bits as one voice after another.
    const auto one_row = [](const ListBuffer* list) { return list == nullptr || list->rows_in_use <= 1; };
    if (per_frame && voices >= 2 && one_row(cutoff_list) && one_row(resonance_list)) {
        LaneBatch b;
        b.sample_rate = fs;
        b.one_channel = false;
        b.count = int(voices);
        b.padded = lane_padding;
        const AudioBuffer silence = pool.audio(0);
        for (int lane = 0; lane < b.padded; ++lane) {
            const bool used = lane < b.count;
            const AudioBuffer src = used ? pool.audio(elementAt(in, size_t(lane), 0)) : silence;
            const AudioBuffer dst = used ? pool.audio(data.voice_buffers[lane]) : silence;
            const float* cutoff = used ? voiceCable(pool, cutoff_list, uint64_t(lane)) : nullptr;
            const float* resonance = used ? voiceCable(pool, resonance_list, uint64_t(lane)) : nullptr;
            b.in_left[lane] = src.left;
            b.in_right[lane] = src.right;
            b.out_left[lane] = dst.left;
            b.out_right[lane] = dst.right;
            b.cutoff.addControl(data.cutoff, lane, cutoff, pool.control(0));
            b.resonance.addControl(data.resonance, lane, resonance, pool.control(0));
            const bool steady = cutoff == nullptr && resonance == nullptr;
            b.steady[lane] = steady ? -1 : 0;
            b.steady_a1[lane] = steady ? plain.a1 : 0;
            b.steady_a2[lane] = steady ? plain.a2 : 0;
            b.steady_a3[lane] = steady ? plain.a3 : 0;
            b.damping_single[lane] = dampingSingle(loadRelaxed(data.resonance.value));
            const VoiceState state = used ? data.voices[lane] : VoiceState{};
            b.ic1_left[lane] = state.left.ic1;
            b.ic2_left[lane] = state.left.ic2;
            b.ic1_right[lane] = state.right.ic1;
            b.ic2_right[lane] = state.right.ic2;
        }
        run_lanes(b, std::min(frames, max_block_length));
        for (size_t v = 0; v < voices; ++v) {
            data.voices[v] = {{b.ic1_left[v], b.ic2_left[v]}, {b.ic1_right[v], b.ic2_right[v]}};
            for (uint8_t r = 0; r < out_rows; ++r) out.rows[r].elements[v] = uint16_t(data.voice_buffers[v]);
        }
        out.element_count = uint8_t(voices);
        return;
    }

    for (size_t v = 0; v < voices; ++v) {
        const AudioBuffer src = pool.audio(elementAt(in, v, 0));
        const AudioBuffer dst = pool.audio(data.voice_buffers[v]);
        VoiceState& state = data.voices[v];
        if (!per_frame) {
            runChannel(plain, state.left, src.left, dst.left, frames);
            runChannel(plain, state.right, src.right, dst.right, frames);
        } else {
            // The parameters and coefficients of the whole block first, each rule over arrays.
            const uint64_t n = std::min(frames, max_block_length);
            float a1[max_block_length], a2[max_block_length], a3[max_block_length];
            voiceValues(data.cutoff, pool, cutoff_list, v, a1, n);
            voiceValues(data.resonance, pool, resonance_list, v, a2, n);
            designCoefficientsBlockSingle(a1, a2, fs, a1, a2, a3, n);
            SvfState left = state.left;
            SvfState right = state.right;
            for (uint64_t f = 0; f < n; ++f) {
                const SvfCoefficients c{a1[f], a2[f], a3[f]};
                dst.left[f] = svfStep(c, left, src.left[f]);
                dst.right[f] = svfStep(c, right, src.right[f]);
            }
            state.left = left;
            state.right = right;
        }
        for (uint8_t r = 0; r < out_rows; ++r) out.rows[r].elements[v] = uint16_t(data.voice_buffers[v]);
    }
    out.element_count = uint8_t(voices);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::LowpassFilter, definition, Mono::init);
    tables.process_batch[toIndex(NodeType::LowpassFilter)] = Mono::processBatch;
    tables.add(NodeType::PolyFilter, poly_definition, Poly::init);
    registerNodeData<Data>(tables, NodeType::LowpassFilter, data_fields);
    registerNodeData<PolyData>(tables, NodeType::PolyFilter, poly_data_fields);
}

}  // namespace graph::nodes::filters::lowpass
