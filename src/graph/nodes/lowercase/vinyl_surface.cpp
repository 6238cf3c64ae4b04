/*
 * Synthesises stereo record noise from random draws and registers the node that plays it. init
 * builds a node around a State and gives it process as its audio callback. process fixes the
 * drifts, pans and filters once per block, fills per-sample arrays for the platter sine and the
 * knobs, then sums six layers per sample and sends them through shared output filters, gain and a
 * soft clip. Ringing voices, filter memories and the platter's phase live in State, so the sound
 * runs on across blocks. One generator in State serves every layer, so adding or moving a draw
 * changes the noise of all that follow.
 */
#include "graph/nodes/lowercase/vinyl_surface.h"

#include <cmath>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/shared_field.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::vinyl_surface {

namespace {

using lc_dsp::bipolar;
using lc_dsp::bound;
using lc_dsp::svfTick;
using lc_dsp::uniform;

constexpr PortDef ports[] = {
    outputPort("Out", 2.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("pops", "Pops", 0),          lc_node::knobDef("dust", "Dust", 2),
    lc_node::knobDef("crackle", "Crackle", 4),    lc_node::knobDef("mid", "Mid", 0, 2.5f),
    lc_node::knobDef("hiss", "Hiss", 2, 2.5f),    lc_node::knobDef("rumble", "Rumble", 4, 2.5f),
    lc_node::knobDef("level", "Level", 6),        lc_node::selectDef("rpm", "RPM", rpm_options, {6, 3, 2, 1}),
};

// rpm is a plain integer rather than a ModParam, so it is saved through JSON_FIELD and is absent
// from parameters().
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, pops), NODE_PARAM(Data, dust),   NODE_PARAM(Data, crackle), NODE_PARAM(Data, mid),
    NODE_PARAM(Data, hiss), NODE_PARAM(Data, rumble), NODE_PARAM(Data, level),   JSON_FIELD(Data, rpm),
};

constexpr NodeDef definition{
    .name = "Vinyl Surface",
    .description =
        "Six-layer record surface noise: pops, dust, crackle, mid noise, hiss and platter rumble, each drifting in "
        "the stereo field",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 5,
};

constexpr float two_pi = 6.2831855f;
// Entries 0 to 4 move the pans of dust, crackle, mid, hiss and rumble, 5 the crackle's intensity
// and 6 the mid band's centre. The rates all differ, so the layers do not move in step.
constexpr float drift_rates[7] = {0.1f, 0.13f, 0.16f, 0.19f, 0.22f, 0.6f, 0.15f};  // Hz
// A pop voice is freed once the sizes of its last two ring samples add up to less than this.
constexpr float idle_ring = 1e-5f;

// The order follows the modulation inputs, from input_first_mod on.
auto parameters(Data& d) {
    return std::tuple{&d.pops, &d.dust, &d.crackle, &d.mid, &d.hiss, &d.rumble, &d.level};
}

// A drifting layer's place: equal-power gains for spread x drift.
lc_dsp::PanGains driftPan(float drift, float spread) { return lc_dsp::equalPowerPan(bound(spread * drift, -1.0f, 1.0f)); }

}  // namespace

// Revolutions per minute divided by 60: 45 gives 0.75 and 78 gives 1.3. The default is 33 1/3 / 60
// = 0.5556, which also catches unknown stored values.
float platterSpeed(int32_t rpm) {
    switch (rpm) {
        case rpm_45: return 0.75f;
        case rpm_78: return 1.3f;
        default: return 0.5555556f;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::VinylSurface, id, ports, params, input_first_mod,
                                           parameters, arena, pool, process);
    if (!state) return std::unexpected(state.error());
    return node;
}

