/*
 * Makes whispered speech out of filtered noise, steered by a small state machine. Once per block,
 * process lets triggers and an expiring timer move the phrase on through startInhale, startWord
 * and startSyllable, which set only timers, targets and counters in State. The sample loop then
 * eases the vowel and breath levels towards those targets and sums vowel, consonant, breath and
 * mouth clicks before the proximity and room stages. The scheduler has to run before the filters
 * are computed, because they depend on the formants and consonant it has just picked.
 */
#include "graph/nodes/lowercase/whisper.h"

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

namespace graph::nodes::lowercase::whisper {

namespace {

using lc_dsp::bipolar;
using lc_dsp::bound;
using lc_dsp::uniform;

constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("talk", "Talk", 0),     lc_node::knobDef("breath", "Breath", 2),
    lc_node::knobDef("sibilance", "Sibil.", 4), lc_node::knobDef("clicks", "Clicks", 6),
    lc_node::knobDef("close", "Close", 8),   lc_node::knobDef("level", "Level", 10),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, talk),   NODE_PARAM(Data, breath), NODE_PARAM(Data, sibilance),
    NODE_PARAM(Data, clicks), NODE_PARAM(Data, close),  NODE_PARAM(Data, level),
};

constexpr NodeDef definition{
    .name = "Whisper",
    .description = "Whispered voice: formant-shaped breath noise forming syllables, words and phrases, with "
                   "consonants, inhales, mouth clicks and mic proximity",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 2.5f,
};

// Each consonant: noise through one filter for a time. Type 0 is none.
struct Consonant {
    float length;  // seconds
    float spread;  // seconds more, times a draw (types 1 and 2)
    float corner;  // Hz
    float q;
    bool low;  // twice the low-pass output of noise scaled by 0.6, else the band-pass
};
// The row number is the value kept in s.consonant. Row 0 makes no sound, yet its length goes into
// the decay and its corner and q into the filter, so they need usable values too.
constexpr Consonant consonant_table[consonant_types] = {
    {0.001f, 0, 1000, 1, false},  {0.07f, 0.08f, 6500, 1.2f, false}, {0.08f, 0.08f, 3200, 1.8f, false},
    {0.012f, 0, 4200, 1.5f, false}, {0.012f, 0, 1700, 2, false},       {0.02f, 0, 400, 0.8f, true},
};

constexpr float formant_q[3] = {5, 7, 9};
// Higher formants are mixed in more softly.
constexpr float formant_weights[3] = {1.6f, 1.2f, 0.72f};
constexpr float aspiration_weight = 0.12f;
// About 60 dB below the start. The decay falls by e^4 over a consonant's length, so this level is
// reached after roughly 1.7 lengths.
constexpr float least_consonant = 0.001f;
constexpr float room_noise = 0.0005f;
constexpr float output_scale = 0.9f;

auto parameters(Data& d) { return std::tuple{&d.talk, &d.breath, &d.sibilance, &d.clicks, &d.close, &d.level}; }

// The effective value of frame 0, held to [0, 1].
float unit(const ModParam& p) { return bound(effect_common::paramAt(p, 0), 0.0f, 1.0f); }

}  // namespace

// May be called in any state, so a trigger can cut a phrase short. The word and syllable counts
// left over do no harm, as both are set afresh when the inhale ends. Lasts 0.7 to 1.5 seconds.
void startInhale(State& s) {
    s.phrase = phrase_inhale;
    s.timer = 0.7f + 0.8f * uniform(s.rng);
    s.vowel_target = 0.0f;
    s.breath_target = 1.0f;
    ++s.phrases;
}

// Picks one to three syllables and starts the first, so syllables_left counts the one being
// spoken. words_left is the caller's business.
void startWord(State& s) {
    s.syllables_left = uint8_t(lc_dsp::nextRandom(s.rng) % 3 + 1);
    startSyllable(s);
}

