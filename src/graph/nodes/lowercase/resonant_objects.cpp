/*
 * Renders a struck electronic voice frame by frame. In process a re-roll, a Trig edge or a random
 * draw calls strike, which makes no sound itself: it only sets a pulse length and a pan target in
 * State. The loop turns that pulse into the gate's light, which sets the loudness and brightness
 * of three chained oscillators, then removes any constant offset and applies level, pan and
 * clipping. reroll writes new knob values before it strikes, and refill then brings the rest of
 * the block's values up to date.
 */
#include "graph/nodes/lowercase/resonant_objects.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::resonant_objects {

namespace {

using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    inputPort("Pitch", 3.5f, SignalKind::Control),
    outputPort("Out", 2.5f, SignalKind::Audio),
};

// The eight knobs follow parameters() and take inputs 2 to 9; Random, which is not a ModParam,
// comes after them at 10.
constexpr ParamDef params[] = {
    lc_node::knobDef("pitch", "Pitch", 0, 0, true),
    lc_node::knobDef("ratio", "Ratio", 2, 0, true),
    lc_node::knobDef("fm", "FM", 4),
    lc_node::knobDef("tone", "Tone", 6),
    lc_node::knobDef("decay", "Decay", 8, 0, true),
    lc_node::knobDef("drift", "Drift", 0, 2.5f),
    lc_node::knobDef("auto", "Auto", 2, 2.5f),
    lc_node::knobDef("level", "Level", 4, 2.5f),
    {.key = "randomize",
     .kind = ParamDefKind::Button,
     .payload = {.pulse_seconds = 0.175f},
     .placed = true,
     .label = "Random",
     .rect = ParamRect{6, 2.5f, 4, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Gate)}},
};

// The Auto field is described by hand because its saved key, "auto", is a C++ keyword and cannot
// be the member's name.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, pitch), NODE_PARAM(Data, ratio),  NODE_PARAM(Data, fm),
    NODE_PARAM(Data, tone),  NODE_PARAM(Data, decay),  NODE_PARAM(Data, drift),
    paramDesc<ModParam>("auto", offsetof(Data, auto_rate)),
    NODE_PARAM(Data, level), NODE_SWITCH(Data, randomize),
};

constexpr NodeDef definition{
    .name = "Resonant Objects",
    .description = "Complex triple oscillator through a vactrol low pass gate: glassy marble impacts to soft bongo "
                   "hits, with organic drift, auto-triggering and randomise",
    .flags = node_flags::Audio | node_flags::Oscillator | node_flags::Instrument | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 10,
    .height = 5,
};

constexpr float strike_seconds = 0.003f;
constexpr float pan_spread = 0.35f;
// The share of the remaining distance covered in each frame: a time constant of about 500 frames,
// or 10 ms at 48 kHz.
constexpr float pan_glide = 0.002f;
constexpr float opening_seconds = 0.0025f;
constexpr float least_decay = 0.005f;  // seconds, in the gate
// Light below this becomes exactly 0, which ends the otherwise endless exponential tail.
constexpr float least_light = 1e-6f;
constexpr float strikes_per_second = 6.0f;  // at Auto 1
constexpr float log2_of_1000 = 9.9657843f;

// The eight knobs, in input order.
std::array<ModParam*, 8> parameters(Data& d) {
    return {&d.pitch, &d.ratio, &d.fm, &d.tone, &d.decay, &d.drift, &d.auto_rate, &d.level};
}

// p + q, minus its whole part once it reaches 1; a phase that is not finite (from rates
// far outside their ranges) starts again at 0.
float advance(float p, float q) {
    // Taking off the whole part copes with steps longer than a turn: 0.8 + 2.5 = 3.3 becomes 0.3.
    p += q;
    if (p >= 1.0f) p -= std::floor(p);
    return std::isfinite(p) ? p : 0.0f;
}

// New pitch, ratio, depth, tone and decay into the saved record (the knobs move), then
// a strike.
void reroll(State& s) {
    Data& d = s.data;
    storeRelaxed(d.pitch.value, logRand(60.0f, 1600.0f, s.rng));
    float ratio = 0;
    // Half the re-rolls draw a ratio from a continuous range and half pick one from the fixed
    // list.
    if (lc_dsp::uniform(s.rng) >= 0.5f) {
        ratio = logRand(0.3f, 7.5f, s.rng);
    } else {
        ratio = ratio_choices[lc_dsp::nextRandom(s.rng) % std::size(ratio_choices)];
    }
    storeRelaxed(d.ratio.value, ratio);
    // The product of two draws leans towards light modulation, averaging 0.25 rather than 0.5.
    const float a = lc_dsp::uniform(s.rng);
    storeRelaxed(d.fm.value, a * lc_dsp::uniform(s.rng));
    storeRelaxed(d.tone.value, lc_dsp::uniform(s.rng));
    storeRelaxed(d.decay.value, logRand(0.05f, 1.5f, s.rng));
    strike(s);
}

