/*
 * Reads the incoming chord into a local array, mirrors each note in place about the root and
 * publishes the array as the output list. Without a chord there are no notes to mirror, and the
 * list stays empty.
 */
#include "graph/nodes/pitch_harmony/negative_harmony.h"

#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::pitch_harmony::negative_harmony {

namespace {

constexpr PortDef ports[] = {
    inputPort("Root", 1.0f, SignalKind::Integer, 3),
    inputPort("Chord", 2.0f, SignalKind::IntegerList, 3, true, true),
    outputPort("Neg", 1.5f, SignalKind::IntegerList, 3),
};

constexpr NodeDef definition{
    .name = "Negative Harmony",
    .description = "Mirrors pitches around the root-fifth axis",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .width = 5,
    .height = 2,
};

}  // namespace

int16_t mirror(int16_t pitch, int16_t root) {
    // Floored, so notes below the root also land in 0 to 11: pitch 59 over root 60 gives 11.
    const int64_t pitch_class = floorMod(int16_t(pitch - root), 12);
    // The mirror lies 7 - 2 pc away; an octave brings it within 5 semitones.
    int64_t move = 7 - 2 * pitch_class;
    // Root 60 itself starts at move 7, which becomes -5 and gives 55; pitch 64 has move -1 and
    // gives 63. Only pitch class 0 reaches 7, and classes 7 to 11 need the octave up.
    if (move >= 7) move -= 12;
    if (move <= -7) move += 12;
    return int16_t(pitch + move);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::NegativeHarmony, ports, {}, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const int16_t root = heldInput(node, input_root, data.last_root);
    int16_t notes[max_list_pitches];
    const uint8_t n = beginReshape(node, input_chord, output_neg, notes);
    for (uint8_t i = 0; i < n; ++i) notes[i] = mirror(notes[i], root);
    publishPitches<Data>(node, output_neg, std::span<const int16_t>(notes, n));
}

void registerNodes(NodeTables& tables) { tables.add(NodeType::NegativeHarmony, definition, init); }

}  // namespace graph::nodes::pitch_harmony::negative_harmony
