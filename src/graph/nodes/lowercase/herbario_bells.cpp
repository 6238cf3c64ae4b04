/*
 * Synthesizes six bells from decaying resonators over a rustle of sparse noise grains. Each block
 * regrows the bells if the seed changed, then retunes them if pitch, irregularity or decay moved;
 * growing comes first because it marks the old tuning as stale. In the frame loop, random or
 * triggered strikes load a bell's mallet, whose low-passed noise drives that bell's resonators
 * together with a little of each grain. The panned bells are then mixed with the filtered grains.
 * Growth uses a private generator, while playing draws from the node's.
 */
#include "graph/nodes/lowercase/herbario_bells.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::herbario_bells {

namespace {

using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// Listed in the order in which init binds the modulation inputs: Density is input 1, Seed 6 and
// Level 7.
constexpr ParamDef params[] = {
    lc_node::knobDef("density", "Density", 0),
    lc_node::knobDef("pitch", "Pitch", 2, 0, true),
    lc_node::knobDef("irregular", "Irregular", 4),
    lc_node::knobDef("decay", "Decay", 6, 0, true),
    lc_node::knobDef("rustle", "Rustle", 8),
    {.key = "seed",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Seed",
     .rect = ParamRect{10, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
    lc_node::knobDef("level", "Level", 12),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, density), NODE_PARAM(Data, pitch), NODE_PARAM(Data, irregular), NODE_PARAM(Data, decay),
    NODE_PARAM(Data, rustle),  NODE_PARAM(Data, seed),  NODE_PARAM(Data, level),
};

constexpr NodeDef definition{
    .name = "Herbario Bells",
    .description = "Six irregularly tuned botanical bells with slow decays, soft mallets and dry seed-pod rustle; "
                   "Seed regrows the tunings",
    .flags = node_flags::Audio | node_flags::Oscillator | node_flags::Instrument | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 14,
    .height = 2.5f,
};

// A retune costs a power per partial, 36 in all, so smaller moves than these are ignored. They are
// measured from the last tuned values, so a slow drift still adds up to a retune.
constexpr float pitch_threshold = 0.01f;  // Hz
constexpr float irregular_threshold = 0.002f;
constexpr float decay_threshold = 0.01f;  // seconds
// A burst that starts at 1 gets here after about 9.2 time constants and then stops drawing noise.
constexpr float least_mallet = 0.0001f;
// Scaled by Density squared: 0.5 gives 0.75 strikes a second on average.
constexpr float strikes_per_second = 3.0f;  // at Density 1
// Scaled by the squares of Rustle and the swell: Rustle 0.25 at a swell of 1 gives 25 grains a
// second.
constexpr float grains_per_second = 400.0f;
constexpr float grain_into_bells = 0.04f;
constexpr float rustle_level = 0.6f;
constexpr float rustle_corner = 3500.0f;  // Hz
constexpr float mallet_corner = 2500.0f;  // Hz
constexpr float output_scale = 0.35f;

// The knobs read as floats, for the block's modulation refresh.
std::array<ModParam*, 6> floatParameters(Data& d) {
    // Seed is missing because it is an integer parameter; process checks it separately.
    return {&d.density, &d.pitch, &d.irregular, &d.decay, &d.rustle, &d.level};
}
// Handed to initFrame by init, which then binds all seven inputs itself, with Seed in its place
// before Level.
std::array<ModParam*, 0> noParameters(Data&) { return {}; }

// One step of a plain xorshift generator, as a uniform draw in [0, 1).
float privateUniform(uint32_t& x) {
    // A state of 0 would stay 0. The top 24 bits fit a float exactly, so dividing by 2^24 keeps
    // the result below 1.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return float(x >> 8) / 16777216.0f;
}

// Only the coefficients change. The resonators keep their state, so a ringing bell bends to the
// new tuning instead of restarting.
void retune(State& s, float pitch, float irregular, float decay, float sr) {
    for (Bell& bell : s.bells) {
        for (size_t j = 0; j < partials_per_bell; ++j) {
            const float n = float(j + 1);
            // Irregular blends the two series as a power: at 0 the partial is n, at 1 the n
            // cancels and the grown ratio is left. A second partial with ratio 3 lands at 2 x
            // sqrt(1.5), about 2.45, when Irregular is 0.5.
            const float hz = pitch * bell.base * n * std::pow(bell.ratios[j] / n, irregular);
            // Higher partials ring shorter: with a share of 1, the sixth gets the Decay time over
            // 2.75, so 6 s becomes about 2.2 s.
            const float seconds = std::max(decay * bell.decays[j] / (1.0f + 0.35f * float(j)), 0.001f);
            bell.tuning[j] = lc_dsp::resonatorCoefficients(hz, seconds, sr, 0.48f * sr);
        }
    }
    s.tuned_pitch = pitch;
    s.tuned_irregular = irregular;
    s.tuned_decay = decay;
}

}  // namespace

// The order of the draws is part of the result: adding, dropping or moving one changes what every
// seed sounds like.
void growBells(State& s, int32_t seed) {
    uint32_t x = growthState(seed);
    for (size_t k = 0; k < bell_count; ++k) {
        Bell& bell = s.bells[k];
        // Bells sit a quarter octave apart, each shifted by up to 0.2 octave, which spans about
        // 0.57 to 1.8 times Pitch.
        bell.base = std::exp2((float(k) / 6.0f - 0.4f) * 1.5f + 0.2f * (2.0f * privateUniform(x) - 1.0f));
        bell.ratios[0] = 1.0f;
        bell.decays[0] = 1.0f;
        for (size_t j = 1; j < partials_per_bell; ++j) {
            // Each partial is 1.25 to 2.7 times the one before, so the series always rises.
            bell.ratios[j] = bell.ratios[j - 1] * (1.25f + 1.45f * privateUniform(x));
            bell.decays[j] = 0.5f + privateUniform(x);
        }
        const lc_dsp::PanGains pan =
            lc_dsp::equalPowerPan(bound(0.8f * (2.0f * privateUniform(x) - 1.0f), -1.0f, 1.0f));
        bell.pan_l = pan.left;
        bell.pan_r = pan.right;
        for (size_t j = 0; j < partials_per_bell; ++j) {
            bell.amplitudes[j] = (0.6f + 0.4f * privateUniform(x)) / (1.0f + 0.7f * float(j));
        }
    }
    s.grown_from = seed;
    // Irregular is bounded to 0..1 in process, so it is at least 1 away from this mark and the
    // next check retunes.
    s.tuned_pitch = s.tuned_irregular = s.tuned_decay = -1.0f;
}

// The resonators are not cleared, so a new strike adds to a bell that is still ringing.
void strike(State& s) {
    Bell& bell = s.bells[lc_dsp::nextRandom(s.rng) % bell_count];
    const float a = lc_dsp::uniform(s.rng);
    // Squaring favours soft strikes: the range is 0.25 to 1 but the average is 0.5.
    bell.mallet = 0.25f + 0.75f * a * a;
    // The burst's time constant is 1.5 to 4.5 ms; 1.5 ms at 48 kHz is 72 frames, a factor of about
    // 0.986 per frame.
    bell.mallet_decay = std::exp(-1.0f / (sampleRate() * (0.0015f + 0.003f * lc_dsp::uniform(s.rng))));
    ++s.strikes;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::HerbarioBells, id, ports, params, input_first_mod,
                                           noParameters, arena, pool, process);
    if (!state) return std::unexpected(state.error());
    Data& d = (*state)->data;
    // The binding order decides which input drives which parameter, so it must follow the params
    // table and the list beside input_first_mod.
    uint8_t input = input_first_mod;
    bindModInput(d.density, input++);
    bindModInput(d.pitch, input++);
    bindModInput(d.irregular, input++);
    bindModInput(d.decay, input++);
    bindModInput(d.rustle, input++);
    bindModInput(d.seed, input++);
    bindModInput(d.level, input++);
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, floatParameters(d));
    d.seed.check(node);
    // The reads below take frame 0, which an empty block does not have.
    if (frames == 0) return;
    const float sr = sampleRate();

    // Per block: the bells grown and tuned, the rustle's swell and filters.
    const int32_t seed = std::clamp(d.seed.block(), 0, highest_seed);
    if (seed != s.grown_from) growBells(s, seed);
    // The tuning controls are read at the first frame only, so their modulation acts once per
    // block; Density, Rustle and Level are followed per frame.
    const float pitch = effect_common::paramAt(d.pitch, 0);
    const float irregular = bound(effect_common::paramAt(d.irregular, 0), 0.0f, 1.0f);
    const float decay = effect_common::paramAt(d.decay, 0);
    if (std::fabs(pitch - s.tuned_pitch) > pitch_threshold ||
        std::fabs(irregular - s.tuned_irregular) > irregular_threshold ||
        std::fabs(decay - s.tuned_decay) > decay_threshold) {
        retune(s, pitch, irregular, decay, sr);
    }
    const float swell = 0.5f + 0.5f * s.rustle_drift.tick(s.rng, frames, 0.4f);
    const lc_dsp::SvfCoefficients rustle_filter = lc_dsp::svfCoefficients(rustle_corner, 0.9f, sr);
    const float mallet_lag = lc_dsp::lagCoefficientForCorner(mallet_corner, sr);
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);

    alignas(64) float density[max_block_length], rustle[max_block_length], level[max_block_length];
    effect_common::paramValues(d.density, density, frames);
    effect_common::paramValues(d.rustle, rustle, frames);
    effect_common::paramValues(d.level, level, frames);
    const uint8_t* trig = lc_node::connectedGate(node, input_trig);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    for (uint64_t f = 0; f < frames; ++f) {
        const float dens = bound(density[f], 0.0f, 1.0f);
        const float r = bound(rustle[f], 0.0f, 1.0f);
        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);

        // One draw per frame, with the rate divided by the sample rate, keeps the average number
        // of strikes the same at any sample rate.
        if (lc_dsp::uniform(s.rng) < strikes_per_second * dens * dens / sr) strike(s);
        if (trig && audio_effects_general::glitch_common::risingEdge(s.trig_flag, trig, f)) strike(s);
        float grain = 0.0f;
        if (lc_dsp::uniform(s.rng) < grains_per_second * swell * swell * r * r / sr) {
            const float u1 = lc_dsp::uniform(s.rng);
            // The cube favours small grains: the size runs from 0.1 to 1.1 and averages 0.35,
            // before the random signed factor.
            grain = (u1 * u1 * u1 + 0.1f) * lc_dsp::bipolar(s.rng);
        }

        float left = 0.0f, right = 0.0f;
        for (Bell& bell : s.bells) {
            float x = 0.0f;
            if (bell.mallet > least_mallet) {
                const float noise = bell.mallet * lc_dsp::bipolar(s.rng);
                bell.mallet_noise += (1.0f - mallet_lag) * (noise - bell.mallet_noise);
                x = 2.0f * bell.mallet_noise;
                bell.mallet *= bell.mallet_decay;
            }
            // A grain reaches all six bells at 4 percent, even those with no burst running.
            const float e = x + grain_into_bells * grain;
            float sum = 0.0f;
            for (size_t j = 0; j < partials_per_bell; ++j) {
                sum += bell.amplitudes[j] * lc_dsp::resonatorStepSine(bell.tuning[j], bell.partials[j], e);
            }
            left += bell.pan_l * sum;
            right += bell.pan_r * sum;
        }

        const float rustle_l = lc_dsp::svfTick(rustle_filter, s.rustle_l, grain).band;
        // The right side gets the same grain with a random sign, which widens the rustle without
        // changing its density.
        const float flipped = lc_dsp::uniform(s.rng) >= 0.5f ? -grain : grain;
        const float rustle_r = lc_dsp::svfTick(rustle_filter, s.rustle_r, flipped).band;
        // Level is squared, so 0.5 gives a quarter of the full gain.
        const float gain = output_scale * s.level_smooth * s.level_smooth;
        out.left[f] = lc_dsp::softClip((left + rustle_level * rustle_l) * gain);
        out.right[f] = lc_dsp::softClip((right + rustle_level * rustle_r) * gain);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::HerbarioBells, definition, init);
    // The record needs only the knobs, because process regrows the bells from Seed.
    registerNodeData<Data>(tables, NodeType::HerbarioBells, data_fields);
}

}  // namespace graph::nodes::lowercase::herbario_bells
