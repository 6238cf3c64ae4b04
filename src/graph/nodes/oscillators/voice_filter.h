#pragma once
// The resonant filter of a synthesizer voice, designed anew at every frame: the
// state-variable section of the filters (graph/nodes/filters/filter_common.h). For a fixed
// cutoff and Q its response is the cookbook biquad's of the same shape (both are the
// bilinear transform prewarped at the cutoff); unlike a direct-form biquad, whose memory
// is only right for the coefficients that made it, it stays bounded however fast a
// modulation moves the cutoff or the Q. The bounds the voices put on their cutoffs and
// Qs are kept here too.
#include <cmath>
#include <cstdint>
#include <numbers>

#include "graph/nodes/filters/filter_common.h"

namespace graph::nodes::oscillators::voice_filter {

using Section = filters::filter_common::SvfSection;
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

// The section of `shape` for a cutoff (Hz, already bounded) and a Q (already bounded,
// above 0) at `sample_rate`.
inline Section design(Shape shape, float cutoff, float q, float sample_rate) {
    const double g = std::tan(std::numbers::pi * double(cutoff) / double(sample_rate));
    const double k = 1.0 / double(q);
    switch (shape) {
        case Shape::highpass: return filters::filter_common::svfSection(g, k, 1.0f, -float(k), -1.0f);
        case Shape::bandpass: return filters::filter_common::svfSection(g, k, 0.0f, float(k), 0.0f);
        default: return filters::filter_common::svfSection(g, k, 0.0f, 0.0f, 1.0f);
    }
}

// One frame of one channel; a non-finite result clears the channel's memory and gives
// 0, so it cannot stay in the voice. Audio thread.
inline float step(const Section& section, State& state, float x) {
    return filters::filter_common::svfSectionStep(section, state, x);
}

}  // namespace graph::nodes::oscillators::voice_filter
