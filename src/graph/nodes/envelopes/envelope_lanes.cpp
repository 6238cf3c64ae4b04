/*
 * Computes envelope levels from their closed form, with 4, 8 or 16 floats to a vector, and finds
 * the frame count at which a timed stage ends. There are two layouts: `advance` steps up to 16
 * envelopes together and leaves their levels interleaved by frame, for `layOut` to spread into one
 * row per envelope, while `advanceFramesBody` fills its vectors with consecutive frames of one
 * envelope. The kernels are templates inlined into one wrapper per instruction set;
 * `chooseKernels` picks a set at startup and the public functions at the end call through that
 * table. Apart from the constant table nothing is kept here: the running state lives in the
 * caller's `SegmentLanes`, or in the `frames` and `level` arguments.
 */
#include "graph/nodes/envelopes/envelope_lanes.h"

#include <cmath>

#include "graph/core/lanes.h"
#include "graph/core/vector_math.h"

namespace graph::nodes::envelopes {

// A positive `c` bends the stage to rise early, a negative one late: c = 1 gives the exponent 1/3,
// so x = 0.125 becomes 0.5, while c = -1 gives 3, so x = 0.5 becomes 0.125. The result is exactly
// 1 near zero, which lets the callers test for 1 and skip the power.
float curveExponent(float c) { return std::abs(c) >= 0.01f ? std::pow(3.0f, -c) : 1.0f; }

// Takes a batch of one through the same `powPairs` the lanes use: `std::pow` may round
// differently, and an event frame would then no longer match its neighbours bit for bit.
float curvePower(float x, float exponent) {
    float out;
    vector_math::powPairs(&x, &exponent, &out, 1);
    return out;
}

float stageEndFrames(float seconds, float period) {
    // Written as a negated comparison so that a time that is not a number also ends at once.
    if (!(seconds > 0.0f)) return 0.0f;
    constexpr float last_count = 16777216.0f;  // 2^24: one more frame no longer counts
    // With period 0.25, 1 second gives 4 and 1.1 seconds gives 5.
    const double guess = std::ceil(double(seconds) / double(period));
    // Also negated, to catch a guess that is not a number. Past 2^24 only the last reachable count
    // is left to try, so an infinite time yields `never`.
    if (!(guess <= double(last_count))) return stageOver(last_count, period, seconds) ? last_count : never;
    // The count as a frame computes it, in single precision: the guess may be one off.
    float n = float(guess);
    while (n > 0.0f && stageOver(n - 1.0f, period, seconds)) n -= 1.0f;
    while (!stageOver(n, period, seconds)) {
        // Without this exit the loop would not end: at 2^24, adding 1.0f rounds back to the same
        // value.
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
[[gnu::always_inline]] inline void advance(SegmentLanes& l, int used, float* laid, uint64_t count, bool curved) {
    using V = lanes::FloatLanes<Width>;
    constexpr int max_groups = SegmentLanes::width / Width;
    // Rounds up to whole vectors: 5 lanes at Width 4 take 2 groups, so lanes 5 to 7 are stepped as
    // well and must hold valid values, as `SegmentLanes::clear` gives them.
    const int groups = std::min(max_groups, (used + Width - 1) / Width);
    constexpr int stride = SegmentLanes::width;
    const V one = lanes::broadcast<Width>(1.0f);
    // (Vectors past `groups` are never read: cleared only to say so to the compiler.)
    V frames[max_groups] = {}, start[max_groups] = {}, base[max_groups] = {}, slope[max_groups] = {},
      x_step[max_groups] = {}, blend_step[max_groups] = {}, exponent[max_groups] = {};
    for (int g = 0; g < groups; ++g) {
        frames[g] = lanes::loadLanes<Width>(l.frames + g * Width);
        start[g] = lanes::loadLanes<Width>(l.start + g * Width);
        base[g] = lanes::loadLanes<Width>(l.base + g * Width);
        slope[g] = lanes::loadLanes<Width>(l.slope + g * Width);
        x_step[g] = lanes::loadLanes<Width>(l.x_step + g * Width);
        blend_step[g] = lanes::loadLanes<Width>(l.blend_step + g * Width);
        exponent[g] = lanes::loadLanes<Width>(l.exponent + g * Width);
    }
    V level[max_groups] = {};
    if (!curved) {
        for (uint64_t f = 0; f < count; ++f) {
            for (int g = 0; g < groups; ++g) {
                // The count goes up before the level is taken, so the first frame of a stage is
                // computed with a count of 1.
                frames[g] += one;
                const V xs = frames[g] * x_step[g];
                // The order of the operands matters: a product that is not a number fails the
                // comparison and becomes 1, as in `belowOne`.
                const V x = xs < one ? xs : one;
                const V target = base[g] + slope[g] * x;
                const V ks = frames[g] * blend_step[g];
                const V k = ks < one ? ks : one;
                // The glide: with start 1, target 0 and a blend step of 0.5, the level is 0.5
                // after one frame and 0 from the second on.
                level[g] = start[g] + (target - start[g]) * k;
                lanes::storeLanes<Width>(laid + f * stride + g * Width, level[g]);
            }
        }
    } else {
        // The progress of every frame first, its powers in one call, then the levels.
        alignas(64) float progress[lane_chunk * stride];
        alignas(64) float powers[lane_chunk * stride];
        V counted[max_groups] = {};
        // Counts on a copy, since the level loop below steps `frames` over the same frames again.
        for (int g = 0; g < groups; ++g) counted[g] = frames[g];
        for (uint64_t f = 0; f < count; ++f) {
            for (int g = 0; g < groups; ++g) {
                counted[g] += one;
                const V xs = counted[g] * x_step[g];
                lanes::storeLanes<Width>(progress + f * stride + g * Width, xs < one ? xs : one);
                // Holds the exponents for now; `powPairs` then overwrites them with the powers.
                lanes::storeLanes<Width>(powers + f * stride + g * Width, exponent[g]);
            }
        }
        // (The first count * stride of each are written above, which GCC cannot see.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
        vector_math::powPairs(progress, powers, powers, count * stride);
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
        for (uint64_t f = 0; f < count; ++f) {
            for (int g = 0; g < groups; ++g) {
                frames[g] += one;
                const V x = lanes::loadLanes<Width>(progress + f * stride + g * Width);
                const V p = lanes::loadLanes<Width>(powers + f * stride + g * Width);
                // A straight lane among curved ones keeps `x` itself, as `segmentLevel` does, so
                // its bits don't depend on which lanes share its group.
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
        // With no frames stepped, `level` is still all zeros and would wipe out the levels the
        // lanes hold.
        if (count > 0) lanes::storeLanes<Width>(l.level + g * Width, level[g]);
    }
}

// segmentLevel over consecutive frames, Width of them a vector: the frame counts are
// those the one-by-one steps give (whole numbers, stopping at 2^24).
template <int Width>
[[gnu::always_inline]] inline float advanceFramesBody(const Segment& s, float frames, float& level, float* out,
                                                      uint64_t count) {
    using V = lanes::FloatLanes<Width>;
    constexpr float last_count = 16777216.0f;
    const V one = lanes::broadcast<Width>(1.0f);
    const V limit = lanes::broadcast<Width>(last_count);
    const V start = lanes::broadcast<Width>(s.start), base = lanes::broadcast<Width>(s.base);
    const V slope = lanes::broadcast<Width>(s.slope), x_step = lanes::broadcast<Width>(s.x_step);
    const V blend_step = lanes::broadcast<Width>(s.blend_step);
    V steps;  // 1, 2, ... Width
    for (int k = 0; k < Width; ++k) steps[k] = float(k + 1);
    const bool curved = s.exponent != 1.0f;
    alignas(64) float progress[lane_chunk];
    // For 10 frames at Width 8 this is 16.
    const uint64_t whole = (count + Width - 1) / Width * Width;  // the rest of the last vector is scratch
    alignas(64) float levels[lane_chunk + Width];
    auto countAt = [&](uint64_t f) {
        // The inner sum is small and exact, so only the outer one can round, and only where the
        // limit takes over. From 10 frames, f = 8 at Width 4 gives 19, 20, 21, 22.
        const V n = lanes::broadcast<Width>(frames) + (lanes::broadcast<Width>(float(f)) + steps);
        return n < limit ? n : limit;  // past 2^24 a step no longer counts
    };
    if (curved) {
        for (uint64_t f = 0; f < whole; f += Width) {
            const V xs = countAt(f) * x_step;
            lanes::storeLanes<Width>(levels + f, xs < one ? xs : one);
        }
        std::memcpy(progress, levels, count * sizeof(float));
        // `levels` is reused as the list of exponents, its progress values having just been copied
        // out.
        for (uint64_t f = 0; f < count; ++f) levels[f] = s.exponent;
        vector_math::powPairs(progress, levels, progress, count);
    }
    for (uint64_t f = 0; f < whole; f += Width) {
        const V n = countAt(f);
        const V xs = n * x_step;
        V x = xs < one ? xs : one;
        if (curved) {
            V p;
            std::memcpy(&p, progress + f, sizeof p);  // past `count`: unused lanes
            x = p;
        }
        const V target = base + slope * x;
        const V ks = n * blend_step;
        const V k = ks < one ? ks : one;
        lanes::storeLanes<Width>(levels + f, start + (target - start) * k);
    }
    // Going through `levels` keeps the scratch lanes out of `out`, which gets exactly `count`
    // values.
    std::memcpy(out, levels, count * sizeof(float));
    if (count > 0) level = levels[count - 1];
    // Added in double, where the sum is exact, then held at the limit: 16777210 + 10 gives
    // 16777216, where single steps would also stop.
    const double after = double(frames) + double(count);
    return after < double(last_count) ? float(after) : last_count;
}

template <int Square>
[[gnu::always_inline]] inline void layOut(const float* laid, float* const* rows, uint64_t start, int used,
                                          uint64_t count) {
    constexpr int stride = SegmentLanes::width;
    // Full squares go through the vector transpose and the rest one by one: 10 frames at Square 4
    // leave frames 8 and 9 to the loop.
    const uint64_t whole = count / Square * Square;
    lanes::fromLanes<Square>(laid, stride, rows, start, stride, used, whole);
    for (uint64_t f = whole; f < count; ++f) {
        for (int k = 0; k < used; ++k) rows[k][start + f] = laid[f * stride + k];
    }
}

// Each frame reads and writes its own index only, which is what allows `out` to be `in`. Inlining
// lets every wrapper below compile this loop for its own instruction set.
[[gnu::always_inline]] inline void applyBody(const float* levels, const float* in, float* out, uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) out[f] = levels[f] * in[f];
}

using AdvanceFn = void (*)(SegmentLanes&, int, float*, uint64_t, bool);
using FramesFn = float (*)(const Segment&, float, float&, float*, uint64_t);
using ApplyFn = void (*)(const float*, const float*, float*, uint64_t);
using LayOutFn = void (*)(const float*, float* const*, uint64_t, int, uint64_t);
#if defined(__x86_64__)
// The target attribute permits these instructions in this function alone, so it may be reached
// only after the processor check in `chooseKernels`.
__attribute__((target("avx512f"))) void advanceAvx512(SegmentLanes& l, int used, float* laid, uint64_t count,
                                                      bool curved) {
    advance<16>(l, used, laid, count, curved);
}
__attribute__((target("avx2"))) void advanceAvx2(SegmentLanes& l, int used, float* laid, uint64_t count, bool curved) {
    advance<8>(l, used, laid, count, curved);
}
__attribute__((target("avx512f"))) float framesAvx512(const Segment& s, float frames, float& level, float* out,
                                                      uint64_t count) {
    return advanceFramesBody<16>(s, frames, level, out, count);
}
__attribute__((target("avx2"))) float framesAvx2(const Segment& s, float frames, float& level, float* out,
                                                 uint64_t count) {
    return advanceFramesBody<8>(s, frames, level, out, count);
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
void advancePlain(SegmentLanes& l, int used, float* laid, uint64_t count, bool curved) {
    advance<4>(l, used, laid, count, curved);
}
float framesPlain(const Segment& s, float frames, float& level, float* out, uint64_t count) {
    return advanceFramesBody<4>(s, frames, level, out, count);
}
void layOutPlain(const float* laid, float* const* rows, uint64_t start, int used, uint64_t count) {
    layOut<4>(laid, rows, start, used, count);
}
// One instruction set's kernels. The initialisers in `chooseKernels` follow this field order; the
// four pointer types differ, so a swapped pair does not compile.
struct Kernels {
    AdvanceFn advance;
    LayOutFn lay_out;
    ApplyFn apply;
    FramesFn frames;
};

Kernels chooseKernels() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    // Widest first: a processor with AVX-512 normally reports AVX2 too, and would otherwise stop
    // at 8 lanes.
    if (__builtin_cpu_supports("avx512f")) return {advanceAvx512, layOutAvx512, applyAvx512, framesAvx512};
    if (__builtin_cpu_supports("avx2")) return {advanceAvx2, layOutAvx2, applyAvx2, framesAvx2};
#endif
    return {advancePlain, layOutPlain, applyPlain, framesPlain};
}

// Filled during static initialisation, so the functions below must not be called from another
// file's static initialisers, which may run earlier.
const Kernels kernels = chooseKernels();

}  // namespace

// `laid` needs room for count x 16 floats even when few lanes are used, as the frames always lie
// 16 apart.
void advanceSegments(SegmentLanes& lanes, int used, float* laid, uint64_t count, bool curved) {
    kernels.advance(lanes, used, laid, count, curved);
}

// `level` is only written, and stays as it was when `count` is 0. From 0 frames, with start 0,
// base 0, slope 1, x_step 0.25 and an infinite blend step, four frames give 0.25, 0.5, 0.75 and 1,
// and the return value is 4.
float advanceFrames(const Segment& segment, float frames, float& level, float* out, uint64_t count) {
    return kernels.frames(segment, frames, level, out, count);
}

void writeLaneRows(const float* laid, float* const* rows, uint64_t start, int used, uint64_t count) {
    kernels.lay_out(laid, rows, start, used, count);
}

void applyLevels(const float* levels, const float* in, float* out, uint64_t frames) {
    kernels.apply(levels, in, out, frames);
}

}  // namespace graph::nodes::envelopes
