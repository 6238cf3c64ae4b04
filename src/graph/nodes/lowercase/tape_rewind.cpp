/*
 * Records the input into a loop and plays it back through a head whose distance behind the write
 * position changes with the tape speed. For each block, process first works out the whole
 * transport frame by frame: moveTransport picks the mode, glideCoefficient sets how quickly the
 * velocity follows, and the results go into arrays. A second pass records the input, reads the tap
 * at the stored positions, shapes it with tapeLevel and adds the motor noise. The transport runs
 * first because it needs no audio, which lets the sines be computed a block at a time.
 */
#include "graph/nodes/lowercase/tape_rewind.h"

#include <cmath>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::tape_rewind {

namespace {

namespace delay_lines = audio_effects_general::delay_lines;
using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// The rows stand in the same order as the modulation inputs in the header and the pointers in
// parameters().
constexpr ParamDef params[] = {
    lc_node::knobDef("max_speed", "Speed", 0, 0, true),
    lc_node::knobDef("inertia", "Inertia", 2, 0, true),
    lc_node::knobDef("contact", "Contact", 4),
    lc_node::knobDef("motor", "Motor", 6),
    lc_node::knobDef("mix", "Mix", 8),
    lc_node::toggleDef("live", "Live", {10, 0, 2, 2.5f}, true),
    lc_node::toggleDef("rewind", "Rewind", {0, 2.5f, 12, 1.5f}),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, max_speed), NODE_PARAM(Data, inertia), NODE_PARAM(Data, contact), NODE_PARAM(Data, motor),
    NODE_PARAM(Data, mix),       NODE_SWITCH(Data, live),   NODE_SWITCH(Data, rewind),
};

constexpr NodeDef definition{
    .name = "Tape Rewind",
    .description =
        "Tape transport: hold Rewind to wind back through the last 8 s with squeal and motor noise, release to "
        "spin up and replay the past; Live snaps back",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Delay | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 4,
};

// Phases are kept in cycles: two_pi turns them into radians for the motor's fundamental, six_pi
// for its third harmonic.
constexpr float two_pi = 6.2831855f;
constexpr float six_pi = 18.849556f;
constexpr float contact_q = 0.7f;
constexpr float clunk_hz = 90.0f, clunk_q = 1.2f;
// At full amplitude the wobble moves the speed by 4% of normal either way, 1.3 times a second.
constexpr float wobble_hz = 1.3f, wobble_seconds = 1.5f, wobble_depth = 0.04f;
// Falling from 1 to the floor of 0.001 takes about 6.9 time constants, so a clunk lasts roughly
// 0.2 s.
constexpr float clunk_seconds = 0.03f, clunk_floor = 0.001f;
constexpr double crossfade_seconds = 0.15;
constexpr float live_least_offset = 4.0f;  // at or below it Live has nothing to cross

// One list of pointers serves both initFrame and beginBlock, so the two cannot disagree on which
// parameters are modulated.
auto parameters(Data& d) {
    return std::tuple{&d.max_speed, &d.inertia, &d.contact, &d.motor, &d.mix, &d.live, &d.rewind};
}

// The transport's move for a frame with the Rewind switch at `rewind`; entering
// rewinding or spin-up from another mode strikes the clunk.
void moveTransport(State& s, bool rewind) {
    // Kept so that the clunk can be tied to a change of mode and not to the mode itself, which
    // would strike it again on every frame.
    const uint8_t before = s.mode;
    switch (s.mode) {
        case mode_play: s.mode = rewind ? mode_rewind : mode_play; break;
        case mode_rewind: s.mode = rewind ? mode_rewind : mode_brake; break;
        case mode_brake:
            if (rewind) {
                s.mode = mode_rewind;
            } else if (std::fabs(s.velocity) < 0.02f) {
                s.mode = mode_spin_up;
                s.wobble_amplitude = 1.0f;
            }
            break;
        default: s.mode = rewind ? mode_rewind : mode_spin_up; break;
    }
    // Release into braking and the return to play stay silent; the clunk comes only with rewinding
    // or spin-up.
    if (s.mode != before && (s.mode == mode_rewind || s.mode == mode_spin_up)) s.clunk_envelope = 1.0f;
    // Play has the same target of 1 as spin-up, so the remaining hundredth simply glides on after
    // the switch.
    if (s.mode == mode_spin_up && std::fabs(s.velocity - 1.0f) < 0.01f) s.mode = mode_play;
}

