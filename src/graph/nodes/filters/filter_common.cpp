#include "graph/nodes/filters/filter_common.h"

#include "graph/engine_globals.h"
#include "graph/pools.h"

namespace graph::nodes::filters::filter_common {

void refreshParams(const Node& node, ModParam& first, ModParam& second) {
    first.check(node);
    second.check(node);
    if (first.modulated) first.display = first.at(0);
    if (second.modulated) second.display = second.at(0);
}

bool processBiquadNode(Node& node, const BiquadState& state, BiquadDesign design) {
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    refreshParams(node, state.first, state.second);

    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(out, frames);
        return false;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();

    if (!state.first.modulated && !state.second.modulated) {
        const BiquadCoefficients c = design(state.first.value, state.second.value, fs);
        state.coefficients = c;
        effect_common::runBiquad(c, state.left, in.left, out.left, frames);
        effect_common::runBiquad(c, state.right, in.right, out.right, frames);
        return true;
    }
    BiquadHistory left = state.left;
    BiquadHistory right = state.right;
    BiquadCoefficients c = state.coefficients;
    for (uint64_t f = 0; f < frames; ++f) {
        c = design(state.first.at(f), state.second.at(f), fs);
        out.left[f] = effect_common::biquadStepGuarded(c, left, in.left[f]);
        out.right[f] = effect_common::biquadStepGuarded(c, right, in.right[f]);
    }
    state.coefficients = c;
    state.left = left;
    state.right = right;
    return true;
}

}  // namespace graph::nodes::filters::filter_common
