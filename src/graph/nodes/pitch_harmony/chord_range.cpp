/*
 * Moves each pitch of a chord by whole octaves into a window, sorts the result and publishes it as
 * a new list. The window is read once per block, so one block folds all its notes into the same
 * range. `foldIntoWindow` does the arithmetic, and `process` guarantees it a window of at least an
 * octave.
 */
#include "graph/nodes/pitch_harmony/chord_range.h"

#include <algorithm>

#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::chord_range {

namespace {

constexpr PortDef ports[] = {
    inputPort("Chord", 1.0f, SignalKind::IntegerList, 6, true, true),
    inputPort("Min", 2.0f, SignalKind::Integer),
    inputPort("Range", 3.0f, SignalKind::Integer),
    outputPort("Out", 2.0f, SignalKind::IntegerList),
};

constexpr ParamDef params[] = {
    {.key = "min_pitch", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Min", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "range", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Range", .rect = ParamRect{2, 0, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, min_pitch), NODE_PARAM(Data, range)};

constexpr NodeDef definition{
    .name = "Chord Range",
    .description = "Limits chord notes to a specified pitch range",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 3,
};

}  // namespace

// The window is lo up to but not including hi, and must span at least 12, or the step down could
// land below lo. For 60 to 72, pitch 40 rises by 12 x (31 / 12) = 24 to 64, and 72 drops to 60.
int64_t foldIntoWindow(int64_t x, int64_t lo, int64_t hi) {
    if (x < lo) x += 12 * ((lo - x + 11) / 12);   // the fewest octaves up that reach lo
    if (x >= hi) x -= 12 * ((x - hi) / 12 + 1);   // the fewest octaves down below hi
    return x;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::ChordRange, ports, params, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    int16_t p[max_list_pitches];
    const size_t n = beginReshape(node, input_chord, output_out, p);
    if (n == 0) return;
    // Inputs are not clamped: a cable or a file may bring any window.
    const int64_t lo = lists::firstInteger(node, input_min, setValue(data.min_pitch));
    const int64_t rg = lists::firstInteger(node, input_range, setValue(data.range));
    // A range below 12, even a negative one, is widened to a full octave so that each pitch class
    // has a place.
    const int64_t hi = lo + std::max<int64_t>(rg, 12);
    for (size_t i = 0; i < n; ++i) p[i] = int16_t(foldIntoWindow(p[i], lo, hi));
    // Folding can change the order: 52 and 60 become 64 and 60 in a window from 60 to 72. Equal
    // notes are kept.
    std::sort(p, p + n);
    publishPitches<Data>(node, output_out, std::span<const int16_t>(p, n));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ChordRange, definition, init);
    registerNodeData<Data>(tables, NodeType::ChordRange, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::chord_range
