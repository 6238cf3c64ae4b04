/*
 * Describes the Pan node to the tables, builds its instances and mixes its audio. The ports and
 * params arrays serve twice: the definition shows them to the registry, and init makes the real
 * ports from them. init then ties the pan parameter to its modulation input and installs process
 * as the callback. In each block process calls check first, then runs a loop with fixed gains or
 * one that reads the pan per sample.
 */
#include "graph/nodes/audio_effects_general/panner.h"

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::audio_effects_general::panner {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    {.key = "pan",
     .kind = ParamDefKind::Knob,
     .payload = {.centered = true},
     .placed = true,
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, pan),
};

constexpr NodeDef definition{
    .name = "Pan",
    .description = "Stereo panner with modulatable pan position",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Stereo,
    .ports = ports,
    .params = params,
    .width = 2,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    // A failure here or in allocateState returns its error before the node is filled in, so the
    // caller gets no half-built node.
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->pan, input_pan_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Panner);
    return node;
}

// Linear law on the mono sum: each side gets (1 -/+ p) / 2 of it, so the centre carries
// half the sum on both sides and a hard pan carries the whole sum on one.
void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    data.pan.check(node);

    const AudioBuffer src = pool.audio(node.inputs[input_in].buffer_index);  // index 0 reads as silence
    const AudioBuffer dst = pool.audio(node.outputs[0].buffer_index);
    if (!data.pan.modulated) {
        // Loaded once, so the whole block uses one pan value and a knob move during it is heard
        // from the next block.
        const float p = loadRelaxed(data.pan.value);
        // The two gains add up to 1: p = 0.5 gives 0.25 on the left and 0.75 on the right.
        const float left_gain = (1.0f - p) / 2.0f;
        const float right_gain = (1.0f + p) / 2.0f;
        for (uint64_t f = 0; f < n; ++f) {
            // Both input samples are read before either output is written, so the sum stays right
            // even if the buffers are shared.
            const float s = src.left[f] + src.right[f];
            dst.left[f] = left_gain * s;
            dst.right[f] = right_gain * s;
        }
        return;
    }
    // The display gets the first sample of the block, one store per block instead of one per
    // frame.
    storeRelaxed(data.pan.display, data.pan.at(0));
    for (uint64_t f = 0; f < n; ++f) {
        const float p = data.pan.at(f);
        const float s = src.left[f] + src.right[f];
        dst.left[f] = (1.0f - p) / 2.0f * s;
        dst.right[f] = (1.0f + p) / 2.0f * s;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Panner, definition, init);
    registerNodeData<Data>(tables, NodeType::Panner, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::panner
