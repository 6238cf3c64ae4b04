/*
 * Renders a stereo drone from sixteen summed sine partials and describes the node to the registry.
 * Each block first moves the slow drifts, which set partial amplitudes, tuning ratios and the
 * filter cutoff, then fills per-frame arrays of phase step, shape, sub and level. Three passes
 * follow over the output buffer in place: the partials are written, the waveshaper bends them if
 * needed, and the last pass filters, adds the sub and applies the gain. The passes must keep this
 * order, since the first one turns the level array into the final gain and each later pass reads
 * what the one before left. Phases, envelope, drifts and filter memories live in State, so sound
 * continues across blocks.
 */
#include "graph/nodes/lowercase/tectonic.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::tectonic {

namespace {

using lc_dsp::bound;

// Pitch and Gate must stay inputs 0 and 1, in step with input_pitch and input_gate; the modulation
// inputs start at 2.
constexpr PortDef ports[] = {
    inputPort("Pitch", 1.5f, SignalKind::Control),
    inputPort("Gate", 4.0f, SignalKind::Gate),
    outputPort("Out", 2.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("freq", "Freq", 0, 3, true),
    lc_node::knobDef("motion", "Motion", 2, 3),
    lc_node::knobDef("shape", "Shape", 4, 3),
    lc_node::knobDef("dark", "Dark", 6, 3),
    lc_node::knobDef("sub", "Sub", 8, 3),
    lc_node::knobDef("swell", "Swell", 10, 3, true, false, false),
    lc_node::knobDef("level", "Level", 12, 3),
};

constexpr json::FieldDesc data_fields[] = {
    JSON_FIELD(Data, harmonics), NODE_PARAM(Data, freq),  NODE_PARAM(Data, motion), NODE_PARAM(Data, shape),
    NODE_PARAM(Data, dark),      NODE_PARAM(Data, sub),   NODE_PARAM(Data, swell),  NODE_PARAM(Data, level),
};

constexpr NodeDef definition{
    .name = "Tectonic",
    .description = "Sub-bass wavetable drone: 16 drawable harmonics that drift on their own, dark filter, sub "
                   "octave and glacial swells",
    .flags = node_flags::Audio | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 14,
    .height = 5.5f,
};

// Maps a 0 to 1 pitch signal onto three decades: 20 Hz times 2^(9.966 p) gives 20 Hz at 0, about
// 632 Hz at 0.5 and 20 kHz at 1.
constexpr float log2_of_1000 = 9.9657843f;
constexpr float darkest_cutoff = 60.0f;  // Hz, times 2^6 when Dark is 0
constexpr float shaped_above = 0.001f;    // Shape amounts at or below it skip the waveshaper
constexpr float least_swell = 0.05f, longest_swell = 120.0f;  // seconds

// The six parameters with a modulation input, in input order.
std::array<ModParam*, 6> parameters(Data& d) { return {&d.freq, &d.motion, &d.shape, &d.dark, &d.sub, &d.level}; }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::Tectonic, id, ports, params, input_first_mod, parameters,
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

    // Per block: the partials' amplitudes and ratios, the wanders, the filter.
    const float motion = bound(effect_common::paramAt(d.motion, 0), 0.0f, 1.0f);
    const float dark = bound(effect_common::paramAt(d.dark, 0), 0.0f, 1.0f);
    float ratios[harmonic_count];
    float sum_of_squares = 0.0f;
    for (size_t j = 0; j < harmonic_count; ++j) {
        const float h = float(j + 1);
        // The drifts share one random generator, so the order of these ticks decides which numbers
        // each one draws.
        const float wander = s.amplitude_drifts[j].tick(s.rng, frames, 0.03f + 0.012f * float(j));
        // A drawn value above 1 (from a file) is held at 1.5 after the wander.
        const float target = bound(loadRelaxed(d.harmonics[j]) * (1.0f + 0.9f * motion * wander), 0.0f, 1.5f);
        // Closes 5% of the gap once per block, not per frame: from 0 towards 1 it goes 0.05, then
        // 0.0975. Amplitudes start at 0, so the partials fade in after creation.
        s.amplitudes[j] = lc_dsp::flushTiny(s.amplitudes[j] + 0.05f * (target - s.amplitudes[j]));
        const float detune = s.tuning_drifts[j].tick(s.rng, frames, 0.05f);
        // The relative detune grows with h: at full Motion and a drift of 1, partial 16 moves by
        // 2.4%, from 16 to 16.384, but partial 1 by only 0.15%.
        ratios[j] = h * (1.0f + 0.0015f * motion * h * detune);
        sum_of_squares += s.amplitudes[j] * s.amplitudes[j];
    }
    const float shape_wander = s.shape_drift.tick(s.rng, frames, 0.04f);
    const float cutoff_wander = s.cutoff_drift.tick(s.rng, frames, 0.03f);
    // Keeps loudness roughly even whatever bars are drawn: one partial at 1 gives 0.7. The floor
    // of 0.05 caps the gain near 3.13, so with all bars at 0 nothing divides by zero and the
    // partials fall silent.
    const float norm = 0.7f / std::sqrt(std::max(sum_of_squares, 0.05f));
    // Without Motion, Dark 1 gives 60 Hz, 0.6 about 317 Hz and 0 gives 3,840 Hz. Working in the
    // exponent makes the wander an equal musical interval at any setting.
    s.dark_filter = lc_dsp::svfCoefficients(
        darkest_cutoff * std::exp2(6.0f * (1.0f - dark) + 0.8f * motion * cutoff_wander), 0.9f, sr);
    // The limits are wider than the knob's 0.5 to 60 s and hold values that come from elsewhere. A
    // swell of 8 s rises with a time of 2.8 s and falls with 4 s.
    const float swell = bound(loadRelaxed(d.swell.value), least_swell, longest_swell);
    const lc_dsp::SlowLag rise = lc_dsp::SlowLag::forTime(std::max(0.35 * swell, 1e-5), sr);
    const lc_dsp::SlowLag fall = lc_dsp::SlowLag::forTime(std::max(0.5 * swell, 1e-5), sr);
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    const float shape_offset = 0.25f * motion * shape_wander;

    // Per frame: the phase increment, shape and sub amounts, the level.
    alignas(64) float step[max_block_length], shape[max_block_length], sub[max_block_length], level[max_block_length];
    // A connected Pitch replaces Freq and its modulation entirely. In both branches step ends up
    // in turns per frame.
    if (effect_common::isConnected(node, input_pitch)) {
        const float* pitch = pool.control(node.inputs[input_pitch].buffer_index);
        for (uint64_t f = 0; f < frames; ++f) {
            // A NaN would stay in every phase for good.
            step[f] = std::isfinite(pitch[f]) ? bound(pitch[f], 0.0f, 1.0f) * log2_of_1000 : 0.0f;
        }
        // The array changes meaning in place: octaves above 20 Hz, then a frequency ratio, then
        // turns per frame. A pitch of 0.5 at 48,000 Hz ends as about 0.0132.
        vector_math::exp2(step, step, frames);
        for (uint64_t f = 0; f < frames; ++f) step[f] = 20.0f * step[f] / sr;
    } else {
        effect_common::paramValues(d.freq, step, frames);
        for (uint64_t f = 0; f < frames; ++f) step[f] /= sr;
    }
    effect_common::paramValues(d.shape, shape, frames);
    effect_common::paramValues(d.sub, sub, frames);
    effect_common::paramValues(d.level, level, frames);
    const uint8_t* gate = lc_node::connectedGate(node, input_gate);

    // The partials, into Out; the envelope's and level's gain kept in `level`.
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    bool shaped = false;
    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);
        // With no gate connected the target stays 1, so the drone swells open by itself and holds.
        const float g = (!gate || gate[f] != 0) ? 1.0f : 0.0f;
        (g > s.envelope ? rise : fall).apply(s.envelope, g);
        // Squaring gives finer control at low settings: Level 0.5 yields 1.2 x 0.25 = 0.3 before
        // the envelope. The array holds this gain from here on, for the last pass.
        level[f] = 1.2f * s.level_smooth * s.level_smooth * float(s.envelope);
        shape[f] = bound(shape[f] + shape_offset, 0.0f, 1.0f);
        // One frame above the threshold is enough to run the waveshaper for the block; otherwise
        // its three sine passes are skipped.
        shaped |= shape[f] > shaped_above;

