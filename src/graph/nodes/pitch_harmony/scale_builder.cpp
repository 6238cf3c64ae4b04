/*
 * Builds an ascending pitch list from 13 step switches repeated over a span of octaves. In each
 * block process takes the root, walks the octaves from lowest to highest and the steps within
 * each, and publishes what it kept. The walk's order matters twice: it keeps the list sorted, and
 * it puts equal pitches next to each other, where one remembered value is enough to drop the
 * repeat.
 */
#include "graph/nodes/pitch_harmony/scale_builder.h"

#include <algorithm>

#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::scale_builder {

namespace {

constexpr PortDef ports[] = {
    inputPort("Root", 6.5f, SignalKind::Integer),
    outputPort("Scale", 6.5f, SignalKind::IntegerList),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_SWITCH(Data, c),  NODE_SWITCH(Data, cs), NODE_SWITCH(Data, d),   NODE_SWITCH(Data, ds),
    NODE_SWITCH(Data, e),  NODE_SWITCH(Data, f),  NODE_SWITCH(Data, fs),  NODE_SWITCH(Data, g),
    NODE_SWITCH(Data, gs), NODE_SWITCH(Data, a),  NODE_SWITCH(Data, as),  NODE_SWITCH(Data, b),
    NODE_SWITCH(Data, oct), NODE_PARAM(Data, down), NODE_PARAM(Data, up),
};

constexpr NodeDef definition{
    .name = "Scale Builder",
    .description = "Build custom scales using chromatic note toggles, repeated across several octaves",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .width = 3.5f,
    .height = 15,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initPitchNode<Data>(id, arena, pool, NodeType::ScaleBuilder, ports, {}, process);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const int32_t root = heldInput(node, input_root, data.last_root);
    // `down` is a count, negated into an octave number; the clamp bounds the walk whatever value
    // the parameter holds.
    const int32_t lowest = -std::clamp(setValue(data.down), 0, max_octaves);
    const int32_t highest = std::clamp(setValue(data.up), 0, max_octaves);
    bool on[13];
    for (size_t k = 0; k < 13; ++k) on[k] = isOn(data.*steps[k]);

    int16_t pitches[max_list_pitches];
    size_t count = 0;
    // Cannot match a real pitch, because negative ones are rejected before the comparison matters.
    int32_t previous = -1;  // no pitch yet
    // Both loops test the count, so a full list ends the walk and it is the highest pitches that
    // are lost.
    for (int32_t octave = lowest; octave <= highest && count < max_list_pitches; ++octave) {
        for (int32_t k = 0; k < 13 && count < max_list_pitches; ++k) {
            // With root 60, `c` and `g` on, down 1 and up 0, the walk gives 48, 55, 60, 67. With
            // `c` and `oct` on, down 0 and up 1, it meets 60, 72, 72, 84 and keeps one 72.
            const int32_t p = root + 12 * octave + k;
            // The one repeat the walk meets is `oct` of one octave and `c` of the next.
            if (!on[k] || p < 0 || p > 127 || p == previous) continue;
            pitches[count++] = int16_t(p);
            previous = p;
        }
    }
    // With no step on, or none in range, this publishes an empty span.
    publishPitches<Data>(node, output_scale, std::span(pitches, count));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ScaleBuilder, definition, init);
    registerNodeData<Data>(tables, NodeType::ScaleBuilder, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::scale_builder
