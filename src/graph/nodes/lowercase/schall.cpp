/*
 * Records the input as mono into a four-second loop and plays short grains over it, mixed with the
 * dry signal. For each frame process records unless frozen, moves the phrase clock, and adds to a
 * timer that calls startGrain when it passes 1; then it renders the sounding grains. nextPhrase
 * chooses how the grain rate changes over a phrase, and a slow macro value, stepped once per
 * block, bends that rate further. All random choices draw from the one generator in State, so the
 * order of draws shapes the result.
 */
#include "graph/nodes/lowercase/schall.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/shared_field.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::schall {

namespace {

using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// Lets the two value fields below start from Data's own initial values.
constexpr Data defaults{};

constexpr ParamDef params[] = {
    lc_node::knobDef("size", "Size", 0, 0, true),
    lc_node::knobDef("density", "Density", 2, 0, true),
    lc_node::knobDef("figure", "Figure", 4),
    lc_node::knobDef("pitch", "Pitch", 6, 0, true, true),
    lc_node::knobDef("scatter", "Scatter", 8),
    lc_node::knobDef("mix", "Mix", 10),
    lc_node::segmentedDef("source", source_options, {0, 2.5f, 6, 1.5f}),
    lc_node::fieldDef("spread", "Spread", {6, 2.5f, 3, 1}, defaults.spread),
    lc_node::toggleDef("freeze", "Freeze", {9, 2.5f, 3, 1}),
    lc_node::fieldDef("level", "Level", {6, 3.5f, 6, 1}, defaults.level),
};

// Only the controls are saved; the recording, the grains and the phrase are not among the fields.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, size),    NODE_PARAM(Data, density), NODE_PARAM(Data, figure), NODE_PARAM(Data, pitch),
    NODE_PARAM(Data, scatter), NODE_PARAM(Data, mix),     JSON_FIELD(Data, source), NODE_PARAM(Data, spread),
    NODE_SWITCH(Data, freeze), NODE_PARAM(Data, level),
};

constexpr NodeDef definition{
    .name = "Schall",
    .description =
        "Micro-time granulator: tiny grains from input, sines or clicks, articulated into accelerando, "
        "rallentando and burst figures over a slowly breathing macro form",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Sampler | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 4.5f,
};

constexpr float pi = 3.14159265f;
constexpr float two_pi = 6.2831855f;
// At 48 kHz the loop is 192000 samples long.
constexpr float loop_seconds = 4.0f;
constexpr float macro_rate = 0.03f;  // Hz
constexpr uint64_t least_recording = 64;  // input grains wait for more than this

// The same list serves init and process. source is absent because it has no Mod input and is read
// once per block.
auto parameters(Data& d) {
    return std::tuple{&d.size, &d.density, &d.figure, &d.pitch,  &d.scatter,
                      &d.mix,  &d.spread,  &d.freeze, &d.level};
}

// The grain rate's multiplier of figure `type` at phrase progress x.
float figureMultiplier(uint8_t type, float x) {
    // Accelerando climbs from 0.15 to 4 and is at about 1.11 halfway; rallentando is its mirror
    // image. A burst is dense for the first 30 percent and then almost stops.
    switch (type) {
        case figure_accelerando: return 0.15f + 3.85f * x * x;
        case figure_rallentando: return 0.15f + 3.85f * (1.0f - x) * (1.0f - x);
        case figure_burst: return x < 0.3f ? 4.0f : 0.02f;
        default: return 1.0f;
    }
}

// A new phrase: its figure, then its length of 0.2 to 2 s (mostly short).
void nextPhrase(State& s) {
    const float u = lc_dsp::uniform(s.rng);
    // The thresholds give 30 percent accelerando, 25 rallentando, 25 burst and 20 steady.
    s.figure = u < 0.3f ? figure_accelerando : u < 0.55f ? figure_rallentando : u < 0.8f ? figure_burst : figure_steady;
    s.phrase_clock = 0.0;
    const float u1 = lc_dsp::uniform(s.rng);
    const float u2 = lc_dsp::uniform(s.rng);
    // The product of two uniform draws leans towards 0: its mean is a quarter, so phrases average
    // about 0.65 s.
    s.phrase_length = 0.2f + 1.8f * u1 * u2;
}

