/*
 * Applies one gain to both channels, raising quiet passages and lowering loud ones. process()
 * works in passes over the block: a mean-square detector and peak per frame, a vectorised
 * logarithm, a gain computer with smoothing and peak guard in dB, then a vectorised exponential
 * and the dry/wet mix. The detector and the smoothed gain are kept in State between blocks. The
 * work arrays are reused from pass to pass, so what `level` and `output` hold depends on the order
 * of the passes.
 */
#include "graph/nodes/lowercase/compander.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::compander {

namespace {

using effect_common::paramValues;
using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.0f, SignalKind::Audio, 6, true, true),
    outputPort("Gain", 2.0f, SignalKind::Control),
};

// Same order as parameters() and the modulation inputs from input_first_mod on.
constexpr ParamDef params[] = {
    lc_node::knobDef("lift", "Lift", 0, 0, true),           lc_node::knobDef("thresh", "Thresh", 2, 0, true),
    lc_node::knobDef("ceiling", "Ceiling", 4, 0, true),     lc_node::knobDef("speed", "Speed", 6),
    lc_node::knobDef("output", "Output", 8, 0, true, true), lc_node::knobDef("mix", "Mix", 10),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, lift),  NODE_PARAM(Data, thresh), NODE_PARAM(Data, ceiling),
    NODE_PARAM(Data, speed), NODE_PARAM(Data, output), NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Compander",
    .description =
        "Upward + downward compression: lifts quiet micro-detail, tames peaks, so near-silent and loud "
        "layers coexist",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Compression | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 2.5f,
};

// For example, 20 dB becomes 2^3.32 = 10.
constexpr float db_to_exp2 = 0.1660964f;  // 10^(x / 20) = 2^(x x 0.1660964)
// Keeps the logarithm finite in silence, where the level reads -120 dB.
constexpr float level_offset = 1e-12f;    // added to the mean square before the logarithm
constexpr float least_peak = 0.000001f;   // quieter peaks are not guarded
constexpr float lift_share = 0.6f;        // of the distance below the threshold
// In dB; it also scales the Gain output.
constexpr float largest_lift = 40.0f;
constexpr float downward_slope = -0.75f;  // 4:1 above the ceiling
constexpr float peak_headroom = 3.0f;     // dB a lifted peak may pass the ceiling by

