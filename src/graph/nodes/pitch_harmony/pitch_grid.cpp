/*
 * Turns a grid of 60 switches into a list of pitches. Each block, process takes one root, adds the
 * base octave to find the pitch of cell 0, and walks the cells upwards from there, collecting
 * those switched on. The collected pitches go out through publishPitches. init sets the node up
 * with that process function, and registerNodes ties definition, init and saved fields to one
 * NodeType.
 */
#include "graph/nodes/pitch_harmony/pitch_grid.h"

#include <algorithm>

#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::pitch_grid {

namespace {

constexpr PortDef ports[] = {
    inputPort("Root", 6.0f, SignalKind::Integer),
    outputPort("Notes", 6.0f, SignalKind::IntegerList),
};

constexpr json::FieldDesc data_fields[] = {NODE_SWITCH(Data, cells), NODE_PARAM(Data, base)};

constexpr NodeDef definition{
    .name = "Pitch Grid",
    .description = "Pick individual notes from a grid of pitch class x octave, relative to a root",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .width = 7,
    .height = 13,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::PitchGrid, ports, {}, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const int32_t root = heldInput(node, input_root, data.last_root);
    // The base is clamped again here, so a set value outside its range cannot move the grid
    // further. Root 60 with base -1 gives 48.
    const int32_t lowest = root + 12 * std::clamp(setValue(data.base), -max_base, max_base);
    int16_t pitches[max_list_pitches];
    size_t count = 0;
    // Cells in order are pitches in order: the list is ascending and keeps the lowest 16.
    for (size_t cell = 0; cell < cell_count && count < max_list_pitches; ++cell) {
        // With lowest at 108, cells 0 to 19 reach 127 and later ones are skipped.
        const int32_t p = lowest + int32_t(cell);
        if (isOn(data.cells[cell]) && p >= 0 && p <= 127) pitches[count++] = int16_t(p);
    }
    publishPitches<Data>(node, output_notes, std::span<const int16_t>(pitches, count));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PitchGrid, definition, init);
    registerNodeData<Data>(tables, NodeType::PitchGrid, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::pitch_grid
