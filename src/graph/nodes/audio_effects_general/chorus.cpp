/*
 * Builds, runs and releases a stereo modulated-delay node. init takes two line buffers from the
 * pool and ties them to an arena-allocated State, which process and deinit later reach through the
 * node. For each frame process turns the parameters into samples and radians, then passes the left
 * and right channels in turn to chorusFrame, which reads the line, steps the voice phases and
 * writes the line. Phases and line contents stay in State between blocks, so a block continues
 * from where the last one ended. deinit hands the lines back to the pool that init recorded in the
 * node.
 */
#include "graph/nodes/audio_effects_general/chorus.h"

#include <cmath>
#include <cstddef>
#include <numbers>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::chorus {

namespace {

using effect_common::paramAt;
using delay_lines::Line;

// The canvas set-up picks these by position, input at 0 and output at 1, so their order must hold.
constexpr PortDef ports[] = {
    inputPort("In", 2, SignalKind::Audio),
    outputPort("Out", 2, SignalKind::Audio),
};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 2.5f},
                    .mod_input = ModInputDef{}};
}

// Fields sit in a second row below the knobs at y 2.5 and are four units wide, so two of them fill
// the node's width of 8.
constexpr ParamDef field(std::string_view key, std::string_view label, float x, ParamPayload payload) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::FloatField,
                    .payload = payload,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 2.5f, 4, 1},
                    .mod_input = ModInputDef{}};
}

// In modulation input order.
constexpr ParamDef params[] = {
    knob("rate", "Rate", 0),
    knob("depth", "Depth", 2),
    knob("mix", "Mix", 4),
    knob("stereo_width", "Width", 6),
    field("delay", "Delay", 0, {.min = 1, .max = 30, .default_value = 8, .drag_scale = 12, .skew = 1, .decimals = 1}),
    field("feedback", "Fdbk", 4,
          {.min = 0, .max = 0.8f, .default_value = 0.3f, .drag_scale = 8, .skew = 1, .decimals = 2}),
};

// These offsets are relative to Data, not to State; registerNodes supplies the distance between
// the two.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, rate),     NODE_PARAM(Data, depth), NODE_PARAM(Data, delay),
    NODE_PARAM(Data, feedback), NODE_PARAM(Data, mix),   NODE_PARAM(Data, stereo_width),
};

constexpr NodeDef definition{
    .name = "Chorus",
    .description = "Multi-voice stereo chorus effect",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Delay | node_flags::Modulation,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 3.5f,
};

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;

// One channel for one frame. `shift` is added to every sine's argument (the right
// channel's width).
inline float chorusFrame(Channel& ch, float x, float base, float depth, float feedback, float mix, float increment,
                         float shift) {
    // Starting the sum at x is what makes the divisor three with two voices.
    float wet = x;  // the dry sample counts as a third voice
    for (Voice& v : ch.voices) {
        // The sine takes the phase before it steps.
        const float s = std::sin(shift + v.phase + v.offset * two_pi);
        // Left and right voices step by the same increment from the same starting phases, so the
        // channels differ in modulation just by `shift`.
        v.phase += increment;
        // One subtraction is enough because a step is far below a full turn: 0.3 Hz at 48,000 Hz
        // adds about 0.00004 radians.
        if (v.phase > two_pi) v.phase -= two_pi;
        // The delay swings around the base in proportion to it. With a base of 384 samples and
        // depth 0.5, the tap moves between 288 and 480; at depth 1 it stays between half and one
        // and a half times the base.
        wet += delay_lines::readLine(ch.line, base + base * (depth * s * 0.5f));
    }
    wet /= 3.0f;
    // The write needs this frame's finished average, so it follows both reads. The taps make up
    // two thirds of that average, so at the 0.8 feedback limit about 0.53 of the delayed signal
    // goes round again.
    delay_lines::writeLine(ch.line, x + feedback * wet);
    return (1.0f - mix) * x + mix * wet;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    Line left, right;
    // The lines are taken before the state, so a failure here has nothing to give back.
    if (auto taken = delay_lines::takeLines(pool, line_length, left, right); !taken) {
        return std::unexpected(taken.error());
    }
    auto state = allocateState<State>(arena);
    if (!state) {
        // The node is never returned on this path, so deinit will not run for it and the lines
        // must go back here.
        delay_lines::freeLines(pool, left, right);
        return std::unexpected(state.error());
    }
    State& s = **state;
    s.left.line = left;
    s.right.line = right;
    Data& d = s.data;
    // The input numbers follow the order of `params`, not the field order in Data: mix is 3 while
    // delay is 5.
    bindModInput(d.rate, input_rate_mod);
    bindModInput(d.depth, input_depth_mod);
    bindModInput(d.mix, input_mix_mod);
    bindModInput(d.stereo_width, input_width_mod);
    bindModInput(d.delay, input_delay_mod);
    bindModInput(d.feedback, input_feedback_mod);
    node.state = *state;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Chorus);
    return node;
}

// Returns the pool buffers alone; the State itself came from the arena and is not released here.
void deinit(Node& node) {
    State& state = node.data<State>();
    delay_lines::freeLines(*node.pool, state.left.line, state.right.line);
}

void process(Node& node) {
    State& state = node.data<State>();
    Data& d = state.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // check runs before `modulated` is read. A modulated control shows the value of the block's
    // first frame.
    for (ModParam* p : {&d.rate, &d.depth, &d.mix, &d.stereo_width, &d.delay, &d.feedback}) {
        p->check(node);
        if (p->modulated) storeRelaxed(p->display, p->at(0));
    }
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // On this path the phases and lines are left untouched, so the voices later resume from their
    // old positions.
    if (!effect_common::isConnected(node, input_in) || !state.left.line.buffer || !state.right.line.buffer) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();
    constexpr float pi = std::numbers::pi_v<float>;
    for (uint64_t f = 0; f < frames; ++f) {
        // Milliseconds to samples: 8 ms at 48,000 Hz gives 384.
        const float base = paramAt(d.delay, f) * 0.001f * fs;  // samples
        const float increment = paramAt(d.rate, f) / fs * two_pi;
        const float depth = paramAt(d.depth, f);
        const float feedback = paramAt(d.feedback, f);
        const float mix = paramAt(d.mix, f);
        // Width 0 gives both channels the same modulation, and width 1 sets the right one half a
        // cycle ahead.
        const float shift = paramAt(d.stereo_width, f) * pi;
        // The input goes through finiteOr0 because whatever enters the line is fed back and would
        // linger there.
        out.left[f] = chorusFrame(state.left, delay_lines::finiteOr0(in.left[f]), base, depth, feedback, mix,
                                  increment, 0.0f);
        out.right[f] = chorusFrame(state.right, delay_lines::finiteOr0(in.right[f]), base, depth, feedback, mix,
                                   increment, shift);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Chorus, definition, init);
    // Data sits inside State, after the channels, so the saved fields need its offset to be found
    // from the state pointer.
    registerNodeData<Data>(tables, NodeType::Chorus, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::audio_effects_general::chorus
