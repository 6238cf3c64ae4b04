/*
 * Renders a stereo stream of short random chirps over a bed of filtered impulses. For each sample,
 * process() lets chance or a rising gate call spawn(), which sets up one voice in the shared
 * State; then it advances the audible voices, adds the dust, and applies a smoothed level and a
 * soft clip. Voices, filter memories and the random generator live in State, so a chirp carries on
 * across blocks. Spawning and rendering draw from the same generator, so the order of the draws is
 * part of the sound.
 */
#include "graph/nodes/lowercase/birdy.h"

#include <cmath>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::birdy {

namespace {

using lc_dsp::bipolar;
using lc_dsp::bound;
using lc_dsp::svfTick;
using lc_dsp::uniform;

// Trig is optional: without a cable, chirps start by chance alone.
constexpr PortDef ports[] = {
    inputPort("Trig", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// Same order as parameters() and the modulation inputs from input_first_mod on; a new knob needs
// its place in each of them and on the face.
constexpr ParamDef params[] = {
    lc_node::knobDef("freq", "Freq", 0, 0, true),
    lc_node::knobDef("density", "Density", 2),
    lc_node::knobDef("chaos", "Chaos", 4),
    lc_node::knobDef("level", "Level", 6),
};

// The four parameters are the whole saved record; voices, generator and smoothed level are not
// listed.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, freq),
    NODE_PARAM(Data, density),
    NODE_PARAM(Data, chaos),
    NODE_PARAM(Data, level),
};

constexpr NodeDef definition{
    .name = "Birdy",
    .description = "Chaotic microsound oscillator: crackle-map chirps, spikes and dusty grain; the filter follows "
                   "Freq from dark ticks to bright detail",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 2.5f,
};

// Wider than the knob's own 20 to 16000 Hz; both the map rate and the filter corners are held to
// this range.
constexpr float least_freq = 10.0f, most_freq = 18000.0f;
// About -80 dB. A voice below it is skipped, as is a new node's voice, whose envelope is 0 until
// its first spawn.
constexpr float silent_voice = 0.0001f;

auto parameters(Data& d) { return std::tuple{&d.freq, &d.density, &d.chaos, &d.level}; }

}  // namespace

void spawn(State& s, float c, float d, float sr) {
    Voice& v = s.voices[s.next_voice];
    // Plain rotation, with no search for a quiet voice.
    s.next_voice = (s.next_voice + 1) % voice_count;
    uint32_t& rng = s.rng;
    const float u1 = uniform(rng);
    const float u2 = uniform(rng);
    // The product of two draws leans towards short chirps. At density 0.35 with both draws 0.5: 4
    // x 0.0615 x 0.25 + 0.005 = 66.5 ms.
    const float seconds = 4.0f * (0.03f + 0.09f * d) * u1 * u2 + 0.005f;  // 5 to 485 ms, mostly short
    const float length = sr * seconds;
    v.envelope = 1.0f;
    v.decay = float(lc_dsp::decayCoefficient(seconds, sr, lc_dsp::short_decay_constant));
    v.ramp = 0.0f;
    // A linear ramp of 72 samples at 48 kHz, so a chirp does not begin with a jump.
    v.ramp_step = 1.0f / (0.0015f * sr);
    const float u = uniform(rng);
    // Squaring favours quiet chirps within 0.25 to 1.
    v.gain = 0.25f + 0.75f * u * u;
    const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(bound(0.85f * bipolar(rng), -1.0f, 1.0f));
    v.left = pan.left;
    v.right = pan.right;
    // Over `length` samples the factors multiply up to (1.2c + 0.3) octaves at most, up or down:
    // 1.5 octaves at chaos 1.
    v.glide = std::exp2((1.2f * c + 0.3f) * bipolar(rng) / length);
    v.rate = std::exp2(0.7f * bipolar(rng));
    // Fresh map values give each chirp its own pattern. Phase and segment ends are not reset, so
    // the waveform goes on from where the voice stopped.
    v.map = 0.1f + 0.8f * uniform(rng);
    v.previous = 0.2f * uniform(rng);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::Birdy, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    // The filter setup below reads freq[0], which needs at least one frame.
    if (frames == 0) return;
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    const float sr = sampleRate();

    alignas(64) float freq[max_block_length], density[max_block_length], chaos[max_block_length];
    alignas(64) float level[max_block_length];
    effect_common::paramValues(d.freq, freq, frames);
    effect_common::paramValues(d.density, density, frames);
    effect_common::paramValues(d.chaos, chaos, frames);
    effect_common::paramValues(d.level, level, frames);

    // The filters follow Freq at the block's start.
    const float corner = bound(freq[0], least_freq, most_freq);
    // At Freq 2500 the low-pass sits at 7700 Hz, the high-pass at 500 Hz and the dust's high-pass
    // at 3750 Hz. The low-pass reaches its 18 kHz limit from about 5933 Hz up.
    const lc_dsp::SvfCoefficients voice_low =
        lc_dsp::svfCoefficients(std::fmin(3.0f * corner + 200.0f, 18000.0f), 0.8f, sr);
    const lc_dsp::SvfCoefficients voice_high = lc_dsp::svfCoefficients(std::fmax(0.2f * corner, 30.0f), 0.6f, sr);
    const lc_dsp::SvfCoefficients dust_high = lc_dsp::svfCoefficients(std::fmax(1.5f * corner, 2000.0f), 0.7f, sr);
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);

