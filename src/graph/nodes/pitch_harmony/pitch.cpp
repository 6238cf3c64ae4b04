/*
 * Fills the output buffer with the knob's pitch, or with the knob plus its modulation in each
 * frame. process() chooses between the two once per block; both ways clamp through midiPitch() and
 * leave a value in the parameter's display field.
 */
#include "graph/nodes/pitch_harmony/pitch.h"

#include <algorithm>
#include <limits>

#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::pitch {

namespace {

constexpr PortDef ports[] = {
    outputPort("Pitch Out", 1.5f, SignalKind::Integer),
};

constexpr ParamDef params[] = {
    {.key = "pitch",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "",
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, pitch)};

constexpr NodeDef definition{
    .name = "Pitch",
    .description = "Outputs a constant MIDI pitch value",
    .flags = node_flags::Pitch | node_flags::Integer,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

// The wide argument lets the sum of knob and modulation be clamped before it is narrowed to 16
// bits.
int16_t midiPitch(int64_t value) { return int16_t(std::clamp<int64_t>(value, 0, 127)); }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::Pitch, ports, params, process);
    if (node) bindModInput(node->data<Data>().pitch, input_pitch_mod);
    return node;
}

void process(Node& node) {
    ModIntParam& pitch = node.data<Data>().pitch;
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    int16_t* out = pool.integer(node.outputs[output_pitch].buffer_index);
    // Read once, so a knob turned during the block cannot split it between two values.
    const int64_t set = setValue(pitch);
    // Per frame, unlike the once-a-block rule of integer parameters.
    if (checkModulation(pitch, node)) {
        const int16_t* mod = pool.integer(pitch.mod_buffer);
        for (uint64_t f = 0; f < frames; ++f) out[f] = midiPitch(set + mod[f]);
        // Shows frame 0 of the result; an empty block has written no frame to show.
        if (frames > 0) storeRelaxed(pitch.display, float(out[0]));
    } else {
        std::fill_n(out, frames, midiPitch(set));
        // NaN replaces the last modulated pitch, so that value does not linger once modulation
        // ends.
        storeRelaxed(pitch.display, std::numeric_limits<float>::quiet_NaN());
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Pitch, definition, init);
    registerNodeData<Data>(tables, NodeType::Pitch, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::pitch
