/*
 * Holds peaks down with one gain shared by both channels, working on linear amplitudes. init binds
 * the four parameters to consecutive modulation inputs and installs process, which derives the
 * smoothing coefficients for the block and then, frame by frame, runs followPeak per channel,
 * takes the larger envelope, computes the gain that would bring it to the threshold and lets the
 * actual gain follow. Envelopes and gain persist in Data between calls, so a block continues where
 * the previous one ended. registerNodes enters the type and its saved fields in the tables.
 */
#include "graph/nodes/compression/limiter.h"

#include <algorithm>
#include <cmath>

#include "graph/core/block_math.h"
#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::compression::limiter {

namespace {

using effect_common::FrameParam;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
constexpr Data defaults{};

// Limits and default come from the ModParam in defaults, so Data stays their single source; every
// field made here also gets a Control modulation input.
constexpr ParamDef field(std::string_view key, std::string_view label, float y, ModParam p, float span,
                         uint8_t decimals) {
    return {.key = key,
            .kind = ParamDefKind::FloatField,
            .payload = {.min = p.min,
                        .max = p.max,
                        .default_value = p.default_value,
                        .drag_scale = span,
                        .skew = 1.0f,
                        .decimals = decimals},
            .placed = true,
            .label = label,
            .rect = ParamRect{2, y, 3.5f, 1},
            .mod_input = control_mod};
}

// init numbers the modulation inputs in this same order, so a reordering has to be made in both
// places.
constexpr ParamDef params[] = {
    {.key = "threshold",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Thresh",
     .rect = ParamRect{0, 0, 2, 3},
     .mod_input = control_mod},
    field("attack", "Atk", 0, defaults.attack, 4, 3),
    field("release", "Rel", 1, defaults.release, 8, 2),
    field("makeup_gain", "Gain", 2, defaults.makeup_gain, 8, 2),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, threshold),
    NODE_PARAM(Data, attack),
    NODE_PARAM(Data, release),
    NODE_PARAM(Data, makeup_gain),
};

constexpr NodeDef definition{
    .name = "Limiter",
    .description = "Zero-latency stereo limiter",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Compression,
    .ports = ports,
    .params = params,
    .width = 5.5f,
    .height = 3,
};

// Envelopes this small are 0: in silence they would otherwise decay into subnormal
// numbers (slow) without changing any output, the threshold being at least 0.05.
constexpr float envelope_flush = 1e-30f;

// One channel's peak envelope, reset when a NaN or Inf reached it (it would otherwise
// stay there and hold the gain at 0 or NaN for good).
inline float followPeak(float e, float x, float ca, float cr) {
    // The envelope follows the absolute value, so positive and negative peaks count alike; it
    // rises at the attack rate and falls at the release rate.
    const float p = std::abs(x);
    e = effect_common::smoothToward(e, p, p > e ? ca : cr);
    return std::isfinite(e) ? e : 0.0f;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    Data& d = **data;
    uint8_t input = input_first_mod;
    // The post-increment hands out inputs 1 to 4: threshold, attack, release, makeup_gain. The GUI
    // rows use the same numbering.
    for (ModParam* p : {&d.threshold, &d.attack, &d.release, &d.makeup_gain}) bindModInput(*p, input++);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Limiter);
    return node;
}

void process(Node& node) {
    Data& d = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    for (ModParam* p : {&d.threshold, &d.attack, &d.release, &d.makeup_gain}) effect_common::refreshParam(node, *p);
    const float fs = sampleRate();
    // Both times are sampled at frame 0, so modulation of attack or release takes effect in steps
    // of one block.
    d.attack_coefficient = effect_common::onePoleCoefficient(effect_common::paramAt(d.attack, 0), fs);
    d.release_coefficient = effect_common::onePoleCoefficient(effect_common::paramAt(d.release, 0), fs);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // Without a cable the envelopes and the gain stay frozen at their last values.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // The gain is the same on both channels: a one-channel input gives a one-channel output.
    const bool one = pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in));
    const AudioBuffer out = pool.audio(out_index);
    const float ca = d.attack_coefficient;
    const float cr = d.release_coefficient;
    const FrameParam threshold(d.threshold), makeup(d.makeup_gain);

    // The right envelope would follow the same samples as the left: it is copied.
    const bool one_envelope = one && block_math::sameBits(d.envelope_left, d.envelope_right);
    // Copying is allowed only once the stored envelopes are bit-identical. After a stereo passage
    // they can differ even though the input is now one-channel, and each then has to run on by
    // itself, or the right one would jump.
    float el = d.envelope_left, er = d.envelope_right, g = d.gain;
    for (uint64_t f = 0; f < frames; ++f) {
        el = followPeak(el, in.left[f], ca, cr);
        er = one_envelope ? el : followPeak(er, in.right[f], ca, cr);
        const float peak = std::max(el, er);
        const float t = threshold.at(f);
        // A peak of 1.8 at a threshold of 0.9 gives 0.5. The comparison also guards the division:
        // with a threshold of zero or more, peak is above zero whenever it divides.
        const float target = peak > t ? t / peak : 1.0f;
        // A falling gain means more limiting and so takes the attack rate. This is a second
        // smoothing after the envelopes, with the same two coefficients.
        g = effect_common::smoothToward(g, target, target < g ? ca : cr);
        // Makeup comes after the limiting and does not feed back into it: a settled peak leaves at
        // threshold x makeup, for example 0.9 x 2 = 1.8.
        const float k = makeup.at(f) * g;
        out.left[f] = k * in.left[f];
        if (!one) out.right[f] = k * in.right[f];
    }
    // followPeak has already removed NaN and Inf from both envelopes, so a lower bound is enough
    // here, unlike for the gain.
    d.envelope_left = el < envelope_flush ? 0.0f : el;
    d.envelope_right = er < envelope_flush ? 0.0f : er;
    d.gain = std::isfinite(g) ? g : 1.0f;  // a NaN from a parameter would stay for good
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Limiter, definition, init);
    registerNodeData<Data>(tables, NodeType::Limiter, data_fields);
}

}  // namespace graph::nodes::compression::limiter
