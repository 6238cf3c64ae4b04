/*
 * Synthesises paper noises as short random gestures that strike a bank of resonant modes. For each
 * block, process reads the gesture, material, Size and Tone once and rebuilds the modes if the
 * surface has changed. For each frame it then advances the gesture, draws an excitation and sends
 * it through the contact high-pass, the modes, the body mix, the tone stage, the level and a soft
 * clip. startGesture sets the timing and strength that the frame loop reads, and a duration of 0
 * means idle. Every random draw comes from s.rng, so adding or moving a draw changes all that
 * follow.
 */
#include "graph/nodes/lowercase/forms_of_paper.h"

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

namespace graph::nodes::lowercase::forms_of_paper {

namespace {

using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("activity", "Activity", 0), lc_node::knobDef("size", "Size", 2),
    lc_node::knobDef("body", "Body", 4),         lc_node::knobDef("tone", "Tone", 6),
    lc_node::knobDef("level", "Level", 8),
    lc_node::segmentedDef("gesture", gesture_options, {0, 2.5f, 10, 1.5f}),
    lc_node::segmentedDef("material", material_options, {0, 4, 10, 1.5f}),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, activity), NODE_PARAM(Data, size),    NODE_PARAM(Data, body),     NODE_PARAM(Data, tone),
    NODE_PARAM(Data, level),    JSON_FIELD(Data, gesture), JSON_FIELD(Data, material),
};

constexpr NodeDef definition{
    .name = "Forms of Paper",
    .description = "Paper handled on a contact mic: crumple, tear, slide and fold gestures ringing a paper, wood, "
                   "glass or metal surface",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 10,
    .height = 5.5f,
};

// The surfaces: mode ratios, 60 dB times (s) and gains.
struct Surface {
    float ratios[mode_count], seconds[mode_count], gains[mode_count];
};
// Rows are indexed by the clamped material, so their order must match the Material enum.
constexpr Surface surfaces[] = {
    {{1, 1.9f, 3.2f, 4.7f}, {0.025f, 0.018f, 0.012f, 0.008f}, {1, 0.8f, 0.6f, 0.5f}},
    {{1, 2.57f, 4.1f, 6.3f}, {0.06f, 0.04f, 0.03f, 0.02f}, {1, 0.6f, 0.4f, 0.25f}},
    {{1, 2.32f, 4.25f, 6.63f}, {0.35f, 0.25f, 0.18f, 0.12f}, {1, 0.7f, 0.5f, 0.35f}},
    {{1, 1.59f, 2.14f, 2.65f}, {0.9f, 0.7f, 0.55f, 0.4f}, {1, 0.9f, 0.7f, 0.6f}},
};
// Factors for the right channel's modes only. The gap grows with the mode, from none on the first
// to 3.9 % on the fourth, which sets the two sides apart.
constexpr float right_detune[mode_count] = {1, 1.013f, 1.026f, 1.039f};

// Gesture durations: shortest and spread, in seconds.
struct Span {
    float shortest, spread;
};
// Indexed by the played gesture: a crumple lasts from 0.3 to 2.5 s, a fold from 0.15 to 0.4 s.
constexpr Span durations[] = {{0.3f, 2.2f}, {0.6f, 2.0f}, {0.4f, 2.5f}, {0.15f, 0.25f}};

// Size must move by more than this before the modes are rebuilt, which spares the work for tiny
// modulation.
constexpr float size_moves = 0.005f;
constexpr float gestures_per_second = 1.5f;  // at Activity 1, over idle time
constexpr float crackles_per_second = 900.0f;
// Share of the remaining distance the pan covers each frame, so its time constant is about 2,000
// frames, or 42 ms at 48 kHz.
constexpr float pan_glide = 0.0005f;

// The order must follow the modulation inputs that start at input_first_mod.
std::array<ModParam*, 5> parameters(Data& d) { return {&d.activity, &d.size, &d.body, &d.tone, &d.level}; }

// Any gesture index outside the list plays as Crumple.
int32_t playedGesture(int32_t g) { return g >= gesture_tear && g <= gesture_fold ? g : gesture_crumple; }

void buildSurface(State& s, int32_t material, float size, float sr) {
    const Surface& row = surfaces[material];
    // A larger sheet rings lower: the base is 1,400 Hz at Size 0, about 446 Hz at 0.5 and about
    // 142 Hz at 1.
    const float base = 1400.0f * std::exp2(-3.3f * size);
    const float scale = 0.6f + 0.8f * size;
    for (size_t k = 0; k < mode_count; ++k) {
        const float seconds = std::max(scale * row.seconds[k], 0.001f);
        s.modes_l[k] = lc_dsp::resonatorCoefficients(base * row.ratios[k], seconds, sr, 0.48f * sr);
        s.modes_r[k] = lc_dsp::resonatorCoefficients(base * row.ratios[k] * right_detune[k], seconds, sr, 0.48f * sr);
    }
    // Remembers what the modes were built for. The initial values of -1 make the first block build
    // them, as no clamped material or size equals -1.
    s.last_material = material;
    s.last_size = size;
}

