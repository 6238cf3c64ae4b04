#include "graph/nodes/filters/filter_common.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"

namespace graph::nodes::filters::filter_common {

void refreshParams(const Node& node, ModParam& first, ModParam& second) {
    first.check(node);
    second.check(node);
    if (first.modulated) storeRelaxed(first.display, first.at(0));
    if (second.modulated) storeRelaxed(second.display, second.at(0));
}

bool processBiquadNode(Node& node, const BiquadState& state, BiquadDesign design) {
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    refreshParams(node, state.first, state.second);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return false;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();
    // Both channels would compute the same samples: one is computed, the other history follows.
    const bool one = pool.markOneChannel(
        out_index, SignalDataPool::isOneChannel(in) && block_math::sameBits(state.left, state.right));
    const AudioBuffer out = pool.audio(out_index);

    if (!state.first.modulated && !state.second.modulated) {
        const BiquadCoefficients c = design(loadRelaxed(state.first.value), loadRelaxed(state.second.value), fs);
        state.coefficients = c;
        effect_common::runBiquad(c, state.left, in.left, out.left, frames);
        if (one) {
            state.right = state.left;
        } else {
            effect_common::runBiquad(c, state.right, in.right, out.right, frames);
        }
        return true;
    }
    // The parameters of the whole block first, each by the block rule.
    const uint64_t n = std::min(frames, max_block_length);
    float first[max_block_length], second[max_block_length];
    state.first.values(first, n);
    state.second.values(second, n);
    BiquadHistory left = state.left;
    BiquadHistory right = state.right;
    BiquadCoefficients c = state.coefficients;
    for (uint64_t f = 0; f < n; ++f) {
        c = design(first[f], second[f], fs);
        out.left[f] = effect_common::biquadStepGuarded(c, left, in.left[f]);
        if (!one) out.right[f] = effect_common::biquadStepGuarded(c, right, in.right[f]);
    }
    state.coefficients = c;
    state.left = left;
    state.right = one ? left : right;
    return true;
}

ExactCoefficients cookbookExact(SectionShape shape, double freq, double q, double sample_rate) {
    const double highest = double(max_cutoff_ratio) * sample_rate;
    const double f = freq >= 1.0 ? (freq <= highest ? freq : highest) : 1.0;  // NaN too
    const double w0 = 2.0 * std::numbers::pi * f / sample_rate;
    const double cos_w0 = std::cos(w0);
    const double alpha = std::sin(w0) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double a1 = -2.0 * cos_w0 / a0;
    const double a2 = (1.0 - alpha) / a0;
    double b0 = 0, b1 = 0, b2 = 0;
    switch (shape) {
        case SectionShape::Lowpass:
            b0 = (1.0 - cos_w0) / (2.0 * a0);
            b1 = (1.0 - cos_w0) / a0;
            b2 = b0;
            break;
        case SectionShape::Highpass:
            b0 = (1.0 + cos_w0) / (2.0 * a0);
            b1 = -(1.0 + cos_w0) / a0;
            b2 = b0;
            break;
        case SectionShape::Bandpass:  // unity gain at the centre
            b0 = alpha / a0;
            b1 = 0;
            b2 = -alpha / a0;
            break;
        case SectionShape::Allpass:
            b0 = a2;
            b1 = a1;
            b2 = 1;
            break;
    }
    return {.a1 = a1, .a2 = a2, .b0 = b0, .b1 = b1, .b2 = b2};
}

BiquadCoefficients cookbookSection(SectionShape shape, double freq, double q, double sample_rate) {
    const ExactCoefficients c = cookbookExact(shape, freq, q, sample_rate);
    return {.a1 = float(c.a1), .a2 = float(c.a2), .b0 = float(c.b0), .b1 = float(c.b1), .b2 = float(c.b2)};
}

}  // namespace graph::nodes::filters::filter_common
