#include "graph/nodes/envelopes/envelope_lanes.h"

#include <cmath>

#include "graph/core/lanes.h"
#include "graph/core/vector_math.h"

namespace graph::nodes::envelopes {

float curveExponent(float c) { return std::abs(c) >= 0.01f ? std::pow(3.0f, -c) : 1.0f; }

float curvePower(float x, float exponent) {
    float out;
    vector_math::powPairs(&x, &exponent, &out, 1);
    return out;
}

float stageEndFrames(float seconds, float period) {
    if (!(seconds > 0.0f)) return 0.0f;
    constexpr float last_count = 16777216.0f;  // 2^24: one more frame no longer counts
    const double guess = std::ceil(double(seconds) / double(period));
    if (!(guess <= double(last_count))) return stageOver(last_count, period, seconds) ? last_count : never;
    // The count as a frame computes it, in single precision: the guess may be one off.
    float n = float(guess);
    while (n > 0.0f && stageOver(n - 1.0f, period, seconds)) n -= 1.0f;
    while (!stageOver(n, period, seconds)) {
        if (n >= last_count) return never;
        n += 1.0f;
    }
    return n;
}

namespace {

// The vector helpers are always inlined: no vector crosses a call.
#pragma GCC diagnostic ignored "-Wpsabi"

// segmentLevel, lane by lane: the same operations in the same order.
template <int Width>
[[gnu::always_inline]] inline void advance(SegmentLanes& l, float* laid, uint64_t count, bool curved) {
    using V = lanes::FloatLanes<Width>;
    constexpr int groups = SegmentLanes::width / Width;
    constexpr int stride = SegmentLanes::width;
    const V one = lanes::broadcast<Width>(1.0f);
    V frames[groups], start[groups], base[groups], slope[groups], x_step[groups], blend_step[groups], exponent[groups];
    for (int g = 0; g < groups; ++g) {
        frames[g] = lanes::loadLanes<Width>(l.frames + g * Width);
        start[g] = lanes::loadLanes<Width>(l.start + g * Width);
        base[g] = lanes::loadLanes<Width>(l.base + g * Width);
        slope[g] = lanes::loadLanes<Width>(l.slope + g * Width);
        x_step[g] = lanes::loadLanes<Width>(l.x_step + g * Width);
        blend_step[g] = lanes::loadLanes<Width>(l.blend_step + g * Width);
        exponent[g] = lanes::loadLanes<Width>(l.exponent + g * Width);
    }
    V level[groups];
    if (!curved) {
        for (uint64_t f = 0; f < count; ++f) {
            for (int g = 0; g < groups; ++g) {
                frames[g] += one;
                const V xs = frames[g] * x_step[g];
                const V x = xs < one ? xs : one;
                const V target = base[g] + slope[g] * x;
                const V ks = frames[g] * blend_step[g];
                const V k = ks < one ? ks : one;
                level[g] = start[g] + (target - start[g]) * k;
                lanes::storeLanes<Width>(laid + f * stride + g * Width, level[g]);
            }
        }
    } else {
        // The progress of every frame first, its powers in one call, then the levels.
        alignas(64) float progress[lane_chunk * stride];
        alignas(64) float powers[lane_chunk * stride];
        V counted[groups];
        for (int g = 0; g < groups; ++g) counted[g] = frames[g];
        for (uint64_t f = 0; f < count; ++f) {
            for (int g = 0; g < groups; ++g) {
                counted[g] += one;
                const V xs = counted[g] * x_step[g];
                lanes::storeLanes<Width>(progress + f * stride + g * Width, xs < one ? xs : one);
                lanes::storeLanes<Width>(powers + f * stride + g * Width, exponent[g]);
            }
        }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // the first count * stride of each are written above
        vector_math::powPairs(progress, powers, powers, count * stride);
#pragma GCC diagnostic pop
        for (uint64_t f = 0; f < count; ++f) {
            for (int g = 0; g < groups; ++g) {
                frames[g] += one;
                const V x = lanes::loadLanes<Width>(progress + f * stride + g * Width);
                const V p = lanes::loadLanes<Width>(powers + f * stride + g * Width);
                const V shaped = exponent[g] == one ? x : p;
                const V target = base[g] + slope[g] * shaped;
                const V ks = frames[g] * blend_step[g];
                const V k = ks < one ? ks : one;
                level[g] = start[g] + (target - start[g]) * k;
                lanes::storeLanes<Width>(laid + f * stride + g * Width, level[g]);
            }
        }
    }
    for (int g = 0; g < groups; ++g) {
        lanes::storeLanes<Width>(l.frames + g * Width, frames[g]);
        if (count > 0) lanes::storeLanes<Width>(l.level + g * Width, level[g]);
    }
}

template <int Square>
[[gnu::always_inline]] inline void layOut(const float* laid, float* const* rows, uint64_t start, int used,
                                          uint64_t count) {
    constexpr int stride = SegmentLanes::width;
    const uint64_t whole = count / Square * Square;
    lanes::fromLanes<Square>(laid, stride, rows, start, stride, used, whole);
    for (uint64_t f = whole; f < count; ++f) {
        for (int k = 0; k < used; ++k) rows[k][start + f] = laid[f * stride + k];
    }
}

[[gnu::always_inline]] inline void applyBody(const float* levels, const float* in, float* out, uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) out[f] = levels[f] * in[f];
}

using AdvanceFn = void (*)(SegmentLanes&, float*, uint64_t, bool);
using ApplyFn = void (*)(const float*, const float*, float*, uint64_t);
using LayOutFn = void (*)(const float*, float* const*, uint64_t, int, uint64_t);
#if defined(__x86_64__)
__attribute__((target("avx512f"))) void advanceAvx512(SegmentLanes& l, float* laid, uint64_t count, bool curved) {
    advance<16>(l, laid, count, curved);
}
__attribute__((target("avx2"))) void advanceAvx2(SegmentLanes& l, float* laid, uint64_t count, bool curved) {
    advance<8>(l, laid, count, curved);
}
__attribute__((target("avx512f"))) void layOutAvx512(const float* laid, float* const* rows, uint64_t start, int used,
                                                     uint64_t count) {
    layOut<16>(laid, rows, start, used, count);
}
__attribute__((target("avx2"))) void layOutAvx2(const float* laid, float* const* rows, uint64_t start, int used,
                                                uint64_t count) {
    layOut<8>(laid, rows, start, used, count);
}
__attribute__((target("avx512f"))) void applyAvx512(const float* levels, const float* in, float* out, uint64_t frames) {
    applyBody(levels, in, out, frames);
}
__attribute__((target("avx2"))) void applyAvx2(const float* levels, const float* in, float* out, uint64_t frames) {
    applyBody(levels, in, out, frames);
}
#endif
void applyPlain(const float* levels, const float* in, float* out, uint64_t frames) { applyBody(levels, in, out, frames); }
void advancePlain(SegmentLanes& l, float* laid, uint64_t count, bool curved) { advance<4>(l, laid, count, curved); }
void layOutPlain(const float* laid, float* const* rows, uint64_t start, int used, uint64_t count) {
    layOut<4>(laid, rows, start, used, count);
}
struct Kernels {
    AdvanceFn advance;
    LayOutFn lay_out;
    ApplyFn apply;
};

Kernels chooseKernels() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return {advanceAvx512, layOutAvx512, applyAvx512};
    if (__builtin_cpu_supports("avx2")) return {advanceAvx2, layOutAvx2, applyAvx2};
#endif
    return {advancePlain, layOutPlain, applyPlain};
}

const Kernels kernels = chooseKernels();

}  // namespace

void advanceSegments(SegmentLanes& lanes, float* laid, uint64_t count, bool curved) {
    kernels.advance(lanes, laid, count, curved);
}

void writeLaneRows(const float* laid, float* const* rows, uint64_t start, int used, uint64_t count) {
    kernels.lay_out(laid, rows, start, used, count);
}

void applyLevels(const float* levels, const float* in, float* out, uint64_t frames) {
    kernels.apply(levels, in, out, frames);
}

}  // namespace graph::nodes::envelopes