// The control values at the frame a grain starts. Later changes do not reach a grain that is
// already sounding.
struct GrainSettings {
    float size_ms, scatter, pitch, spread;
    int32_t source;
};

// Starts a grain in the first free slot; with all 64 sounding nothing starts and
// nothing is drawn.
void startGrain(State& s, const GrainSettings& g, float sr) {
    Grain* slot = nullptr;
    for (Grain& candidate : s.grains) {
        if (!candidate.active) {
            slot = &candidate;
            break;
        }
    }
    if (!slot) return;
    Grain& grain = *slot;
    uint32_t& rng = s.rng;
    // At full scatter the length varies from 0.4 to 1.6 times the set size, so 50 ms becomes 20 to
    // 80 ms.
    const float seconds = g.size_ms * (1.0f + 0.6f * g.scatter * lc_dsp::bipolar(rng)) * 0.001f;
    // The floor of 0.5 ms keeps the window step below from growing without limit as the size nears
    // 0.
    const float samples = sr * std::max(seconds, 0.0005f);
    // Full scatter moves the pitch by up to seven semitones either way.
    const float p = g.pitch + 7.0f * g.scatter * lc_dsp::bipolar(rng);
    const float ratio = std::exp2(p / 12.0f);
    grain = Grain{};
    grain.window_step = 1.0f / samples;
    grain.rate = double(ratio);
    // Clamped so that a value out of range still gives one of the three kinds.
    grain.kind = uint8_t(std::clamp(g.source, int32_t(source_input), int32_t(source_clicks)));
    grain.amplitude = 0.4f + 0.6f * lc_dsp::uniform(rng);
    const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(bound(bound(g.spread, 0.0f, 1.0f) * lc_dsp::bipolar(rng), -1.0f, 1.0f));
    grain.left = pan.left;
    grain.right = pan.right;
    switch (grain.kind) {
        case source_input: {
            // span samples of the recording, ending `back` samples before the newest
            const double span = double(samples) * grain.rate;
            // The distance is the span plus a random lag of up to 50 ms, growing to 1 s at full
            // scatter. At 48 kHz with a span of 2400, no scatter and a draw of 0.5, it is 3600.
            const double reach = span + (0.05 + 0.95 * double(g.scatter)) * double(sr) * double(lc_dsp::uniform(rng));
            // Held so that back + span stays at least two samples short of what has been recorded.
            // A recording too short for that gives 0.
            const double back = std::max(std::min(double(std::max<uint64_t>(s.loop.count, 1)) - span - 2.0, reach), 0.0);
            // The start can fall before index 0 and is wrapped to the loop's end. In the example
            // above it lies 6000 samples behind the write position.
            grain.position = lc_loop::wrap(double(s.loop.write) - back - span, double(s.loop.length));
            break;
        }
        case source_sines: {
            const float h = float(1 + lc_dsp::nextRandom(rng) % 8);
            // Partials 1 to 8 of 220 Hz, stretched a little more the higher they are: at pitch
            // ratio 1 the eighth is about 1929 Hz instead of 1760. The cap stays below half the
            // sample rate, so no partial folds back.
            grain.sine_step = std::min(220.0f * ratio * h * (1.0f + 0.0015f * h * h), 0.45f * sr) / sr;
            grain.sine_phase = lc_dsp::uniform(rng);
            // Higher partials are quieter; the fourth has half the level.
            grain.amplitude /= std::sqrt(h);
            break;
        }
        default: {
            // Up to two octaves either way; rings for the grain's length, at least 2 ms.
            const float hz = std::min(800.0f * std::exp2(p / 12.0f + 2.0f * lc_dsp::bipolar(rng)), 0.45f * sr);
            grain.click = lc_dsp::resonatorCoefficients(hz, std::max(seconds, 0.002f), sr, 0.48f * sr);
            // One unit impulse sets the resonator ringing; process clears it after the first
            // sample.
            grain.impulse = 1.0f;
            break;
        }
    }
    grain.active = 1;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::Schall, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    s.line = pool.takeLongBuffer(line_length);
    // Checked before deinit is attached, since deinit hands the line back to the pool.
    if (s.line.empty()) return std::unexpected(Error::OutOfBuffers);
    node.deinit = deinit;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    node.pool->freeLongBuffer(s.line);
    // An empty line is also what makes process fall back to silence.
    s.line = {};
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    if (s.line.empty()) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const float sr = sampleRate();
    // The loop length follows the sample rate. When it changes, a grain's position may lie outside
    // the new loop and has to be wrapped before it is read.
    if (s.loop.setLength(uint64_t(std::floor(loop_seconds * sr)), s.line.length)) {
        for (Grain& g : s.grains) g.position = lc_loop::wrap(g.position, double(s.loop.length));
    }
    const uint64_t length = s.loop.length;
    const double loop_end = double(length);
    float* const line = s.line.samples;
    const float d_macro = s.macro.tick(s.rng, frames, macro_rate);
    // Maps a tick of -1, 0 and 1 to 0.25, 1 and 1.75, so the macro form thins or thickens the
    // grains around the set density.
    const float macro = 1.5f * (0.5f * d_macro + 0.5f) + 0.25f;
    const int32_t source = loadRelaxed(d.source);
    const double frame_seconds = 1.0 / double(sr);

    alignas(64) float size[max_block_length], density[max_block_length], figure[max_block_length];
    alignas(64) float scatter[max_block_length], mix[max_block_length], level[max_block_length];
    effect_common::paramValues(d.size, size, frames);
    effect_common::paramValues(d.density, density, frames);
    effect_common::paramValues(d.figure, figure, frames);
    effect_common::paramValues(d.scatter, scatter, frames);
    effect_common::paramValues(d.mix, mix, frames);
    effect_common::paramValues(d.level, level, frames);

    const bool has_in = effect_common::isConnected(node, input_in);
    // Buffer 0 merely fills the variable when nothing is connected; has_in keeps its samples from
    // being read.
    const AudioBuffer in = pool.audio(has_in ? node.inputs[input_in].buffer_index : 0);
    for (uint64_t f = 0; f < frames; ++f) {
        // A non-finite input sample counts as silence, in the recording and the dry path.
        const float in_left = has_in ? lc_dsp::inputSample(in.left[f]) : 0.0f;
        const float in_right = has_in ? lc_dsp::inputSample(in.right[f]) : 0.0f;
        // Freezing stops both the write and the advance, so the loop keeps its contents while
        // grains go on reading it.
        if (!d.freeze.at(f)) {
            line[s.loop.write] = (in_left + in_right) * 0.5f;
            s.loop.advance();
        }

        s.phrase_clock += frame_seconds;
        // Tested before the progress is worked out, so a finished phrase is replaced and x starts
        // again at 0.
        if (s.phrase_clock >= double(s.phrase_length)) nextPhrase(s);
        const float fig = bound(figure[f], 0.0f, 1.0f);
        const float sc = bound(scatter[f], 0.0f, 1.0f);
        const float multiplier = figureMultiplier(s.figure, float(s.phrase_clock / double(s.phrase_length)));
        // With Figure at 0 both brackets are 1 and the density is steady. With Figure 1, macro
        // 1.75, multiplier 4 and density 20 the rate is 1.6 * 4 * 20 = 128 grains per second.
        const float rate = (1.0f + 0.8f * fig * (macro - 1.0f)) * (1.0f + fig * (multiplier - 1.0f)) *
                           bound(density[f], 0.0f, 2000.0f);
        // The random part is centred on 0, so scatter makes the spacing uneven but keeps the
        // average rate.
        s.timer += (rate / sr) * (1.0f + sc * lc_dsp::bipolar(s.rng));
        if (s.timer >= 1.0f) {
            // The fraction is kept so the average rate does not drift. At most one grain starts
            // per frame.
            s.timer -= std::floor(s.timer);
            // The timer has been reduced already, so grains held back here do not pile up and
            // burst out later.
            if (source != source_input || s.loop.count > least_recording) {
                startGrain(s,
                           {.size_ms = size[f],
                            .scatter = sc,
                            .pitch = effect_common::paramAt(d.pitch, f),
                            .spread = effect_common::paramAt(d.spread, f),
                            .source = source},
                           sr);
            }
        }

        // The sounding grains: their windows sin^2(pi q) (= 0.5 - 0.5 cos 2 pi q) and the
        // sine grains' oscillators for all of them at once, then each grain's sample.
        uint8_t sounding[grain_slots];
        float windows[grain_slots], oscillators[grain_slots];
        // Active grains are packed to the front: entry j of windows and oscillators belongs to
        // grain sounding[j], and the sines are taken over just a entries.
        uint32_t a = 0;
        for (uint32_t i = 0; i < grain_slots; ++i) {
            const Grain& g = s.grains[i];
            if (!g.active) continue;
            windows[a] = pi * g.window;
            oscillators[a] = two_pi * g.sine_phase;
            sounding[a++] = uint8_t(i);
        }
        vector_math::sin(windows, windows, a);
        vector_math::sin(oscillators, oscillators, a);
        float sum_left = 0.0f, sum_right = 0.0f;
        for (uint32_t j = 0; j < a; ++j) {
            Grain& g = s.grains[sounding[j]];
            const float window = windows[j] * windows[j];
            float v;
            if (g.kind == source_input) {
                v = window * lc_loop::readRing(line, length, g.position);
                g.position += g.rate;
                // One subtraction is enough because a step is far shorter than the loop.
                if (g.position >= loop_end) g.position -= loop_end;
            } else if (g.kind == source_sines) {
                v = window * oscillators[j] * 0.5f;
                g.sine_phase += g.sine_step;
                if (g.sine_phase >= 1.0f) g.sine_phase -= 1.0f;
            } else {
                const float y = lc_dsp::resonatorStepSine(g.click, g.ring, g.impulse);
                g.impulse = 0.0f;
                // Clicks get a straight fall from 1 instead of the sine window, which starts at 0
                // and would swallow the attack.
                v = (1.0f - g.window) * y * 0.6f;
            }
            v *= g.amplitude;
            sum_left += g.left * v;
            sum_right += g.right * v;
            g.window += g.window_step;
            // Ends the grain after its last sample is mixed, so the slot is free from the next
            // frame.
            if (g.window >= 1.0f) g.active = 0;
        }

        // The expected number of grains sounding at once: 200 per second of 50 ms each is 10. The
        // floor of 1 keeps sparse grains from being boosted.
        const float overlap = std::max(rate * size[f] * 0.001f, 1.0f);
        const float l = bound(level[f], 0.0f, 1.0f);
        // Overlapping grains with unrelated phases add up by power, so the sum is divided by the
        // square root of the overlap. Level is squared: 0.7 gives 1.372 before that division.
        const float gain = l * l * 2.8f / std::sqrt(overlap);
        const float m = bound(mix[f], 0.0f, 1.0f);
        // The soft clip acts on the grains alone; with Mix at 0 the input passes unshaped.
        out.left[f] = lc_dsp::softClip(gain * sum_left) * m + in_left * (1.0f - m);
        out.right[f] = lc_dsp::softClip(gain * sum_right) * m + in_right * (1.0f - m);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Schall, definition, init);
    registerNodeData<Data>(tables, NodeType::Schall, data_fields);
}

}  // namespace graph::nodes::lowercase::schall
