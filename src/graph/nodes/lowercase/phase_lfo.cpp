/*
 * Generates five related control signals from five phase accumulators that share one rate. process
 * first works out every oscillator's position for the whole block, then turns each row into a
 * waveform in place, smooths it where the shape has jumps, and applies polarity and depth on the
 * way to its output. Spread offsets the positions without changing the stored phases, while Detune
 * changes the speeds, so its effect accumulates until a rising edge at Reset clears the phases.
 * Phases, held values, lags and the reset gate's level live in the node's state and carry over
 * from block to block.
 */
#include "graph/nodes/lowercase/phase_lfo.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::phase_lfo {

namespace {

using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("Reset", 1.5f, SignalKind::Gate),   outputPort("0", 1.0f, SignalKind::Control),
    outputPort("72", 2.0f, SignalKind::Control),  outputPort("144", 3.0f, SignalKind::Control),
    outputPort("216", 4.0f, SignalKind::Control), outputPort("288", 5.0f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("rate", "Rate", 0, 0, true),
    lc_node::knobDef("spread", "Spread", 2),
    lc_node::knobDef("detune", "Detune", 4),
    lc_node::knobDef("depth", "Depth", 6),
    lc_node::segmentedDef("shape", shape_options, {0, 2.5f, 8, 1.5f}),
    lc_node::segmentedDef("polarity", polarity_options, {0, 4, 8, 1.5f}),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, rate),  NODE_PARAM(Data, spread), NODE_PARAM(Data, detune),
    NODE_PARAM(Data, depth), JSON_FIELD(Data, shape),  JSON_FIELD(Data, polarity),
};

constexpr NodeDef definition{
    .name = "Phase LFO",
    .description =
        "Five LFOs at staggered phases (72 degrees apart by default); Detune lets their phase "
        "relationships drift for non-periodic, rotating modulation",
    .flags = node_flags::Control | node_flags::LFO | node_flags::Modulation | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 5.5f,
};

// A rate above zero keeps the phases moving forward, which the wrap test for held values relies
// on.
constexpr float least_rate = 0.0001f;
constexpr float greatest_rate = 100.0f;
constexpr float smoothing_seconds = 0.001f;
constexpr float two_pi = 6.2831855f;

// The raw value of `shape` at positions `p` (in place), for the shapes a formula gives.
void shapeValues(uint32_t shape, float* p, uint64_t frames) {
    switch (shape) {
        case shape_tri:
            // Gives -1 at position 0, 1 at 0.5 and -1 again at 1, so the wrap causes no jump.
            for (uint64_t f = 0; f < frames; ++f) p[f] = 1.0f - 4.0f * std::fabs(p[f] - 0.5f);
            break;
        case shape_up:
            for (uint64_t f = 0; f < frames; ++f) p[f] = 2.0f * p[f] - 1.0f;
            break;
        case shape_down:
            for (uint64_t f = 0; f < frames; ++f) p[f] = 1.0f - 2.0f * p[f];
            break;
        case shape_square:
            for (uint64_t f = 0; f < frames; ++f) p[f] = p[f] < 0.5f ? 1.0f : -1.0f;
            break;
        default:  // the sine, for any value the other shapes do not take
            for (uint64_t f = 0; f < frames; ++f) p[f] *= two_pi;
            vector_math::sin(p, p, frames);
            break;
    }
}

