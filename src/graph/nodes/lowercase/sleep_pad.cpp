/*
 * Renders a gated stereo drone in two stages. Once per block, process turns the knobs and slow
 * random drifts into phase steps, tone gains and filter settings held in State; the frame loop
 * then runs oscillators, filters and noise from them. Phases, filter memories and the gate
 * envelope carry over between blocks, so the sound continues across block edges. The drifts and
 * both noise channels draw on one generator, so reordering their calls changes the random
 * sequence. init must have spread the voice phases before the first block.
 */
#include "graph/nodes/lowercase/sleep_pad.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::sleep_pad {

namespace {

using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("Gate", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// The six knobs come first, in the order of parameters() and of the modulation inputs. The
// defaults 9 and -1 repeat those of Data and must change with them.
constexpr ParamDef params[] = {
    lc_node::knobDef("warmth", "Warmth", 0),
    lc_node::knobDef("motion", "Motion", 2),
    lc_node::knobDef("detune", "Detune", 4),
    lc_node::knobDef("sub", "Sub", 6),
    lc_node::knobDef("air", "Air", 8),
    lc_node::knobDef("level", "Level", 10),
    {.key = "root",
     .kind = ParamDefKind::Select,
     .payload = {.options = root_options, .default_index = 9},
     .placed = true,
     .label = "Root",
     .rect = ParamRect{0, 2.5f, 2.5f, 1}},
    {.key = "octave",
     .kind = ParamDefKind::IntField,
     .payload = {.int_min = lowest_octave, .int_max = highest_octave, .int_default = -1},
     .placed = true,
     .label = "Oct",
     .rect = ParamRect{0, 3.5f, 2.5f, 1}},
    lc_node::segmentedDef("chord", chord_options, {2.5f, 2.5f, 9.5f, 2}),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, warmth), NODE_PARAM(Data, motion), NODE_PARAM(Data, detune),
    NODE_PARAM(Data, sub),    NODE_PARAM(Data, air),    NODE_PARAM(Data, level),
    JSON_FIELD(Data, root),   JSON_FIELD(Data, octave), JSON_FIELD(Data, chord),
};

constexpr NodeDef definition{
    .name = "Sleep Pad 432",
    .description = "Glacial drone pad tuned to A=432 Hz: drifting detuned chord, breathing dark filter, "
                   "slow-beating sub and a breath of air",
    .flags = node_flags::Audio | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 4.5f,
};

// A time constant, not a full duration: after 3 s a tone has covered about 63% of the way to its
// new pitch.
constexpr float glide_seconds = 3.0f;
constexpr float highest_air = 12000.0f;  // Hz
constexpr float chord_scale = 0.12f;
constexpr float phase_spread = 0.137f;  // turns between neighbouring voices at creation

// The order fixes which modulation input drives which parameter, counted from input_first_mod.
std::array<ModParam*, 6> parameters(Data& d) {
    return {&d.warmth, &d.motion, &d.detune, &d.sub, &d.air, &d.level};
}

// A band-limited saw at phase p with increment q: 2p - 1, its jump smoothed by polyBLEP.
float saw(float p, float q) {
    // Expects p in [0, 1). The correction fades to nothing one step away from the jump. At p = 0
    // it lifts -1 to 0, and as p nears 1 it pulls 1 down to 0, so both sides meet. With q = 0
    // neither branch runs and nothing is divided by zero.
    float s = 2.0f * p - 1.0f;
    if (p < q) {
        const float u = p / q;
        s -= 2.0f * u - u * u - 1.0f;
    } else if (p > 1.0f - q) {
        const float u = (p - 1.0f) / q;
        s -= u * u + 2.0f * u + 1.0f;
    }
    return s;
}

// p + q, minus its whole part once it reaches 1.
float advance(float p, float q) {
    p += q;
    return p >= 1.0f ? p - std::floor(p) : p;
}

}  // namespace

