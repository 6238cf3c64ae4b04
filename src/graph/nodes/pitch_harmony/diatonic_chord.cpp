/*
 * Builds a chord of three to five notes by taking every second step of the incoming scale,
 * starting at a chosen degree. The scale list is treated as repeating by octaves in both
 * directions, so any degree, negative ones included, finds a note. Each block process reads the
 * scale, picks the degree from the input or the knob, stacks the notes upward and publishes them.
 */
#include "graph/nodes/pitch_harmony/diatonic_chord.h"

#include <algorithm>

#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::diatonic_chord {

namespace {

constexpr PortDef ports[] = {
    inputPort("Scale", 1.0f, SignalKind::IntegerList, 6, true, true),
    inputPort("Degree", 2.0f, SignalKind::Integer),
    outputPort("Chord", 1.5f, SignalKind::IntegerList),
};

// Degree has an ordinary input port, so only the note count declares a modulation input here, the
// one init binds.
constexpr ParamDef params[] = {
    {.key = "degree", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Degree", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "note_count",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Notes",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, degree), NODE_PARAM(Data, note_count)};

constexpr NodeDef definition{
    .name = "Diatonic Chord",
    .description = "Builds diatonic chords from scale degrees",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::DiatonicChord, ports, params, process);
    if (node) bindModInput(node->data<Data>().note_count, input_notes_mod);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    data.note_count.check(node);
    // The upper bound protects the five-element chord array below.
    const int32_t notes = std::clamp(data.note_count.block(), 3, 5);
    int16_t scale[max_list_pitches];
    const int64_t length = beginReshape(node, input_scale, output_chord, scale);
    // Also keeps the divisions by length below from dividing by zero.
    if (length == 0) return;
    // Counted from 0. In the scale 60, 62, 64, 65, 67, 69, 71, degree -1 wraps to the last tone an
    // octave down, 71 - 12 = 59.
    const int64_t degree = lists::firstInteger(node, input_degree, setValue(data.degree));

    // Step k of the scale repeated by octaves, in 16-bit two's complement.
    const auto tone = [&](int64_t k) { return int16_t(scale[floorMod(k, length)] + 12 * floorDiv(k, length)); };
    // Raised one octave, once, unless already above the note below it.
    const auto above = [](int16_t t, int16_t below) { return t > below ? t : int16_t(t + 12); };
    int16_t chord[5];
    chord[0] = tone(degree);
    // In that scale, degree 4 gives 67, 71, then step 8 as 62 + 12 = 74. The raise matters for
    // lists wider than an octave: with two octaves from 60 to 83, degree 12 is 81 and step 14 is
    // only 72, so it becomes 84.
    for (int32_t i = 1; i < notes; ++i) chord[i] = above(tone(degree + 2 * i), chord[i - 1]);
    publishPitches<Data>(node, output_chord, std::span<const int16_t>(chord, size_t(notes)));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::DiatonicChord, definition, init);
    registerNodeData<Data>(tables, NodeType::DiatonicChord, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::diatonic_chord
