/*
 * Folds each sample of the input with a triangle shape and blends the result with the dry signal.
 * process reads the four settings frame by frame and hands them to fold, which turns them into one
 * argument for the shared triangleFold. No sample depends on an earlier one, so Data holds
 * settings and no signal memory, and the node needs neither a reset nor a deinit.
 */
#include "graph/nodes/audio_effects_general/wavefolder.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/waveshaper.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::wavefolder {

namespace {

using effect_common::clampNumber;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

// The ranges and defaults given here repeat those in Data and have to change together with them.
constexpr ParamDef field(std::string_view key, std::string_view label, float y, float min, float max, float def) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::FloatField,
                    .payload = {.min = min, .max = max, .default_value = def, .decimals = 2},
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{2.5f, y, 3.5f, 1},
                    .mod_input = control_mod};
}

// The order follows input_drive_mod to input_mix_mod (1 to 4), after the audio input at 0.
constexpr ParamDef params[] = {
    {.key = "drive",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Drive",
     .rect = ParamRect{0, 0, 2, 3},
     .mod_input = control_mod},
    field("bias", "Bias", 0, -1.0f, 1.0f, 0.0f),
    field("symmetry", "Sym", 1, 0.0f, 1.0f, 0.5f),
    field("mix", "Mix", 2, 0.0f, 1.0f, 1.0f),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, drive),
    NODE_PARAM(Data, bias),
    NODE_PARAM(Data, symmetry),
    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Wavefolder",
    .description = "Triangle-wave folder with drive, bias, and symmetry",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 3,
};

// With the defaults the argument is x + 1, the offset at which triangleFold returns x for inputs
// in -1..1. Bias is added before the drive and so is scaled by it: 0.5 at drive 4 moves the
// argument by 2. Symmetry moves it by -1 to 1 whatever the drive, and 0.5 moves it by nothing.
inline float fold(float x, float drive, float bias, float symmetry) {
    return waveshaper::triangleFold(2.0f * (symmetry - 0.5f) + drive * (x + bias) + 1.0f);
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->drive, input_drive_mod);
    bindModInput((*data)->bias, input_bias_mod);
    bindModInput((*data)->symmetry, input_symmetry_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Wavefolder);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* params[] = {&data.drive, &data.bias, &data.symmetry, &data.mix};
    // Run before the connection test, so the params are checked in silent blocks too.
    for (ModParam* param : params) param->check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    // The widgets get the value at frame 0 of the block, and only for params under modulation.
    for (ModParam* param : params) {
        if (param->modulated) storeRelaxed(param->display, param->at(0));
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // The same rule on both channels: a one-channel input gives a one-channel output.
    pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in));
    // Fetched after the marking, because the loop tells a one-channel output by its right pointer
    // being equal to its left.
    const AudioBuffer out = pool.audio(out_index);
    for (uint64_t f = 0; f < frames; ++f) {
        const float drive = data.drive.at(f);
        const float bias = data.bias.at(f);
        const float symmetry = data.symmetry.at(f);
        // Only the mix is clamped, which keeps the two blend weights within 0..1 and their sum at
        // 1; drive, bias and symmetry go to fold as they come.
        const float m = clampNumber(data.mix.at(f), 0.0f, 1.0f);
        out.left[f] = (1.0f - m) * in.left[f] + m * fold(in.left[f], drive, bias, symmetry);
        // When both pointers are the same, the left result already serves both channels and a
        // second pass would be wasted work.
        if (out.right != out.left) {
            out.right[f] = (1.0f - m) * in.right[f] + m * fold(in.right[f], drive, bias, symmetry);
        }
    }
}

// Both calls have to name the same NodeType, so that the saved fields belong to the node that init
// builds.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Wavefolder, definition, init);
    registerNodeData<Data>(tables, NodeType::Wavefolder, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::wavefolder
