/*
 * Turns a trigger, a knob and a control signal into one vactrol-like envelope, and uses it to
 * darken and quieten the audio. A block runs in two passes: the envelope is worked out for all
 * frames and sent to Env, then the audio pass reads it back from the reused `offset` array as
 * cut-off, gain or both. Envelope, strike countdown and filter states live in State between
 * blocks. The envelope has to come first, because it must keep moving even when In is unconnected.
 */
#include "graph/nodes/lowercase/low_pass_gate.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::low_pass_gate {

namespace {

using lc_dsp::bound;

// The inputs stand in the order of input_in, input_trig and input_cv, and the outputs in that of
// output_out and output_env. The modulation inputs of the knobs follow from input_first_mod, so a
// new fixed input has to move that constant too.
constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Audio, 6, true, true),
    inputPort("Trig", 2.0f, SignalKind::Gate),
    inputPort("CV", 3.0f, SignalKind::Control),
    outputPort("Out", 1.5f, SignalKind::Audio, 6, true, true),
    outputPort("Env", 3.0f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("offset", "Offset", 0),
    lc_node::knobDef("decay", "Decay", 2, 0, true),
    lc_node::knobDef("strike", "Strike", 4),
    lc_node::knobDef("resonance", "Res", 6),
    lc_node::segmentedDef("mode", mode_options, {0, 2.5f, 8, 1.5f}),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, offset),    NODE_PARAM(Data, decay), NODE_PARAM(Data, strike),
    NODE_PARAM(Data, resonance), JSON_FIELD(Data, mode),
};

constexpr NodeDef definition{
    .name = "Low Pass Gate",
    .description =
        "Vactrol low pass gate: triggers ping it open, it closes with a slow organic tail. Filter, VCA or "
        "both",
    .flags =
        node_flags::Audio | node_flags::AudioEffect | node_flags::Envelope | node_flags::Filter | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 4,
};

constexpr float strike_seconds = 0.004f;
constexpr float open_seconds = 0.0025f;  // the opening time constant
constexpr float least_decay = 0.005f;
constexpr float closed_level = 0.000001f;  // an envelope below it is 0
constexpr float closed_cutoff = 25.0f;     // Hz at e = 0
constexpr float cutoff_octaves = 9.6f;     // from closed to open