// Equal temperament, 12 notes to the octave: note 69 gives 432 Hz, note 45 gives 108 Hz.
double noteHz(double x) { return 432.0 * std::exp2((x - 69.0) / 12.0); }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::SleepPad, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    // Voices that started in phase would add up to one tall saw edge. Voice 8 gets 8 x 0.137 =
    // 1.096, which wraps to 0.096.
    for (size_t k = 0; k < voice_count; ++k) {
        (*state)->phases[k] = float(std::fmod(double(phase_spread) * double(k), 1.0));
    }
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    if (frames == 0) return;
    const float sr = sampleRate();

    // Per block: the chord's tones with their glides, detunes and gains; the filters;
    // the sub pair; the envelope's coefficients.
    const float warmth = bound(effect_common::paramAt(d.warmth, 0), 0.0f, 1.0f);
    const float motion = bound(effect_common::paramAt(d.motion, 0), 0.0f, 1.0f);
    const float detune = bound(effect_common::paramAt(d.detune, 0), 0.0f, 1.0f);
    // Saved values may lie outside the options, so they are clamped before use; chord also indexes
    // a five-row table. The defaults give 9 - 12 + 48 = note 45.
    const int32_t root = std::clamp(loadRelaxed(d.root), 0, 11) +
                         12 * std::clamp(loadRelaxed(d.octave), lowest_octave, highest_octave) + 48;
    const int32_t* chord = chord_tones[std::clamp(loadRelaxed(d.chord), 0, 4)];
    // Taking the block length into account keeps the glide equally fast at any block size: 480
    // frames at 48 kHz move 0.33% of the remaining distance.
    const double glide = 1.0 - std::exp(-double(frames) / (glide_seconds * double(sr)));
    for (size_t t = 0; t < tone_count; ++t) {
        const double target = noteHz(double(root + chord[t]));
        // Zero marks a tone that has never sounded; it starts on pitch instead of sweeping up from
        // 0 Hz.
        if (s.tone_hz[t] == 0.0) s.tone_hz[t] = target;
        s.tone_hz[t] += glide * (target - s.tone_hz[t]);
        for (size_t v = 0; v < voices_per_tone; ++v) {
            const float wander = s.tuning_drifts[3 * t + v].tick(s.rng, frames, 0.04f);
            // The detuned-down voice first, then the centre, then the detuned-up one.
            const float cents = 14.0f * detune * (float(v) - 1.0f) + 6.0f * motion * wander;
            // At full detune and no motion the three voices sit at -14, 0 and +14 cents; at 108 Hz
            // the upper one runs about 0.9 Hz faster than the centre.
            s.voice_steps[3 * t + v] = float(s.tone_hz[t] * std::exp2(double(cents) / 1200.0) / double(sr));
        }
        // The root tone keeps a fixed gain as the chord's anchor, so level_drifts has one entry
        // fewer and is indexed by t - 1.
        if (t > 0) {
            const float base[] = {1.0f, 0.6f, 0.45f, 0.3f};
            s.tone_gains[t] = base[t] + 0.3f * motion * s.level_drifts[t - 1].tick(s.rng, frames, 0.025f);
        } else {
            s.tone_gains[0] = 1.0f;
        }
    }
    const float warmth_wander = s.warmth_drift.tick(s.rng, frames, 0.03f);
    // Without motion the cutoff runs from 150 Hz at warmth 0 to about 2760 Hz at 1, which is 4.2
    // octaves.
    s.warmth_filter =
        lc_dsp::svfCoefficients(150.0f * std::exp2(4.2f * warmth + 0.9f * motion * warmth_wander), 0.7f, sr);
    // The sub takes a new root at once, without the chord's glide; its phases carry on, so the
    // waveform does not jump.
    const double sub_hz = noteHz(double(root - 12));
    const float breath = 0.4f + 0.6f * (0.5f + 0.5f * s.breath_drift.tick(s.rng, frames, 0.015f));
    s.sub_steps[0] = float(sub_hz / double(sr));
    // The offset is in Hz, so the beat is equally slow on every root: one cycle in about 14 s at
    // motion 0 and 6.7 s at 1.
    s.sub_steps[1] = float((sub_hz + 0.07 + 0.08 * double(motion)) / double(sr));
    // Three octaves above the chord's top tone: the defaults give note 100, about 2590 Hz. The cap
    // matters only near the top, where note 128 would reach about 13 kHz.
    s.air_filter = lc_dsp::svfCoefficients(
        float(std::min(noteHz(double(root + chord[tone_count - 1] + 36)), double(highest_air))), 1.5f, sr);
    const float air_scale = 0.5f + 0.5f * s.air_drift.tick(s.rng, frames, 0.05f);
    const lc_dsp::SlowLag rise = lc_dsp::SlowLag::forTime(4.0, sr);
    const lc_dsp::SlowLag fall = lc_dsp::SlowLag::forTime(7.0, sr);
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);

    // These hold one block, so frames must not exceed max_block_length.
    alignas(64) float sub[max_block_length], air[max_block_length], level[max_block_length];
    effect_common::paramValues(d.sub, sub, frames);
    effect_common::paramValues(d.air, air, frames);
    effect_common::paramValues(d.level, level, frames);
    const uint8_t* gate = lc_node::connectedGate(node, input_gate);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);
        // A null gate counts as held open, so the pad then swells in and stays.
        const float g = (!gate || gate[f] != 0) ? 1.0f : 0.0f;
        (g > s.envelope ? rise : fall).apply(s.envelope, g);

        // The chord: per tone, the down voice leans left and the up voice right.
        float left = 0.0f, right = 0.0f;
        for (size_t t = 0; t < tone_count; ++t) {
            float v[voices_per_tone];
            for (size_t i = 0; i < voices_per_tone; ++i) {
                const size_t k = 3 * t + i;
                v[i] = saw(s.phases[k], s.voice_steps[k]);
                s.phases[k] = advance(s.phases[k], s.voice_steps[k]);
            }
            // Each side's weights sum to 2.05 and the resting tone gains to 2.35; times
            // chord_scale that peaks near 0.58 before the filter.
            left += (v[0] + 0.7f * v[1] + 0.35f * v[2]) * s.tone_gains[t];
            right += (0.35f * v[0] + 0.7f * v[1] + v[2]) * s.tone_gains[t];
        }
        left = lc_dsp::svfTick(s.warmth_filter, s.warmth_l, chord_scale * left).low;
        right = lc_dsp::svfTick(s.warmth_filter, s.warmth_r, chord_scale * right).low;

        // The two sines start in step, then slowly drift between adding up and cancelling.
        const float beat = 0.5f * (lc_dsp::sineAt(s.sub_phases[0]) + lc_dsp::sineAt(s.sub_phases[1]));
        const float sb = 0.5f * breath * bound(sub[f], 0.0f, 1.0f) * beat;
        s.sub_phases[0] = advance(s.sub_phases[0], s.sub_steps[0]);
        s.sub_phases[1] = advance(s.sub_phases[1], s.sub_steps[1]);

        // Each side draws its own noise, which makes the air wide rather than centred.
        const float band_l = lc_dsp::svfTick(s.air_filter, s.air_l, s.pink_l.step(lc_dsp::bipolar(s.rng))).band;
        const float band_r = lc_dsp::svfTick(s.air_filter, s.air_r, s.pink_r.step(lc_dsp::bipolar(s.rng))).band;
        const float a = bound(air[f], 0.0f, 1.0f);
        const float air_gain = 0.15f * air_scale * a * a;

        // Squaring gives finer control at low settings: level 0.5 yields 0.35, level 1 yields 1.4,
        // which leans on the soft clip.
        const float gain = 1.4f * s.level_smooth * s.level_smooth * float(s.envelope);
        // The gain follows the DC blocker, so the blocker keeps seeing the ungated signal and the
        // envelope's swells do not disturb it.
        out.left[f] = lc_dsp::softClip(gain * s.dc_l.step(left + sb + air_gain * band_l));
        out.right[f] = lc_dsp::softClip(gain * s.dc_r.step(right + 0.97f * sb + air_gain * band_r));
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::SleepPad, definition, init);
    registerNodeData<Data>(tables, NodeType::SleepPad, data_fields);
}

}  // namespace graph::nodes::lowercase::sleep_pad
