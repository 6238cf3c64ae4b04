/*
 * Publishes the notes of one row of the chord table over a root pitch, with shared pitch helpers
 * doing the node setup and the output while this code supplies the table, ports and parameter.
 */
#include "graph/nodes/pitch_harmony/chord.h"

#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::chord {

namespace {

constexpr PortDef ports[] = {
    inputPort("Root", 1.5f, SignalKind::Integer),
    outputPort("Chord", 1.5f, SignalKind::IntegerList),
};

// Menu entries come from the same table that `process` indexes, so entry 6 is row 6, "Dom7", with
// offsets 0, 4, 7 and 10.
constexpr ParamDef params[] = {rowMenuParam("chord_type", chord_names)};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, chord_type)};

constexpr NodeDef definition{
    .name = "Chord",
    .description = "Generates chords from root note",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 5,
    .height = 2,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::Chord, ports, params, process);
    // Binding needs a node that was really made; an error passes through unchanged.
    if (node) bindModInput(node->data<Data>().chord_type, input_chord_mod);
    return node;
}

void process(Node& node) {
    publishChosenRow<Data>(node, node.data<Data>().chord_type, chord_interval_table, input_root, output_chord);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Chord, definition, init);
    registerNodeData<Data>(tables, NodeType::Chord, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::chord
