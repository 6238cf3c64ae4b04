/*
 * Builds a list of pitches from one root and eight rows, each with a switch and an offset. process
 * walks the rows and publishes one element over the root for each row switched on, packing the
 * elements without gaps. The list keeps row order and is neither sorted nor freed of duplicates,
 * unlike that of Pitch Grid. The tables above the functions describe the same rows for the face
 * and for saving.
 */
#include "graph/nodes/pitch_harmony/pitches.h"

#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::pitches {

namespace {

constexpr PortDef ports[] = {
    inputPort("Root", 4.0f, SignalKind::Integer),
    outputPort("Pitches", 4.0f, SignalKind::IntegerList),
};

// With rowOffset this lays out one row: the switch takes x from 0 to 1 and the offset from 1 to
// 2.5, the full width of the node.
constexpr ParamDef rowSwitch(std::string_view key, float row) {
    return {.key = key, .kind = ParamDefKind::Toggle, .placed = true, .label = "", .rect = ParamRect{0, row, 1, 1}};
}
constexpr ParamDef rowOffset(std::string_view key, float row, int32_t default_offset) {
    return {.key = key,
            .kind = ParamDefKind::IntField,
            .payload = {.int_min = -24, .int_max = 24, .int_default = default_offset},
            .placed = true,
            .label = "",
            .rect = ParamRect{1, row, 1.5f, 1}};
}

// The third argument of rowOffset is the row's default: 0, 7, 12 and -12 for the first four, then
// 0. The keys match the member names in data_fields.
constexpr ParamDef params[] = {
    rowSwitch("en_1", 0), rowOffset("off_1", 0, 0),   rowSwitch("en_2", 1), rowOffset("off_2", 1, 7),
    rowSwitch("en_3", 2), rowOffset("off_3", 2, 12),  rowSwitch("en_4", 3), rowOffset("off_4", 3, -12),
    rowSwitch("en_5", 4), rowOffset("off_5", 4, 0),   rowSwitch("en_6", 5), rowOffset("off_6", 5, 0),
    rowSwitch("en_7", 6), rowOffset("off_7", 6, 0),   rowSwitch("en_8", 7), rowOffset("off_8", 7, 0),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_SWITCH(Data, en_1), NODE_PARAM(Data, off_1), NODE_SWITCH(Data, en_2), NODE_PARAM(Data, off_2),
    NODE_SWITCH(Data, en_3), NODE_PARAM(Data, off_3), NODE_SWITCH(Data, en_4), NODE_PARAM(Data, off_4),
    NODE_SWITCH(Data, en_5), NODE_PARAM(Data, off_5), NODE_SWITCH(Data, en_6), NODE_PARAM(Data, off_6),
    NODE_SWITCH(Data, en_7), NODE_PARAM(Data, off_7), NODE_SWITCH(Data, en_8), NODE_PARAM(Data, off_8),
};

constexpr NodeDef definition{
    .name = "Pitches",
    .description = "Generates a list of pitches offset from a root pitch",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 8,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::Pitches, ports, params, process);
}

void process(Node& node) {
    // With nothing connected the work is skipped, and the list stays as it was.
    if (node.outputs[output_pitches].connection_count == 0) return;
    Data& data = node.data<Data>();
    const int16_t* root = clock::rootInput(node, input_root);
    ListBuffer& out = ownList(node, output_pitches);
    uint8_t count = 0;
    for (const Row& row : rows) {
        if (!isOn(data.*row.on)) continue;
        // Buffers are chosen by count and not by row. If only the second and fifth rows are on,
        // they fill buffers 0 and 1.
        publishOverRoot(*node.pool, out, count, data.element_buffers[count], root, setValue(data.*row.offset));
        ++count;
    }
    // With every switch off this is 0 and the list is empty.
    out.element_count = count;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Pitches, definition, init);
    registerNodeData<Data>(tables, NodeType::Pitches, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::pitches