// 1 - exp(-1 / (sr T)) for glide time T, worked out again only when T changes.
float glideCoefficient(State& s, float seconds, float sr) {
    // The stored time starts at -1, which no glide time matches, so the first call computes. Later
    // a change happens when the Inertia value moves or when braking halves the time.
    if (seconds != s.inertia_used) {
        s.inertia_used = seconds;
        // Double precision matters here: 0.6 s at 48 kHz gives about 0.000035, and taking a float
        // so close to 1 away from 1 would lose most of its digits.
        s.glide = float(1.0 - std::exp(-1.0 / (double(sr) * double(seconds))));
    }
    return s.glide;
}

}  // namespace

// The speed's sign is dropped, so both directions sound alike. At speed 2.2 and contact 0.5, h is
// 0.5 and the gain 1 + 0.5 x (0.3 - 1) = 0.65; at speed 0.1, h is 0 and the gain 0.4.
TapeLevel tapeLevel(float speed, float contact) {
    const float a = std::fabs(speed);
    const float h = bound((a - 1.2f) * 0.5f, 0.0f, 1.0f);
    return {.gain = bound(4.0f * a, 0.0f, 1.0f) * (1.0f + h * (0.6f * bound(contact, 0.0f, 1.0f) - 1.0f)), .blend = h};
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::TapeRewind, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    if (auto taken = delay_lines::takeLines(pool, line_length, s.left, s.right); !taken) {
        return std::unexpected(taken.error());
    }
    // Set only once both lines are held, since deinit hands both back.
    node.deinit = deinit;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    delay_lines::freeLines(*node.pool, s.left, s.right);
}

