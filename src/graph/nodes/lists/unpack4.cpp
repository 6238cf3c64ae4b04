/*
 * Copies the elements of a list out to single outputs, element i to output i. init builds the
 * ports and the ChannelCounts state by hand. process then copies segment by segment, so an element
 * whose buffer changes inside a block is followed, silences cabled outputs past the list's end,
 * and records how many outputs the canvas should show.
 */
#include "graph/nodes/lists/unpack4.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::lists::unpack4 {

namespace {

// The definition's ports serve only the port checks; init makes the 16 outputs.
constexpr PortDef ports[] = {
    inputPort("", 1.0f, SignalKind::Generic),
    outputPort("", 0.5f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Unpack",
    .description = "Unpacks a list into individual signal outputs",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 1,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto inputs = allocatePorts(arena, 1);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = allocatePorts(arena, channel_port_count);
    if (!outputs) return std::unexpected(outputs.error());
    // Any-ports that keep their kind once given one (see Pack).
    (*inputs)[0].kind = kindByte(SignalKind::Generic);
    (*inputs)[0].generic = Port::keeps_kind_port;
    for (Port& port : *outputs) {
        port.kind = kindByte(SignalKind::Generic);
        port.generic = Port::keeps_kind_port;
        port.is_output = 1;
    }
    auto counts = allocateState<ChannelCounts>(arena);
    if (!counts) return std::unexpected(counts.error());
    node.inputs = *inputs;
    node.outputs = *outputs;
    node.state = *counts;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Unpack4);
    return node;
}

void process(Node& node) {
    ChannelCounts& counts = node.data<ChannelCounts>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const Port& in = node.inputs[0];
    size_t count = 0;
    if (in.connection_count == 0) {
        // count stays 0 here, so the loop at the end silences every cabled output while the face
        // keeps two.
        counts.set(2);
    } else if (const auto base = baseForm(in.signalKind())) {
        const ListBuffer& list = pool.list(in.buffer_index);
        count = std::min<size_t>(list.elementCount(), node.outputs.size());
        // Only the shown number has a floor of two. A list of one element shows two outputs, but
        // output 0 alone is copied and the others are cleared if cabled.
        counts.set(uint32_t(std::clamp<size_t>(count, 2, channel_port_count)));
        for (size_t i = 0; i < count; ++i) {
            const Port& out = node.outputs[i];
            // copyFrames is given one kind for both source and destination, so the output has to
            // be of the list's element kind.
            if (out.connection_count == 0 || out.signalKind() != *base) continue;
            list.forEachSegment(uint32_t(frames), [&](const ListBuffer::Row& row, uint32_t first, uint32_t end) {
                copyFrames(pool, *base, row.elements[i], out.buffer_index, first, end);
            });
        }
    } else {
        // The list's kind has no base form, so both the outputs and the shown count are left as
        // they were.
        return;
    }
    // Outputs past the list's end carry silence rather than an old block.
    for (size_t i = count; i < node.outputs.size(); ++i) {
        if (node.outputs[i].connection_count > 0) clearSingle(node, i);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Unpack4, definition, init);
    // ChannelCounts belongs to pack4, and so does its field table: a change to the fields there
    // also changes what is saved for this node.
    registerNodeData<ChannelCounts>(tables, NodeType::Unpack4, pack4::channel_count_fields);
}

}  // namespace graph::nodes::lists::unpack4
