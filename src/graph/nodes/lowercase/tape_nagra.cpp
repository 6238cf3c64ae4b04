#include "graph/nodes/lowercase/tape_nagra.h"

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

namespace graph::nodes::lowercase::tape_nagra {

namespace {

namespace delay_lines = audio_effects_general::delay_lines;
using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("In", 2.5f, SignalKind::Audio),
    outputPort("Out", 2.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("speed", "Speed", 0, 0, true), lc_node::knobDef("wow", "Wow", 2),
    lc_node::knobDef("flutter", "Flutter", 4),      lc_node::knobDef("drive", "Drive", 6),
    lc_node::knobDef("eq", "Inv EQ", 0, 2.5f),      lc_node::knobDef("motor", "Motor", 2, 2.5f),
    lc_node::knobDef("hiss", "Hiss", 4, 2.5f),      lc_node::knobDef("mix", "Mix", 6, 2.5f),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, speed), NODE_PARAM(Data, wow),   NODE_PARAM(Data, flutter), NODE_PARAM(Data, drive),
    NODE_PARAM(Data, eq),    NODE_PARAM(Data, motor), NODE_PARAM(Data, hiss),    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Tape Nagra",
    .description =
        "Reel-to-reel machine: speed-dependent head bump and roll-off, wow and capstan flutter, oxide "
        "drive, inverted-phase EQ, motor hum and hiss",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 5,
};

constexpr float two_pi = 6.2831855f;
constexpr float db_to_exp2 = 0.1660964f;    // 10^(x / 20) = 2^(x x 0.1660964)
constexpr float emphasis_corner = 3000.0f;  // Hz, the drive stage's pre- and de-emphasis
constexpr float speed_glide = 0.08f;        // of the way per block
constexpr float base_delay = 0.006f;        // seconds
constexpr float least_drive = 0.001f;       // at or below it the stage is left out

std::array<ModParam*, 8> parameters(Data& d) {
    return {&d.speed, &d.wow, &d.flutter, &d.drive, &d.eq, &d.motor, &d.hiss, &d.mix};
}

// Moves `phase` (cycles) by `step` a frame, its whole part dropped at 1, and writes each
// frame's phase into `out`.
void advance(double& phase, double step, float* out, uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) {
        phase += step;
        if (phase >= 1.0) phase -= 1.0;
        out[f] = float(phase);
    }
}
// out[f] = sin(2 pi harmonic phase[f]); `out` may be `phase`.
void sines(const float* phase, float harmonic, float* out, uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) out[f] = two_pi * harmonic * phase[f];
    vector_math::sin(out, out, frames);
}

}  // namespace

