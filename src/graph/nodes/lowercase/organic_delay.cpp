/*
 * Delays and repeats stereo audio through two lines whose read times and feedback wander slowly.
 * Each block first draws its drift values, then computes both heads' read delays for all frames,
 * and only then runs the audio loop that reads, mixes, filters and writes the lines. The lines
 * come from the pool in init and go back in deinit; filters, phases and glide positions persist in
 * State.
 */
#include "graph/nodes/lowercase/organic_delay.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::organic_delay {

namespace {

namespace delay_lines = audio_effects_general::delay_lines;
using delay_lines::readLine;
using delay_lines::writeLine;
using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("time", "Time", 0, 0, true), lc_node::knobDef("feedback", "Feedback", 2),
    lc_node::knobDef("drift", "Drift", 4),        lc_node::knobDef("tone", "Tone", 6),
    lc_node::knobDef("cross", "Cross", 8),        lc_node::knobDef("mix", "Mix", 10),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, time), NODE_PARAM(Data, feedback), NODE_PARAM(Data, drift),
    NODE_PARAM(Data, tone), NODE_PARAM(Data, cross),    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Organic Delay",
    .description =
        "Slow stereo delay that never repeats the same way twice: drifting times, drifting feedback, "
        "darkening saturated repeats",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Delay | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 2.5f,
};

constexpr float two_pi = 6.2831855f;
constexpr float tone_q = 0.6f;
constexpr float right_stretch = 1.07f;  // the right line's time over the left's
constexpr float wobble_depth = 0.0025f;
constexpr float left_wobble_hz = 0.55f, right_wobble_hz = 0.65f;
constexpr float glide_seconds = 0.4f;

// Same order as `params`, with the modulation inputs following it from input_first_mod.
std::array<ModParam*, 6> parameters(Data& d) { return {&d.time, &d.feedback, &d.drift, &d.tone, &d.cross, &d.mix}; }

// Moves a wobble's phase (cycles) a frame at a time and writes each frame's
// sin(2 pi phase) into `out`.
void advanceWobble(double& phase, double step, float* out, uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) {
        phase += step;
        // One subtraction is enough, as a step is a tiny part of a cycle: 0.55 Hz at 48 kHz moves
        // about 0.0000115 per frame. The phase is a double so that such small steps add up
        // accurately.
        if (phase >= 1.0) phase -= 1.0;
        // `out` holds the angles until the sine call below replaces them in place.
        out[f] = two_pi * float(phase);
    }
    vector_math::sin(out, out, frames);
}