// Shape and polarity are absent because they are plain choices, which process reads for itself
// once per block.
std::array<ModParam*, 4> parameters(Data& d) { return {&d.rate, &d.spread, &d.detune, &d.depth}; }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::PhaseLFO, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    if (frames == 0) return;
    const double sr = sampleRate();
    // Read once, so the whole block uses one shape even if the setting changes meanwhile.
    const uint32_t shape = loadRelaxed(d.shape);
    const bool unipolar = loadRelaxed(d.polarity) == polarity_unipolar;
    const float c = lc_dsp::lagCoefficientForTime(smoothing_seconds, float(sr));

    alignas(64) float rate[max_block_length], spread[max_block_length], detune[max_block_length],
        depth[max_block_length];
    effect_common::paramValues(d.rate, rate, frames);
    effect_common::paramValues(d.spread, spread, frames);
    effect_common::paramValues(d.detune, detune, frames);
    effect_common::paramValues(d.depth, depth, frames);
    const uint8_t* reset =
        effect_common::isConnected(node, input_reset) ? pool.gate(node.inputs[input_reset].buffer_index) : nullptr;

    // Positions of every oscillator for the block first (the held values for S&H).
    const bool hold = shape == shape_hold;
    // Each row serves twice: it holds positions here and is overwritten with waveform values in
    // the second pass.
    alignas(64) float position[oscillator_count][max_block_length];
    for (uint64_t f = 0; f < frames; ++f) {
        if (reset && audio_effects_general::glitch_common::risingEdge(s.reset_high, reset, f)) {
            // Clears the stored phases only. The spread is added afterwards, so the outputs
            // restart at their staggered places, not all at zero, and any offset built up by
            // Detune is gone.
            for (double& phase : s.phase) phase = 0.0;
        }
        // Cycles per frame: 1 Hz at 48 kHz is 1/48000.
        const double r = bound(rate[f], least_rate, greatest_rate) / sr;
        const double spacing = bound(spread[f], 0.0f, 1.0f);
        const double amount = bound(detune[f], 0.0f, 1.0f);
        for (size_t k = 0; k < oscillator_count; ++k) {
            double& phase = s.phase[k];
            // Both are positive, so their whole parts are their truncations.
            phase += r * (amount * double(detune_factors[k]) + 1.0);
            if (phase >= 1.0) phase -= double(int64_t(phase));
            // With a phase of 0.7 and a spacing of 0.2, oscillator 4 lands at 1.5, which becomes
            // 0.5. The sum is never stored in the phase, so returning Spread to an earlier value
            // restores the earlier offsets.
            double p = phase + spacing * double(k);
            p -= double(int64_t(p));
            // A position lower than the last one marks a new cycle. Each oscillator draws its own
            // value, at its own time. Turning Spread down quickly enough to move a position
            // backwards also draws one.
            if (hold && p < s.previous_position[k]) s.held[k] = lc_dsp::bipolar(s.rng);  // wrapped or reset
            // Kept up to date in every shape, so a switch to the held shape compares against the
            // previous frame and not an old position.
            s.previous_position[k] = p;
            position[k][f] = hold ? s.held[k] : float(p);
        }
    }

    // Ramps, square and held steps reach the outputs through a 1 ms lag, the sine and the
    // triangle directly; the lag follows every shape, so a change of shape is smooth.
    const bool direct = shape == shape_sin || shape == shape_tri;
    for (size_t k = 0; k < oscillator_count; ++k) {
        float* raw = position[k];
        // Held values are already levels between -1 and 1 and must not be shaped as positions.
        if (!hold) shapeValues(shape, raw, frames);
        float* out = pool.control(node.outputs[k].buffer_index);
        // Worked on as a local copy and stored after the loop, so the lag continues smoothly into
        // the next block.
        float smoothed = s.smoothed[k];
        for (uint64_t f = 0; f < frames; ++f) {
            lc_dsp::lag(smoothed, raw[f], c);
            float v = direct ? raw[f] : smoothed;
            // Maps -1..1 to 0..1 before depth is applied, so a depth of 0.5 gives 0 to 0.5 here
            // and -0.5 to 0.5 when bipolar.
            if (unipolar) v = v * 0.5f + 0.5f;
            out[f] = bound(depth[f], 0.0f, 1.0f) * v;
        }
        s.smoothed[k] = smoothed;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PhaseLFO, definition, init);
    registerNodeData<Data>(tables, NodeType::PhaseLFO, data_fields);
}

}  // namespace graph::nodes::lowercase::phase_lfo