    const uint8_t* trig =
        effect_common::isConnected(node, input_trig) ? pool.gate(node.inputs[input_trig].buffer_index) : nullptr;
    uint32_t& rng = s.rng;
    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level, bound(level[f], 0.0f, 1.0f), level_lag);
        const float dens = bound(density[f], 0.0f, 1.0f);
        const float c = bound(chaos[f], 0.0f, 1.0f);
        // The mean rate is 40 x density squared per second: 4.9 chirps at 0.35, 40 at 1. Squaring
        // gives the low end of the knob finer control.
        if (uniform(rng) < 40.0f * dens * dens / sr) spawn(s, c, dens, sr);
        // Tested apart from the random start, so both may take a voice in the same sample.
        if (trig && audio_effects_general::glitch_common::risingEdge(s.trig_high, trig, f)) spawn(s, c, dens, sr);

        const float step = bound(freq[f], least_freq, most_freq) / sr;
        const float map_factor = 1.0f + 0.999f * c;
        float sum_left = 0.0f, sum_right = 0.0f;
        for (Voice& v : s.voices) {
            // Must come before the map and filters: an idle voice's state stays frozen until
            // spawn() reuses it.
            if (v.envelope < silent_voice) continue;
            v.rate = bound(v.rate * v.glide, 0.05f, 20.0f);
            v.phase += step * v.rate;
            if (v.phase >= 1.0f) {
                // One sample can cross several periods (18 kHz at rate 20 and 48 kHz is 7.5), so
                // the whole part is removed; the map still moves one step.
                v.phase -= std::floor(v.phase);
                // The crackle map. At chaos 0.6 the factor is 1.5994, so 0.3 after 0.1 gives
                // |0.4798 - 0.1 - 0.05| = 0.33.
                float next = std::fabs(map_factor * v.map - v.previous - 0.05f);
                // Restarts a map that runs away, which keeps its values bounded.
                if (next > 2.0f) next = 0.5f;
                v.previous = v.map;
                v.map = next;
                // Starting at the last segment's end keeps the line unbroken between map steps.
                v.segment_start = v.segment_end;
                v.segment_end = next;
            }
            // Straight line between two map values, shifted down by 0.5 because the map yields no
            // negative values.
            const float x = v.segment_start + (v.segment_end - v.segment_start) * v.phase - 0.5f;
            const float low = svfTick(voice_low, v.low, svfTick(voice_high, v.high, x).high).low;
            v.ramp = bound(v.ramp + v.ramp_step, 0.0f, 1.0f);
            const float y = v.gain * v.ramp * low * v.envelope;
            v.envelope *= v.decay;
            sum_left += v.left * y;
            sum_right += v.right * y;
        }

        // The dust bed, left then right.
        const float dust_rate = (dens + 0.2f) * (400.0f * c + 20.0f) / sr;
        float dust[2];
        for (int ch = 0; ch < 2; ++ch) {
            // Each channel draws its own impulses, so the dust is wide in stereo. At density 0.35
            // and chaos 0.6 that is 0.55 x 260 = 143 a second per channel.
            const float impulse = uniform(rng) < dust_rate ? 0.5f * bipolar(rng) : 0.0f;
            // The filter also runs on samples without an impulse, so that its ringing continues.
            dust[ch] = svfTick(dust_high, s.dust[ch], impulse).high;
        }
        // Squared for a smoother knob; the default level 0.5 gives a gain of 1.
        const float gain = 4.0f * s.level * s.level;
        out.left[f] = lc_dsp::softClip(gain * (sum_left + 0.6f * dust[0]));
        out.right[f] = lc_dsp::softClip(gain * (sum_right + 0.6f * dust[1]));
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Birdy, definition, init);
    registerNodeData<Data>(tables, NodeType::Birdy, data_fields);
}

}  // namespace graph::nodes::lowercase::birdy
