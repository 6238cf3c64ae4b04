/*
 * Distorts a signal in three steps: a pre-filter that tilts it towards the highs, a gain with a
 * cubic soft clip, and a blend with the dry input. The filter keeps one past input sample per
 * channel in Data, and process carries these from block to block. Drive, tone and mix are read per
 * frame, so the filter coefficient is worked out anew for each sample. When the input is
 * one-channel and both histories agree, just the left side is computed.
 */
#include "graph/nodes/audio_effects_general/sizzle.h"

#include <cmath>
#include <numbers>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::sizzle {

namespace {

using effect_common::clampNumber;

constexpr PortDef ports[] = {
    inputPort("In", 2.0f, SignalKind::Audio),
    outputPort("Out", 2.0f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// The range and default in the mix payload repeat those of Data::mix in the header (0 to 1, 0.5),
// so change them together.
constexpr ParamDef params[] = {
    {.key = "drive",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Drive",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "tone",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Tone",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "mix",
     .kind = ParamDefKind::FloatField,
     .payload = {.min = 0.0f, .max = 1.0f, .default_value = 0.5f, .decimals = 2},
     .placed = true,
     .label = "Mix",
     .rect = ParamRect{0, 2.5f, 4, 1},
     .mod_input = control_mod},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, drive),
    NODE_PARAM(Data, tone),
    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Sizzle",
    .description = "Bright harmonic distortion: a tone-tilted pre-filter into cubic soft-clip, blended back in. "
                   "Low tone = full-range grit, high tone = top-end fizz.",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 3.5f,
};

// A cubic soft clip that reaches exactly +-1 with zero slope at +-1.5.
inline float cubicClip(float p, float drive) {
    // Drive 0 to 1 means a gain of 1 to 10. The clamp is needed because the cubic turns back down
    // beyond 1.5 and would fold loud peaks over. Example: drive 0.5 and p = 0.1 give s = 0.55 and
    // a result of about 0.525.
    const float s = clampNumber((1.0f + 9.0f * drive) * p, -1.5f, 1.5f);
    return s - s * s * s / 6.75f;
}

}  // namespace

// The pre-filter keeps only the previous input, so it is the feed-forward half of the
// first-order RC high-pass: one zero at 1 - k. At tone 0 (k near 1) it is nearly flat;
// towards tone 1 the lows drop to k of the level and the top rises to 2 - k, the tilt
// that makes the clip bite on the highs.
float toneCoefficient(float tone, float rate) {
    // Squaring gives the low end of the knob finer steps: tone 0.15 is 420.5 Hz and 0.5 is 2650
    // Hz. It also keeps fc at 200 or more, so the division below never meets zero.
    const float fc = 200.0f + 9800.0f * tone * tone;
    const float rc = 1.0f / (2.0f * std::numbers::pi_v<float> * fc);
    // At 48,000 Hz, k is about 0.974 for tone 0 and 0.433 for tone 1, so the latter passes the
    // lows at 0.433 and the top at 1.567.
    return rc / (rc + 1.0f / rate);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->drive, input_drive_mod);
    bindModInput((*data)->tone, input_tone_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Sizzle);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* params[] = {&data.drive, &data.tone, &data.mix};
    for (ModParam* param : params) param->check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // Returning here leaves the stored past samples as they were; the next connected block filters
    // its first sample against them.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    for (ModParam* param : params) {
        if (param->modulated) storeRelaxed(param->display, param->at(0));
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // Both channels would compute the same samples: one is computed, the other state follows.
    const bool one = pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in) &&
                                                        block_math::sameBits(data.previous_left, data.previous_right));
    const AudioBuffer out = pool.audio(out_index);
    const float rate = sampleRate();
    // Local copies for the loop. They must be stored back after it, or the next block would start
    // from a stale sample.
    float previous_left = data.previous_left;
    float previous_right = data.previous_right;
    for (uint64_t f = 0; f < frames; ++f) {
        const float drive = data.drive.at(f);
        const float k = toneCoefficient(data.tone.at(f), rate);
        const float m = data.mix.at(f);  // used as it comes
        const float x_l = in.left[f];
        const float x_r = in.right[f];
        // The clip sees the filtered signal, but the dry part is the untouched input, so mix 0
        // returns the input itself.
        out.left[f] = (1.0f - m) * x_l + m * cubicClip(preFilter(x_l, previous_left, k), drive);
        if (!one) out.right[f] = (1.0f - m) * x_r + m * cubicClip(preFilter(x_r, previous_right, k), drive);
        // Updated after the outputs have used the old values, and with the input, not the filtered
        // result. The right history moves on in one-channel blocks too, so a later stereo block
        // starts from the correct sample.
        previous_left = x_l;
        previous_right = x_r;
    }
    data.previous_left = previous_left;
    data.previous_right = previous_right;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Sizzle, definition, init);
    registerNodeData<Data>(tables, NodeType::Sizzle, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::sizzle
