/*
 * Multiplies two audio inputs sample by sample and blends the product with the carrier. init
 * builds the ports from the same arrays that the definition shows, then binds mix and bias to
 * their modulation inputs. process refreshes both parameters, writes silence unless both signals
 * are connected, and otherwise settles whether the output needs one channel or two before its
 * loop. No state passes from one block to the next besides the parameters.
 */
#include "graph/nodes/audio_effects_general/ring_modulator.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::ring_modulator {

namespace {

constexpr PortDef ports[] = {
    inputPort("Carrier", 1.0f, SignalKind::Audio),
    inputPort("Mod", 2.5f, SignalKind::Audio),
    outputPort("Out", 2.0f, SignalKind::Audio),
};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 2.5f},
                    .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}};
}

// Mix stands before bias, as input_mix_mod (2) does before input_bias_mod (3), after the two audio
// inputs; keep this order and those numbers in step.
constexpr ParamDef params[] = {knob("mix", "Mix", 0), knob("bias", "Bias", 2)};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, mix),
    NODE_PARAM(Data, bias),
};

constexpr NodeDef definition{
    .name = "Ring Modulator",
    .description = "Ring modulator \xE2\x80\x94 multiplies two audio signals",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 3,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->mix, input_mix_mod);
    bindModInput((*data)->bias, input_bias_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::RingModulator);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // Both checks come before the early return and before modulated or at() is read.
    data.mix.check(node);
    data.bias.check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // Without both signals there is nothing to multiply: silence, not the dry carrier.
    if (!effect_common::isConnected(node, input_carrier) || !effect_common::isConnected(node, input_modulator)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    // Shows the value at the block's first frame, and only for a parameter under modulation; a
    // block without both signals leaves the display alone.
    if (data.mix.modulated) storeRelaxed(data.mix.display, data.mix.at(0));
    if (data.bias.modulated) storeRelaxed(data.bias.display, data.bias.at(0));
    const AudioBuffer carrier = pool.audio(node.inputs[input_carrier].buffer_index);
    const AudioBuffer modulator = pool.audio(node.inputs[input_modulator].buffer_index);
    // The same rule on both channels: two one-channel inputs give a one-channel output.
    const bool one = pool.markOneChannel(
        out_index, SignalDataPool::isOneChannel(carrier) && SignalDataPool::isOneChannel(modulator));
    const AudioBuffer out = pool.audio(out_index);
    for (uint64_t f = 0; f < frames; ++f) {
        const float m = data.mix.at(f);  // used as it comes
        const float b = data.bias.at(f);
        const float c_l = carrier.left[f];
        const float c_r = carrier.right[f];
        // With c = 0.8, modulator 0.5, m = 0.5 and b = 0 this is 0.4 + 0.2 = 0.6. At m = 1 a bias
        // of 0 gives the bare product, while a bias of 1 adds the full carrier to it.
        out.left[f] = (1.0f - m) * c_l + m * c_l * (b + modulator.left[f]);
        // In a one-channel block the right side is left unwritten, since the output has been
        // marked as such above; the mark and this test must use the same flag.
        if (!one) out.right[f] = (1.0f - m) * c_r + m * c_r * (b + modulator.right[f]);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::RingModulator, definition, init);
    registerNodeData<Data>(tables, NodeType::RingModulator, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::ring_modulator