// Works in two stages, block-wide settings first and then one pass per sample. The stack arrays
// hold max_block_length samples, so a block must not be longer than that.
void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    const AudioBuffer out = node.pool->audio(node.outputs[output_out].buffer_index);
    const float sr = sampleRate();

    float drift[7];
    // Ticked once with the whole block length, so pans, intensity and the mid centre hold still
    // within a block.
    for (int k = 0; k < 7; ++k) drift[k] = s.drifts[k].tick(s.rng, frames, drift_rates[k]);
    const lc_dsp::SvfCoefficients dust_filter = lc_dsp::svfCoefficients(7500.0f, 1.6f, sr);
    const lc_dsp::SvfCoefficients crackle_filter = lc_dsp::svfCoefficients(1200.0f, 0.7f, sr);
    // The centre drifts in octaves about 900 Hz: a drift of 1 gives 900 * 2^1.5, about 2546 Hz,
    // and -1 about 318 Hz.
    const lc_dsp::SvfCoefficients mid_filter = lc_dsp::svfCoefficients(900.0f * std::exp2(1.5f * drift[6]), 0.9f, sr);
    const lc_dsp::SvfCoefficients hiss_high = lc_dsp::svfCoefficients(8000.0f, 0.6f, sr);
    const lc_dsp::SvfCoefficients hiss_low = lc_dsp::svfCoefficients(14000.0f, 0.6f, sr);
    const lc_dsp::SvfCoefficients rumble_filter = lc_dsp::svfCoefficients(70.0f, 0.8f, sr);
    const lc_dsp::SvfCoefficients out_high = lc_dsp::svfCoefficients(25.0f, 0.707f, sr);
    const lc_dsp::SvfCoefficients out_low = lc_dsp::svfCoefficients(16000.0f, 0.707f, sr);
    const lc_dsp::PanGains dust_pan = driftPan(drift[0], 0.8f);
    const lc_dsp::PanGains crackle_pan = driftPan(drift[1], 0.8f);
    const lc_dsp::PanGains mid_pan = driftPan(drift[2], 0.8f);
    const lc_dsp::PanGains hiss_place = driftPan(drift[3], 0.8f);
    // The small spread keeps the rumble near the middle, while the other layers may swing up to
    // 0.8.
    const lc_dsp::PanGains rumble_pan = driftPan(drift[4], 0.25f);
    // The fixed 0.5 keeps hiss on both sides wherever it drifts. At the centre, where equal-power
    // gains are about 0.707, each side gets about 0.995.
    const float hiss_gain[2] = {0.5f + 0.7f * hiss_place.left, 0.5f + 0.7f * hiss_place.right};
    // A drift of 0 gives 0.5, and the cube makes that 0.125, so the crackle is sparse for much of
    // the time and thickens only near the top of the drift.
    const float intensity = bound(0.5f + 0.5f * drift[5], 0.0f, 1.0f);
    const float intensity_cubed = intensity * intensity * intensity;
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    // Kept in double because the step is tiny, about 0.0000116 turns per sample at 33 rpm and 48
    // kHz, and it is added up without end.
    const double turn_step = double(platterSpeed(loadRelaxed(d.rpm))) / double(sr);

    // The platter's swell: the one sine of a frame, for the block at once.
    alignas(64) float swell[max_block_length];
    for (uint64_t f = 0; f < frames; ++f) {
        s.platter += turn_step;
        // One subtraction is enough, since a step is far shorter than a turn.
        if (s.platter >= 1.0) s.platter -= 1.0;
        swell[f] = two_pi * float(s.platter);
    }
    // Works in place: the array holds angles before this call and sines after it.
    vector_math::sin(swell, swell, frames);

    alignas(64) float pops[max_block_length], dust[max_block_length], crackle[max_block_length];
    alignas(64) float mid[max_block_length], hiss[max_block_length], rumble[max_block_length];
    alignas(64) float level[max_block_length];
    effect_common::paramValues(d.pops, pops, frames);
    effect_common::paramValues(d.dust, dust, frames);
    effect_common::paramValues(d.crackle, crackle, frames);
    effect_common::paramValues(d.mid, mid, frames);
    effect_common::paramValues(d.hiss, hiss, frames);
    effect_common::paramValues(d.rumble, rumble, frames);
    effect_common::paramValues(d.level, level, frames);

    uint32_t& rng = s.rng;
    // Just under half the sample rate; passed with the tuning of both pops and crackle.
    const float pop_limit = 0.48f * sr;
    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level, bound(level[f], 0.0f, 1.0f), level_lag);
        float sum[2] = {0.0f, 0.0f};

        // Pops: a new one takes the voice at the cursor.
        const float p = bound(pops[f], 0.0f, 1.0f);
        // Dividing by the sample rate makes this a rate per second, 25 p squared. At the default
        // 0.35 that is about 3 pops a second.
        if (uniform(rng) < 25.0f * p * p / sr) {
            Pop& pop = s.pops[s.pop_cursor];
            // The cursor goes round the eight voices, so a ninth pop takes over the oldest one
            // even if it still rings.
            s.pop_cursor = (s.pop_cursor + 1) % pop_voices;
            // Spread evenly over octaves from 2000 to about 12000 Hz; a draw of 0.5 gives about
            // 4900 Hz.
            const float hz = 2000.0f * std::exp2(2.585f * uniform(rng));
            const float seconds = std::fmax(0.002f + 0.01f * uniform(rng), 0.001f);
            pop.resonator = lc_dsp::resonatorCoefficients(hz, seconds, sr, pop_limit);
            const float u3 = uniform(rng);
            // The cube favours quiet pops: a draw of 0.5 gives 0.125, against a top of 0.65. The
            // 0.05 floor matters too, because an amplitude of 0 marks a voice as idle.
            pop.amplitude = 0.05f + 0.6f * u3 * u3 * u3;
            const lc_dsp::PanGains place = lc_dsp::equalPowerPan(bound(0.9f * bipolar(rng), -1.0f, 1.0f));
            pop.left = place.left;
            pop.right = place.right;
            // The loop just below delivers the strike in this same sample and clears the flag, so
            // each pop is struck once.
            pop.pending = 1;
        }
        for (Pop& pop : s.pops) {
            if (pop.amplitude == 0.0f) continue;
            const float x = pop.pending ? 1.0f : 0.0f;
            pop.pending = 0;
            // 0.3 x: a one-sample click at the pop's start
            const float v = pop.amplitude * (0.3f * x + lc_dsp::resonatorStepSine(pop.resonator, pop.ring, x));
            sum[0] += pop.left * v;
            sum[1] += pop.right * v;
        }

        const float white = bipolar(rng);  // the mid layer's

        const float du = bound(dust[f], 0.0f, 1.0f);
        // Ticks per second in each channel: 1500 * 0.16 = 240 at the default 0.4. The level grows
        // only with the square root, so turning the knob up adds ticks faster than loudness.
        const float rho = 1500.0f * du * du / sr;
        const float dust_scale = 0.7f * std::sqrt(du);
        const float dust_gain[2] = {dust_pan.left, dust_pan.right};
        for (int c = 0; c < 2; ++c) {
            // Each channel draws for itself, which makes the dust wide. The filter is ticked with
            // 0 as well, so that earlier ticks can ring out.
            const float impulse = uniform(rng) < rho ? bipolar(rng) : 0.0f;
            sum[c] += svfTick(dust_filter, s.dust[c], impulse).band * dust_scale * dust_gain[c];
        }

        const float cr = bound(crackle[f], 0.0f, 1.0f);
        float excitation = 0.0f;
        // At the default 0.3 and a middling intensity of 0.5 this is 220 * 0.125 * 0.09, about 2.5
        // cracks a second.
        if (uniform(rng) < 220.0f * intensity_cubed * cr * cr / sr) {
            const float u1 = uniform(rng);
            excitation = (0.15f + 0.85f * u1 * u1 * u1) * bipolar(rng);
            const float hz = 50.0f + 200.0f * uniform(rng);
            const float seconds = std::fmax(0.02f + 0.03f * uniform(rng), 0.001f);
            s.crackle = lc_dsp::resonatorCoefficients(hz, seconds, sr, pop_limit);  // the ring carries on
        }
        // One impulse drives both a high-passed click and a ring tuned between 50 and 250 Hz, so
        // every crack has a sharp edge and a thump.
        const float crackle_high = svfTick(crackle_filter, s.crackle_high, excitation).high;
        const float crackle_ring = lc_dsp::resonatorStepSine(s.crackle, s.crackle_ring, excitation);
        const float cracks = (0.8f * crackle_high + 0.5f * crackle_ring) * cr;
        sum[0] += cracks * crackle_pan.left;
        sum[1] += cracks * crackle_pan.right;

        const float m = bound(mid[f], 0.0f, 1.0f);
        const float band = 0.6f * m * m * svfTick(mid_filter, s.mid, s.pink.step(white)).band;
        sum[0] += band * mid_pan.left;
        sum[1] += band * mid_pan.right;

        const float h = bound(hiss[f], 0.0f, 1.0f);
        for (int c = 0; c < 2; ++c) {
            // Separate noise per channel. The high-pass at 8 kHz followed by the low-pass at 14
            // kHz leaves the band between them.
            const float high = svfTick(hiss_high, s.hiss_high[c], bipolar(rng)).high;
            sum[c] += 0.15f * h * h * svfTick(hiss_low, s.hiss_low[c], high).low * hiss_gain[c];
        }

        // A random walk with a leak: the factor 0.998 pulls it back towards 0, without which it
        // would wander ever further. The bound on the next line catches the wide excursions.
        s.rumble_walk = (s.rumble_walk + 0.02f * bipolar(rng)) * 0.998f;
        const float low = svfTick(rumble_filter, s.rumble_low, bound(1.5f * s.rumble_walk, -1.0f, 1.0f)).low;
        const float r = bound(rumble[f], 0.0f, 1.0f);
        // The platter sine moves this factor between 0.4 and 1 once per turn.
        const float rumbling = (0.7f + 0.3f * swell[f]) * 1.2f * r * r * low;
        sum[0] += rumbling * rumble_pan.left;
        sum[1] += rumbling * rumble_pan.right;

        // Squared for a finer low range: level 0.5 gives 0.75 and full level 3, where the soft
        // clip holds the peaks.
        const float gain = 3.0f * s.level * s.level;
        float* const channel[2] = {out.left, out.right};
        for (int c = 0; c < 2; ++c) {
            const float high = svfTick(out_high, s.out_high[c], sum[c]).high;
            channel[c][f] = lc_dsp::softClip(gain * svfTick(out_low, s.out_low[c], high).low);
        }
    }
    for (Pop& pop : s.pops) {
        // Two samples are tested because a ringing sine can pass near zero in one of them. A
        // pending pop is exempt, since its ring may be silent before the strike.
        if (pop.amplitude != 0.0f && !pop.pending && std::fabs(pop.ring.y1) + std::fabs(pop.ring.y2) < idle_ring) {
            pop.amplitude = 0.0f;
        }
    }
}

// Ties the node type to its definition and init, and to the field list for its saved Data.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::VinylSurface, definition, init);
    registerNodeData<Data>(tables, NodeType::VinylSurface, data_fields);
}

}  // namespace graph::nodes::lowercase::vinyl_surface
