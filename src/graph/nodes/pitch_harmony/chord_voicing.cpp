#include "graph/nodes/pitch_harmony/chord_voicing.h"

#include <algorithm>

#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::chord_voicing {

namespace {

constexpr PortDef ports[] = {
    inputPort("Chord", 1.5f, SignalKind::IntegerList),
    outputPort("Out", 1.5f, SignalKind::IntegerList),
};

constexpr ParamDef params[] = {
    {.key = "voicing",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "",
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, voicing)};

constexpr NodeDef definition{
    .name = "Voicing",
    .description = "Creates spread voicings for jazz and piano chord voicings",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

// Every note within an octave above the lowest, each strictly above the one before: a
// pitch class met again moves up to the next free semitone.
void closeVoicing(int16_t* p, size_t n) {
    for (size_t i = 1; i < n; ++i) {
        const int32_t d = p[i] - p[0];
        if (d >= 12) p[i] = int16_t(p[i] - 12 * (d / 12));
        if (p[i] <= p[i - 1]) p[i] = int16_t(p[i - 1] + 1);
    }
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::ChordVoicing, ports, params, process);
    if (node) bindModInput(node->data<Data>().voicing, input_voicing_mod);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    data.voicing.check(node);
    const int32_t w = data.voicing.block();
    int16_t p[max_list_pitches];
    const size_t n = beginReshape(node, input_chord, output_out, p);
    if (n == 0) return;
    std::sort(p, p + n);
    // Dropped notes stay in their places: the result is not sorted again.
    const auto drop = [&](size_t from_top) {
        if (n >= from_top) p[n - from_top] = int16_t(p[n - from_top] - 12);
    };
    if (n >= 2) {
        switch (w) {
            case voicing::close: closeVoicing(p, n); break;
            case voicing::drop_2: drop(2); break;
            case voicing::drop_3: drop(3); break;
            case voicing::drop_2_and_4:
                drop(2);
                drop(4);
                break;
            default: break;  // sorted; a stored value out of range from a file likewise
        }
    }
    publishPitches<Data>(node, output_out, std::span<const int16_t>(p, n));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ChordVoicing, definition, init);
    registerNodeData<Data>(tables, NodeType::ChordVoicing, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::chord_voicing