// Sets up a vowel of 0.09 to 0.29 seconds together with a consonant that sounds over its start.
// Nothing jumps here except the consonant, as process glides to the new formants and vowel level.
void startSyllable(State& s) {
    s.phrase = phrase_syllable;
    s.timer = 0.09f + 0.2f * uniform(s.rng);
    s.vowel_target = 0.55f + 0.45f * uniform(s.rng);
    const float* vowel = vowels[lc_dsp::nextRandom(s.rng) % vowel_count];
    std::copy(vowel, vowel + 3, s.formant_targets);
    // The stored Sibil. value chooses: its modulation input does not reach the choice.
    const float sib = bound(loadRelaxed(s.data.sibilance.value), 0.0f, 1.0f);
    const float v = uniform(s.rng);
    uint8_t type = 0;
    // One draw is tested against rising limits. At 0.5 they are 0.175, 0.3, 0.55, 0.68 and 0.76,
    // so types 1 to 5 get 17.5, 12.5, 25, 13 and 8 percent, and 24 percent start without a
    // consonant. Raising the knob takes only from type 3, which keeps 5 percent at full.
    if (v < 0.05f + 0.25f * sib) type = 1;
    else if (v < 0.1f + 0.4f * sib) type = 2;
    else if (v < 0.55f) type = 3;
    else if (v < 0.68f) type = 4;
    else if (v < 0.76f) type = 5;
    s.consonant = type;
    const Consonant& c = consonant_table[type];
    // Types without a spread use no draw.
    const float length = c.spread > 0.0f ? c.length + c.spread * uniform(s.rng) : c.length;
    s.consonant_amplitude = 1.0f;
    // Per-sample factor that brings the amplitude to e^-4, about 0.018, after the chosen length.
    // For 0.012 seconds at 48 kHz that is 576 samples and a factor of about 0.9931.
    s.consonant_decay = std::exp(-4.0f / (length * sampleRate()));
    ++s.syllables;
    ++s.consonants[type];
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::Whisper, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    // The knobs below are read at frame 0, which an empty block does not have, and the scheduler
    // should not move when no time passes.
    if (frames == 0) return;
    const float sr = sampleRate();
    const float dt = float(frames) / sr;

    // These five knobs hold for the whole block; only Level is followed sample by sample.
    const float talk = unit(d.talk);
    const float breath_knob = unit(d.breath);
    const float sibilance = unit(d.sibilance);
    const float clicks = unit(d.clicks);
    const float close = unit(d.close);

    // Every rising edge of "Trig" (re)starts a phrase with an inhale.
    if (const uint8_t* trig = lc_node::connectedGate(node, input_trig)) {
        for (uint64_t f = 0; f < frames; ++f) {
            // Where the edge falls within the block makes no difference. With several edges in one
            // block the last inhale stands, and each is counted.
            if (audio_effects_general::glitch_common::risingEdge(s.trig_flag, trig, f)) startInhale(s);
        }
    }

    // Phrase changes happen only at block starts, and at most one per block.
    s.timer -= dt;
    if (s.timer <= 0.0f) {
        switch (s.phrase) {
            case phrase_idle:
                // Tried every block while idle: the timer stays run out.
                if (talk > 0.0f && uniform(s.rng) < 0.8f * talk * talk * dt) startInhale(s);
                break;
            case phrase_syllable:
                if (s.syllables_left > 1) {
                    --s.syllables_left;
                    startSyllable(s);
                } else if (s.words_left >= 2) {
                    --s.words_left;
                    s.phrase = phrase_pause;
                    // Talk shortens the gap between words: at most 0.185 seconds at 1 and 0.535 at
                    // 0.
                    s.timer = 0.08f + 0.35f * uniform(s.rng) * (1.3f - talk);
                    s.vowel_target = 0.0f;
                    // Together with a nonzero words_left, this tells the pause state that another
                    // word follows.
                    s.syllables_left = 0;
                } else {
                    s.words_left = 0;
                    s.phrase = phrase_pause;
                    // A longer rest after the phrase, up to 2.4 seconds at Talk 0.6.
                    s.timer = 0.6f + 3.0f * uniform(s.rng) * (1.2f - talk);
                    s.vowel_target = 0.0f;
                    s.breath_target = 0.35f;  // the exhale ending the phrase
                }
                break;
            case phrase_pause:
                s.breath_target = 0.0f;
                // Idle is entered with the timer already run out, so the next block can draw for a
                // new phrase.
                if (s.words_left == 0 || s.syllables_left != 0) s.phrase = phrase_idle;
                else startWord(s);
                break;
            default:  // inhale
                s.breath_target = 0.0f;
                // Three to ten words; set before startWord, which does not touch the count.
                s.words_left = uint8_t(lc_dsp::nextRandom(s.rng) % 8 + 3);
                startWord(s);
                break;
        }
    }

    // Per block: the formants' glide, the filters, the pan and the lags.
    const float glide = 1.0f - std::exp(-float(frames) / (0.04f * sr));
    lc_dsp::SvfCoefficients formant_filters[3];
    for (size_t k = 0; k < 3; ++k) {
        s.formants[k] += glide * (s.formant_targets[k] - s.formants[k]);
        formant_filters[k] = lc_dsp::svfCoefficients(s.formants[k], formant_q[k], sr);
    }
    const lc_dsp::SvfCoefficients aspiration = lc_dsp::svfCoefficients(2800.0f, 0.7f, sr);
    const Consonant& consonant = consonant_table[s.consonant];
    const lc_dsp::SvfCoefficients consonant_filter = lc_dsp::svfCoefficients(consonant.corner, consonant.q, sr);
    // Uses the breath level left by the previous block, so the band rises towards 1500 Hz as the
    // breath swells.
    const lc_dsp::SvfCoefficients breath_filter = lc_dsp::svfCoefficients(1100.0f + 400.0f * s.breath, 0.9f, sr);
    const float place = bound(0.45f * s.pan_drift.tick(s.rng, frames, 0.08f), -1.0f, 1.0f);
    const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(place);
    const float vowel_lag = lc_dsp::lagCoefficientForTime(0.025f, sr);
    const float breath_lag = lc_dsp::lagCoefficientForTime(0.25f, sr);
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    const float proximity_lag = lc_dsp::lagCoefficientForCorner(300.0f, sr);
    const float room_lag = lc_dsp::lagCoefficientForCorner(5000.0f, sr);
    // Mouth clicks are 7.5 times as likely in pauses and idle time as during syllables and
    // inhales.
    const float rate = s.phrase == phrase_syllable || s.phrase == phrase_inhale ? 0.8f : 6.0f;
    // With Clicks 0.4 and Close 0.5 this comes to 0.96 clicks a second in pauses and 0.128 in
    // speech.
    const float click_chance = (close + 0.5f) * clicks * clicks * rate / sr;
    const float consonant_gain = 0.4f + 0.6f * sibilance;
    const float breath_gain = 0.6f * breath_knob;

    alignas(64) float level[max_block_length];
    effect_common::paramValues(d.level, level, frames);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);
        lc_dsp::lag(s.vowel, s.vowel_target, vowel_lag);
        lc_dsp::lag(s.breath, s.breath_target, breath_lag);

        // One noise sample feeds all three formants and the aspiration, so they act as parts of a
        // single breath. The filters keep running while the vowel is silent.
        const float w = bipolar(s.rng);
        float voiced = 0.0f;
        for (size_t k = 0; k < 3; ++k) {
            voiced += formant_weights[k] * lc_dsp::svfTick(formant_filters[k], s.formant_filters[k], w).band;
        }
        voiced += aspiration_weight * lc_dsp::svfTick(aspiration, s.aspiration, w).high;
        voiced *= s.vowel;

        float spoken = 0.0f;
        // Skipping a faded consonant also skips its noise draw, so the number of draws per sample
        // varies.
        if (s.consonant != 0 && s.consonant_amplitude > least_consonant) {
            const float noise = consonant.low ? 0.6f * bipolar(s.rng) : bipolar(s.rng);
            const lc_dsp::SvfOutputs o = lc_dsp::svfTick(consonant_filter, s.consonant_filter, noise);
            spoken = consonant_gain * s.consonant_amplitude * (consonant.low ? 2.0f * o.low : o.band);
            s.consonant_amplitude *= s.consonant_decay;
        }

        const float breath =
            breath_gain * s.breath * lc_dsp::svfTick(breath_filter, s.breath_filter, bipolar(s.rng)).band;

        float excitation = 0.0f;
        if (uniform(s.rng) < click_chance) {
            const float hz = 900.0f + 2600.0f * uniform(s.rng);
            const float ring = std::max(0.004f + 0.01f * uniform(s.rng), 0.001f);
            s.click_tuning = lc_dsp::resonatorCoefficients(hz, ring, sr, 0.48f * sr);
            excitation = 0.3f + 0.7f * uniform(s.rng);
            ++s.mouth_clicks;
        }
        // Runs on every sample, since with no excitation the last click still has to ring out. A
        // new click retunes that same ring.
        const float click = 0.5f * lc_dsp::resonate(s.click_tuning, s.click, s.click_tuning.sine * excitation);

        const float v = voiced + spoken + breath + click;
        const float near = proximity(s.proximity, v, close, proximity_lag);
        // The voice enters the two room channels with opposite signs, so it widens the sound and
        // cancels when left and right are added before the clip. Each side has its own faint
        // noise.
        lc_dsp::lag(s.room_l, near + room_noise * bipolar(s.rng), room_lag);
        lc_dsp::lag(s.room_r, room_noise * bipolar(s.rng) - near, room_lag);

        const float gain = output_scale * s.level_smooth * s.level_smooth;
        // The DC blocker comes before the gain and the clip, so the clip works on a signal centred
        // on zero.
        out.left[f] = lc_dsp::softClip(gain * s.dc_l.step(pan.left * near + 0.12f * s.room_l));
        out.right[f] = lc_dsp::softClip(gain * s.dc_r.step(pan.right * near + 0.12f * s.room_r));
    }
}

// Makes the type known with its definition and init, and registers the six saved parameters.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Whisper, definition, init);
    registerNodeData<Data>(tables, NodeType::Whisper, data_fields);
}

}  // namespace graph::nodes::lowercase::whisper
