/*
 * Compresses a stereo signal with one gain shared by both channels. init builds the ports and the
 * state and installs process, which handles one block per call: it refreshes the parameters,
 * smooths each frame's power into a mean square, turns the excess over the threshold into a target
 * reduction in dB, smooths that, and applies it with the makeup gain to the wet part of the mix.
 * The mean square and the reduction carry over from block to block in Data, so the blocks of a
 * node must be processed in order. registerNodes enters the definition, init and the saved fields
 * in the tables.
 */
#include "graph/nodes/compression/glue_compressor.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::compression::glue_compressor {

namespace {

using effect_common::FrameParam;

constexpr PortDef ports[] = {
    inputPort("In", 2.0f, SignalKind::Audio),
    outputPort("Out", 2.0f, SignalKind::Audio),
};

constexpr Data defaults{};

// Range and default are taken from the ModParam in defaults, so a change in Data reaches the
// definition without a second edit.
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
            .rect = ParamRect{4, y, 3, 1}};
}

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return {.key = key, .kind = ParamDefKind::Knob, .placed = true, .label = label, .rect = ParamRect{x, 0, 2, 2.5f}};
}

// The default_index of the ratio is written out here and has to agree with the 1 in Data, which
// selects 4:1.
constexpr ParamDef params[] = {
    {.key = "ratio",
     .kind = ParamDefKind::Select,
     .payload = {.options = ratio_options, .default_index = 1},
     .placed = true,
     .rect = ParamRect{0, 2.5f, 4, 1}},
    field("attack", "Atk", 0.25f, defaults.attack, 4, 3),
    field("release", "Rel", 1.25f, defaults.release, 8, 2),
    knob("threshold", "Thresh", 0),
    knob("makeup", "Makeup", 2),
    field("mix", "Mix", 2.25f, defaults.mix, 8, 2),
};

// Only the six parameters are listed; the detector state and the cached coefficients are not part
// of the saved record.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, ratio),     NODE_PARAM(Data, attack), NODE_PARAM(Data, release),
    NODE_PARAM(Data, threshold), NODE_PARAM(Data, makeup), NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Glue",
    .description = "Bus compressor in the manner of a classic mixing console's, with RMS detection and a hard knee",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Compression,
    .ports = ports,
    .params = params,
    .width = 7,
    .height = 3.5f,
};

// Below these the detector and the reduction are 0: they would otherwise decay into
// subnormal numbers (slow) without changing any output.
constexpr float mean_square_flush = 1e-30f;
constexpr float reduction_flush_db = 1e-20f;

}  // namespace

// Clamping keeps the array access in bounds for any stored index: -1 gives 2.0 and 7 gives 10.0.
float ratioFor(int32_t index) { return ratio_values[std::clamp<int32_t>(index, 0, 2)]; }

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::GlueCompressor);
    return node;
}

void process(Node& node) {
    Data& d = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Done before the cable test, so the parameters stay up to date while the input is
    // unconnected.
    for (ModParam* p : {&d.attack, &d.release, &d.threshold, &d.makeup, &d.mix}) effect_common::refreshParam(node, *p);
    d.ratio.check(node);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // The early return leaves the mean square and the reduction untouched, so compression resumes
    // from them when a cable is connected again.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // The gain is the same on both channels: a one-channel input gives a one-channel output.
    const bool one = pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in));
    const AudioBuffer out = pool.audio(out_index);
    const float fs = sampleRate();
    const float c_rms = d.rms_coefficient.get(rms_seconds, fs);
    // Attack and release are read at frame 0 and hold for the whole block, while threshold, makeup
    // and mix are read per frame in the loop.
    const float ca = d.attack_coefficient.get(effect_common::paramAt(d.attack, 0), fs);
    const float cr = d.release_coefficient.get(effect_common::paramAt(d.release, 0), fs);
    // The share of the excess that is removed. At 4:1 it is 1 - 1/4 = 0.75, so a level 8 dB over
    // the threshold is reduced by 6 dB and ends 2 dB over.
    const float slope = 1.0f - 1.0f / ratioFor(d.ratio.block());
    const FrameParam threshold(d.threshold), makeup(d.makeup), mix(d.mix);

    float m = d.mean_square;
    float g = d.gain_reduction_db;
    for (uint64_t f = 0; f < frames; ++f) {
        const float l = in.left[f];
        const float r = in.right[f];
        // Averaging the power of both channels links them: 0.5 on both sides gives 0.25, but 0.5
        // on one side and silence on the other gives 0.125, about 3 dB less.
        m = effect_common::smoothToward(m, (l * l + r * r) / 2.0f, c_rms);
        // A NaN or Inf would stay in the detector for good and switch compression off.
        if (!std::isfinite(m)) m = 0.0f;
        const float over = effect_common::meanSquareToDb(m) - threshold.at(f);
        const float target = over > 0.0f ? slope * over : 0.0f;
        // g counts reduction as a positive number, so a target above it means more compression and
        // takes the attack rate.
        g = effect_common::smoothToward(g, target, target > g ? ca : cr);
        // With no makeup a reduction of 6 dB gives a factor of about 0.5; 6 dB of makeup would
        // bring it back to 1.
        const float a = std::pow(10.0f, (makeup.at(f) - g) / 20.0f);
        const float w = mix.at(f);
        // Makeup is part of a and so acts on the wet share only: a mix of 0 passes the input
        // unchanged.
        out.left[f] = (1.0f - w) * l + w * (l * a);
        if (!one) out.right[f] = (1.0f - w) * r + w * (r * a);
    }
    if (m < mean_square_flush) m = 0.0f;
    if (!(g >= reduction_flush_db)) g = 0.0f;  // NaN too: it would stay for good
    d.mean_square = m;
    d.gain_reduction_db = g;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::GlueCompressor, definition, init);
    registerNodeData<Data>(tables, NodeType::GlueCompressor, data_fields);
}

}  // namespace graph::nodes::compression::glue_compressor
