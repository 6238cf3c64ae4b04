/*
 * Delays each channel by a sine-swept time and mixes the delayed tap with the dry signal. Once per
 * block, process refreshes the parameters; then for each frame it advances one LFO phase, works
 * out a delay for each side and hands it to flangerFrame, which stores the new sample in that
 * channel's ring and reads the tap. The tap goes to the output and, through last_tap, into the
 * next frame's line input. Phase, rings and last taps stay in State from block to block, so blocks
 * join without a jump.
 */
#include "graph/nodes/audio_effects_general/flanger.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::flanger {

namespace {

using effect_common::paramAt;

// setupGUI takes these by index, so the input stays first and the output second.
constexpr PortDef ports[] = {
    inputPort("In", 3.5f, SignalKind::Audio),
    outputPort("Out", 3.5f, SignalKind::Audio),
};

// Gives each knob a modulation input. The type selector in the table below is written without one,
// so it takes no input number.
constexpr ParamDef knob(std::string_view key, std::string_view label, float x, float y) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, y, 2, 2.5f},
                    .mod_input = ModInputDef{}};
}

// In modulation input order, then the type.
constexpr ParamDef params[] = {
    knob("rate", "Rate", 0, 0),
    knob("depth", "Depth", 2, 0),
    knob("feedback", "Fdbk", 4, 0),
    knob("delay_offset", "Offset", 0, 2.5f),
    knob("stereo_width", "Width", 2, 2.5f),
    knob("mix", "Mix", 4, 2.5f),
    {.key = "flanger_type",
     .kind = ParamDefKind::Select,
     .payload = {.options = type_options},
     .placed = true,
     .rect = ParamRect{0, 5, 6, 1}},
};

// Names are relative to Data, not State; registerNodes supplies the distance between the two. The
// type goes by type_tags ("Through_Zero"), which are separate from the options on screen
// ("Through-Zero").
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, rate),         NODE_PARAM(Data, depth), NODE_PARAM(Data, feedback),
    NODE_PARAM(Data, delay_offset), NODE_PARAM(Data, stereo_width), NODE_PARAM(Data, mix),
    JSON_ENUM(Data, flanger_type, type_tags),
};

// The size follows from the parameter rectangles: three knobs of 2 across make 6, and two knob
// rows of 2.5 plus the selector of 1 make 6 down. setupGUI states the same numbers.
constexpr NodeDef definition{
    .name = "Flanger",
    .description = "Classic stereo flanger effect with LFO modulation and feedback",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Delay | node_flags::Modulation,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 6,
};

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
// The furthest frame back that the ring still holds, 3840.
constexpr float longest = float(line_length - 1);

// One channel for one frame: the line input is stored first, so a delay under one
// frame reads between it and the previous frame's value. A line input that is not
// finite empties the channel.
inline float flangerFrame(Line& line, float& last_tap, float x, float delay, float feedback) {
    // The feedback comes from the previous frame's tap, because this frame's tap can't be read
    // until the input is stored.
    float input = x + feedback * last_tap;
    if (!std::isfinite(input)) {
        // One NaN or infinity would otherwise circulate through the feedback for good. The stored
        // samples and last_tap are both cleared, since either could bring it back.
        std::memset(line.samples, 0, sizeof(line.samples));
        last_tap = 0.0f;
        input = 0.0f;
    }
    const uint64_t p = line.write_position;
    line.samples[p] = input;
    // Written so that a NaN delay fails the comparison and becomes the longest delay. A negative
    // delay isn't caught here; the caller must not pass one.
    const float d = delay < longest ? delay : longest;
    const float whole = std::floor(d);
    const uint64_t k0 = uint64_t(whole);
    // For a delay of 48.25, k0 is 48, k1 is 49 and frac is 0.25. At the longest delay k1 is held
    // at 3840, the same sample as k0, as one step more would wrap round to the newest sample.
    const uint64_t k1 = std::min(k0 + 1, line_length - 1);
    const float frac = d - whole;
    // The length is not a power of two, so the wrap is a comparison and not a mask: with p = 10
    // and k0 = 48 the read is at 10 + 3841 - 48 = 3803. The test comes before the subtraction
    // because the positions are unsigned.
    const float a = line.samples[p >= k0 ? p - k0 : p + line_length - k0];
    const float b = line.samples[p >= k1 ? p - k1 : p + line_length - k1];
    const float tap = a + frac * (b - a);
    line.write_position = p + 1 == line_length ? 0 : p + 1;
    last_tap = tap;
    return tap;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    // Bound here as well as by the set-up, so a patch plays the same without a window.
    Data& d = (*state)->data;
    bindModInput(d.rate, input_rate_mod);
    bindModInput(d.depth, input_depth_mod);
    bindModInput(d.feedback, input_feedback_mod);
    bindModInput(d.delay_offset, input_offset_mod);
    bindModInput(d.stereo_width, input_width_mod);
    bindModInput(d.mix, input_mix_mod);
    // Both lines lie inside the state, so the node takes no pool buffers and sets no deinit.
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Flanger);
    return node;
}

