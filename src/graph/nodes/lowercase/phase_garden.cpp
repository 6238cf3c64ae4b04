/*
 * Spreads one recorded sound over several voices that read the same ring at different speeds. Each
 * frame, process writes the mono sum of the input, glides the loop length S and places a window of
 * S samples ending at the write position. Each sounding voice then moves its offset in that
 * window, reads two weighted heads and is panned, and the voices are summed, soft clipped and
 * mixed with the dry input. The sines of all voices are gathered into arrays so that one vector
 * call computes them together. init must have obtained the ring first, and deinit gives it back.
 */
#include "graph/nodes/lowercase/phase_garden.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/shared_field.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::phase_garden {

namespace {

using lc_dsp::bound;
using lc_loop::wrap;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// Lets the Grain and Level rows take their parameters from the initialisers in Data, so their
// numbers are not repeated here.
constexpr Data defaults{};

constexpr ParamDef params[] = {
    lc_node::knobDef("base", "Base", 0, 0, true),
    lc_node::knobDef("step", "Step", 2, 0, true, true),
    lc_node::knobDef("length", "Length", 4, 0, true),
    lc_node::knobDef("pan_rate", "Pan Rate", 6, 0, true),
    lc_node::knobDef("width", "Width", 8),
    lc_node::knobDef("mix", "Mix", 10),
    lc_node::intKnobDef("voices", "Voices", 0, 2.5f),
    lc_node::segmentedDef("pan_mode", pan_mode_options, {2, 2.5f, 10, 1.5f}),
    lc_node::toggleDef("stretch", "Stretch", {2, 4, 5, 1}),
    lc_node::toggleDef("freeze", "Freeze", {7, 4, 5, 1}),
    lc_node::fieldDef("grain", "Grain", {2, 5.5f, 5, 1}, defaults.grain),
    lc_node::fieldDef("level", "Level", {7, 5.5f, 5, 1}, defaults.level),
};

// Names all twelve fields of Data; pan_mode is a plain integer without modulation, hence its
// different macro. A field added to Data needs a row here too.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, base),     NODE_PARAM(Data, step),     NODE_PARAM(Data, length),  NODE_PARAM(Data, pan_rate),
    NODE_PARAM(Data, width),    NODE_PARAM(Data, mix),      NODE_PARAM(Data, voices),  JSON_FIELD(Data, pan_mode),
    NODE_SWITCH(Data, stretch), NODE_SWITCH(Data, freeze),  NODE_PARAM(Data, grain),   NODE_PARAM(Data, level),
};

constexpr NodeDef definition{
    .name = "Phase Garden",
    .description =
        "Ten voices loop the recent input at speeds Base + Step x n, each migrating across the stereo field: one "
        "sound becomes a drifting, phasing cluster",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Stereo | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 6.5f,
};

constexpr float pi = 3.14159265f;
constexpr float half_pi = 1.57079633f;
constexpr float quarter_pi = 0.78539816f;
constexpr float two_pi = 6.2831855f;
constexpr float loop_seconds = 8.0f;
// At 48 kHz the ring is 384004 slots long; at 192 kHz it is 1536004, which still fits in
// line_length.
constexpr uint64_t loop_extra = 4;  // slots beyond 8 s
constexpr double shortest_loop = 64.0;  // samples
constexpr float silent_voice = 0.0001f;

