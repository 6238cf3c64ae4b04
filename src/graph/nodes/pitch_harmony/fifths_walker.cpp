/*
 * Turns rising edges of a clock gate into steps round a cycle and writes the resulting pitch to
 * every frame of the block. Data carries the position and the last sample of each gate from one
 * block to the next, so an edge that falls on a block boundary is still noticed. process settles
 * interval, cycle length and root before touching any frame, then either fills the block with one
 * pitch or walks it frame by frame.
 */
#include "graph/nodes/pitch_harmony/fifths_walker.h"

#include <algorithm>

#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/pitch_harmony/pitch_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::pitch_harmony::fifths_walker {

namespace {

// The inputs stand in the order of input_clock, input_reset and input_root, which process uses to
// index node.inputs.
constexpr PortDef ports[] = {
    inputPort("Clock", 1.0f, SignalKind::Gate, 2, true, true),
    inputPort("Reset", 2.0f, SignalKind::Gate, 4),
    inputPort("Root", 3.0f, SignalKind::Integer, 3),
    outputPort("Pitch", 2.0f, SignalKind::Integer, 3),
};

constexpr ParamDef params[] = {
    {.key = "interval",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Int",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
    {.key = "steps",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Steps",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, interval),
    NODE_PARAM(Data, steps),
};

constexpr NodeDef definition{
    .name = "Fifths Walker",
    .description = "Walks the circle of fifths on clock pulses",
    .flags = node_flags::Pitch | node_flags::Harmony | node_flags::Clock,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 3,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto node = initPitchNode<Data>(id, arena, pool, NodeType::FifthsWalker, ports, params, process);
    if (node) {
        // The modulation inputs, 3 and 4, are numbered on from the three inputs in `ports`, in the
        // order of `params`.
        bindModInput(node->data<Data>().interval, input_interval_mod);
        bindModInput(node->data<Data>().steps, input_steps_mod);
    }
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    data.interval.check(node);
    data.steps.check(node);
    const int64_t interval = data.interval.block();
    // The floor of 2 keeps the divisor given to floorMod positive.
    const int64_t cycle = std::max(data.steps.block(), 2);
    const int16_t root = heldInput(node, input_root, data.last_root);
    const uint8_t* clock = clock::clockInput(node, input_clock);
    const bool has_reset = node.inputs[input_reset].connection_count > 0;
    const uint8_t* reset = has_reset ? node.pool->gate(node.inputs[input_reset].buffer_index) : nullptr;
    int16_t* out = node.pool->integer(node.outputs[output_pitch].buffer_index);
    const uint64_t frames = node.pool->blockLength();
    // With no frames, frames - 1 below would wrap round and index far outside the gate buffers.
    if (frames == 0) return;

    // With root 60 and interval 7, position 3 gives 21, which folds to 9 and sounds 69.
    const auto pitchAt = [&](int64_t position) { return int16_t(root + floorMod(position * interval, 12)); };
    int64_t position = data.position;
    // A steady reset gate holds no reset: a reset is a sample of exactly 1 after a low one.
    if (clock::steadyGate(clock, frames, data.previous_clock) &&
        (!reset || clock::steadyGate(reset, frames, data.previous_reset))) {
        std::fill_n(out, frames, pitchAt(position));
    } else {
        uint8_t clock_before = data.previous_clock, reset_before = data.previous_reset;
        for (uint64_t f = 0; f < frames; ++f) {
            if (reset) {
                // Reset is handled before the clock, so when both rise in one frame the walk goes
                // to 0 and then on to 1.
                if (reset[f] == 1 && (reset_before & 1) == 0) position = 0;
                reset_before = reset[f];
            }
            // Position 11 of 12 wraps to 0. After the cycle shrinks, an old position is folded
            // only here: 9 in a cycle of 4 moves to 10, then 2.
            if (clock::isRising(clock[f], clock_before)) position = floorMod(position + 1, cycle);
            clock_before = clock[f];
            out[f] = pitchAt(position);
        }
    }
    data.position = int32_t(position);
    data.previous_clock = clock[frames - 1];
    if (reset) data.previous_reset = reset[frames - 1];
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::FifthsWalker, definition, init);
    registerNodeData<Data>(tables, NodeType::FifthsWalker, data_fields);
}

}  // namespace graph::nodes::pitch_harmony::fifths_walker