void process(Node& node) {
    State& state = node.data<State>();
    Data& d = state.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    for (ModParam* p : {&d.rate, &d.depth, &d.feedback, &d.delay_offset, &d.stereo_width, &d.mix}) {
        // Runs before any paramAt call of the block, as the choice between the set value and the
        // modulation is made from what it finds.
        p->check(node);
        if (p->modulated) storeRelaxed(p->display, p->at(0));
    }
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // The phase, lines and last taps are left as they are, so a reconnected input carries on from
    // them.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();
    // A saved type outside the list plays as Classic.
    const FlangerType stored_type = loadRelaxed(d.flanger_type);
    const FlangerType type = stored_type <= FlangerType::Through_Zero ? stored_type : FlangerType::Classic;
    // A width of 1 puts the right channel half a cycle behind the left channel's reading point;
    // the default 0.7 gives an offset of 0.35 cycles.
    const float half_width = paramAt(d.stereo_width, 0) / 2.0f;  // once per block
    float phase = state.lfo_phase;
    for (uint64_t f = 0; f < frames; ++f) {
        const float rate = paramAt(d.rate, f);
        const float depth = paramAt(d.depth, f);
        const float feedback = paramAt(d.feedback, f);
        const float offset = paramAt(d.delay_offset, f);
        const float mix = paramAt(d.mix, f);
        // With the default offset of 1 ms at 48000 Hz, base is 48 frames and the sweep is the
        // smaller of 45.6 and 912, so 45.6.
        const float base = offset * 0.001f * fs;
        // The sweep stays below the base delay and never takes the delay past 20 ms.
        const float sweep = std::min(0.95f * base, (20.0f - offset) * 0.001f * fs);
        phase += rate / fs;
        // One subtraction is enough while the rate is below the sample rate.
        if (phase >= 1.0f) phase -= 1.0f;
        const float right_phase = phase + half_width;
        const float phases[2] = {phase, right_phase - std::floor(right_phase)};
        // Only the feedback changes sign; the wet share in the mix keeps its own.
        const float c = type == FlangerType::Negative ? -feedback : feedback;
        for (int ch = 0; ch < 2; ++ch) {
            const float s = std::sin(two_pi * phases[ch]);
            // With base 48, sweep 45.6 and depth 0.7, Through-Zero swings from 16.08 to 79.92
            // frames. The other types only add to the base, from 48 to 79.92.
            float delay = type == FlangerType::Through_Zero ? base + sweep * depth * s
                                                            : base + sweep * depth * (0.5f * s + 0.5f);
            // Below zero (Through-Zero beyond its depth): the mirrored delay, without feedback.
            const bool below_zero = delay < 0.0f;
            // flangerFrame converts the delay to an unsigned offset, so it has to be brought above
            // zero first.
            if (below_zero) delay = 2.0f * base - delay;
            const float x = delay_lines::finiteOr0(ch == 0 ? in.left[f] : in.right[f]);
            const float tap =
                flangerFrame(ch == 0 ? state.left : state.right, state.last_tap[ch], x, delay, below_zero ? 0.0f : c);
            (ch == 0 ? out.left : out.right)[f] = (1.0f - mix) * x + mix * tap;
        }
    }
    state.lfo_phase = phase;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Flanger, definition, init);
    // The node's state is a State, so the offset leads from its start to the Data that the fields
    // describe.
    registerNodeData<Data>(tables, NodeType::Flanger, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::audio_effects_general::flanger