// The order is that of the modulation inputs: Grain, at index 9, belongs to input 10. pan_mode has
// no input and is left out. A tuple is used because the pointers differ in type.
auto parameters(Data& d) {
    return std::tuple{&d.base,  &d.step,  &d.length,  &d.pan_rate, &d.width, &d.mix,
                      &d.voices, &d.stretch, &d.freeze, &d.grain,    &d.level};
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::PhaseGarden, id, ports, params, input_first_mod,
                                           parameters, arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    // Starts the pan LFOs a tenth of a cycle apart, from 0 to 0.9, so that the voices do not move
    // across the field together.
    for (size_t k = 0; k < voice_count; ++k) s.voices[k].pan_phase = 0.1 * double(k);
    s.line = pool.takeLongBuffer(line_length);
    if (s.line.empty()) return std::unexpected(Error::OutOfBuffers);
    // Set only after the line has been obtained, so deinit has a buffer to hand back.
    node.deinit = deinit;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    node.pool->freeLongBuffer(s.line);
    // An empty line is what process tests for before it touches the ring.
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
    // The ring length depends on the sample rate. When setLength returns true, the anchor is
    // folded into the ring so that it remains a valid slot: 380000 in a ring of 352804 becomes
    // 27196.
    if (s.loop.setLength(uint64_t(std::floor(loop_seconds * sr)) + loop_extra, s.line.length)) {
        s.anchor %= s.loop.length;
    }
    const uint64_t length = s.loop.length;
    float* const line = s.line.samples;
    // At least one voice keeps the square root in output_scale above zero; at most ten keeps the
    // count within the voice array.
    const int32_t n = std::clamp(d.voices.block(), 1, int32_t(voice_count));
    const int32_t pan_mode = loadRelaxed(d.pan_mode);
    // Found by exclusion so that it agrees with the default case of the switch below. A new pan
    // mode has to be added in both places.
    const bool lfo_pan = pan_mode != pan_fan && pan_mode != pan_loop && pan_mode != pan_loop_lr;
    const float gain_lag = lc_dsp::lagCoefficientForTime(0.3f, sr);
    const float pan_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    // A one-pole step that covers about 63 % of the remaining distance in 0.25 s; at 48 kHz it is
    // about 0.000083 per frame.
    const double length_glide = 1.0 - std::exp(-1.0 / (0.25 * double(sr)));
    // Voices that are out of step add in power, so the sum is divided by the root of their number:
    // 1.4 for one voice, about 0.44 for ten.
    const float output_scale = 1.4f / std::sqrt(float(n));

    alignas(64) float base[max_block_length], step[max_block_length], seconds[max_block_length];
    alignas(64) float pan_rate[max_block_length], width[max_block_length], mix[max_block_length];
    alignas(64) float grain[max_block_length], level[max_block_length];
    effect_common::paramValues(d.base, base, frames);
    effect_common::paramValues(d.step, step, frames);
    effect_common::paramValues(d.length, seconds, frames);
    effect_common::paramValues(d.pan_rate, pan_rate, frames);
    effect_common::paramValues(d.width, width, frames);
    effect_common::paramValues(d.mix, mix, frames);
    effect_common::paramValues(d.grain, grain, frames);
    effect_common::paramValues(d.level, level, frames);

    const bool has_in = effect_common::isConnected(node, input_in);
    // Index 0 only gives the view something to refer to when nothing is connected; the samples are
    // read only if has_in is true.
    const AudioBuffer in = pool.audio(has_in ? node.inputs[input_in].buffer_index : 0);
    for (uint64_t f = 0; f < frames; ++f) {
        const bool frozen = d.freeze.at(f);
        const bool stretch = d.stretch.at(f);
        // Taken on the first frozen frame before anything is written, so the held window ends with
        // the last recorded sample.
        if (frozen && !s.freeze_was_on) s.anchor = s.loop.write;
        s.freeze_was_on = frozen;
        // A non-finite input sample counts as silence, in the loop and the dry path.
        const float in_left = has_in ? lc_dsp::inputSample(in.left[f]) : 0.0f;
        const float in_right = has_in ? lc_dsp::inputSample(in.right[f]) : 0.0f;
        if (!frozen) {
            line[s.loop.write] = (in_left + in_right) * 0.5f;
            s.loop.advance();
        }
        // How far the window moves this frame. The voices subtract it, because their offsets are
        // relative to a window that follows the write position.
        const double adv = frozen ? 0.0 : 1.0;

        // Until 65 samples are recorded the loop is 64 long; then never longer than what
        // was heard.
        const double longest = double(std::max<uint64_t>(s.loop.count, 65) - 1);
        // The floor of 65 above keeps the upper bound at 64 or more; std::clamp is undefined when
        // its bounds are reversed.
        const double target = std::clamp(double(sr) * double(seconds[f]), shortest_loop, longest);
        double& S = s.loop_length;
        // Zero marks the first frame, which takes the target at once. Later values stay at 64 or
        // above, so the divisions by S below are defined.
        S = S == 0.0 ? target : S + length_glide * (target - S);
        // With a ring of 384004, the write position at 1000 and S at 96000, the window starts at
        // 289004 and runs across the ring's end.
        const double start = wrap(double(frozen ? s.anchor : s.loop.write) - S, double(length));
        // A grain covers at most half the loop, so its two heads stay within one window.
        const double grain_length = std::min(double(sr) * double(bound(grain[f], 0.01f, 1.0f)), 0.5 * S);
        const float w = bound(width[f], 0.0f, 1.0f);

        // Each sounding voice's two heads and pan target; the sines of the head weights
        // and of the pan LFO for all voices at once.
        uint8_t sounding[voice_count];
        float sines[3 * voice_count], reads[2 * voice_count], targets[voice_count];
        uint32_t a = 0;
        // Visits all ten voices, not just the first n, so that voices just switched off can fade
        // out.
        for (uint32_t k = 0; k < voice_count; ++k) {
            Voice& v = s.voices[k];
            const bool on = int32_t(k) < n;
            lc_dsp::lag(v.gain, on ? 1.0f : 0.0f, gain_lag);
            // A skipped voice keeps its offset and phases where they are and resumes from there
            // when the count rises again.
            if (!on && v.gain < silent_voice) continue;
            const float speed = base[f] + step[f] * float(k);
            // With Base 0.5 and Step 0.1, voice 5 runs at speed 1 and its offset stands still
            // while recording, whereas voice 0 falls back half a sample per frame. A negative Step
            // can make the speed negative, so the offset may wrap at either end.
            v.offset = wrap(v.offset + double(speed) - adv, S);
            double p1 = v.offset, p2;
            if (!stretch) {
                // Each head's weight is zero where it crosses the loop seam, which hides the jump.
                // The other head is then at full weight, and the squares of the two weights always
                // add up to one.
                p2 = wrap(v.offset + 0.5 * S, S);
                sines[3 * a] = pi * float(p1 / S);
                sines[3 * a + 1] = pi * float(p2 / S);
            } else {
                v.grain_phase += 1.0 / grain_length;
                if (v.grain_phase >= 1.0) v.grain_phase -= 1.0;
                const double g1 = v.grain_phase;
                const double g2 = g1 + 0.5 >= 1.0 ? g1 - 0.5 : g1 + 0.5;
                // While recording both heads sit at the voice's offset; frozen, each runs
                // through its grain.
                p1 = wrap(v.offset + (1.0 - adv) * grain_length * g1, S);
                p2 = wrap(v.offset + (1.0 - adv) * grain_length * g2, S);
                sines[3 * a] = pi * float(g1);
                sines[3 * a + 1] = pi * float(g2);
            }
            reads[2 * a] = lc_loop::readRing(line, length, start + p1);
            reads[2 * a + 1] = lc_loop::readRing(line, length, start + p2);
            // Gives the slot a defined value in the modes without an LFO, since the vector sine
            // below runs over every slot.
            sines[3 * a + 2] = 0.0f;
            switch (pan_mode) {
                // Ten voices spread evenly from -1 to 1. A single voice sits in the centre, which
                // also avoids dividing by zero.
                case pan_fan: targets[a] = n < 2 ? 0.0f : 2.0f * float(k) / float(n - 1) - 1.0f; break;
                case pan_loop: targets[a] = float(2.0 * v.offset / S - 1.0); break;
                // A triangle: -1 at both ends of the loop and 1 in the middle, so the pan does not
                // jump when the offset wraps.
                case pan_loop_lr: targets[a] = float(1.0 - 4.0 * std::fabs(v.offset / S - 0.5)); break;
                default:
                    // Each voice's LFO is 13 % of the rate faster than the one before; voice 9
                    // runs at 2.17 times Pan Rate.
                    v.pan_phase += double(pan_rate[f]) * (1.0 + 0.13 * double(k)) / double(sr);
                    if (v.pan_phase >= 1.0) v.pan_phase -= 1.0;
                    sines[3 * a + 2] = two_pi * float(v.pan_phase);  // the target is its sine
                    break;
            }
            sounding[a++] = uint8_t(k);
        }
        vector_math::sin(sines, sines, 3 * a);

        // Pan positions, then their gains cos and sin for all voices at once.
        float pans[2 * voice_count], signals[voice_count];
        for (uint32_t j = 0; j < a; ++j) {
            Voice& v = s.voices[sounding[j]];
            const float target = lfo_pan ? sines[3 * j + 2] : targets[j];
            lc_dsp::lag(v.pan, w * target, pan_lag);
            // A voice fading out in Fan mode can have a target beyond the edge: with n at 4, voice
            // 6 aims at 3. The bound keeps the angle between 0 and a quarter turn.
            v.pan = bound(v.pan, -1.0f, 1.0f);
            const float angle = (v.pan + 1.0f) * quarter_pi;
            // The cosine is written as the sine of the complement, so one vector call gives both
            // gains. In the centre both are about 0.707, and their squares add up to one at every
            // position.
            pans[2 * j] = half_pi - angle;  // cos angle
            pans[2 * j + 1] = angle;
            signals[j] = v.gain * (sines[3 * j] * reads[2 * j] + sines[3 * j + 1] * reads[2 * j + 1]);
        }
        vector_math::sin(pans, pans, 2 * a);
        float sum_left = 0.0f, sum_right = 0.0f;
        for (uint32_t j = 0; j < a; ++j) {
            sum_left += signals[j] * pans[2 * j];
            sum_right += signals[j] * pans[2 * j + 1];
        }

        const float g = bound(level[f], 0.0f, 1.0f) * output_scale;
        const float m = bound(mix[f], 0.0f, 1.0f);
        // Only the voices pass through the soft clip. The dry part keeps its stereo image,
        // although the loop was recorded in mono.
        out.left[f] = lc_dsp::softClip(g * sum_left) * m + in_left * (1.0f - m);
        out.right[f] = lc_dsp::softClip(g * sum_right) * m + in_right * (1.0f - m);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PhaseGarden, definition, init);
    registerNodeData<Data>(tables, NodeType::PhaseGarden, data_fields);
}

}  // namespace graph::nodes::lowercase::phase_garden