// Same order as `params` and as the modulation inputs 3 to 6. The mode is left out because it is a
// plain integer, not a ModParam.
std::array<ModParam*, 4> parameters(Data& d) { return {&d.offset, &d.decay, &d.strike, &d.resonance}; }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::LowPassGate, id, ports, params, input_first_mod, parameters,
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
    const float sr = sampleRate();

    // Every knob for the whole block first; the envelope then runs frame by frame.
    alignas(64) float offset[max_block_length], decay[max_block_length], strike[max_block_length],
        resonance[max_block_length];
    effect_common::paramValues(d.offset, offset, frames);
    effect_common::paramValues(d.decay, decay, frames);
    effect_common::paramValues(d.strike, strike, frames);
    effect_common::paramValues(d.resonance, resonance, frames);

    const uint8_t* trig =
        effect_common::isConnected(node, input_trig) ? pool.gate(node.inputs[input_trig].buffer_index) : nullptr;
    const float* cv =
        effect_common::isConnected(node, input_cv) ? pool.control(node.inputs[input_cv].buffer_index) : nullptr;
    float* env_out = pool.control(node.outputs[output_env].buffer_index);
    // Pulse length in whole frames: 192 at 48 kHz.
    const uint32_t pulse = uint32_t(sr * strike_seconds);
    // A one-pole step, 1/120 at 48 kHz. Over the 192 frames of a strike the envelope covers about
    // 80% of the way, so a strike of 0.9 from a closed gate peaks near 0.72.
    const float open_k = 1.0f / (open_seconds * sr);
    float env = s.envelope;
    uint32_t countdown = s.strike_countdown;
    for (uint64_t f = 0; f < frames; ++f) {
        // An edge during a running pulse restarts the full count; pulses don't add up.
        if (trig && audio_effects_general::glitch_common::risingEdge(s.trig_high, trig, f)) countdown = pulse;
        float level = bound(offset[f], 0.0f, 1.0f);
        if (cv && std::isfinite(cv[f])) level += cv[f];  // a non-finite CV sample counts as 0
        if (countdown != 0) {
            --countdown;
            level += bound(strike[f], 0.0f, 1.0f);
        }
        // Bounded only after the sum, so a negative CV can cancel part of a strike: offset 0, CV
        // -0.5 and strike 0.9 aim at 0.4.
        const float t = bound(level, 0.0f, 1.0f);
        float k = open_k;
        if (!(t > env)) {
            const float open = 1.0f - env;
            // The fall slows as the gate closes: the time constant is 0.25 x decay at env = 1 and
            // 1.75 x decay near 0. A decay of 0.6 s thus goes from 0.15 s to 1.05 s.
            const float time = std::max(decay[f], least_decay) * (open * open * 1.5f + 0.25f);
            // Capped at 1 so that a very short time lands on the target instead of overshooting
            // it.
            k = std::min(1.0f / (time * sr), 1.0f);
        }
        env += (t - env) * k;
        // An exponential fall only creeps towards 0; this ends the tail at exactly 0.
        if (env < closed_level) env = 0.0f;
        env_out[f] = env;
        // The gain and the cut-off read this frame's level; kept in `offset`.
        offset[f] = bound(env, 0.0f, 1.0f);
    }
    // Stored before the early returns below, so the tail and the pulse carry on into the next
    // block in VCA mode and without an input.
    s.envelope = env;
    s.strike_countdown = countdown;

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float* e = offset;
    // Read once, so the channel decision and the branches below agree for the whole block.
    const uint32_t mode = loadRelaxed(d.mode);
    // One envelope for both channels: a one-channel input gives one channel, in the
    // filter modes while the two filter states are the same (the right one follows).
    const bool one = pool.markOneChannel(
        out_index, SignalDataPool::isOneChannel(in) && (mode == mode_vca || block_math::sameBits(s.left, s.right)));
    const AudioBuffer out = pool.audio(out_index);
    if (mode == mode_vca) {
        for (uint64_t f = 0; f < frames; ++f) {
            // The squared level gives the VCA its taper: 0.5 becomes a gain of 0.25.
            const float g = e[f] * e[f];
            out.left[f] = lc_dsp::inputSample(in.left[f]) * g;
            if (!one) out.right[f] = lc_dsp::inputSample(in.right[f]) * g;
        }
        return;
    }

    // Cut-offs 25 x 2^(9.6 e) and resonances, then the coefficients of every frame.
    alignas(64) float a1[max_block_length], a2[max_block_length], a3[max_block_length];
    for (uint64_t f = 0; f < frames; ++f) {
        a1[f] = cutoff_octaves * e[f];
        // Resonance 0 to 1 becomes 0.5 to 6.5, so the division by it in the filter loop stays
        // finite. The default 0.2 gives 1.7.
        resonance[f] = bound(resonance[f], 0.0f, 1.0f) * 6.0f + 0.5f;
    }
    vector_math::exp2(a1, a1, frames);
    for (uint64_t f = 0; f < frames; ++f) a1[f] *= closed_cutoff;
    // `a1` is reused in place: first octaves, then Hz, and from here the first coefficient. At e =
    // 0.5 the cut-off is about 696 Hz.
    filters::lowpass::designCoefficientsBlock(a1, resonance, sr, a1, a2, a3, frames, lc_dsp::least_resonance);

    lc_dsp::SvfState left = s.left, right = s.right;
    for (uint64_t f = 0; f < frames; ++f) {
        const lc_dsp::SvfCoefficients c{a1[f], a2[f], a3[f], 1.0f / resonance[f]};
        // LP leaves the level to the filter alone. Otherwise the gain is e^1.5, gentler than the
        // VCA's square because the filter also takes level away: e = 0.25 gives 0.125.
        const float gain = mode == mode_lp ? 1.0f : e[f] * std::sqrt(e[f]);
        out.left[f] = lc_dsp::svfTick(c, left, lc_dsp::inputSample(in.left[f])).low * gain;
        if (!one) out.right[f] = lc_dsp::svfTick(c, right, lc_dsp::inputSample(in.right[f])).low * gain;
    }
    s.left = left;
    // After a one-channel block the right state takes the left's, so the two stay bit-equal and
    // the next block can be one-channel again.
    s.right = one ? left : right;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::LowPassGate, definition, init);
    registerNodeData<Data>(tables, NodeType::LowPassGate, data_fields);
}

}  // namespace graph::nodes::lowercase::low_pass_gate