std::array<ModParam*, 6> parameters(Data& d) { return {&d.lift, &d.thresh, &d.ceiling, &d.speed, &d.output, &d.mix}; }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::Compander, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    float* gain_out = pool.control(node.outputs[output_gain].buffer_index);
    // Without a cable both outputs are cleared, and detector and gain keep their last values until
    // a cable returns.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        std::memset(gain_out, 0, frames * sizeof(float));
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // The gain is the same on both channels: a one-channel input gives a one-channel output.
    const bool one = pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in));
    const AudioBuffer out = pool.audio(out_index);
    const float sr = sampleRate();
    // Read once at the block's start, since all four smoothing coefficients hold for the whole
    // block.
    const float speed = bound(effect_common::paramAt(d.speed, 0), 0.0f, 1.0f);
    const float ca = lc_dsp::lagCoefficientForTime(0.0015f, sr);
    const float cr = lc_dsp::lagCoefficientForTime(0.02f, sr);
    // Time for a falling gain, 5.7 ms at Speed 0 down to 0.7 ms at 1; the next line is for a
    // rising gain, 2 s down to 0.15 s. At 0.5 they are 3.2 ms and 1.075 s.
    const float ga = lc_dsp::lagCoefficientForTime(std::fmax((1.0f - speed) * 0.005f + 0.0007f, 0.00001f), sr);
    const float gr = lc_dsp::lagCoefficientForTime(std::fmax((1.0f - speed) * 1.85f + 0.15f, 0.00001f), sr);

    // The detector frame by frame, then both logarithms over the block.
    alignas(64) float left[max_block_length], right[max_block_length], level[max_block_length],
        peak_db[max_block_length];
    float det = s.detector;
    for (uint64_t f = 0; f < frames; ++f) {
        // A non-finite input sample counts as silence everywhere, the dry path included.
        const float xl = lc_dsp::inputSample(in.left[f]);
        const float xr = lc_dsp::inputSample(in.right[f]);
        left[f] = xl;
        right[f] = xr;
        const float ms = (xl * xl + xr * xr) * 0.5f;
        // Follows a rising level within 1.5 ms and a falling one within 20 ms, so attacks register
        // quickly and the level does not ripple with the waveform.
        lc_dsp::lag(det, ms, ms > det ? ca : cr);
        level[f] = det + level_offset;
        // Still a linear peak here; the name fits after the logarithm below.
        peak_db[f] = std::max(std::fabs(xl), std::fabs(xr));
    }
    s.detector = det;
    vector_math::log10(level, level, frames);
    // A zero peak has no finite logarithm; the guard's test against least_peak keeps such a value
    // from being used.
    vector_math::log10(peak_db, peak_db, frames);

    alignas(64) float lift[max_block_length], thresh[max_block_length], ceiling[max_block_length];
    paramValues(d.lift, lift, frames);
    paramValues(d.thresh, thresh, frames);
    paramValues(d.ceiling, ceiling, frames);
    double g_db = s.gain_db;
    // The lag coefficients are the share kept per sample, so these are the shares of the remaining
    // distance covered per sample.
    const double rise = 1.0 - double(gr), fall = 1.0 - double(ga);
    for (uint64_t f = 0; f < frames; ++f) {
        // Ten, not twenty, because the level is a mean square.
        const float l = 10.0f * level[f];
        float target = 0.0f;
        // With Thresh -40 and Lift 12, a level of -60 dB gives min(20 x 0.6, 12) = 12 dB. At -70
        // dB the fade factor is 10 / 15, so 8 dB; from -80 dB down nothing is lifted, which leaves
        // the noise floor alone. If Thresh lies above Ceiling, this branch wins.
        if (thresh[f] > l) {
            target = std::min((thresh[f] - l) * lift_share, bound(lift[f], 0.0f, largest_lift)) *
                     bound((l + 80.0f) / 15.0f, 0.0f, 1.0f);
        } else if (l > ceiling[f]) {
            // 8 dB above the ceiling gives -6 dB, so 2 dB remain: 4:1. A level between the two
            // settings keeps a target of 0.
            target = downward_slope * (l - ceiling[f]);
        }
        // Gain drops fast to catch loud material and recovers slowly to avoid pumping.
        g_db += (double(target) - g_db) * (g_db <= target ? rise : fall);
        // The guard: a lifted peak stays within the headroom above the ceiling.
        const float pk = std::max(std::fabs(left[f]), std::fabs(right[f]));
        // Cuts need no guard, and neither does a peak too small to matter.
        if (g_db > 0.0 && pk > least_peak) {
            // With Ceiling -12 and a peak of 0.1 (-20 dB) the lift may be 11 dB at most. The
            // reduced value goes back into g_db, so the gain climbs again at the slow rate; the
            // guard stops at 0 dB and does not turn a lift into a cut.
            const float allowed = ceiling[f] + peak_headroom - 20.0f * peak_db[f];
            if (allowed < g_db) g_db = std::max(allowed, 0.0f);
        }
        if (std::fabs(g_db) < 1e-20) g_db = 0.0;  // no subnormal numbers in silence
        const float applied = float(g_db);
        // A lift of 12 dB reads 0.3, a cut of 6 dB reads -0.15.
        gain_out[f] = applied / largest_lift;
        level[f] = applied;  // for the output stage
    }
    s.gain_db = g_db;

    // Wet and dry gains 2^((output + G) x 0.1660964) and 2^(output x 0.1660964).
    alignas(64) float output[max_block_length], mix[max_block_length];
    paramValues(d.output, output, frames);
    paramValues(d.mix, mix, frames);
    for (uint64_t f = 0; f < frames; ++f) {
        level[f] = (output[f] + level[f]) * db_to_exp2;
        output[f] *= db_to_exp2;
    }
    vector_math::exp2(level, level, frames);
    vector_math::exp2(output, output, frames);
    for (uint64_t f = 0; f < frames; ++f) {
        const float gw = level[f], gd = output[f];
        const float m = bound(mix[f], 0.0f, 1.0f);
        const float xl = left[f], xr = right[f];
        // Output scales the dry path too, so Mix 0 still follows the Output knob.
        out.left[f] = xl * gd + m * (xl * gw - xl * gd);
        // A one-channel output leaves the right side unwritten.
        if (!one) out.right[f] = xr * gd + m * (xr * gw - xr * gd);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Compander, definition, init);
    registerNodeData<Data>(tables, NodeType::Compander, data_fields);
}

}  // namespace graph::nodes::lowercase::compander
