/*
 * Collects single signals into a list by storing their buffer numbers, so no samples are copied.
 * The shown channel count links the two threads: the main thread's refresh derives it from the
 * cables with channelsWanted and stores it in ChannelCounts, and process reads it to know how many
 * inputs to pack. mapResolvedType keeps the two sides in step, base kinds on the inputs and the
 * matching list kind on the output.
 */
#include "graph/nodes/lists/pack4.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::lists::pack4 {

namespace {

// A kind for which listForm gives nothing passes through unchanged, and baseOf treats baseForm the
// same way.
SignalKind listOf(SignalKind kind) { return listForm(kind).value_or(kind); }
SignalKind baseOf(SignalKind kind) { return baseForm(kind).value_or(kind); }

// The definition's ports serve only the port checks; init makes the 16 inputs.
constexpr PortDef ports[] = {
    inputPort("", 0.5f, SignalKind::Generic),
    outputPort("", 1.0f, SignalKind::Generic),
};

constexpr NodeDef definition{
    .name = "Pack",
    .description = "Packs multiple signals into a single list output",
    .flags = node_flags::List,
    .ports = ports,
    .width = 2,
    .height = 1,
};

}  // namespace

const json::FieldDesc channel_count_fields[2] = {
    JSON_FIELD(ChannelCounts, num_channels),
    JSON_FIELD(ChannelCounts, max_channels),
};

// Either form of a kind gives the same result, whichever cable brought it.
SignalKind mapResolvedType(bool is_output, uint8_t, SignalKind kind) { return is_output ? listOf(kind) : baseOf(kind); }

// The ports are made by hand because `ports` declares only one input. Each allocation is checked
// before the node takes any of them, so a failure returns only the error.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto inputs = allocatePorts(arena, channel_port_count);
    if (!inputs) return std::unexpected(inputs.error());
    auto outputs = allocatePorts(arena, 1);
    if (!outputs) return std::unexpected(outputs.error());
    // Any-ports that keep their kind once given one, whatever cables go later; the kind
    // passes through them like through generic ports, whichever cable comes first.
    for (Port& port : *inputs) {
        port.kind = kindByte(SignalKind::Generic);
        port.generic = Port::keeps_kind_port;
    }
    (*outputs)[0].kind = kindByte(SignalKind::Generic);
    (*outputs)[0].generic = Port::keeps_kind_port;
    (*outputs)[0].is_output = 1;
    auto counts = allocateState<ChannelCounts>(arena);
    if (!counts) return std::unexpected(counts.error());
    node.inputs = *inputs;
    node.outputs = *outputs;
    node.state = *counts;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Pack4);
    return node;
}

void process(Node& node) {
    const Port& out_port = node.outputs[0];
    // A generic output that has not yet taken a list kind has no list to write, so the block is
    // skipped.
    if (!isListKind(out_port.signalKind())) return;
    ListBuffer& out = node.pool->list(out_port.buffer_index);
    // Read once, so a refresh on the main thread cannot change the limit in the middle of the
    // loop.
    const uint32_t channels = std::min<uint32_t>(node.data<ChannelCounts>().shown(), channel_port_count);
    uint8_t count = 0;
    for (uint32_t j = 0; j < channels && j < node.inputs.size(); ++j) {
        const Port& in = node.inputs[j];
        if (in.connection_count == 0) continue;
        // `count` advances only for connected inputs, which closes the gaps: cables on inputs 0, 2
        // and 5 become elements 0, 1 and 2. With only 5 channels shown, input 5 is left out until
        // the count grows.
        out.setElement(count++, uint16_t(in.buffer_index));
    }
    out.element_count = count;
}

uint32_t channelsWanted(const Node& node) {
    int highest = -1;
    for (size_t j = 0; j < node.inputs.size() && j < channel_port_count; ++j) {
        if (node.inputs[j].connection_count > 0) highest = int(j);
    }
    // The highest connected input decides, not the number of cables, so gaps stay visible. Highest
    // index 4 gives 6 ports, the sixth one free; index 15 would give 17 and is held at 16.
    return highest < 0 ? 2 : std::min<uint32_t>(uint32_t(highest) + 2, channel_port_count);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Pack4, definition, init);
    // Pack needs its own rule because its output takes a different form of the kind than its
    // inputs.
    tables.resolved_type[toIndex(NodeType::Pack4)] = mapResolvedType;
    registerNodeData<ChannelCounts>(tables, NodeType::Pack4, channel_count_fields);
}

}  // namespace graph::nodes::lists::pack4
