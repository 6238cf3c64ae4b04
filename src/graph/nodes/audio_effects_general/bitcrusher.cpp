/*
 * Captures a frame every so often, rounds it to a coarse grid and repeats it until the next
 * capture, mixing the result with the input. init builds the ports, allocates Data, ties the three
 * controls to their modulation inputs and installs process, which then runs once per block. The
 * held samples and the hold counter stay in Data between blocks, so a hold can run across a block
 * border.
 */
#include "graph/nodes/audio_effects_general/bitcrusher.h"

#include <bit>
#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::bitcrusher {

namespace {

using effect_common::clampNumber;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 2.5f},
                    .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}};
}

// The order counts: the modulation inputs follow the audio input as bits 1, rate 2 and mix 3,
// matching the input constants that init binds.
constexpr ParamDef params[] = {knob("bits", "Bits", 0), knob("rate", "Rate", 2), knob("mix", "Mix", 4)};

// Only the three controls are listed; the held samples and the hold counter are running state.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, bits),
    NODE_PARAM(Data, rate),
    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Bitcrusher",
    .description = "Bit depth reduction and sample rate decimation for lo-fi glitch tones",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->bits, input_bits_mod);
    bindModInput((*data)->rate, input_rate_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Bitcrusher);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* params[] = {&data.bits, &data.rate, &data.mix};
    // Done ahead of the early return, so the controls are checked in silent blocks too.
    for (ModParam* param : params) param->check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        // The counter and the held samples are left as they are, so a hold resumes where it
        // stopped once the input is connected again.
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    for (ModParam* param : params) {
        if (param->modulated) storeRelaxed(param->display, param->at(0));
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // One-channel input and the same held values: both channels compute the same samples
    // (both held values are still taken, so they stay the same).
    const bool same_held = std::bit_cast<uint32_t>(data.held_left) == std::bit_cast<uint32_t>(data.held_right);
    pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in) && same_held);
    const AudioBuffer out = pool.audio(out_index);
    uint32_t counter = data.hold_counter;
    for (uint64_t f = 0; f < frames; ++f) {
        const float x_l = in.left[f];
        const float x_r = in.right[f];
        if (counter == 0) {
            // Bits and hold are bounded before they count, whatever a file held.
            const int bits = int(std::round(clampNumber(data.bits.at(f), 1.0f, 16.0f)));
            const float steps = std::ldexp(1.0f, bits - 1);  // 8 bits: steps of 1/128
            // At 8 bits an input of 0.3 becomes round(38.4) / 128 = 0.296875. At 1 bit there is a
            // single step of 1, so inputs within -1..1 can only give -1, 0 or 1.
            data.held_left = std::round(steps * x_l) / steps;
            data.held_right = std::round(steps * x_r) / steps;
        }
        const uint32_t hold = uint32_t(std::round(clampNumber(data.rate.at(f), 1.0f, 32.0f)));
        // A hold of 4 runs the counter 0, 1, 2, 3 and back to 0, where the next frame is captured;
        // a hold of 1 captures every frame. The length is read anew on each frame, so if it drops
        // from 20 to 4 while the counter is at 10, the hold ends at once.
        counter = counter + 1 < hold ? counter + 1 : 0;
        const float m = clampNumber(data.mix.at(f), 0.0f, 1.0f);
        out.left[f] = (1.0f - m) * x_l + m * data.held_left;
        out.right[f] = (1.0f - m) * x_r + m * data.held_right;
    }
    data.hold_counter = counter;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Bitcrusher, definition, init);
    registerNodeData<Data>(tables, NodeType::Bitcrusher, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::bitcrusher
