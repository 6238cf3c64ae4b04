/*
 * Rectifies a signal block by block, or maps it from bipolar to unipolar. registerNodes() hands
 * the definition and init() to the node tables; init() builds the ports, allocates the Data that
 * holds the mode and sets process() as the node's block function. process() chooses the buffers by
 * the signal kind of the output and passes each channel to rectify(), where the sample arithmetic
 * is done.
 */
#include "graph/nodes/utilities/rectifier.h"

#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::utilities::rectifier {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.0f, SignalKind::Generic),
    outputPort("Out", 1.0f, SignalKind::Generic),
};

// The default index 0 is "Full" and agrees with the initial value of Data::mode; change the two
// together.
constexpr ParamDef params[] = {
    {.key = "mode",
     .kind = ParamDefKind::Select,
     .payload = {.options = mode_options, .default_index = 0},
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 0, 4, 1}},
};

constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(Data, mode, mode_options),
};

constexpr NodeDef definition{
    .name = "Rectifier",
    .description =
        "Full-wave / half-wave rectifier, or bipolar\xE2\x86\x92unipolar mapping, for audio and control signals",
    .flags = node_flags::Audio | node_flags::Control | node_flags::Utility,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 1,
};

// Works sample by sample with no state between blocks. An input of -0.5 gives 0.5 in Full, 0 in
// Half and (-0.5 + 1) * 0.5 = 0.25 in Uni.
void rectify(RectifierMode mode, const float* src, float* dst, uint64_t frames) {
    switch (mode) {
        case RectifierMode::Full:
            for (uint64_t f = 0; f < frames; ++f) dst[f] = std::fabs(src[f]);
            return;
        case RectifierMode::Half:
            for (uint64_t f = 0; f < frames; ++f) dst[f] = src[f] < 0.0f ? 0.0f : src[f];
            return;
        default:
            for (uint64_t f = 0; f < frames; ++f) dst[f] = (src[f] + 1.0f) * 0.5f;
            return;
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    // A failure in either allocation goes back to the caller as an error, before the node has its
    // process function or pool.
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::RectifierFW);
    return node;
}

void process(Node& node) {
    // The mode is read once per block, so both channels of a block follow the same rule even if
    // the selector changes meanwhile.
    const RectifierMode mode = loadRelaxed(node.data<Data>().mode);
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const Port& in = node.inputs[input_in];
    const Port& out = node.outputs[output_out];
    if (out.buffer_index == 0) return;  // not resolved to a kind yet
    // An unconnected input reads the silent buffer (index 0), so "Uni" gives 0.5.
    switch (out.signalKind()) {
        case SignalKind::Audio: {
            const AudioBuffer src = pool.audio(in.buffer_index);
            // One rule for both channels: a one-channel input (silence included) gives a
            // one-channel output.
            const bool one = pool.markOneChannel(out.buffer_index,
                                                 in.buffer_index == 0 || SignalDataPool::isOneChannel(src));
            const AudioBuffer dst = pool.audio(out.buffer_index);
            rectify(mode, src.left, dst.left, frames);
            // With a one-channel output only the left side is computed.
            if (!one) rectify(mode, src.right, dst.right, frames);
            return;
        }
        case SignalKind::Control:
            rectify(mode, pool.control(in.buffer_index), pool.control(out.buffer_index), frames);
            return;
        default: return;  // other kinds are refused when the cable is made
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::RectifierFW, definition, init);
    registerNodeData<Data>(tables, NodeType::RectifierFW, data_fields);
}

}  // namespace graph::nodes::utilities::rectifier