ToneFilters toneFilters(float sp, float sr) {
    const float bump_db = 7.5f * (sp * sp - 0.25f) - 3.0f;
    return {
        .bump = lc_dsp::svfCoefficients(35.0f * sp, 1.4f, sr),
        .low_cut = lc_dsp::svfCoefficients(18.0f + 60.0f * std::fmax(1.0f - sp, 0.0f), 0.6f, sr),
        .roll_off = lc_dsp::svfCoefficients(std::fmin(5500.0f * std::pow(sp, 1.3f), 19000.0f), 0.6f, sr),
        .dip = lc_dsp::svfCoefficients(900.0f * std::sqrt(sp), 0.7f, sr),
        .hiss_shape = lc_dsp::svfCoefficients(std::fmin(0.49f * sr, 2500.0f), 0.6f, sr),
        .rumble = lc_dsp::svfCoefficients(8.0f + 25.0f * sp, 1.0f, sr),
        .bump_gain = std::exp2(bump_db * db_to_exp2),
    };
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::TapeNagra, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    if (auto taken = delay_lines::takeLines(pool, line_length, s.channels[0].line, s.channels[1].line); !taken) {
        return std::unexpected(taken.error());
    }
    node.deinit = deinit;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    delay_lines::freeLines(*node.pool, s.channels[0].line, s.channels[1].line);
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    if (!s.channels[0].line.buffer || !s.channels[1].line.buffer) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const float sr = sampleRate();

    // Per block: the speed's glide, the filters it sets, the drive's emphasis and the Drift.
    // A stored speed is kept as saved; here it is held to the knob's range, so a value
    // the knob cannot reach never sets the head bump (+62.6 dB at 3).
    const float target = bound(d.speed.block(), d.speed.min, d.speed.max);
    s.speed += speed_glide * (target - s.speed);
    const float sp = s.speed;
    const ToneFilters tone = toneFilters(sp, sr);
    const float emphasis = lc_dsp::lagCoefficientForCorner(emphasis_corner, sr);
    const float wander = s.drift.tick(s.rng, frames, 0.3f);

    // The read delay, the motor and the two hisses of every frame first: none of them
    // depends on the audio. Draws in frame order: flutter noise, rumble, left hiss, right.
    alignas(64) float wow[max_block_length], flutter[max_block_length], motor[max_block_length];
    alignas(64) float delay[max_block_length], rumble[max_block_length], phase[max_block_length];
    alignas(64) float hiss[2][max_block_length];
    effect_common::paramValues(d.wow, wow, frames);
    effect_common::paramValues(d.flutter, flutter, frames);
    effect_common::paramValues(d.motor, motor, frames);
    float* const wow_sine = delay;  // each frame's sine is read before its delay is written
    float* const flutter_sine = phase;
    advance(s.wow_phase, 0.55 * double(sp) / double(sr), wow_sine, frames);
    sines(wow_sine, 1.0f, wow_sine, frames);
    advance(s.flutter_phase, (2.0 + 6.0 * double(sp)) / double(sr), flutter_sine, frames);
    sines(flutter_sine, 1.0f, flutter_sine, frames);
    for (uint64_t f = 0; f < frames; ++f) {
        s.flutter_noise += 0.01f * (lc_dsp::bipolar(s.rng) - s.flutter_noise);
        s.rumble_walk = (s.rumble_walk + 0.02f * lc_dsp::bipolar(s.rng)) * 0.998f;
        rumble[f] = lc_dsp::svfTick(tone.rumble, s.rumble, bound(1.5f * s.rumble_walk, -1.0f, 1.0f)).band;
        for (int c = 0; c < 2; ++c) {
            Channel& ch = s.channels[c];
            hiss[c][f] = lc_dsp::svfTick(tone.hiss_shape, ch.hiss_shape, ch.pink.step(lc_dsp::bipolar(s.rng))).high;
        }
        const float w = bound(wow[f], 0.0f, 1.0f), u = bound(flutter[f], 0.0f, 1.0f);
        const float seconds = base_delay + 0.0025f * w * (wow_sine[f] + 0.5f * wander) +
                              0.00022f * u * (flutter_sine[f] + 3.0f * s.flutter_noise);
        delay[f] = bound(sr * seconds, 1.0f, longest_read);
    }
    // The motor: hum at 50 Hz with two harmonics, and the rumble.
    float* const hum = wow;  // read above; its storage takes the hum
    float* const harmonic = flutter;
    advance(s.motor_phase, 50.0 / double(sr), phase, frames);
    std::fill(hum, hum + frames, 0.0f);
    for (const auto& [n, amount] : {std::pair{1.0f, 1.0f}, std::pair{2.0f, 0.4f}, std::pair{3.0f, 0.25f}}) {
        sines(phase, n, harmonic, frames);
        for (uint64_t f = 0; f < frames; ++f) hum[f] += amount * harmonic[f];
    }
    for (uint64_t f = 0; f < frames; ++f) {
        const float m = bound(motor[f], 0.0f, 1.0f);
        motor[f] = m * m * (0.006f * hum[f] + 0.6f * rumble[f]);
    }

    // The tape path of each channel.
    alignas(64) float drive[max_block_length], eq[max_block_length], level[max_block_length], mix[max_block_length];
    effect_common::paramValues(d.drive, drive, frames);
    effect_common::paramValues(d.eq, eq, frames);
    effect_common::paramValues(d.hiss, level, frames);
    effect_common::paramValues(d.mix, mix, frames);
    const float hiss_scale = 0.02f / std::sqrt(sp);
    const bool has_in = effect_common::isConnected(node, input_in);
    const AudioBuffer in = pool.audio(has_in ? node.inputs[input_in].buffer_index : 0);
    // Both channels in one pass over the frames, each channel's state in a local copy:
    // the two chains of filters then run side by side instead of one after the other.
    Channel channels[2] = {s.channels[0], s.channels[1]};
    const float* in_channels[2] = {in.left, in.right};
    float* out_channels[2] = {out.left, out.right};
    const float bump_amount = (tone.bump_gain - 1.0f) * bump_damping;
    for (uint64_t f = 0; f < frames; ++f) {
        const float r = bound(drive[f], 0.0f, 1.0f);
        const float q = bound(eq[f], 0.0f, 1.0f), h = bound(level[f], 0.0f, 1.0f);
        const float w = bound(mix[f], 0.0f, 1.0f);
        const float gain = 1.0f + 6.0f * r, bias = 0.05f * r;
        const float clipped_bias = lc_dsp::softClip(bias);
        for (int c = 0; c < 2; ++c) {
            Channel& ch = channels[c];
            // A non-finite input sample counts as silence, in the line and the dry path.
            const float x = has_in ? lc_dsp::inputSample(in_channels[c][f]) : 0.0f;
            delay_lines::writeLine(ch.line, x);
            float tap = delay_lines::readLine(ch.line, delay[f]);  // 1 is the sample just written
            if (r > least_drive) {
                lc_dsp::lag(ch.pre, tap, emphasis);
                const float z = gain * (ch.pre + 2.5f * (tap - ch.pre)) + bias;
                const float y = (lc_dsp::softClip(z) - clipped_bias) / gain;
                lc_dsp::lag(ch.de, y, emphasis);
                tap = ch.de + 0.4f * (y - ch.de);
            }
            tap += bump_amount * lc_dsp::svfTick(tone.bump, ch.bump, tap).band;
            tap = lc_dsp::svfTick(tone.low_cut, ch.low_cut, tap).high;
            tap = lc_dsp::svfTick(tone.roll_off, ch.roll_off, tap).low;
            const float dip = -0.9f * q * dip_damping * lc_dsp::svfTick(tone.dip, ch.dip, tap).band;
            const float y = ch.dc.step(motor[f] + tap + dip + h * h * hiss_scale * hiss[c][f]);
            out_channels[c][f] = (1.0f - w) * x + w * y;
        }
    }
    s.channels[0] = channels[0];
    s.channels[1] = channels[1];
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::TapeNagra, definition, init);
    registerNodeData<Data>(tables, NodeType::TapeNagra, data_fields);
}

}  // namespace graph::nodes::lowercase::tape_nagra