// Two draws a, b: a crackle of strength `scale` a^power + `floor`, of random sign.
float crackle(uint32_t& rng, float scale, int power, float floor) {
    // Raising the draw to a power makes most crackles weak and a few strong: with scale 1.4, power
    // 4 and floor 0.05, a = 0.5 gives only 0.1375.
    const float a = lc_dsp::uniform(rng);
    float strength = a;
    for (int i = 1; i < power; ++i) strength *= a;
    return (scale * strength + floor) * lc_dsp::bipolar(rng);
}

}  // namespace

void startGesture(State& s, int32_t gesture) {
    const int32_t g = playedGesture(gesture);
    s.elapsed = 0.0f;
    // The shortest time is above 0 for each gesture, so a fresh gesture cannot be taken for the
    // idle state.
    s.duration = durations[g].shortest + durations[g].spread * lc_dsp::uniform(s.rng);
    s.intensity = 0.4f + 0.6f * lc_dsp::uniform(s.rng);
    s.pan_target = 0.6f * lc_dsp::bipolar(s.rng);
    if (g == gesture_fold) {
        s.thump = 1.0f;
        // The crackle must return to exactly 0 here, because process starts it only from that
        // value once the thump has faded.
        s.crackle = 0.0f;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::FormsOfPaper, id, ports, params, input_first_mod,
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

    // Per block: the gesture, the surface, the filters, the crumple rate.
    const int32_t chosen = loadRelaxed(d.gesture);
    const int32_t gesture = playedGesture(chosen);
    // Keeps the index inside the surfaces table; a stored -1 plays as paper.
    const int32_t material = std::clamp(loadRelaxed(d.material), 0, int32_t(material_metal));
    const float size = bound(effect_common::paramAt(d.size, 0), 0.0f, 1.0f);
    const float t = bound(effect_common::paramAt(d.tone, 0), 0.0f, 1.0f);
    if (material != s.last_material || std::fabs(size - s.last_size) > size_moves) buildSurface(s, material, size, sr);
    const Surface& surface = surfaces[material];
    // The corner runs over four octaves, from 1,200 Hz at Tone 0 to 19,200 Hz at Tone 1.
    const lc_dsp::SvfCoefficients tone_filter = lc_dsp::svfCoefficients(1200.0f * std::exp2(4.0f * t), 0.6f, sr);
    const lc_dsp::SvfCoefficients tear_filter = lc_dsp::svfCoefficients(2200.0f + 2500.0f * (1.0f - size), 1.2f, sr);
    const lc_dsp::SvfCoefficients contact_filter = lc_dsp::svfCoefficients(400.0f, 0.6f, sr);
    const lc_dsp::SvfCoefficients fold_filter = lc_dsp::svfCoefficients(180.0f + 200.0f * (1.0f - size), 0.8f, sr);
    const float wander = 0.5f + 0.5f * s.crumple_drift.tick(s.rng, frames, 1.8f);
    // Squaring keeps the rate low for most of the drift: a wander of 0.5 gives 650 crackles a
    // second, and 1 gives 2,000.
    const float crumple_rate = 200.0f + 1800.0f * wander * wander;
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    const float thump_decay = lc_dsp::lagCoefficientForTime(0.02f, sr);
    const float crackle_decay = lc_dsp::lagCoefficientForTime(0.06f, sr);

    alignas(64) float activity[max_block_length], body[max_block_length], level[max_block_length];
    effect_common::paramValues(d.activity, activity, frames);
    effect_common::paramValues(d.body, body, frames);
    effect_common::paramValues(d.level, level, frames);
    const uint8_t* trig = lc_node::connectedGate(node, input_trig);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);

    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);

        // Gestures: on Trig (restarting a running one), or by themselves while idle.
        if (trig && audio_effects_general::glitch_common::risingEdge(s.trig_flag, trig, f)) startGesture(s, chosen);
        // A gesture just started by Trig has a duration above 0 and skips this draw. Activity acts
        // squared: 0.5 gives 0.375 starts per idle second on average, and 0 gives none.
        if (s.duration == 0.0f) {
            const float a = bound(activity[f], 0.0f, 1.0f);
            if (a > 0.0f && lc_dsp::uniform(s.rng) < gestures_per_second * a * a / sr) startGesture(s, chosen);
        }
        float env = 0.0f;
        if (s.duration > 0.0f && s.elapsed < s.duration) env = gestureEnvelope(s.elapsed / s.duration);
        env *= s.intensity;
        // The slide case takes its speed from the change between two frames, so the old envelope
        // is kept before it is overwritten.
        const float prev = s.envelope;
        s.envelope = env;
        // Time moves on after the envelope is read, so the first frame of a gesture sits at 0.
        // Reaching the end sets the duration to 0, which allows the next start.
        if (s.duration > 0.0f) {
            s.elapsed += 1.0f / sr;
            if (s.elapsed >= s.duration) s.duration = 0.0f;
        }

        // The excitation of the gesture.
        float x = 0.0f;
        switch (gesture) {
            case gesture_tear:
                if (env > 0.0f) {
                    // The phase gains the rip rate over the sample rate, and a rip falls on each
                    // crossing of 1. At an envelope of 0.5 the rate varies between 555 and 825
                    // rips a second.
                    s.event_phase += (1350.0f * env * (0.6f + 0.4f * lc_dsp::uniform(s.rng)) + 150.0f) / sr;
                    float rip = 0.0f;
                    if (s.event_phase >= 1.0f) {
                        // Only the whole part is removed; the rest carries over, so the average
                        // rate stays right.
                        s.event_phase -= std::floor(s.event_phase);
                        rip = crackle(s.rng, 1.2f, 3, 0.24f);
                    }
                    const float input = rip + 0.15f * env * lc_dsp::bipolar(s.rng);
                    x = 0.8333333f * env * lc_dsp::svfTick(tear_filter, s.tear, input).band;
                }
                break;
            case gesture_slide: {
                // Multiplying by the sample rate turns the change per frame into a change per
                // second. The speed is high while the envelope rises or falls and 0 on its
                // plateau, where the slide becomes quieter and duller.
                const float speed = bound(sr * std::fabs(env - prev) * 0.6f, 0.0f, 1.0f);
                const lc_dsp::SvfCoefficients slide_filter = lc_dsp::svfCoefficients(500.0f + 3000.0f * speed, 0.9f, sr);
                const float pink = s.slide_pink.step(lc_dsp::bipolar(s.rng));
                x = (0.6f * env + 0.5f * speed) * lc_dsp::svfTick(slide_filter, s.slide, pink).band;
                if (env > 0.0f) {
                    s.event_phase += (15.0f + 60.0f * speed) / sr;
                    if (s.event_phase >= 1.0f) {
                        s.event_phase -= std::floor(s.event_phase);
                        x += 0.4f * env * lc_dsp::bipolar(s.rng);
                    }
                }
                break;
            }
            case gesture_fold:
                // A fold sounds from its thump and crackle and does not use env; its duration only
                // decides when another gesture may start by itself.
                if (s.thump > 0.001f) {
                    x = 2.5f * lc_dsp::svfTick(fold_filter, s.fold, s.thump * lc_dsp::bipolar(s.rng)).low;
                    s.thump *= thump_decay;
                    // The crackle enters while the thump is still fading. It later stops decaying
                    // just under 0.001 instead of reaching 0, so this test does not start it twice
                    // in one fold.
                    if (s.thump < 0.3f && s.crackle == 0.0f) s.crackle = 1.0f;
                }
                if (s.crackle > 0.001f) {
                    if (lc_dsp::uniform(s.rng) < crackles_per_second * s.crackle / sr) {
                        const float a = lc_dsp::uniform(s.rng);
                        x += 0.9f * a * a * lc_dsp::bipolar(s.rng);
                    }
                    s.crackle *= crackle_decay;
                }
                break;
            default:
                // The chance per frame is the rate over the sample rate: 2,000 a second at a full
                // envelope and 48 kHz gives about 0.042.
                if (lc_dsp::uniform(s.rng) < crumple_rate * env / sr) x = crackle(s.rng, 1.4f, 4, 0.05f);
                break;
        }

        // The contact pickup, the surface, the pan, the tone, the DC blocker.
        const float h = lc_dsp::svfTick(contact_filter, s.contact, x).high;
        float bank_l = 0.0f, bank_r = 0.0f;
        for (size_t k = 0; k < mode_count; ++k) {
            bank_l += surface.gains[k] * lc_dsp::resonatorStepSine(s.modes_l[k], s.rings_l[k], h);
            bank_r += surface.gains[k] * lc_dsp::resonatorStepSine(s.modes_r[k], s.rings_r[k], h);
        }
        s.pan += pan_glide * (s.pan_target - s.pan);
        const Stereo mixed = bodyMix(bound(body[f], 0.0f, 1.0f), bank_l, bank_r, h,
                                     lc_dsp::equalPowerPan(bound(s.pan, -1.0f, 1.0f)));
        const float left = toneStage(mixed.left, lc_dsp::svfTick(tone_filter, s.tone_l, mixed.left).low, t);
        const float right = toneStage(mixed.right, lc_dsp::svfTick(tone_filter, s.tone_r, mixed.right).low, t);
        // The level is squared for a finer low range: 0.5 gives a gain of 0.4 and 1 gives 1.6,
        // which the soft clip then holds in.
        const float gain = 1.6f * s.level_smooth * s.level_smooth;
        out.left[f] = lc_dsp::softClip(gain * s.dc_l.step(left));
        out.right[f] = lc_dsp::softClip(gain * s.dc_r.step(right));
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::FormsOfPaper, definition, init);
    registerNodeData<Data>(tables, NodeType::FormsOfPaper, data_fields);
}

}  // namespace graph::nodes::lowercase::forms_of_paper
