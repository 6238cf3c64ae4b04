/*
 * Records list snapshots into eight slots and shows them, rotated by the current position, on
 * eight list outputs. For each block, process settles the step count and the list kind, walks the
 * gates frame by frame to move the position and take snapshots, and only then writes the outputs.
 * The output lists therefore reflect the position and slots after the block's last frame, not the
 * frame of each edge. Slots, position and gate bytes stay in ShiftRegData between blocks.
 */
#include "graph/nodes/lists/shift_reg.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/lists/list_common.h"
#include "graph/nodes/random/shared_rng.h"

namespace graph::nodes::lists::shift_reg {

namespace {

// The inputs follow the order of the input_ constants in the header, and there is one output per
// slot, since process asks for outputs 0 to slot_count - 1. Keep them in step.
constexpr PortDef ports[] = {
    inputPort("Up", 1.0f, SignalKind::Gate),
    inputPort("Down", 2.0f, SignalKind::Gate),
    inputPort("Rand", 3.0f, SignalKind::Gate),
    inputPort("Reset", 4.0f, SignalKind::Gate),
    inputPort("Smpl", 5.0f, SignalKind::Gate),
    inputPort("Input", 7.0f, SignalKind::Generic, 6, true, true),
    outputPort("", 1.0f, SignalKind::Generic),
    outputPort("", 2.0f, SignalKind::Generic),
    outputPort("", 3.0f, SignalKind::Generic),
    outputPort("", 4.0f, SignalKind::Generic),
    outputPort("", 5.0f, SignalKind::Generic),
    outputPort("", 6.0f, SignalKind::Generic),
    outputPort("", 7.0f, SignalKind::Generic),
    outputPort("", 8.0f, SignalKind::Generic),
};

constexpr ParamDef params[] = {
    {.key = "num_steps",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Steps",
     .rect = ParamRect{0.5f, 2.75f, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}},
};

// Only the step count is described here. The slots, the position and the gate bytes are left out.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(ShiftRegData, num_steps),
};

constexpr NodeDef definition{
    .name = "Shift Register",
    .description = "Shift register that cycles list snapshots through multiple outputs on each clock",
    .flags = node_flags::List | node_flags::Utility,
    .ports = ports,
    .params = params,
    .width = 3.5f,
    .height = 8,
};

// The list kind the node's any-ports have taken, or none.
SignalKind listKindOf(const Node& node) {
    // The input's kind goes first. The outputs are consulted only when the input has no list kind,
    // and the first one that has a list kind decides.
    if (isListKind(node.inputs[input_list].signalKind())) return node.inputs[input_list].signalKind();
    for (const Port& out : node.outputs) {
        if (isListKind(out.signalKind())) return out.signalKind();
    }
    return SignalKind::Generic;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<ShiftRegData>(arena);
    if (!data) return std::unexpected(data.error());
    // The modulation input comes right after the six inputs in the port table, hence index 6.
    bindModInput((*data)->num_steps, input_steps_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ShiftReg);
    return node;
}

void process(Node& node) {
    ShiftRegData& data = node.data<ShiftRegData>();
    const SignalDataPool& pool = *node.pool;
    data.num_steps.check(node);
    // A count from a file or a modulation outside 1..8 still walks only the eight slots.
    const uint32_t s = uint32_t(std::clamp<int32_t>(data.num_steps.block(), 1, slot_count));
    // The check is against slot_count, not s: it keeps the slot access in bounds while letting a
    // position survive a lowered step count.
    if (data.position >= slot_count) data.position = 0;

    const SignalKind kind = listKindOf(node);
    // An unresolved kind leaves the slots alone. Setting the counts to 0 is enough to empty them,
    // because the output loop below reads no index at or past a slot's count.
    if (isListKind(kind) && kindByte(kind) != data.slots_kind) {
        for (ListSnapshot& slot : data.slots) slot.count = 0;
        data.slots_kind = kindByte(kind);
    }

    // Unconnected gates read the silent buffer and never rise.
    const uint8_t* up = pool.gate(node.inputs[input_up].buffer_index);
    const uint8_t* down = pool.gate(node.inputs[input_down].buffer_index);
    const uint8_t* rand = pool.gate(node.inputs[input_rand].buffer_index);
    const uint8_t* reset = pool.gate(node.inputs[input_reset].buffer_index);
    const uint8_t* sample = pool.gate(node.inputs[input_sample].buffer_index);
    const ListBuffer* in = inputList(node, input_list);
    const uint64_t frames = pool.blockLength();
    for (uint64_t f = 0; f < frames; ++f) {
        // Wraps to 0 at s: with s = 4, position 3 goes to 0, and so does a leftover 6.
        if ((up[f] & 1) && !(data.prev_up & 1)) data.position = data.position + 1 >= s ? 0 : data.position + 1;
        // From 0, down goes to the last step in use, so with s = 4 it lands on 3.
        if ((down[f] & 1) && !(data.prev_down & 1)) data.position = data.position >= 1 ? data.position - 1 : s - 1;
        if ((rand[f] & 1) && !(data.prev_rand & 1)) {
            const uint32_t r = random::shared_rng_state.next() & 0xFFFF;
            // Maps a 16-bit draw to 0..s - 1: with s = 4, r = 50000 gives 200000 >> 16 = 3.
            data.position = (r * s) >> 16;
        }
        // Reset comes after the three moves, so it wins over any of them on the same frame.
        if ((reset[f] & 1) && !(data.prev_reset & 1)) data.position = 0;
        // Sampling comes last, so the snapshot lands in the slot just moved to: from position 2
        // with s = 4, Up and Smpl rising together fill slot 3. Without an input list the edge
        // takes no snapshot, but its byte is still stored below.
        if ((sample[f] & 1) && !(data.prev_sample & 1) && in) {
            // The list as it stood at the start of the block, whatever the edge's frame.
            ListSnapshot& slot = data.slots[data.position];
            const ListBuffer::Row& row = in->rowAt(0);
            slot.count = in->elementCount();
            for (uint8_t k = 0; k < ListBuffer::max_elements; ++k) slot.indices[k] = k < slot.count ? row.elements[k] : 0;
        }
        data.prev_up = up[f];
        data.prev_down = down[f];
        data.prev_rand = rand[f];
        data.prev_reset = reset[f];
        data.prev_sample = sample[f];
    }

    // Output i shows slot position + i, wrapping at num_steps. A position left above a
    // lowered num_steps starts there and wraps back to slot 0, never past slot 7.
    uint32_t d = data.position;
    // With s = 3 and position 1, outputs 0 to 2 show slots 1, 2 and 0, and outputs 3 to 7 are
    // reset. With a leftover position 6, they show slots 6, 0 and 1.
    for (uint32_t i = 0; i < slot_count; ++i) {
        ListBuffer* out = outputList(node, i);
        if (i >= s) {
            if (out) out->reset();  // not in use: an empty list rather than an old one
            continue;
        }
        if (out) {
            const ListSnapshot& slot = data.slots[d];
            uint16_t refs[ListBuffer::max_elements] = {};
            for (uint8_t k = 0; k < slot.count && k < ListBuffer::max_elements; ++k) refs[k] = uint16_t(slot.indices[k]);
            out->writeOneRow(refs);
            out->element_count = std::min<uint8_t>(slot.count, ListBuffer::max_elements);
        }
        // Advances even when this output gave no list, so the later outputs keep their own slots.
        d = d + 1 >= s ? 0 : d + 1;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::ShiftReg, definition, init);
    registerNodeData<ShiftRegData>(tables, NodeType::ShiftReg, data_fields);
}

}  // namespace graph::nodes::lists::shift_reg
