#pragma once
// Helpers for nodes that run side by side in vector lanes (a batch process): GCC's
// generic vectors, and square transposes between one buffer per node ("rows", frame
// after frame) and the lane layout (frame after frame, one lane per node). Everything
// here is always inlined into functions built for one instruction set each, so no vector
// crosses a call. Elementwise: each lane rounds exactly as the plain loop does.
#include <cstdint>
#include <cstring>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

namespace graph::lanes {

template <int Width>
struct LaneVector {
    typedef float type __attribute__((vector_size(Width * sizeof(float))));
    typedef int32_t index __attribute__((vector_size(Width * sizeof(int32_t))));
    typedef double wide __attribute__((vector_size(Width * sizeof(double))));
};

// Short names for a width's float and integer vectors.
template <int Width>
using FloatLanes = typename LaneVector<Width>::type;
template <int Width>
using IndexLanes = typename LaneVector<Width>::index;

template <int Width>
[[gnu::always_inline]] inline typename LaneVector<Width>::type loadLanes(const float* p) {
    typename LaneVector<Width>::type v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int Width>
[[gnu::always_inline]] inline void storeLanes(float* p, const typename LaneVector<Width>::type& v) {
    std::memcpy(p, &v, sizeof v);
}

template <int Width>
[[gnu::always_inline]] inline typename LaneVector<Width>::index loadIndexLanes(const int32_t* p) {
    typename LaneVector<Width>::index v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <int Width>
[[gnu::always_inline]] inline void storeIndexLanes(int32_t* p, const typename LaneVector<Width>::index& v) {
    std::memcpy(p, &v, sizeof v);
}

// Every lane `x`.
template <int Width>
[[gnu::always_inline]] inline typename LaneVector<Width>::type broadcast(float x) {
    return typename LaneVector<Width>::type{} + x;
}

// 0, 1, 2, ... across the lanes.
template <int Width>
[[gnu::always_inline]] inline typename LaneVector<Width>::index iota() {
    typename LaneVector<Width>::index v;
    for (int l = 0; l < Width; ++l) v[l] = l;
    return v;
}

// floor(x) in every lane, for |x| below 2^31 (phases and their small offsets).
template <int Width>
[[gnu::always_inline]] inline typename LaneVector<Width>::type floorLanes(const typename LaneVector<Width>::type& x) {
    using V = typename LaneVector<Width>::type;
    using I = typename LaneVector<Width>::index;
    const V t = __builtin_convertvector(__builtin_convertvector(x, I), V);
    return t + __builtin_convertvector(x < t, V);  // a true comparison is -1
}

// All bits set in the lanes that hold a finite number.
template <int Width>
[[gnu::always_inline]] inline typename LaneVector<Width>::index finiteLanes(const typename LaneVector<Width>::type& x) {
    return (x - x) == 0.0f;
}

// rows[f][k] -> rows[k][f], for a square of Width frames by Width lanes.
[[gnu::always_inline]] inline void transposeSquare(typename LaneVector<4>::type* r) {
    const auto t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const auto t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const auto t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const auto t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

[[gnu::always_inline]] inline void transposeSquare(typename LaneVector<8>::type* r) {
    typename LaneVector<8>::type t[8], u[8];
    for (int k = 0; k < 8; k += 2) {
        t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 8; k += 4) {
        u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

[[gnu::always_inline]] inline void transposeSquare(typename LaneVector<16>::type* r) {
    typename LaneVector<16>::type t[16], u[16], v[16];
    for (int k = 0; k < 16; k += 2) {
        t[k] = __builtin_shufflevector(r[k], r[k + 1], 0, 16, 1, 17, 4, 20, 5, 21, 8, 24, 9, 25, 12, 28, 13, 29);
        t[k + 1] = __builtin_shufflevector(r[k], r[k + 1], 2, 18, 3, 19, 6, 22, 7, 23, 10, 26, 11, 27, 14, 30, 15, 31);
    }
    for (int k = 0; k < 16; k += 4) {
        for (int j = 0; j < 2; ++j) {
            u[k + 2 * j] = __builtin_shufflevector(t[k + j], t[k + j + 2], 0, 1, 16, 17, 4, 5, 20, 21, 8, 9, 24, 25, 12,
                                                   13, 28, 29);
            u[k + 2 * j + 1] = __builtin_shufflevector(t[k + j], t[k + j + 2], 2, 3, 18, 19, 6, 7, 22, 23, 10, 11, 26,
                                                       27, 14, 15, 30, 31);
        }
    }
    for (int k = 0; k < 16; k += 8) {
        for (int j = 0; j < 4; ++j) {
            v[k + j] = __builtin_shufflevector(u[k + j], u[k + j + 4], 0, 1, 2, 3, 16, 17, 18, 19, 8, 9, 10, 11, 24, 25,
                                               26, 27);
            v[k + j + 4] = __builtin_shufflevector(u[k + j], u[k + j + 4], 4, 5, 6, 7, 20, 21, 22, 23, 12, 13, 14, 15,
                                                   28, 29, 30, 31);
        }
    }
    for (int j = 0; j < 8; ++j) {
        r[j] = __builtin_shufflevector(v[j], v[j + 8], 0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
        r[j + 8] =
            __builtin_shufflevector(v[j], v[j + 8], 8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
    }
}

// Two vectors of lanes side by side, as one of twice the lanes. (Through a reference:
// these are not templates of the callers' instruction sets, so no vector is returned.)
[[gnu::always_inline]] inline void joinLanes(const LaneVector<8>::type& low, const LaneVector<8>::type& high,
                                             LaneVector<16>::type& out) {
    out = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
}
[[gnu::always_inline]] inline void joinLanes(const LaneVector<4>::type& low, const LaneVector<4>::type& high,
                                             LaneVector<8>::type& out) {
    out = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7);
}
[[gnu::always_inline]] inline void joinLanes(const LaneVector<2>::type& low, const LaneVector<2>::type& high,
                                             LaneVector<4>::type& out) {
    out = __builtin_shufflevector(low, high, 0, 1, 2, 3);
}

// lanes[f * stride + k] = rows[k][start + f] for the frames [0, frames) and the lanes
// [0, count): `count` and `frames` are multiples of Square; every row of a lane below
// `count` must be readable.
template <int Square>
[[gnu::always_inline]] inline void toLanes(const float* const* rows, uint64_t start, int count, float* lanes,
                                           int stride, uint64_t frames) {
    using S = typename LaneVector<Square>::type;
    for (int g = 0; g < count; g += Square) {
        for (uint64_t i = 0; i < frames; i += Square) {
            S square[Square];
            for (int k = 0; k < Square; ++k) square[k] = loadLanes<Square>(rows[g + k] + start + i);
            transposeSquare(square);
            for (int f = 0; f < Square; ++f) storeLanes<Square>(lanes + (i + f) * stride + g, square[f]);
        }
    }
}

// rows[k][start + f] = lanes[f * stride + k], the other way; rows of lanes at or above
// `written` are left alone (they may be shared scratch).
template <int Square>
[[gnu::always_inline]] inline void fromLanes(const float* lanes, int stride, float* const* rows, uint64_t start,
                                             int count, int written, uint64_t frames) {
    using S = typename LaneVector<Square>::type;
    for (int g = 0; g < count; g += Square) {
        for (uint64_t i = 0; i < frames; i += Square) {
            S square[Square];
            for (int f = 0; f < Square; ++f) square[f] = loadLanes<Square>(lanes + (i + f) * stride + g);
            transposeSquare(square);
            for (int k = 0; k < Square && g + k < written; ++k) storeLanes<Square>(rows[g + k] + start + i, square[k]);
        }
    }
}

}  // namespace graph::lanes

#pragma GCC diagnostic pop
