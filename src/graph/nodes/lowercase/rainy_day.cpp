/*
 * Synthesises rain one frame at a time. For each frame process decides by chance, and by the Trig
 * gate, whether to call spawn, which fills the next of a ring of voices with a pitch, a loudness,
 * a pan and either a bubble or three modes. process then sums the active voices in stereo, filters
 * the sum, adds wind and applies level and soft clipping. Both functions draw from the one
 * generator in State, so adding or moving a draw changes every later random choice.
 */
#include "graph/nodes/lowercase/rainy_day.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/shared_field.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::rainy_day {

namespace {

using lc_dsp::bipolar;
using lc_dsp::bound;
using lc_dsp::svfTick;
using lc_dsp::uniform;

constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// The six knobs keep the order of parameters() and of the mod inputs from input_first_mod on.
// Material is a plain integer with no modulation, so it is absent from parameters().
constexpr ParamDef params[] = {
    lc_node::knobDef("density", "Density", 0, 0, true),
    lc_node::knobDef("size", "Size", 2),
    lc_node::knobDef("bright", "Bright", 4),
    lc_node::knobDef("spread", "Spread", 6),
    lc_node::knobDef("wind", "Wind", 8),
    lc_node::knobDef("level", "Level", 10),
    lc_node::segmentedDef("material", material_options, {0, 2.5f, 12, 1.5f}),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, density), NODE_PARAM(Data, size),  NODE_PARAM(Data, bright),  NODE_PARAM(Data, spread),
    NODE_PARAM(Data, wind),    NODE_PARAM(Data, level), JSON_FIELD(Data, material),
};

constexpr NodeDef definition{
    .name = "Rainy Day",
    .description = "Raindrops bouncing on water, wood, glass, metal or leaves: modal micro-impacts scattered across "
                   "the stereo field, with a wind bed",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 4,
};

constexpr float two_pi = 6.2831855f;
// A bubble's envelope starts at 1 and is set to exactly 0 below this level, 80 dB down; the test
// that frees a voice compares it with 0.
constexpr float silent_bubble = 0.0001f;
constexpr float silent_modes = 0.00001f;

auto parameters(Data& d) { return std::tuple{&d.density, &d.size, &d.bright, &d.spread, &d.wind, &d.level}; }

}  // namespace