// One head's read delays for the block (into `delay`, samples), from the times in
// seconds and the wobble's sines: the glide jumps to its first target, then follows it.
void readDelays(double& smoothed, float& last, const float* time, const float* wobble, float scale, float stretch,
                float drift, double glide, float sr, float* delay, uint64_t frames) {
    double d = smoothed;
    for (uint64_t f = 0; f < frames; ++f) {
        const float t = bound(time[f], 0.005f, 4.3f);
        // In samples: 0.5 s at 48 kHz is 24000 on the left and 25680 on the right before any
        // drift. With drift at 1 the wobble moves the left by up to 60 samples either way.
        const float target = sr * t * stretch * (scale + drift * wobble_depth * wobble[f]);
        // 0 means that no block has run yet; without the jump a new node would sweep its delay up
        // from nothing.
        if (d == 0.0) d = target;
        d += glide * (double(target) - d);
        // Only the value read is bounded; the glide itself goes on from the unbounded one. `delay`
        // may be the same array as `wobble`, since a frame's sine is used before its place is
        // overwritten.
        delay[f] = bound(float(d), 1.0f, longest_read);
    }
    smoothed = d;
    // process doesn't return early on an empty block, so this check keeps the index from running
    // below 0.
    if (frames > 0) last = delay[frames - 1];
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::OrganicDelay, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    // Without both lines the node isn't created and the error goes to the caller. deinit is
    // attached only after this succeeds, so it has lines to give back.
    if (auto taken = delay_lines::takeLines(pool, line_length, s.left, s.right); !taken) {
        return std::unexpected(taken.error());
    }
    node.deinit = deinit;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    delay_lines::freeLines(*node.pool, s.left, s.right);
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // Without its lines the node can't read or write a delay, so it puts out silence and leaves
    // its state as it was.
    if (!s.left.buffer || !s.right.buffer) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const float sr = sampleRate();

    // Once per block: drift, tone, the three Drifts (in this order), the tone filters,
    // the glide and the block's scales.
    const float drift = bound(effect_common::paramAt(d.drift, 0), 0.0f, 1.0f);
    const float tone = bound(effect_common::paramAt(d.tone, 0), 0.0f, 1.0f);
    // All three draw from the one generator in State, so swapping the calls would change which
    // wander gets which numbers.
    const float a = s.drift_a.tick(s.rng, frames, 0.13f);
    const float b = s.drift_b.tick(s.rng, frames, 0.087f);
    const float c = s.drift_c.tick(s.rng, frames, 0.05f);
    // Low-pass from 600 Hz at tone 0 to 19.2 kHz at 1, while the high-pass goes from 200 Hz down
    // to 40 Hz. Both sit inside the feedback path, so a darker tone narrows the sound further with
    // each repeat.
    const lc_dsp::SvfCoefficients low = lc_dsp::svfCoefficients(600.0f * std::exp2(5.0f * tone), tone_q, sr);
    const lc_dsp::SvfCoefficients high = lc_dsp::svfCoefficients(40.0f + 160.0f * (1.0f - tone), tone_q, sr);
    // The per-frame share of a 0.4 s glide, about 0.00005 at 48 kHz. Such small steps on delays of
    // many thousand samples are the reason for double here and in readDelays.
    const double glide = 1.0 - std::exp(-1.0 / (double(glide_seconds) * double(sr)));
    const float feedback_scale = 1.0f + 0.12f * drift * c;
    // With drift at 1, a = 0.5 makes the left time 2.5% longer. The right has its own value, so
    // the sides wander apart.
    const float left_scale = 1.0f + 0.05f * drift * a;
    const float right_scale = 1.0f + 0.05f * drift * b;

    // The read delays of every frame first: the heads move whatever the lines hold.
    alignas(64) float time[max_block_length], left_delay[max_block_length], right_delay[max_block_length];
    effect_common::paramValues(d.time, time, frames);
    // `left_delay` first carries the wobble's sines, and readDelays then turns them into delays in
    // place. The right side does the same.
    advanceWobble(s.phase_left, double(left_wobble_hz) / double(sr), left_delay, frames);
    readDelays(s.smoothed_left, s.read_left, time, left_delay, left_scale, 1.0f, drift, glide, sr, left_delay, frames);
    advanceWobble(s.phase_right, double(right_wobble_hz) / double(sr), right_delay, frames);
    readDelays(s.smoothed_right, s.read_right, time, right_delay, right_scale, right_stretch, drift, glide, sr,
               right_delay, frames);

    alignas(64) float feedback[max_block_length], cross[max_block_length], mix[max_block_length];
    effect_common::paramValues(d.feedback, feedback, frames);
    effect_common::paramValues(d.cross, cross, frames);
    effect_common::paramValues(d.mix, mix, frames);
    const bool has_in = effect_common::isConnected(node, input_in);
    // Index 0 only gives the variable a value; with no input, has_in keeps the loop from reading
    // it.
    const AudioBuffer in = pool.audio(has_in ? node.inputs[input_in].buffer_index : 0);
    for (uint64_t f = 0; f < frames; ++f) {
        // Both taps are read before either line is written, so the crossed feedback uses the same
        // moment of both sides.
        const float tap_left = readLine(s.left, left_delay[f]);
        const float tap_right = readLine(s.right, right_delay[f]);
        // A non-finite input sample counts as silence, in the lines and the dry path.
        const float in_left = has_in ? lc_dsp::inputSample(in.left[f]) : 0.0f;
        const float in_right = has_in ? lc_dsp::inputSample(in.right[f]) : 0.0f;
        // Feedback may go slightly above 1, so repeats can build up; the soft clip before each
        // write holds them back.
        const float fb = bound(feedback_scale * feedback[f], 0.0f, 1.05f);
        const float x = bound(cross[f], 0.0f, 1.0f);
        const float w = bound(mix[f], 0.0f, 1.0f);
        // Cross blends the two taps: 0 feeds each line from itself, 1 from the other side, and
        // 0.25 takes three quarters of its own and one quarter of the other.
        const float to_left = in_left + fb * ((1.0f - x) * tap_left + x * tap_right);
        const float to_right = in_right + fb * (x * tap_left + (1.0f - x) * tap_right);
        const float hl = lc_dsp::svfTick(high, s.high_left, to_left).high;
        // High-pass, low-pass and soft clip come before the write, so even the first repeat is
        // coloured, while the dry path stays unfiltered.
        writeLine(s.left, lc_dsp::softClip(lc_dsp::svfTick(low, s.low_left, hl).low));
        const float hr = lc_dsp::svfTick(high, s.high_right, to_right).high;
        writeLine(s.right, lc_dsp::softClip(lc_dsp::svfTick(low, s.low_right, hr).low));
        out.left[f] = (1.0f - w) * in_left + w * tap_left;
        out.right[f] = (1.0f - w) * in_right + w * tap_right;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::OrganicDelay, definition, init);
    registerNodeData<Data>(tables, NodeType::OrganicDelay, data_fields);
}

}  // namespace graph::nodes::lowercase::organic_delay
