/*
 * Rings up to 99 tuned resonators with noise or an incoming signal to make a slowly moving
 * harmonic cloud. At the start of each block, process reads the pitch and controls, glides the
 * partials' detune and shine toward random targets, and works out coefficients and weights for the
 * partials that sound. It then prepares the level and excitation of every frame, runs the left and
 * right banks and applies the level with a soft clip. Each partial's amp links the stages: 0 marks
 * it as off, and its resonator state is cleared at the end of the block.
 */
#include "graph/nodes/lowercase/harmonic_shimmer.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::harmonic_shimmer {

namespace {

using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("Pitch", 1.0f, SignalKind::Control),
    inputPort("Excite", 2.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("freq", "Freq", 0),
    lc_node::knobDef("density", "Density", 2),
    lc_node::knobDef("shimmer", "Shimmer", 4),
    lc_node::knobDef("decay", "Decay", 6),
    lc_node::knobDef("level", "Level", 8),
    lc_node::segmentedDef("series", series_options, {0, 2.5f, 10, 1}),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, freq),  NODE_PARAM(Data, density), NODE_PARAM(Data, shimmer),
    NODE_PARAM(Data, decay), NODE_PARAM(Data, level),   JSON_FIELD(Data, series),
};

constexpr NodeDef definition{
    .name = "Harmonic Shimmer",
    .description = "99 resonators turn one fundamental into a slowly breathing harmonic cloud. Feed audio into "
                   "Excite to use it as a sympathetic resonator",
    .flags = node_flags::Audio | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 10.5f,
    .height = 3.5f,
};

constexpr uint32_t targets_per_event = 12;
constexpr float noise_amplitude = 1.7f;
constexpr float excite_corner = 30.0f;  // Hz
constexpr float excite_gain = 6.0f;
constexpr float noise_under_excite = 0.1f;
// At 48 kHz the limit is 18,000 Hz; at 32 kHz, 0.45 sr makes it 14,400 Hz.
constexpr float highest_partial = 18000.0f;  // Hz, and never above 0.45 sr
constexpr float output_scale = 0.6f;
constexpr float two_pi = 6.2831855f;

// Partial number n = k + 1 times each series' ratio, worked out once.
std::array<float, partial_count> seriesRatios(Series series) {
    std::array<float, partial_count> r{};
    for (size_t k = 0; k < partial_count; ++k) {
        const double n = double(k + 1);
        switch (series) {
            case series_odd: r[k] = float(2 * k + 1); break;
            case series_stretch: r[k] = float(std::pow(n, 1.045)); break;
            // The sine term grows with n squared, so bell partials stray further from the
            // harmonics as they go up and their ratios do not rise steadily.
            case series_bell: r[k] = float(n * (1.0 + 0.012 * n * std::sin(1.7 * n))); break;
            default: r[k] = float(n); break;
        }
    }
    return r;
}
// Indexed by the stored series number, so the order must match the Series values.
const std::array<float, partial_count> series_ratios[] = {seriesRatios(series_harm), seriesRatios(series_odd),
                                                          seriesRatios(series_stretch), seriesRatios(series_bell)};

std::array<ModParam*, 5> parameters(Data& d) { return {&d.freq, &d.density, &d.shimmer, &d.decay, &d.level}; }

// The constants each partial keeps from the first block on: ring-time scale, pan (low
// partials near the centre) and level drift.
void givePartialsTheirConstants(State& s) {
    for (size_t k = 0; k < partial_count; ++k) {
        ShimmerPartial& p = s.partials[k];
        // Ring times differ between partials by a factor from 0.35 to 1.65, so the cloud does not
        // fade as one.
        p.decay_scale = 0.35f + 1.3f * lc_dsp::uniform(s.rng);
        // The pan range widens from 0.15 for the first partial to full width from k = 22 on.
        const float spread = std::min(0.15f + 0.04f * float(k), 1.0f);
        const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(bound(spread * lc_dsp::bipolar(s.rng), -1.0f, 1.0f));
        p.gain_l = pan.left;
        p.gain_r = pan.right;
        p.shine = lc_dsp::uniform(s.rng);
    }
}