// Voices are taken in strict rotation, whether or not they still sound. The modes' ring state is
// left as it was, while the other fields that shape the new sound are rewritten.
void spawn(State& s, float size, float spread, float sr) {
    Drop& drop = s.drops[s.next_voice];
    s.next_voice = (s.next_voice + 1) % voice_count;
    const int32_t material = loadRelaxed(s.data.material);
    const Material& row = materials[std::clamp(material, int32_t(water), int32_t(leaf))];
    uint32_t& rng = s.rng;
    // Small drops sit high, large ones low.
    const float q = bound(0.6f * (1.0f - size) + 0.8f * uniform(rng) - 0.2f, 0.0f, 1.0f);
    // Equal steps of q are equal musical intervals: on water q = 0.5 gives 400 x sqrt(3500 / 400),
    // about 1183 Hz.
    const float hz = row.lowest * std::pow(row.highest / row.lowest, q);
    // Squaring the draw makes quiet drops more common than loud ones: u = 0.5 gives 0.1 + 0.9 x
    // 0.25 = 0.325, halved at size 0.
    const float u = uniform(rng);
    drop.amp = (0.5f + 0.5f * size) * (0.1f + 0.9f * u * u);
    const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(bound(spread * bipolar(rng), -1.0f, 1.0f));
    drop.left = pan.left;
    drop.right = pan.right;
    drop.active = 1;
    drop.impulse = 1.0f;
    drop.noise_frames = int32_t(0.0008f * sr);
    drop.noise = row.noise;
    // Tests the stored value, not the clamped one, so a negative material also takes the bubble
    // path, in step with the row chosen above.
    if (material <= water) {
        drop.bubble_hz = hz;
        drop.bubble_phase = 0.0f;
        drop.bubble_envelope = 1.0f;
        // In frames: 6 ms for the highest drops, up to 36 ms for the lowest.
        const float length = sr * (0.006f + 0.03f * (1.0f - q) * uniform(rng));
        drop.bubble_decay = float(lc_dsp::decayCoefficient(length, 1.0, lc_dsp::short_decay_constant));
        drop.bubble_glide = std::exp2((uniform(rng) + 0.5f) / length);  // 0.5 to 1.5 octaves up
        // When the bubble ends, process falls through to the modes. Zero gains keep them silent
        // there while any ring left by an earlier drop dies away and lets the voice go.
        std::fill(std::begin(drop.gains), std::end(drop.gains), 0.0f);
        return;
    }
    // A zero envelope is what sends process to the modes. One detune of up to 2 percent covers all
    // three, so their ratios stay exact.
    drop.bubble_envelope = 0.0f;
    const float detune = 1.0f + 0.02f * bipolar(rng);
    for (int k = 0; k < 3; ++k) {
        const float seconds = std::fmax(row.decay * row.factors[k] * (0.6f + 0.8f * uniform(rng)), 0.001f);
        drop.modes[k].resonator = lc_dsp::resonatorCoefficients(detune * hz * row.ratios[k], seconds, sr, 0.48f * sr);
        drop.gains[k] = row.gains[k];
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::RainyDay, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    return node;
}

// Size, spread, density, wind and level are followed frame by frame; Bright and the drifts are
// read once a block, because the filter coefficients are computed only once.
void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    if (frames == 0) return;
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    const float sr = sampleRate();

    alignas(64) float density[max_block_length], size[max_block_length], spread[max_block_length];
    alignas(64) float wind[max_block_length], level[max_block_length];
    effect_common::paramValues(d.density, density, frames);
    effect_common::paramValues(d.size, size, frames);
    effect_common::paramValues(d.spread, spread, frames);
    effect_common::paramValues(d.wind, wind, frames);
    effect_common::paramValues(d.level, level, frames);

    const float b = bound(effect_common::paramAt(d.bright, 0), 0.0f, 1.0f);
    // From 1500 Hz at Bright 0 through about 5 kHz at 0.5 to about 17 kHz at 1.
    const lc_dsp::SvfCoefficients tone = lc_dsp::svfCoefficients(1500.0f * std::exp2(3.5f * b), 0.7f, sr);
    const float a = s.wind_drift.tick(s.rng, frames, 0.07f);
    const lc_dsp::SvfCoefficients wind_filter = lc_dsp::svfCoefficients(500.0f * std::exp2(1.5f * a), 1.2f, sr);
    const float gust = 0.3f + 0.7f * (0.5f + 0.5f * s.gust_drift.tick(s.rng, frames, 0.15f));
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    const float bubble_ceiling = 0.4f * sr;
    const float burst_scale = b + 0.3f;

    const uint8_t* trig =
        effect_common::isConnected(node, input_trig) ? pool.gate(node.inputs[input_trig].buffer_index) : nullptr;
    uint32_t& rng = s.rng;
    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level, bound(level[f], 0.0f, 1.0f), level_lag);
        const float drop_size = bound(size[f], 0.0f, 1.0f);
        const float drop_spread = bound(spread[f], 0.0f, 1.0f);
        // The chance per frame is the rate over the sample rate: 6 drops a second at 48 kHz gives
        // 0.000125. At most one random drop starts in a frame, and Trig may add another.
        if (uniform(rng) < bound(density[f], 0.0f, 400.0f) / sr) spawn(s, drop_size, drop_spread, sr);
        if (trig && audio_effects_general::glitch_common::risingEdge(s.trig_high, trig, f)) {
            spawn(s, drop_size, drop_spread, sr);
        }

        // The bubbles' sines for all sounding water drops at once.
        float bubbles[voice_count];
        // Must follow the spawns, so that a new bubble starts from its own phase 0 and not from
        // the voice's old phase. Idle voices are computed too, which keeps the index equal to the
        // voice number.
        for (size_t v = 0; v < voice_count; ++v) bubbles[v] = two_pi * s.drops[v].bubble_phase;
        vector_math::sin(bubbles, bubbles, voice_count);

        float sum[2] = {0.0f, 0.0f};
        for (size_t v = 0; v < voice_count; ++v) {
            Drop& drop = s.drops[v];
            if (!drop.active) continue;
            // The strike lasts one frame. It is cleared for bubbles as well, or it would hit the
            // modes once the bubble ended.
            const float x = drop.impulse;
            drop.impulse = 0.0f;
            float y;
            if (drop.bubble_envelope > 0.0f) {
                y = drop.bubble_envelope * bubbles[v];
                drop.bubble_phase += drop.bubble_hz / sr;
                // One subtraction is enough, as the frequency is held to 0.4 of the sample rate
                // and a step stays below one cycle.
                if (drop.bubble_phase >= 1.0f) drop.bubble_phase -= 1.0f;
                drop.bubble_hz = std::min(drop.bubble_hz * drop.bubble_glide, bubble_ceiling);
                drop.bubble_envelope *= drop.bubble_decay;
                if (drop.bubble_envelope < silent_bubble) drop.bubble_envelope = 0.0f;
            } else {
                float modes = 0.0f;
                for (int k = 0; k < 3; ++k) {
                    modes += drop.gains[k] * lc_dsp::resonatorStepSine(drop.modes[k].resonator, drop.modes[k].ring, x);
                }
                y = 0.6f * modes;
            }
            float burst = 0.0f;
            if (drop.noise_frames > 0) {
                --drop.noise_frames;
                burst = drop.noise * bipolar(rng);
            }
            const float w = drop.amp * (y + burst_scale * burst);
            sum[0] += drop.left * w;
            sum[1] += drop.right * w;
            const float ringing = std::fabs(drop.modes[0].ring.y1) + std::fabs(drop.modes[1].ring.y1) +
                                  std::fabs(drop.modes[2].ring.y1);
            // A voice is freed only when bubble, burst and modes have all finished; the burst also
            // keeps a new drop alive through its first 0.8 ms.
            if (drop.bubble_envelope == 0.0f && drop.noise_frames == 0 && ringing < silent_modes) drop.active = 0;
        }

        // Wind is squared for finer control near 0: 0.1 gives 0.005 before the gust factor.
        const float wind_amount = gust * bound(wind[f], 0.0f, 1.0f) * bound(wind[f], 0.0f, 1.0f) * 0.5f;
        const float gain = 3.0f * s.level * s.level;
        float* const channel[2] = {out.left, out.right};
        for (int c = 0; c < 2; ++c) {
            // Each channel has its own filter state and noise draws, so the wind differs left and
            // right. At Bright 1 toned equals the unfiltered sum.
            const float low = svfTick(tone, s.tone[c], sum[c]).low;
            const float toned = low + b * (sum[c] - low);  // Bright opens the filter and mixes the dry sum back
            const float band = svfTick(wind_filter, s.wind[c], s.pink[c].step(bipolar(rng))).band;
            channel[c][f] = lc_dsp::softClip(gain * (toned + wind_amount * band));
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::RainyDay, definition, init);
    registerNodeData<Data>(tables, NodeType::RainyDay, data_fields);
}

}  // namespace graph::nodes::lowercase::rainy_day
