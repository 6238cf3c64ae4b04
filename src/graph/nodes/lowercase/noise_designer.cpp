/*
 * Generates stereo noise by summing four differently bent lanes per channel, then filtering and
 * soft-clipping the sum. Block-wide values are prepared first; a frame loop then smooths the gains
 * and runs both channels. One random generator in State feeds every lane of both channels, so the
 * order of the draws is part of the sound's sequence. Phases, held values and filter states also
 * stay in State, which lets blocks join without a break.
 */
#include "graph/nodes/lowercase/noise_designer.h"

#include <cmath>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::noise_designer {

namespace {

using lc_dsp::bipolar;
using lc_dsp::bound;

constexpr PortDef ports[] = {
    outputPort("Out", 2.5f, SignalKind::Audio),
};

// The order here is also that of `parameters` and of the modulation inputs, which start at 0
// because there is no fixed input.
constexpr ParamDef params[] = {
    lc_node::knobDef("drive", "Drive", 0),         lc_node::knobDef("rate", "Rate", 2, 0, true),
    lc_node::knobDef("levels", "Levels", 4),       lc_node::knobDef("bits", "Bits", 6),
    lc_node::knobDef("clip", "Clip", 0, 2.5f),     lc_node::knobDef("step", "Step", 2, 2.5f),
    lc_node::knobDef("round", "Round", 4, 2.5f),   lc_node::knobDef("crush", "Crush", 6, 2.5f),
    lc_node::knobDef("tone", "Tone", 8),           lc_node::knobDef("level", "Level", 8, 2.5f),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, drive), NODE_PARAM(Data, rate),  NODE_PARAM(Data, levels), NODE_PARAM(Data, bits),
    NODE_PARAM(Data, clip),  NODE_PARAM(Data, step),  NODE_PARAM(Data, round),  NODE_PARAM(Data, crush),
    NODE_PARAM(Data, tone),  NODE_PARAM(Data, level),
};

constexpr NodeDef definition{
    .name = "Noise Designer",
    .description = "Four noise lanes bent by clipping, stepped sampling, quantising and bit masking, each trimmable "
                   "down to near-silence",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 10,
    .height = 5,
};

auto parameters(Data& d) {
    return std::tuple{&d.drive, &d.rate, &d.levels, &d.bits, &d.clip, &d.step, &d.round, &d.crush, &d.tone, &d.level};
}

float clamp01(float x) { return bound(x, 0.0f, 1.0f); }

}  // namespace

// At drive 0.5 the gain is 13, so a pink value of 0.05 gives 0.65 and one of 0.1 is clipped to 1.
float clipLane(float pink, float drive) { return bound((1.0f + 24.0f * clamp01(drive)) * pink, -1.0f, 1.0f); }

