/*
 * Builds a list in which one element refers to the input's buffer and the others to buffer 0,
 * moving that element on at each rising clock edge. The signal itself is not copied; the list
 * holds buffer indices. The position and last clock level persist in the node's data, so the
 * rotation continues across blocks.
 */
#include "graph/nodes/lists/distribute.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::distribute {

namespace {

SignalKind listOf(SignalKind kind) { return listForm(kind).value_or(kind); }
SignalKind baseOf(SignalKind kind) { return baseForm(kind).value_or(kind); }

constexpr PortDef ports[] = {
    inputPort("", 1.25f, SignalKind::Generic, 6, true, true),
    inputPort("clk", 2.25f, SignalKind::Gate),
    outputPort("", 1.75f, SignalKind::Generic),
};

constexpr ParamDef params[] = {
    {.key = "num_channels",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(DistributeData, num_channels),
};

constexpr NodeDef definition{
    .name = "Distribute",
    .description = "Routes a signal to one channel of a list, advancing on clock",
    .flags = node_flags::List,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

}  // namespace

// The input takes the single form of a kind and the output its list form; a kind without the form
// asked for is left unchanged.
SignalKind mapResolvedType(bool is_output, uint8_t, SignalKind kind) {
    return is_output ? listOf(kind) : baseOf(kind);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<DistributeData>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->num_channels, input_channels_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ListDistribute);
    return node;
}

void process(Node& node) {
    DistributeData& data = node.data<DistributeData>();
    data.num_channels.check(node);
    const int32_t wanted = data.num_channels.block();
    ListBuffer* out = outputList(node, 0);
    if (!out) return;
    // A stored count outside the knob's range still makes a list of 2 to 16 elements.
    const uint8_t d = uint8_t(std::clamp<int32_t>(wanted, 2, ListBuffer::max_elements));
    // Must come before the position is used as an index. If the count drops from 8 to 4 while the
    // position is 6, the rotation restarts at element 0.
    if (data.position >= d) data.position = 0;
    const Port& in = node.inputs[input_signal];
    const uint16_t e = in.connection_count > 0 ? uint16_t(in.buffer_index) : uint16_t(0);
    out->reset();
    out->element_count = d;
    const uint8_t* clock = gateInput(node, input_clock);
    if (!clock) {
        // Without a clock the position stands still, so one assignment serves the whole block.
        out->setElement(data.position, e);
        return;
    }
    ListRowWriter writer(*out);
    uint16_t refs[ListBuffer::max_elements] = {};
    const uint32_t frames = uint32_t(node.pool->blockLength());
    // No element is written yet, and -1 matches no position, so frame 0 always offers a row.
    int written = -1;
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t bit = clock[f] & 1;
        // Wraps at the end of the list: with 4 elements, position 3 goes to 0. A clock held high
        // advances only once, because prev_clock is kept across blocks.
        if (bit && !data.prev_clock) data.position = data.position + 1 >= d ? 0 : uint8_t(data.position + 1);
        data.prev_clock = bit;
        // Rows are offered only when the position changes, not on every frame.
        if (data.position == written) continue;
        // The old element is cleared before the new one is set, so a row never has the input in
        // two places.
        if (written >= 0) refs[written] = 0;
        refs[data.position] = e;
        written = data.position;
        writer.offer(f, refs);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ListDistribute, definition, init);
    registerNodeData<DistributeData>(tables, NodeType::ListDistribute, data_fields);
    // The same mapping is installed for Repeat and Insert as well, so a change to mapResolvedType
    // affects all three nodes.
    for (NodeType type : {NodeType::ListRepeat, NodeType::ListDistribute, NodeType::ListInsert}) tables.resolved_type[toIndex(type)] = mapResolvedType;
}

}  // namespace graph::nodes::lists::distribute
