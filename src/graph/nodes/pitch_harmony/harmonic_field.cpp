/*
 * Counts a chord's notes by pitch class, scores all twelve classes against those counts and sends
 * out the ones that pass. field does the arithmetic on plain arrays and knows nothing of nodes;
 * process reads the density and the chord, calls it and publishes the result.
 */
#include "graph/nodes/pitch_harmony/harmonic_field.h"

#include <algorithm>

#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::harmonic_field {

namespace {

constexpr PortDef ports[] = {
    inputPort("Chord", 1.5f, SignalKind::IntegerList, 3),
    outputPort("Field", 1.5f, SignalKind::IntegerList, 3),
};

constexpr ParamDef params[] = {
    {.key = "density",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Density",
     .rect = ParamRect{0.75f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, density)};

constexpr NodeDef definition{
    .name = "Harmonic Field",
    .description = "Generates a scale of pitches consonant with every note in an input chord",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};

}  // namespace

uint8_t field(const int16_t* notes, uint8_t n, int32_t density, int16_t* classes) {
    // How often each class sounds in the chord: a doubled note counts twice.
    int32_t in_chord[12] = {};
    // floorMod keeps the index in range for negative pitches too: -1 counts as class 11.
    for (uint8_t i = 0; i < n; ++i) ++in_chord[floorMod(notes[i], 12)];
    // Scaling the threshold by the note count avoids a division. At density 1, the chord 60 64 67
    // needs 2 * 3 = 6: class 2 scores 2 + 1 + 8 = 11 and enters, class 1 scores -3 + 5 - 2 = 0 and
    // does not.
    const int32_t needed = density_threshold[size_t(std::clamp(density, 0, 4))] * int32_t(n);
    uint8_t count = 0;
    for (int32_t c = 0; c < 12; ++c) {
        int32_t score = 0;
        for (int32_t note = 0; note < 12; ++note) score += in_chord[note] * consonance[size_t(floorMod(c - note, 12))];
        // Chord classes enter whatever their score. At most twelve are written, so `classes` needs
        // room for 12.
        if (in_chord[c] > 0 || score >= needed) classes[count++] = int16_t(c);
    }
    return count;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::HarmonicField, ports, params, process);
    if (node) bindModInput(node->data<Data>().density, input_density_mod);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    data.density.check(node);
    const int32_t density = data.density.block();
    int16_t notes[max_list_pitches];
    const uint8_t n = beginReshape(node, input_chord, output_field, notes);
    // An empty chord must not reach field: the threshold and every score would be 0, and all
    // twelve classes would pass.
    if (n == 0) return;
    int16_t classes[12];
    const uint8_t count = field(notes, n, density, classes);
    publishPitches<Data>(node, output_field, std::span<const int16_t>(classes, count));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::HarmonicField, definition, init);
    registerNodeData<Data>(tables, NodeType::HarmonicField, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::harmonic_field