// A parameter's values for frames [from, frames) of the block, again (after a re-roll).
void refill(const ModParam& p, float* out, uint64_t from, uint64_t frames) {
    // The modulation pointer and the output move on by the same offset, so values stay on their
    // own frames. With from = 100 and frames = 256, entries 100 to 255 are rewritten and those
    // already played are kept.
    if (p.modulated) {
        p.effectiveBlock(p.modulation() + from, out + from, frames - from);
    } else {
        std::fill(out + from, out + frames, effect_common::clampToRange(loadRelaxed(p.value), p.min, p.max));
    }
}

}  // namespace

// low must be above 0, as it is a divisor. For 60 to 1600 the middle draw, 0.5, gives about 310.
float logRand(float low, float high, uint32_t& rng) { return low * std::pow(high / low, lc_dsp::uniform(rng)); }

// Light and oscillator phases are left alone, so a strike on a sounding voice carries on from its
// present level. The pan is only a target, which process glides towards to avoid a jump.
void strike(State& s) {
    s.pulse = int32_t(strike_seconds * sampleRate());
    const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(bound(pan_spread * lc_dsp::bipolar(s.rng), -1.0f, 1.0f));
    s.pan_target_l = pan.left;
    s.pan_target_r = pan.right;
    ++s.strikes;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::ResonantObjects, id, ports, params, input_first_mod,
                                           parameters, arena, pool, process);
    if (!state) return std::unexpected(state.error());
    // initFrame is given only the eight knobs from parameters(), so the Random toggle is bound to
    // its input here, once the state exists.
    bindModInput((*state)->data.randomize, input_random_mod);
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    // Runs before the early return, so the button is also checked on a block of no frames.
    d.randomize.check(node);
    if (frames == 0) return;
    const float sr = sampleRate();

    // Per block: the three wanders.
    const float drift = bound(effect_common::paramAt(d.drift, 0), 0.0f, 1.0f);
    const float dp = s.pitch_drift.tick(s.rng, frames, 0.08f);
    const float dr = s.ratio_drift.tick(s.rng, frames, 0.05f);
    const float df = s.depth_drift.tick(s.rng, frames, 0.11f);
    // For a wander within 1 either way, full Drift bends pitch by up to half an octave; the
    // default 0.2 allows a tenth. At Drift 0 both factors are 1 and the offset is 0.
    s.pitch_factor = std::exp2(0.5f * drift * dp);
    s.ratio_factor = std::exp2(0.35f * drift * dr);
    s.depth_offset = 0.3f * drift * df;
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    // At 48 kHz this is 1/120 a frame. A 144-frame pulse from darkness therefore lifts the light
    // to about 0.7, not 1, and a strike on a lit gate goes higher.
    const float opening = 1.0f / (opening_seconds * sr);

    alignas(64) float pitch[max_block_length], ratio[max_block_length], fm[max_block_length],
        tone[max_block_length], decay[max_block_length], auto_rate[max_block_length], level[max_block_length];
    // The two arrays pair up by index and must cover every knob that reroll writes, or the old
    // value would play on until the next block.
    ModParam* const rerolled[] = {&d.pitch, &d.ratio, &d.fm, &d.tone, &d.decay};
    float* const rerolled_values[] = {pitch, ratio, fm, tone, decay};
    for (size_t k = 0; k < std::size(rerolled); ++k) effect_common::paramValues(*rerolled[k], rerolled_values[k], frames);
    effect_common::paramValues(d.auto_rate, auto_rate, frames);
    effect_common::paramValues(d.level, level, frames);
    const float* pitch_in = lc_node::connectedControl(node, input_pitch);
    const uint8_t* trig = lc_node::connectedGate(node, input_trig);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    for (uint64_t f = 0; f < frames; ++f) {
        // Strikes: Random (with its re-roll), Trig, Auto.
        const bool random = d.randomize.at(f);
        // Only the change from off to on counts, so a held button re-rolls once, even across
        // blocks.
        if (random && !s.random_flag) {
            reroll(s);
            for (size_t k = 0; k < std::size(rerolled); ++k) refill(*rerolled[k], rerolled_values[k], f, frames);
        }
        s.random_flag = random;
        if (trig && audio_effects_general::glitch_common::risingEdge(s.trig_flag, trig, f)) strike(s);
        const float a = bound(auto_rate[f], 0.0f, 1.0f);
        // The rate grows with the square of Auto: 0.5 gives 1.5 strikes a second on average. At 0
        // no random number is drawn.
        if (a > 0.0f && lc_dsp::uniform(s.rng) < strikes_per_second * a * a / sr) strike(s);

        // The oscillators.
        float p = pitch[f];
        // A connected Pitch input replaces the knob: 0 is 20 Hz, 0.5 about 632 Hz and 1 is 20 kHz.
        // Values that are not finite count as 0. Drift still applies.
        if (pitch_in) {
            const float x = std::isfinite(pitch_in[f]) ? bound(pitch_in[f], 0.0f, 1.0f) : 0.0f;
            p = 20.0f * std::exp2(log2_of_1000 * x);
        }
        const float hz = s.pitch_factor * p;
        const float r = s.ratio_factor * ratio[f];
        const float m = bound(fm[f] + s.depth_offset, 0.0f, 1.0f);
        // C, then B, then A, so each hears its modulator from the same frame; only A's feedback is
        // a frame old. Phases advance afterwards.
        const float sc = lc_dsp::sineAt(s.phase_c);
        const float sb = lc_dsp::sineAt(s.phase_b + 0.4f * m * sc);
        const float sa = lc_dsp::sineAt(s.phase_a + 0.65f * m * sb + 0.12f * m * s.feedback);
        s.feedback = sa;
        s.phase_a = advance(s.phase_a, hz / sr);
        s.phase_b = advance(s.phase_b, hz * r / sr);
        s.phase_c = advance(s.phase_c, hz * (0.5f * r + 0.37f) / sr);

        // The gate: open while the pulse runs, closing with Decay.
        const float g = s.pulse > 0 ? 1.0f : 0.0f;
        if (s.pulse > 0) --s.pulse;
        const float t = bound(tone[f], 0.0f, 1.0f);
        float v = s.vactrol;
        float k = opening;
        if (!(g > v)) {
            // The closing time constant is Decay times 0.25 when fully lit and 1.75 when nearly
            // dark: 0.1 s growing to 0.7 s at Decay 0.4. Capping k at 1 keeps the light from
            // overshooting below 0.
            const float closed = (1.0f - v) * (1.0f - v) * 1.5f + 0.25f;
            k = std::min(1.0f / (std::max(decay[f], least_decay) * closed * sr), 1.0f);
        }
        v += (g - v) * k;
        s.vactrol = v < least_light ? 0.0f : v;
        v = s.vactrol;

        const float mix = 0.75f * sa + 0.25f * m * sb;
        // The same formula as in gateOutput; change both together. It moves the cutoff from 25 Hz
        // in darkness to about 19 kHz, or about 1.9 kHz at Tone 1, where c stops at 0.65.
        const float c = bound((1.0f - 0.35f * t) * v, 0.0f, 1.0f);
        const lc_dsp::SvfCoefficients filter = lc_dsp::svfCoefficients(25.0f * std::exp2(9.6f * c), 0.6f + 3.0f * t, sr);
        // Runs even at Tone 0, where its output goes unused, so the filter state is current when
        // Tone rises.
        const float low = lc_dsp::svfTick(filter, s.gate_filter, mix).low;
        const float y = s.dc.step(gateOutput(v, mix, t, low));

        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);
        s.pan_l += pan_glide * (s.pan_target_l - s.pan_l);
        s.pan_r += pan_glide * (s.pan_target_r - s.pan_r);
        // Level is squared: 0.5 gives a gain of 0.5 and 1 gives 2, which the soft clip then
        // contains.
        const float z = y * 2.0f * s.level_smooth * s.level_smooth;
        out.left[f] = lc_dsp::softClip(z * s.pan_l);
        out.right[f] = lc_dsp::softClip(z * s.pan_r);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ResonantObjects, definition, init);
    registerNodeData<Data>(tables, NodeType::ResonantObjects, data_fields);
}

}  // namespace graph::nodes::lowercase::resonant_objects
