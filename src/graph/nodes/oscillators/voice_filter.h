#pragma once
// The resonant filter of a synthesizer voice, designed anew at every frame for several
// voices side by side in vector lanes: a trapezoidal state-variable filter. For a fixed
// cutoff and Q its response is the cookbook biquad's of the same shape (both are the
// bilinear transform prewarped at the cutoff); unlike a direct-form biquad, whose memory
// is only right for the coefficients that made it, it stays bounded however fast a
// modulation moves the cutoff or the Q. The bounds the voices put on their cutoffs and
// Qs are kept here too.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "graph/core/lanes.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/filters/filter_common.h"

namespace graph::nodes::oscillators::voice_filter {

// One channel's memory: the band and low outputs and the previous input.
using State = filters::filter_common::SvfSectionState;

// Bandpass: 0 dB at its centre, as the cookbook's constant-peak form.
enum class Shape : uint8_t { lowpass, highpass, bandpass };

// `value` held inside [lo, hi], a NaN taken as `lo`.
inline float bounded(float value, float lo, float hi) { return value >= lo ? (value <= hi ? value : hi) : lo; }

// A cutoff in Hz held inside [lowest, highest], then below the filters' highest fraction
// of the rate (a NaN as `lowest`). At a rate too low for `lowest` the rate's bound wins,
// so the design always sits below half the rate.
inline float boundedCutoff(float hz, float lowest, float highest, float sample_rate) {
    return std::fmin(bounded(hz, lowest, highest), filters::filter_common::max_cutoff_ratio * sample_rate);
}

// --- Several voices side by side ----------------------------------------------------
// The filter, designed in single
// precision (the cutoffs and Qs are single) from a tangent of the vector math library,
// for `Width` voices a vector. Its states are the filter's own band and low outputs, so
// a Q that moves changes only how they are mixed, and each frame adds a small step to
// them, so that a low cutoff (a pole next to 1) keeps its precision:
//     band' = band + c (x1 + x - 2 (k + g) band - 2 low)
//     low'  = low + c (2 band + g (x1 + x - 2 low))
// with g = tan(pi fc / fs), k = 1 / Q and c = g / (1 + g (g + k)); the output is
// m0 x + m1 band' + m2 low' (lowpass 0, 0, 1; highpass 1, -k, -1; bandpass 0, k, 0).
// Each lane keeps its own cutoff and Q and no lane reads another, so a voice's output
// does not depend on the voices it shares a vector with. Everything here is inlined into
// functions built for one instruction set each (lanes.h).

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

template <int Width>
struct SectionLanes {
    using V = typename lanes::LaneVector<Width>::type;
    V c, g, damping2;  // c, g and 2 (k + g) above
    V m0, m1, m2;
};

template <int Width>
struct StateLanes {
    using V = typename lanes::LaneVector<Width>::type;
    V band, low, x1;  // the band and low outputs, the previous input
};

// g = tan(pi x cutoff / sample_rate) for `count` cutoffs (Hz, bounded, single
// precision) into `g`. `g` may be `cutoff`. Audio thread.
inline void prewarp(const float* cutoff, float sample_rate, float* g, uint64_t count) {
    const float scale = std::numbers::pi_v<float> / sample_rate;
    for (uint64_t i = 0; i < count; ++i) g[i] = scale * cutoff[i];
    vector_math::tan(g, g, count);
}

// The sections of `shape` for prewarped frequencies `g` (above 0) and dampings k = 1 / Q
// (Q bounded, above 0).
template <int Width>
[[gnu::always_inline]] inline SectionLanes<Width> designLanes(Shape shape,
                                                              const typename lanes::LaneVector<Width>::type& g,
                                                              const typename lanes::LaneVector<Width>::type& k) {
    using V = typename lanes::LaneVector<Width>::type;
    const V one = lanes::broadcast<Width>(1.0f);
    const V zero = {};
    SectionLanes<Width> s;
    s.c = g / (one + g * (g + k));
    s.g = g;
    s.damping2 = (k + g) + (k + g);
    switch (shape) {
        case Shape::highpass:
            s.m0 = one;
            s.m1 = -k;
            s.m2 = -one;
            break;
        case Shape::bandpass:
            s.m0 = zero;
            s.m1 = k;
            s.m2 = zero;
            break;
        default:
            s.m0 = zero;
            s.m1 = zero;
            s.m2 = one;
            break;
    }
    return s;
}

// One frame of `Width` voices: a lane whose result is not finite clears its memory and
// gives 0, so it cannot stay in the voice. Audio thread.
template <int Width>
[[gnu::always_inline]] inline typename lanes::LaneVector<Width>::type stepLanes(
    const SectionLanes<Width>& s, StateLanes<Width>& st, const typename lanes::LaneVector<Width>::type& x) {
    using V = typename lanes::LaneVector<Width>::type;
    const V sum = st.x1 + x;
    const V twice_low = st.low + st.low;
    const V band = st.band + s.c * (sum - s.damping2 * st.band - twice_low);
    const V low = st.low + s.c * ((st.band + st.band) + s.g * (sum - twice_low));
    const V y = s.m0 * x + s.m1 * band + s.m2 * low;
    // v - v is 0 for a finite v and NaN otherwise: one comparison tells all three.
    const auto ok = ((y - y) + (band - band) + (low - low)) == 0.0f;
    const V zero = {};
    st.band = ok ? band : zero;
    st.low = ok ? low : zero;
    st.x1 = ok ? x : zero;
    return ok ? y : zero;
}

#pragma GCC diagnostic pop

}  // namespace graph::nodes::oscillators::voice_filter