float roundLane(float smoothed, float levels) {
    // Half of Q, the number of steps per unit. Levels 0.4 gives Q = 20 and 10 steps per unit.
    const float half_steps = (std::round(30.0f * clamp01(1.0f - levels)) + 2.0f) * 0.5f;
    // The factor 4 lifts the smoothed noise, which its slow lag leaves small. With 10 steps per
    // unit, 0.06 becomes 2.4, rounds to 2 and comes out as 0.2.
    return bound(std::round(4.0f * smoothed * half_steps) / half_steps, -1.0f, 1.0f);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::NoiseDesigner, id, ports, params, input_first_mod,
                                           parameters, arena, pool, process);
    if (!state) return std::unexpected(state.error());
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    if (frames == 0) return;
    const AudioBuffer out = node.pool->audio(node.outputs[output_out].buffer_index);
    const float sr = sampleRate();

    // Tone is read at the first frame only, so one set of coefficients serves the block. The
    // cut-off runs from 150 Hz to 19.2 kHz, about 4.5 kHz at 0.7.
    const float t = clamp01(effect_common::paramAt(d.tone, 0));
    const lc_dsp::SvfCoefficients tone = lc_dsp::svfCoefficients(150.0f * std::exp2(7.0f * t), 0.6f, sr);
    const float glide = lc_dsp::lagCoefficientForTime(0.03f, sr);

    alignas(64) float drive[max_block_length], rate[max_block_length], levels[max_block_length];
    alignas(64) float bits[max_block_length], level[max_block_length];
    alignas(64) float lanes[4][max_block_length];
    effect_common::paramValues(d.drive, drive, frames);
    effect_common::paramValues(d.rate, rate, frames);
    effect_common::paramValues(d.levels, levels, frames);
    effect_common::paramValues(d.bits, bits, frames);
    // The lane levels are stored by Lane index, the same index that `gains` uses below.
    effect_common::paramValues(d.clip, lanes[lane_clip], frames);
    effect_common::paramValues(d.step, lanes[lane_step], frames);
    effect_common::paramValues(d.round, lanes[lane_round], frames);
    effect_common::paramValues(d.crush, lanes[lane_crush], frames);
    effect_common::paramValues(d.level, level, frames);

    uint32_t& rng = s.rng;
    float* const channel_out[2] = {out.left, out.right};
    for (uint64_t f = 0; f < frames; ++f) {
        for (int lane = 0; lane < 4; ++lane) {
            const float k = clamp01(lanes[lane][f]);
            // The cubic taper is applied before the smoothing: a knob at 0.5 heads for a gain of
            // 0.125.
            lc_dsp::lag(s.gains[lane], k * k * k, glide);
        }
        lc_dsp::lag(s.level, clamp01(level[f]), glide);

        // Cycles per frame, at most 0.5, so a held value lasts at least two frames. 800 Hz at 48
        // kHz gives 1/60, a new value every 60 frames.
        const double step = double(bound(rate[f], 1.0f, 0.5f * sr)) / double(sr);
        const float b = clamp01(bits[f]);
        const uint32_t kept = uint32_t(11.0f * (1.0f - b) + 1.0f) + 1;  // 13 bits at 0, 2 at 1
        // `kept` stays within 2 to 13, so the shift is 19 to 30 and valid for 32 bits. Bits at 0.5
        // keeps the top 7.
        const uint32_t mask = ~0u << (32 - kept);
        // A word lasts hold + 1 frames: 1 at bits 0, 11 at 0.5 and 41 at 1. A changed setting
        // waits for the next draw.
        const uint32_t hold = uint32_t(40.0f * b * b);
        const float output_gain = 4.0f * s.level * s.level;

        for (int c = 0; c < 2; ++c) {
            Channel& ch = s.channels[c];
            const float pink = ch.pink.step(bipolar(rng));
            ch.step_phase += step;
            if (ch.step_phase >= 1.0) {
                ch.step_phase -= std::floor(ch.step_phase);
                ch.held = bipolar(rng);
            }
            ch.smoothed += 0.02f * (bipolar(rng) - ch.smoothed);
            if (ch.hold == 0) {
                // The top random bit becomes the sign, so dividing by 2^31 below gives -1 up to
                // just under 1.
                ch.word = int32_t(lc_dsp::nextRandom(rng) & mask);
                ch.hold = hold;
            } else {
                --ch.hold;
            }
            const float x = 0.5f * s.gains[lane_clip] * clipLane(pink, drive[f]) +
                            0.4f * s.gains[lane_step] * ch.held +
                            0.5f * s.gains[lane_round] * roundLane(ch.smoothed, levels[f]) +
                            0.4f * s.gains[lane_crush] * (float(ch.word) / 2147483648.0f);
            // Masking always rounds down: with 2 bits the word is -1, -0.5, 0 or 0.5, which
            // averages -0.25. The DC blocker takes out such an offset before the gain and the soft
            // clip.
            const float y = ch.dc.step(lc_dsp::svfTick(tone, ch.tone, x).low);
            channel_out[c][f] = lc_dsp::softClip(output_gain * y);
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::NoiseDesigner, definition, init);
    registerNodeData<Data>(tables, NodeType::NoiseDesigner, data_fields);
}

}  // namespace graph::nodes::lowercase::noise_designer