// The order inside is fixed: parameters are refreshed, the loop length is settled, the transport
// pass fills its arrays, then the audio pass uses them. Without both tape buffers the output is
// silence.
void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!s.left.buffer || !s.right.buffer) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    if (frames == 0) return;
    const float sr = sampleRate();
    // A shorter loop moves the write position and the count inside it; the head's
    // offset is held inside the count before its first read.
    s.loop.setLength(uint64_t(std::floor(loop_seconds * sr)), s.left.buffer_length);
    const uint64_t length = s.loop.length;

    alignas(64) float speed[max_block_length], inertia[max_block_length], contact[max_block_length];
    alignas(64) float motor[max_block_length], mix[max_block_length];
    effect_common::paramValues(d.max_speed, speed, frames);
    effect_common::paramValues(d.inertia, inertia, frames);
    effect_common::paramValues(d.contact, contact, frames);
    effect_common::paramValues(d.motor, motor, frames);
    effect_common::paramValues(d.mix, mix, frames);
    // The cutoff runs from 2500 Hz at contact 0 to 6500 Hz at 1 and is taken from the first frame
    // only, so modulation moves it once per block, while the level law reads contact at each
    // frame.
    const lc_dsp::SvfCoefficients contact_filter =
        lc_dsp::svfCoefficients(2500.0f + 4000.0f * bound(contact[0], 0.0f, 1.0f), contact_q, sr);
    const lc_dsp::SvfCoefficients clunk_filter = lc_dsp::svfCoefficients(clunk_hz, clunk_q, sr);
    const float wobble_step = wobble_hz / sr;
    const float wobble_decay = 1.0f - 1.0f / (wobble_seconds * sr);
    const float clunk_decay = 1.0f - 1.0f / (clunk_seconds * sr);
    // At 48 kHz this is 1 / 7200 per frame.
    const double crossfade_step = 1.0 / (crossfade_seconds * double(sr));

    // The wobble's sines: its phase runs whatever the tape does.
    alignas(64) float wobble[max_block_length];
    for (uint64_t f = 0; f < frames; ++f) {
        s.wobble_phase += wobble_step;
        if (s.wobble_phase >= 1.0f) s.wobble_phase -= 1.0f;
        wobble[f] = two_pi * s.wobble_phase;
    }
    // Until this call the array holds angles in radians; the sines replace them in place.
    vector_math::sin(wobble, wobble, frames);

    // The transport of every frame: it depends on the switches and knobs only, not on
    // the audio. Kept per frame: the effective speed u, the read position, the Live
    // crossfade (below 0: none), the motor's phase and whine amount, and the clunk.
    alignas(64) float speed_used[max_block_length], fade[max_block_length], whine[max_block_length];
    alignas(64) float motor_1[max_block_length], motor_3[max_block_length], clunk[max_block_length];
    alignas(64) double read_position[max_block_length];
    // A copy, because the audio pass advances the real loop itself; advancing s.loop here as well
    // would move it twice per frame.
    lc_loop::Loop ahead = s.loop;  // the write position and count as the audio pass will leave them
    for (uint64_t f = 0; f < frames; ++f) {
        moveTransport(s, d.rewind.at(f));
        const float target = s.mode == mode_rewind ? -speed[f] : s.mode == mode_brake ? 0.0f : 1.0f;
        // The lower bound keeps a modulated inertia from reaching zero, which glideCoefficient
        // would divide by.
        const float glide_seconds = bound(inertia[f], 0.01f, 10.0f) * (s.mode == mode_brake ? 0.5f : 1.0f);
        s.velocity += glideCoefficient(s, glide_seconds, sr) * (target - s.velocity);
        s.wobble_amplitude *= wobble_decay;
        const bool wobbling = s.mode == mode_play || s.mode == mode_spin_up;
        const float u = s.velocity + (wobbling ? s.wobble_amplitude * wobble_depth * wobble[f] : 0.0f);
        speed_used[f] = u;

        ahead.advance();
        // The write position gains one sample per frame and the head gains u. At u = 1 the
        // distance holds, at 0 it grows by 1, and at -8 by 9, so a full 8 s loop is wound back in
        // about 0.9 s.
        s.offset += 1.0 - double(u);
        // The limit stays three samples short of the recorded count: 100 recorded samples allow an
        // offset of 97.
        const double farthest = ahead.count <= 4 ? 1.0 : double(ahead.count - 3);
        if (s.offset > farthest) {
            s.offset = farthest;  // the oldest recording: a rewinding tape stops there
            // With the velocity reset on each frame at the limit, the speed stays near zero and
            // tapeLevel holds the tap almost silent until Rewind is released.
            if (s.mode == mode_rewind) s.velocity = 0.0f;
        }
        // At an offset of 1 the head reads the sample recorded in this same frame, the nearest it
        // can come.
        if (s.offset < 1.0) s.offset = 1.0;

        const bool live = d.live.at(f);
        // Only the switch turning on starts a crossfade; holding Live down does not restart it.
        if (live && !s.live_was_on && s.offset > live_least_offset) s.crossfade = 1.0;
        s.live_was_on = live;
        // The position can be negative when the loop has wrapped, so the reader is given the loop
        // length along with it.
        read_position[f] = double(ahead.write) - s.offset;

        fade[f] = -1.0f;
        if (s.crossfade > 0.0) {
            s.crossfade -= crossfade_step;
            fade[f] = float(s.crossfade < 0.0 ? 0.0 : s.crossfade);
            // The tape keeps moving from its old place during the crossfade. Only when the tap has
            // become the input itself does the head jump to the present. If Rewind is still held,
            // the next frame enters rewinding again.
            if (s.crossfade <= 0.0) {
                s.crossfade = 0.0;
                s.offset = 1.0;
                s.velocity = 1.0f;
                s.mode = mode_play;
            }
        }

        // The motor turns at 95 Hz at normal speed and at 480 Hz at eight times normal.
        s.motor_phase += (40.0f + 55.0f * std::fabs(s.velocity)) / sr;
        if (s.motor_phase >= 1.0f) s.motor_phase -= 1.0f;
        motor_1[f] = two_pi * s.motor_phase;
        motor_3[f] = six_pi * s.motor_phase;
        // There is no whine at normal speed, 0.4 of it at a standstill, and the full amount from
        // 1.5 times normal speed backwards.
        whine[f] = bound(0.4f * std::fabs(s.velocity - 1.0f), 0.0f, 1.0f);

        clunk[f] = 0.0f;
        // Below the floor neither the generator nor the filter is run, so a finished clunk costs
        // nothing.
        if (s.clunk_envelope > clunk_floor) {
            const float white = lc_dsp::bipolar(s.rng);
            clunk[f] = 0.5f * lc_dsp::svfTick(clunk_filter, s.clunk, s.clunk_envelope * white).band;
            s.clunk_envelope *= clunk_decay;
        }
    }
    vector_math::sin(motor_1, motor_1, frames);
    vector_math::sin(motor_3, motor_3, frames);

    const bool has_in = effect_common::isConnected(node, input_in);
    // Without a connection buffer 0 merely fills the reference; has_in keeps its samples from
    // being read.
    const AudioBuffer in = pool.audio(has_in ? node.inputs[input_in].buffer_index : 0);
    // The transport and the noise are the same on both channels: a one-channel input
    // (silence included) gives one channel while both tapes and contact filters hold the
    // same; the right tape stores what the left one does.
    const bool one =
        effect_common::markOneChannelKept(pool, out_index, !has_in || SignalDataPool::isOneChannel(in), s.lines_same);
    const AudioBuffer out = pool.audio(out_index);
    for (uint64_t f = 0; f < frames; ++f) {
        // A non-finite input sample counts as silence, on the tape and in the dry path.
        const float now_left = has_in ? lc_dsp::inputSample(in.left[f]) : 0.0f;
        const float now_right = has_in ? lc_dsp::inputSample(in.right[f]) : 0.0f;
        // Recording comes before the read, so that the tap can reach the present frame. The right
        // tape is written even for a one-channel signal.
        s.left.buffer[s.loop.write] = now_left;
        s.right.buffer[s.loop.write] = now_right;
        s.loop.advance();
        float tap_left = lc_loop::readRing(s.left.buffer, length, read_position[f]);
        if (fade[f] >= 0.0f) tap_left = now_left + fade[f] * (tap_left - now_left);
        const float low_left = lc_dsp::svfTick(contact_filter, s.contact_left, tap_left).low;

        // The noise is added after the tape's gain, so the motor is still heard when a stopped
        // tape has faded out.
        const float noise = bound(motor[f], 0.0f, 1.0f) *
                            (whine[f] * (0.6f * motor_1[f] + 0.25f * motor_3[f]) * 0.02f + clunk[f]);
        const TapeLevel level = tapeLevel(speed_used[f], contact[f]);
        const float h = level.blend;
        const float x = bound(mix[f], 0.0f, 1.0f);
        out.left[f] = (1.0f - x) * now_left + x * (level.gain * (tap_left + h * (low_left - tap_left)) + noise);
        if (one) continue;
        float tap_right = lc_loop::readRing(s.right.buffer, length, read_position[f]);
        if (fade[f] >= 0.0f) tap_right = now_right + fade[f] * (tap_right - now_right);
        const float low_right = lc_dsp::svfTick(contact_filter, s.contact_right, tap_right).low;
        out.right[f] = (1.0f - x) * now_right + x * (level.gain * (tap_right + h * (low_right - tap_right)) + noise);
    }
    // The right filter was not run in a one-channel block; copying the left state lets it resume
    // without a jump when the channels differ again.
    if (one) s.contact_right = s.contact_left;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::TapeRewind, definition, init);
    registerNodeData<Data>(tables, NodeType::TapeRewind, data_fields);
}

}  // namespace graph::nodes::lowercase::tape_rewind