// A shimmer event: the next one timed 0.15 to 0.55 s away, twelve partials re-aimed.
void shimmerEvent(State& s, float sr) {
    s.event_countdown = uint32_t(sr * (0.15f + 0.4f * lc_dsp::uniform(s.rng)));
    for (uint32_t i = 0; i < targets_per_event; ++i) {
        // The same partial may be drawn twice, so an event re-aims up to twelve partials; the
        // others keep gliding toward their old targets.
        ShimmerPartial& p = s.partials[lc_dsp::nextRandom(s.rng) % partial_count];
        p.detune_target = lc_dsp::bipolar(s.rng);
        p.shine_target = lc_dsp::uniform(s.rng);
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::HarmonicShimmer, id, ports, params, input_first_mod,
                                           parameters, arena, pool, process);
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

    // The random constants are drawn once, in the first block that has frames, and must stay fixed
    // afterwards, or the partials would jump in pan and ring time.
    if (!s.started) {
        givePartialsTheirConstants(s);
        s.started = true;
    }
    float f0 = effect_common::paramAt(d.freq, 0);
    if (effect_common::isConnected(node, input_pitch)) {
        float x = pool.control(node.inputs[input_pitch].buffer_index)[0];
        if (!std::isfinite(x)) x = 0.0f;  // a NaN would stay in every resonator
        // A connected Pitch replaces the Freq knob: 0 gives 20 Hz, 0.5 about 632 Hz and 1 gives
        // 20,000 Hz.
        f0 = 20.0f * std::pow(1000.0f, std::min(x, 1.0f));
    }
    const float density = bound(effect_common::paramAt(d.density, 0), 0.0f, 1.0f);
    const float shimmer = bound(effect_common::paramAt(d.shimmer, 0), 0.0f, 1.0f);
    const float decay = bound(effect_common::paramAt(d.decay, 0), 0.05f, 60.0f);

    // Events fall on block boundaries: one fires when no more than this block's frames remain, and
    // the countdown is then drawn afresh.
    if (uint64_t(s.event_countdown) > frames) {
        s.event_countdown -= uint32_t(frames);
    } else {
        shimmerEvent(s, sr);
    }
    // The step for a whole block of a one-pole glide with a corner from 0.05 to 0.45 Hz. The frame
    // count sits in the exponent, so the glide speed does not depend on the block length.
    const float glide = 1.0f - std::exp(-two_pi * (0.05f + 0.4f * shimmer) * float(frames) / sr);
    for (ShimmerPartial& p : s.partials) {
        p.detune += glide * (p.detune_target - p.detune);
        p.shine += glide * (p.shine_target - p.shine);
    }

    // The partials of this block: ratio, pitch drift, limit, ring time, amplitude.
    const uint32_t series = loadRelaxed(d.series);
    // The series is held unsigned, so a negative stored value becomes a large one and falls back
    // to the harmonic series too.
    const std::array<float, partial_count>& ratios = series_ratios[series < 4 ? series : series_harm];
    // The number of partials, with a fraction: Density 0 gives 1, 0.5 gives 50 and 1 gives 99.
    // With 50.4, partial k = 50 sounds at 0.4 of its amplitude, so partials fade in instead of
    // switching on.
    const float active = 98.0f * density + 1.0f;
    const float limit = std::min(0.45f * sr, highest_partial);
    const float fade = 45.0f * density * density + 0.6f;
    // Zeroed so that a skipped partial inside a running group adds nothing, whatever coefficients
    // its lane still holds.
    alignas(16) float weight_l[group_count * lc_dsp::bank_lanes] = {};
    alignas(16) float weight_r[group_count * lc_dsp::bank_lanes] = {};
    float sum_of_squares = 0.0f;
    size_t groups = 0;
    for (size_t k = 0; k < partial_count; ++k) {
        ShimmerPartial& p = s.partials[k];
        p.amp = 0.0f;
        if (float(k) >= active) continue;
        const float f = (1.0f + 0.008f * shimmer * p.detune) * f0 * ratios[k];
        // Skips this partial and goes on, because in the bell series a later one can have a lower
        // ratio and fit under the limit again.
        if (f > limit) continue;
        // Higher partials ring for less time: by k = 33 the time is about half that of the first,
        // before the partial's own scale.
        const float ring = decay * p.decay_scale / (1.0f + 0.03f * float(k));
        lc_dsp::setLane(s.resonators[k / lc_dsp::bank_lanes], k % lc_dsp::bank_lanes,
                        lc_dsp::resonatorCoefficients(f, ring, sr, 0.48f * sr));
        // Three factors: the fade-in of the last partial, the roll-off over k, and the shine. At
        // full Shimmer a partial with shine 0 drops to 0.15 of its amplitude; at Shimmer 0 the
        // shine has no effect.
        p.amp = bound(active - float(k), 0.0f, 1.0f) * std::exp(-float(k) / fade) *
                (1.0f - 0.85f * shimmer * (1.0f - p.shine));
        sum_of_squares += p.amp * p.amp;
        weight_l[k] = p.amp * p.gain_l;
        weight_r[k] = p.amp * p.gain_r;
        // The bank runs only up to the last group that holds a sounding partial.
        groups = k / lc_dsp::bank_lanes + 1;
    }
    // Scales by the root of the summed squares, so loudness stays similar as Density adds
    // partials: four at amplitude 1 give 0.5. With none sounding, 0 avoids a division by zero.
    const float norm = sum_of_squares > 0.0f ? 1.0f / std::sqrt(sum_of_squares) : 0.0f;

    // The excitation of every frame (two draws a frame in any case), then the bank.
    alignas(64) float level[max_block_length], excite_l[max_block_length], excite_r[max_block_length];
    effect_common::paramValues(d.level, level, frames);
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    const float excite_lag = lc_dsp::lagCoefficientForCorner(excite_corner, sr);
    const bool excited = effect_common::isConnected(node, input_excite);
    const AudioBuffer excite = pool.audio(excited ? node.inputs[input_excite].buffer_index : 0);
    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);
        // The buffer is reused in place: the Level values go in, and the smoothed, squared output
        // gain comes out for the last loop.
        level[f] = s.level_smooth * s.level_smooth * norm * output_scale;
        const float noise_l = noise_amplitude * lc_dsp::bipolar(s.rng);
        const float noise_r = noise_amplitude * lc_dsp::bipolar(s.rng);
        if (excited) {
            const float x_l = std::isfinite(excite.left[f]) ? excite.left[f] : 0.0f;
            const float x_r = std::isfinite(excite.right[f]) ? excite.right[f] : 0.0f;
            lc_dsp::lag(s.excite_lag_l, x_l, excite_lag);
            lc_dsp::lag(s.excite_lag_r, x_r, excite_lag);
            // Taking away the lagged signal leaves a high-pass at about 30 Hz, which keeps DC out
            // of the resonators. A little noise stays underneath, so the cloud does not die when
            // the input is silent.
            excite_l[f] = (x_l - s.excite_lag_l) * excite_gain + noise_under_excite * noise_l;
            excite_r[f] = (x_r - s.excite_lag_r) * excite_gain + noise_under_excite * noise_r;
        } else {
            excite_l[f] = noise_l;
            excite_r[f] = noise_r;
        }
    }
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    std::fill(out.left, out.left + frames, 0.0f);
    std::fill(out.right, out.right + frames, 0.0f);
    lc_dsp::runResonatorBank(s.resonators, s.left, groups, weight_l, excite_l, out.left, frames);
    lc_dsp::runResonatorBank(s.resonators, s.right, groups, weight_r, excite_r, out.right, frames);
    for (uint64_t f = 0; f < frames; ++f) {
        out.left[f] = lc_dsp::softClip(level[f] * out.left[f]);
        out.right[f] = lc_dsp::softClip(level[f] * out.right[f]);
    }

    // A partial that comes back starts from rest.
    for (size_t k = 0; k < partial_count; ++k) {
        // Without this, a partial that had dropped out would return with the old ringing still
        // held in its lane.
        if (s.partials[k].amp != 0.0f) continue;
        const size_t g = k / lc_dsp::bank_lanes, lane = k % lc_dsp::bank_lanes;
        s.left[g].y1[lane] = s.left[g].y2[lane] = s.right[g].y1[lane] = s.right[g].y2[lane] = 0.0f;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::HarmonicShimmer, definition, init);
    registerNodeData<Data>(tables, NodeType::HarmonicShimmer, data_fields);
}

}  // namespace graph::nodes::lowercase::harmonic_shimmer
