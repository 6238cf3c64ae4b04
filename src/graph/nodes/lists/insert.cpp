/*
 * Builds a list by reference: its elements are buffer numbers, so the input's samples are never
 * copied here. registerNodes hands the definition and init to the tables, and init builds the
 * ports and state and sets process as the node's block function. For each block, process settles
 * the element count first, because the index is wrapped by it, then writes a row wherever the
 * wrapped index moves.
 */
#include "graph/nodes/lists/insert.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/signals/list_transform.h"

namespace graph::nodes::lists::insert {

namespace {

constexpr PortDef ports[] = {
    inputPort("", 1.25f, SignalKind::Generic, 6, true, true),
    inputPort("i", 2.25f, SignalKind::Integer),
    outputPort("", 1.75f, SignalKind::Generic),
};

// The rect is repeated as the knob's rect in setupChannelKnobFace, so the two have to change
// together.
constexpr ParamDef params[] = {
    {.key = "num_channels",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(InsertData, num_channels),
};

constexpr NodeDef definition{
    .name = "Insert",
    .description = "Places a signal into a list at a given index",
    .flags = node_flags::List,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<InsertData>(arena);
    if (!data) return std::unexpected(data.error());
    // Ties the count to input 2, the index that follows the two inputs declared in `ports`; a
    // further input there would shift it.
    bindModInput((*data)->num_channels, input_channels_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ListInsert);
    return node;
}

void process(Node& node) {
    ModIntParam& num_channels = node.data<InsertData>().num_channels;
    num_channels.check(node);
    const int32_t wanted = num_channels.block();
    ListBuffer* out = outputList(node, 0);
    if (!out) return;
    // A stored count outside the knob's range still makes a list of 1 to 16 elements.
    const uint8_t c = uint8_t(std::clamp<int32_t>(wanted, 1, ListBuffer::max_elements));
    const Port& in = node.inputs[input_signal];
    // Without a cable the element refers to buffer 0, the shared silent one, so the list keeps its
    // length and is silent throughout.
    const uint16_t e = in.connection_count > 0 ? uint16_t(in.buffer_index) : uint16_t(0);
    out->reset();
    out->element_count = c;
    const int16_t* index = integerInput(node, input_index);
    // With no cable on "i" the signal stays in element 0 for the whole block.
    if (!index) {
        out->setElement(0, e);
        return;
    }
    ListRowWriter writer(*out);
    uint16_t refs[ListBuffer::max_elements] = {};
    const uint32_t frames = uint32_t(node.pool->blockLength());
    // No wrapped index equals -1, so frame 0 is always offered as a row.
    int last = -1;
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t l = wrapIndex(index[f], c);
        if (l == last) continue;
        // `refs` lives across frames, so the old place must be silenced before the new one is set.
        // With c = 4 and indexes 0, 0, -1, rows are offered at frame 0 (element 0) and frame 2
        // (element 3).
        if (last >= 0) refs[last] = 0;
        refs[l] = e;
        last = l;
        writer.offer(f, refs);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ListInsert, definition, init);
    registerNodeData<InsertData>(tables, NodeType::ListInsert, data_fields);
}

}  // namespace graph::nodes::lists::insert
