/*
 * Builds one chord per block from a root, a pitch and a mode. After process has read the inputs
 * and limited the note count, buildChord finds the pitch's degree in the mode's scale and climbs
 * from there in equal degree steps, or falls back to fixed offsets when there is no degree to
 * start from. The notes sit in a local array until they are published as a list.
 */
#include "graph/nodes/pitch_harmony/tonal_chord.h"

#include <algorithm>

#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::tonal_chord {

namespace {

// The three inputs take indices 0 to 2; the modulation input of the `extensions` parameter is
// input_ext_mod, 3.
constexpr PortDef ports[] = {
    inputPort("Root", 1.0f, SignalKind::Integer, 3, true, true),
    inputPort("Pitch", 2.0f, SignalKind::Integer, 3),
    inputPort("Borrow", 3.0f, SignalKind::Gate, 2),
    outputPort("Chord", 2.0f, SignalKind::IntegerList, 3),
};

constexpr ParamDef params[] = {
    {.key = "harmony_mode",
     .kind = ParamDefKind::Dropdown,
     .payload = {.options = harmony_mode_names},
     .placed = true,
     .label = "",
     .rect = ParamRect{2.5f, 0.5f, 3.5f, 1.5f}},
    {.key = "extensions",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Ext",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(Data, harmony_mode, harmony_mode_tags),
    NODE_PARAM(Data, extensions),
};

constexpr NodeDef definition{
    .name = "Tonal Chord",
    .description = "Builds chords using tonal harmony rules",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 3,
};

// `count` must not exceed max_notes, the size of the offset table.
void stack(const int16_t (&offsets)[max_notes], int16_t pitch, size_t count, int16_t* notes) {
    for (size_t k = 0; k < count; ++k) notes[k] = int16_t(pitch + offsets[k]);
}

}  // namespace

// `notes` must have room for `count` entries. The first is the incoming pitch itself on every
// path, since both fixed stacks start at offset 0.
void buildChord(HarmonyMode mode, bool borrow, int16_t root, int16_t pitch, size_t count, int16_t* notes) {
    const uint32_t m = uint32_t(mode);
    // The second test also catches a number beyond the last mode, which would index past
    // scale_table.
    if (mode == HarmonyMode::Blues || m > uint32_t(HarmonyMode::Quartal)) {
        stack(tertian_stack, pitch, count, notes);
        return;
    }
    // Blues has no row, so the modes after it move down one: ZorvMaj6, mode 5, uses row 4, and
    // Quartal, mode 7, uses row 6.
    const ScaleRow& row = scale_table[m < uint32_t(HarmonyMode::Blues) ? m : m - 1];
    const uint8_t* scale = borrow ? row.borrowed.data() : row.normal.data();
    const int64_t length = row.length;
    const int16_t d = int16_t(pitch - root);
    // Floored division keeps the pitch class within 0 to 11 below the root too: pitch 57 on root
    // 60 gives d = -3, octave -1 and class 9.
    const int64_t octave = floorDiv(d, 12);
    const int64_t pitch_class = floorMod(d, 12);
    // The search stops at `length`, because seven-note rows leave an eighth entry of 0 that is not
    // part of the scale.
    const uint8_t* found = std::find(scale, scale + length, uint8_t(pitch_class));
    if (found == scale + length) {  // outside the mode: a fixed stack on the pitch
        stack(mode == HarmonyMode::Quartal ? fourths_stack : tertian_stack, pitch, count, notes);
        return;
    }
    const int64_t degree = found - scale;
    notes[0] = pitch;
    for (size_t k = 1; k < count; ++k) {
        // `i` may run past the scale's end; the quotient by `length` then adds octaves and the
        // remainder picks the degree. For pitch 57 on root 60 in Major, degree 5 in octave -1, k =
        // 1 gives i = 7 and 60 + 0 + 0 = 60, and k = 2 gives i = 9 and 60 + 0 + 4 = 64: the chord
        // 57, 60, 64.
        const int64_t i = degree + row.step * int64_t(k);
        int16_t n = int16_t(root + 12 * (octave + i / length) + scale[i % length]);
        if (n <= notes[k - 1]) n = int16_t(n + 12);  // once
        notes[k] = n;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::TonalChord, ports, params, process);
    // Needs the node's Data, so it is skipped when the node could not be made.
    if (node) bindModInput(node->data<Data>().extensions, input_ext_mod);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    data.extensions.check(node);
    // The upper bound protects the `notes` array below, whatever value modulation or a file
    // supplies.
    const size_t count = size_t(std::clamp(data.extensions.block(), 3, int32_t(max_notes)));
    const int16_t root = heldInput(node, input_root, data.last_root);
    const int16_t pitch = heldInput(node, input_pitch, data.last_pitch);
    const uint8_t* borrow = lists::gateInput(node, input_borrow);
    int16_t notes[max_notes];
    // The gate is sampled at the block's first frame, so a change within the block waits for the
    // next one. A null gate input counts as low.
    buildChord(loadRelaxed(data.harmony_mode), borrow && borrow[0] != 0, root, pitch, count, notes);
    publishPitches<Data>(node, output_chord, std::span<const int16_t>(notes, count));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::TonalChord, definition, init);
    registerNodeData<Data>(tables, NodeType::TonalChord, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::tonal_chord
