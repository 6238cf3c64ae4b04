/*
 * Assembles a list of up to four notes over a root, one for each chord tone that is switched on.
 * `process` reads the gates once per block, settles the interval of each tone from them, and then
 * publishes the enabled tones from root to seventh into the node's own buffers. The element count
 * is written last, when the number of enabled tones is known.
 */
#include "graph/nodes/pitch_harmony/chord_builder.h"

#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::chord_builder {

namespace {

// The order of the inputs must match the `input_` constants: Root 0, b3 1, b5 2, b7 3, #5 4 and #3
// 5. Swapping two rows would make `process` read the wrong gate.
constexpr PortDef ports[] = {
    inputPort("Root", 6.0f, SignalKind::Integer, 6, true, true),
    inputPort("b3", 5.0f, SignalKind::Gate),
    inputPort("b5", 4.0f, SignalKind::Gate),
    inputPort("b7", 3.0f, SignalKind::Gate),
    inputPort("#5", 2.0f, SignalKind::Gate),
    inputPort("#3", 1.0f, SignalKind::Gate),
    outputPort("Chord", 3.5f, SignalKind::IntegerList),
};

constexpr ParamDef params[] = {
    {.key = "en_root", .kind = ParamDefKind::ToggleButton, .placed = true, .label = "Root", .rect = ParamRect{0, 1, 2, 2}},
    {.key = "en_3rd", .kind = ParamDefKind::ToggleButton, .placed = true, .label = "Third", .rect = ParamRect{2, 1, 2, 2}},
    {.key = "en_5th", .kind = ParamDefKind::ToggleButton, .placed = true, .label = "Fifth", .rect = ParamRect{0, 3, 2, 2}},
    {.key = "en_7th", .kind = ParamDefKind::ToggleButton, .placed = true, .label = "Seventh", .rect = ParamRect{2, 3, 2, 2}},
};

constexpr json::FieldDesc data_fields[] = {NODE_SWITCH(Data, en_root), NODE_SWITCH(Data, en_3rd),
                                           NODE_SWITCH(Data, en_5th), NODE_SWITCH(Data, en_7th)};

constexpr NodeDef definition{
    .name = "Chord Builder",
    .description = "Builds chords from root, third, fifth and seventh with flat/sharp gates",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 6,
};

// A gate counts as high when frame 0 of the block is not zero; unplugged it is low.
bool high(const Node& node, uint8_t input) {
    const uint8_t* gate = lists::gateInput(node, input);
    return gate && gate[0] != 0;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::ChordBuilder, ports, params, process);
}

void process(Node& node) {
    // Without a listener the block is skipped, and the list keeps what it held before.
    if (node.outputs[output_chord].connection_count == 0) return;
    Data& data = node.data<Data>();
    const int16_t* root = clock::rootInput(node, input_root);
    // The plain third is 4 semitones. The flat gate is tested first, so with both gates high the
    // result is 3, not 5.
    const int16_t third = high(node, input_flat_third) ? 3 : high(node, input_sharp_third) ? 5 : 4;
    const int16_t fifth = high(node, input_flat_fifth) ? 6 : high(node, input_sharp_fifth) ? 8 : 7;
    // The seventh has no sharp gate: it is 11, or 10 when flattened.
    const int16_t seventh = high(node, input_flat_seventh) ? 10 : 11;
    const struct {
        bool on;
        int16_t offset;
    } tones[] = {{isOn(data.en_root), 0}, {isOn(data.en_3rd), third}, {isOn(data.en_5th), fifth},
                 {isOn(data.en_7th), seventh}};

    ListBuffer& out = ownList(node, output_chord);
    uint8_t count = 0;
    for (const auto& tone : tones) {
        if (!tone.on) continue;
        // `count` is both the list position and the buffer index, so a tone that is off leaves no
        // gap. With root 60 and only root and fifth on, 60 goes to buffer 0 and 67 to buffer 1.
        // Four tones at most match the four buffers.
        publishOverRoot(*node.pool, out, count, data.element_buffers[count], root, tone.offset);
        ++count;
    }
    // With all four switches off this publishes an empty list.
    out.element_count = count;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ChordBuilder, definition, init);
    registerNodeData<Data>(tables, NodeType::ChordBuilder, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::chord_builder
