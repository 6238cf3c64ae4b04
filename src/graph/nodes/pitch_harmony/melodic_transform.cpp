/*
 * Records one pitch per clocked block in a ring and reads a window of the newest ones back as four
 * related values. process() first updates the ring and its counters in Data, then derives the
 * outputs from them, so a block without an edge publishes the same step again with the current
 * axis and length. init() ties the two knobs to their modulation inputs, and registerNodes() adds
 * the type together with its saved fields.
 */
#include "graph/nodes/pitch_harmony/melodic_transform.h"

#include <algorithm>

#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::melodic_transform {

namespace {

constexpr PortDef ports[] = {
    inputPort("Pitch", 1.5f, SignalKind::Integer, 3, true, true),
    inputPort("Clock", 2.5f, SignalKind::Gate, 2),
    outputPort("Orig", 1.0f, SignalKind::IntegerList, 3),
    outputPort("Inv", 2.0f, SignalKind::IntegerList, 3),
    outputPort("Retro", 3.0f, SignalKind::IntegerList, 3),
    outputPort("R-Inv", 4.0f, SignalKind::IntegerList, 3),
};

// The order here has to agree with input_length_mod and input_axis_mod, since modulation inputs
// are numbered after the two static ones.
constexpr ParamDef params[] = {
    {.key = "length",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Len",
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
    {.key = "axis",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Axis",
     .rect = ParamRect{2.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, length),
    NODE_PARAM(Data, axis),
};

constexpr NodeDef definition{
    .name = "Melodic Transform",
    .description = "Rolling buffer of pitches — outputs original, inversion, retrograde and retrograde-inversion",
    .flags = node_flags::Pitch | node_flags::Harmony,
    .ports = ports,
    .params = params,
    .width = 5,
    .height = 4,
};

// `before` brings in the last sample of the previous block, so an edge that falls exactly on frame
// 0 is still found.
bool anyRisingEdge(const uint8_t* gate, uint64_t frames, uint8_t before) {
    for (uint64_t f = 0; f < frames; ++f) {
        if (clock::isRising(gate[f], before)) return true;
        before = gate[f];
    }
    return false;
}

// Takes 64 bits so that a mirrored value is clamped before it is narrowed: axis 127 and pitch 0
// give 254, which becomes 127.
int16_t midiPitch(int64_t value) { return int16_t(std::clamp<int64_t>(value, 0, 127)); }

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::MelodicTransform, ports, params, process);
    if (node) {
        bindModInput(node->data<Data>().length, input_length_mod);
        bindModInput(node->data<Data>().axis, input_axis_mod);
    }
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    data.length.check(node);
    data.axis.check(node);
    // The lower bound keeps the modulo on the step counter off zero, and the upper one keeps the
    // window inside the ring.
    const uint64_t length = uint64_t(std::clamp(data.length.block(), 2, int32_t(ring_size)));
    const int64_t axis = data.axis.block();
    const int16_t pitch = int16_t(lists::firstInteger(node, input_pitch, 60));
    const uint8_t* clock = clock::clockInput(node, input_clock);
    const uint64_t frames = node.pool->blockLength();
    if (frames > 0) {
        // However many edges the block holds, it takes one step.
        if (anyRisingEdge(clock, frames, data.previous_clock)) {
            // After the store, write_position names the slot behind the newest pitch, which is the
            // oldest one once the ring is full.
            data.ring[data.write_position % ring_size] = pitch;
            data.write_position = (data.write_position + 1) % ring_size;
            data.fill_count = std::min(data.fill_count + 1, ring_size);
            data.step_counter = (data.step_counter + 1) % length;
        }
        // Updated without an edge too, as the next block compares its frame 0 with this sample.
        data.previous_clock = clock[frames - 1];
    }
    // Until the first edge has stored a pitch no list is written; this also keeps m, a divisor
    // below, above 0.
    if (data.fill_count == 0) return;

    const uint64_t m = std::min(data.fill_count, length);
    // The counter can lie outside the window while the ring fills or after length was lowered:
    // counter 7 with m = 5 reads element 2.
    const uint64_t i = data.step_counter % m;
    // Element k of the window of the last m pitches, oldest first.
    const auto window = [&](uint64_t k) { return data.ring[(data.write_position + ring_size - m + k) % ring_size]; };
    // With write_position 2 and m = 4, element 0 is slot (2 + 32 - 4) % 32 = 30. The retrograde
    // counts from the other end, so i = 1 takes elements 1 and 2.
    const int16_t original = window(i), retrograde = window(m - 1 - i);
    // The order must match the output_ constants, which index this array. About axis 60, pitch 64
    // inverts to 56.
    const int16_t values[output_count] = {midiPitch(original), midiPitch(2 * axis - original),
                                          midiPitch(retrograde), midiPitch(2 * axis - retrograde)};
    for (uint8_t o = 0; o < output_count; ++o) {
        if (node.outputs[o].connection_count == 0) continue;
        ListBuffer& list = ownList(node, o);
        publishInteger(*node.pool, list, 0, data.element_buffers[o], values[o]);
        list.element_count = 1;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::MelodicTransform, definition, init);
    registerNodeData<Data>(tables, NodeType::MelodicTransform, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::melodic_transform
