/*
 * Publishes a row of the fixed interval table, placed on the root, as an integer list. The node's
 * init ties the scale choice to its modulation input, and process hands that choice, the table and
 * the port numbers to the shared publishChosenRow, so no scale arithmetic is done here.
 */
#include "graph/nodes/pitch_harmony/scale.h"

#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::scale {

namespace {

constexpr PortDef ports[] = {
    inputPort("Root", 1.5f, SignalKind::Integer),
    outputPort("Scale", 1.5f, SignalKind::IntegerList),
};

// The names are taken from the interval table itself, so menu order and row order cannot drift
// apart.
constexpr ParamDef params[] = {rowMenuParam("scale_type", scale_names)};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, scale_type)};

constexpr NodeDef definition{
    .name = "Scale",
    .description = "Generates scales from root note",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 5,
    .height = 2,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::Scale, ports, params, process);
    // Data can be reached only when the node was made; on failure the error is returned untouched.
    if (node) bindModInput(node->data<Data>().scale_type, input_scale_mod);
    return node;
}

void process(Node& node) {
    publishChosenRow<Data>(node, node.data<Data>().scale_type, scale_interval_table, input_root, output_scale);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Scale, definition, init);
    registerNodeData<Data>(tables, NodeType::Scale, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::scale