        float left = 0.0f, right = 0.0f;
        for (size_t j = 0; j < harmonic_count; ++j) {
            const float v = s.amplitudes[j] * lc_dsp::sineAt(s.phases[j]);
            // Odd partials (even j) lean left, even partials right.
            left += (j % 2 == 0 ? 1.0f : 0.75f) * v;
            right += (j % 2 == 0 ? 0.75f : 1.0f) * v;
            float p = s.phases[j] + step[f] * ratios[j];
            // Subtracting the floor rather than 1 matters because a high pitch can carry an upper
            // partial through several turns in one frame.
            if (p >= 1.0f) p -= std::floor(p);
            s.phases[j] = p;
        }
        out.left[f] = norm * left;
        out.right[f] = norm * right;
    }

    // The sine waveshaper: x + z (sin(ks x) / sin(min(ks, 1.5)) - x), ks = 1 + 5 z.
    if (shaped) {
        alignas(64) float sine_l[max_block_length], sine_r[max_block_length], scale[max_block_length];
        for (uint64_t f = 0; f < frames; ++f) {
            const float ks = 1.0f + 5.0f * shape[f];
            sine_l[f] = ks * out.left[f];
            sine_r[f] = ks * out.right[f];
            // ks is at least 1, so the capped value stays between 1 and 1.5 and its sine between
            // 0.84 and 1: the division below never nears zero. Up to Shape 0.1, where ks reaches
            // 1.5, an input of 1 still maps to 1.
            scale[f] = std::min(ks, 1.5f);
        }
        vector_math::sin(sine_l, sine_l, frames);
        vector_math::sin(sine_r, sine_r, frames);
        vector_math::sin(scale, scale, frames);
        for (uint64_t f = 0; f < frames; ++f) {
            const float z = shape[f];
            // The flag covers the whole block, so single frames are tested again. The negated form
            // also skips a NaN.
            if (!(z > shaped_above)) continue;
            out.left[f] += z * (sine_l[f] / scale[f] - out.left[f]);
            out.right[f] += z * (sine_r[f] / scale[f] - out.right[f]);
        }
    }

    // Dark low-pass, the sub an octave down, DC blocker, swell and level.
    for (uint64_t f = 0; f < frames; ++f) {
        // The sub joins after the waveshaper and the low-pass, equal in both channels, so neither
        // colours it. Its phase advances at half the fundamental's step even when Sub is 0, which
        // lets it return without a jump.
        const float u = 0.7f * bound(sub[f], 0.0f, 1.0f) * lc_dsp::sineAt(s.sub_phase);
        float p = s.sub_phase + 0.5f * step[f];
        if (p >= 1.0f) p -= std::floor(p);
        s.sub_phase = p;
        const float l = lc_dsp::svfTick(s.dark_filter, s.dark_l, out.left[f]).low + u;
        const float r = lc_dsp::svfTick(s.dark_filter, s.dark_r, out.right[f]).low + u;
        // The gain comes before the clipper, so a swell also drives the saturation harder as it
        // opens.
        out.left[f] = lc_dsp::softClip(level[f] * s.dc_l.step(l));
        out.right[f] = lc_dsp::softClip(level[f] * s.dc_r.step(r));
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Tectonic, definition, init);
    registerNodeData<Data>(tables, NodeType::Tectonic, data_fields);
}

}  // namespace graph::nodes::lowercase::tectonic
