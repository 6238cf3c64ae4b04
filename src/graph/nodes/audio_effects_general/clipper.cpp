/*
 * Shapes a stereo signal block by block with one of two clipping curves and blends the result with
 * the dry input. init allocates Data in the arena and binds three modulation inputs. process
 * refreshes those parameters, settles whether the output has one channel or two, and then picks
 * the render instance for the current mode. No audio history is kept between frames, so an output
 * sample depends on the current input and parameters alone, and there is nothing to release
 * afterwards.
 */
#include "graph/nodes/audio_effects_general/clipper.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/waveshaper.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::clipper {

namespace {

using effect_common::clampNumber;

constexpr PortDef ports[] = {
    inputPort("In", 2.0f, SignalKind::Audio),
    outputPort("Out", 2.0f, SignalKind::Audio),
};

// Shared by the three knobs; the mode selector has none and so cannot be modulated.
constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 2.5f},
                    .mod_input = control_mod};
}

// The three knobs come in the order of modulation inputs 1 to 3.
constexpr ParamDef params[] = {
    knob("drive", "Drive", 0),
    knob("threshold", "Thresh", 2),
    knob("mix", "Mix", 4),
    {.key = "mode",
     .kind = ParamDefKind::Segmented,
     .payload = {.options = mode_options},
     .placed = true,
     .label = "Mode",
     .rect = ParamRect{0, 2.75f, 6, 1.5f}},
};

// The writer puts the mode before the mix.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, drive),
    NODE_PARAM(Data, threshold),
    JSON_FIELD(Data, mode),
    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Clipper",
    .description = "Soft and hard clipping with adjustable threshold",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 4,
};

// Hard mode cuts the driven sample at the threshold: x = 0.2 with drive 4 gives 0.8, which a
// threshold of 0.5 holds to 0.5. Soft mode feeds the same 0.8 to the curve and scales the outcome,
// so there the threshold also sets the level of quiet signals.
template <bool Hard>
inline float clip(float x, float drive, float threshold) {
    const float u = drive * x;
    if constexpr (Hard) return clampNumber(u, -threshold, threshold);
    else return threshold * waveshaper::softCurve(u);
}

// The mode is a template argument, so the choice is made once per block and not per sample.
template <bool Hard>
void render(Data& data, const AudioBuffer& in, const AudioBuffer& out, uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) {
        const float drive = data.drive.at(f);
        const float threshold = data.threshold.at(f);
        // Keeps both blend weights within 0 to 1, whatever the modulation gives.
        const float m = clampNumber(data.mix.at(f), 0.0f, 1.0f);
        out.left[f] = (1.0f - m) * in.left[f] + m * clip<Hard>(in.left[f], drive, threshold);
        // With a one-channel output both pointers name the same buffer, so the left pass has
        // already filled it.
        if (out.right != out.left) {
            out.right[f] = (1.0f - m) * in.right[f] + m * clip<Hard>(in.right[f], drive, threshold);
        }
    }
}

}  // namespace

// The one resource besides the ports is arena memory, so a failed allocation needs no clean-up and
// no deinit is set.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->drive, input_drive_mod);
    bindModInput((*data)->threshold, input_threshold_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Clipper);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* params[] = {&data.drive, &data.threshold, &data.mix};
    // This comes before the connection test, so the modulation state is refreshed even while the
    // input is unplugged.
    for (ModParam* param : params) param->check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // Returns before the display update, so the knobs keep their last shown values while nothing
    // is connected.
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    for (ModParam* param : params) {
        if (param->modulated) storeRelaxed(param->display, param->at(0));
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // The same rule on both channels: a one-channel input gives a one-channel output.
    pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in));
    // Fetched after the marking above, since render tells a one-channel output by comparing these
    // pointers.
    const AudioBuffer out = pool.audio(out_index);
    // Read once, so a mode change from the interface takes effect at the next block and never in
    // the middle of one.
    if (loadRelaxed(data.mode) == mode_hard) {
        render<true>(data, in, out, frames);
    } else {
        render<false>(data, in, out, frames);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Clipper, definition, init);
    // Data is the whole node state here, so its fields need no extra offset.
    registerNodeData<Data>(tables, NodeType::Clipper, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::clipper
