/*
 * Inverts a chord in a local array and publishes the changed copy. The amount is split by the
 * chord's size into whole octaves, which shift every note, and a remainder, which moves only some
 * of them. Notes are chosen by their place in the list, not by comparing pitches, so the first
 * counts as lowest and the last as highest.
 */
#include "graph/nodes/pitch_harmony/inversion.h"

#include <algorithm>

#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::inversion {

namespace {

constexpr PortDef ports[] = {
    inputPort("Chord", 1.0f, SignalKind::IntegerList, 6, true, true),
    inputPort("Inv", 2.0f, SignalKind::Integer),
    outputPort("Out", 1.5f, SignalKind::IntegerList),
};

constexpr ParamDef params[] = {
    {.key = "inversion", .kind = ParamDefKind::IntKnob, .placed = true, .label = "", .rect = ParamRect{0.25f, 0, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, inversion)};

constexpr NodeDef definition{
    .name = "Inversion",
    .description = "Applies inversions to groups of pitches",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::Inversion, ports, params, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    int16_t p[max_list_pitches];
    const int64_t n = beginReshape(node, input_chord, output_out, p);
    if (n == 0) return;
    // Unclamped: a cable may bring any amount. Whole octaves in 64 bits, then 16-bit
    // two's complement like every pitch here.
    const int64_t v = lists::firstInteger(node, input_inv, setValue(data.inversion));
    const int64_t amount = v < 0 ? -v : v;
    // The early return for an empty chord also guards this division. Amount 4 on three notes gives
    // one octave and a rest of 1.
    const int64_t octaves = amount / n;
    const int64_t rest = amount % n;
    if (v > 0) {
        // `rest` upward inversions: the lowest note goes to the top an octave up.
        std::rotate(p, p + rest, p + n);
        // After the rotation the moved notes fill the last `rest` places: 60 64 67 with a rest of
        // 1 becomes 64 67 60, then 64 67 72.
        for (int64_t i = n - rest; i < n; ++i) p[i] = int16_t(p[i] + 12);
    } else {
        // The top `rest` notes down an octave, in place.
        for (int64_t i = n - rest; i < n; ++i) p[i] = int16_t(p[i] - 12);
    }
    // For -4 on 60 64 67 the branch above gives 60 64 55, and this shift of -12 makes it 48 52 43.
    const int64_t shift = (v > 0 ? 12 : -12) * octaves;
    for (int64_t i = 0; i < n; ++i) p[i] = int16_t(p[i] + shift);
    publishPitches<Data>(node, output_out, std::span<const int16_t>(p, size_t(n)));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Inversion, definition, init);
    registerNodeData<Data>(tables, NodeType::Inversion, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::inversion
